// Basic types and constants of the operating-system services the stand-in platform offers.
// Widths follow the 32-bit target: handles and pointers are 4 bytes.
#ifndef KIV_PLATFORM_TYPES_H
#define KIV_PLATFORM_TYPES_H

#include <cstdint>

namespace plat {

using BOOL = int32_t;
using DWORD = uint32_t;
using NTSTATUS = int32_t;
using HANDLE = void*;

// An in-process module (see module.h); opaque to its users.
struct ModuleRecord;
using HMODULE = ModuleRecord*;
// An export as the loader hands it out; callers cast it to the export's real type.
using FARPROC = void (*)();

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0x00000000u;
constexpr DWORD WAIT_ABANDONED = 0x00000080u;
constexpr DWORD WAIT_TIMEOUT = 0x00000102u;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;

constexpr DWORD SYNCHRONIZE = 0x00100000u;
constexpr DWORD MUTANT_QUERY_STATE = 0x00000001u;

constexpr NTSTATUS STATUS_SUCCESS = 0;
constexpr NTSTATUS STATUS_NOT_IMPLEMENTED = static_cast<NTSTATUS>(0xC0000002u);
constexpr NTSTATUS STATUS_INVALID_PARAMETER = static_cast<NTSTATUS>(0xC000000Du);
constexpr NTSTATUS STATUS_NO_MEMORY = static_cast<NTSTATUS>(0xC0000017u);

}  // namespace plat

#endif
