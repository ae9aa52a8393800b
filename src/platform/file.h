// File services (kernel32): creating a file for writing, writing to it and closing it.
// Paths are the platform's own ("c:\dir\name"); the stand-in keeps every drive below the machine
// record's file root, so no path can reach outside it.
#ifndef KIV_PLATFORM_FILE_H
#define KIV_PLATFORM_FILE_H

#include <cstdint>

#include "platform/types.h"

namespace plat {

constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD MAX_PATH = 260;
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~uintptr_t{0});

// Only GENERIC_WRITE with CREATE_ALWAYS is offered (an existing file is emptied). The path is a
// drive letter, ':' and '\'-separated names; empty names are skipped. INVALID_HANDLE_VALUE for any
// other form, a name "." or "..", a path of MAX_PATH or more characters, a missing directory, or
// when the machine record has no file root. Directories are never created.
HANDLE CreateFileA(const char* path, DWORD access, DWORD share, void* security, DWORD disposition, DWORD attributes,
                   HANDLE templateFile);

// Writes up to `bytes` bytes at the end of what was written; *written says how many went out.
// FALSE for a handle that is no open file or a failed write.
BOOL WriteFile(HANDLE file, const void* data, DWORD bytes, DWORD* written, void* overlapped);

// Closes a file handle; FALSE when it is none. CloseHandle (sync.h) closes files too.
BOOL CloseFileHandle(HANDLE file);

// Stand-in observations: the host path a platform path maps to (false when CreateFileA would refuse
// it), and how many files are open.
bool HostPathOf(const char* path, char* out, uint32_t outSize);
uint32_t OpenFileCount();

}  // namespace plat

#endif
