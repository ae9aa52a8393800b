// Registry values under HKEY_LOCAL_MACHINE (advapi32), answered from the machine record: each
// adapter's driver key with DriverDesc, its "\OpenGL" subkey with MaxNumVPU, and any further
// values the record lists.
#ifndef KIV_PLATFORM_REGISTRY_H
#define KIV_PLATFORM_REGISTRY_H

#include <cstdint>

#include "platform/types.h"

namespace plat {

struct RegistryKeyRecord;  // opaque to its users
using HKEY = RegistryKeyRecord*;
using LSTATUS = int32_t;

extern const HKEY HKEY_LOCAL_MACHINE;

constexpr DWORD KEY_READ = 0x20019;

constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;

constexpr LSTATUS ERROR_SUCCESS = 0;
constexpr LSTATUS ERROR_FILE_NOT_FOUND = 2;
constexpr LSTATUS ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr LSTATUS ERROR_ACCESS_DENIED = 5;
constexpr LSTATUS ERROR_INVALID_HANDLE = 6;
constexpr LSTATUS ERROR_MORE_DATA = 234;

// Only HKEY_LOCAL_MACHINE as the parent and read access are offered. Key names compare without
// regard to case.
LSTATUS RegOpenKeyExA(HKEY parent, const char* subKey, DWORD options, DWORD access, HKEY* out);
// As on the platform: with data null only the type and size are answered; a value larger than
// *size gives ERROR_MORE_DATA with *size set to what is needed and nothing written. Text values
// are stored with their NUL.
LSTATUS RegQueryValueExA(HKEY key, const char* name, DWORD* reserved, DWORD* type, uint8_t* data, DWORD* size);
LSTATUS RegCloseKey(HKEY key);

// Keys opened and not closed yet (tests).
uint32_t OpenRegistryKeyCount();

}  // namespace plat

#endif
