/*
 * Answers registry opens and queries from the machine record, which is searched afresh on each
 * call. An open checks that the path exists, then allocates a key holding only that path and
 * enters it in a locked set of open keys. A query first checks the handle against that set, then
 * finds the value by path and name and copies it out. A key stays allocated until it is closed,
 * and changes to the machine record show through keys already open.
 */
#include "platform/registry.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "platform/handle_set.h"
#include "platform/machine.h"

namespace plat {

// Key paths are at most this long with their NUL (as the platform's key-name limit).
constexpr size_t kKeyPathChars = 256;

struct RegistryKeyRecord {
    char path[kKeyPathChars];  // below HKEY_LOCAL_MACHINE
};

namespace {

// Only its address matters, as the root to open from. It is not entered in the open set, so
// querying or closing the root itself gives ERROR_INVALID_HANDLE.
RegistryKeyRecord localMachine{""};

// Nothing here allocates: running short of memory is a failed open, never an exception.
struct KeyRegistry {
    std::mutex lock;
    HandleSet<RegistryKeyRecord> open;
};

KeyRegistry& Keys() {
    static KeyRegistry registry;
    return registry;
}

bool SamePath(const char* a, const std::string& b) { return strcasecmp(a, b.c_str()) == 0; }

// Whether `path` names the adapter's OpenGL key: its driver key followed by "\OpenGL".
bool IsOpenGlKey(const char* path, const MachineAdapter& a) {
    // The length test comes first so that path + n stays inside the string.
    const size_t n = a.driverKey.size();
    return std::strlen(path) >= n && strncasecmp(path, a.driverKey.c_str(), n) == 0 &&
           strcasecmp(path + n, "\\OpenGL") == 0;
}

// A key exists if an adapter has it as its driver key or OpenGL subkey, even with no values set,
// or if a listed value names it. Parents of such keys are not found.
bool KeyExists(const Machine& m, const char* path) {
    for (const MachineAdapter& a : m.adapters)
        if (SamePath(path, a.driverKey) || IsOpenGlKey(path, a)) return true;
    for (const MachineRegistryValue& v : m.registryValues)
        if (SamePath(path, v.key)) return true;
    return false;
}

// A value as the machine record holds it: `bytes` of `data`, or, for a text, its characters
// widened to little-endian UTF-16 when `wide` (the NUL included in both forms).
struct Value {
    DWORD type = 0;
    const uint8_t* data = nullptr;
    DWORD bytes = 0;
    bool wide = false;
    // Holds a DWORD value's bytes; data then points into this same object, so a copy of the Value
    // would still point at the original.
    uint8_t word[4] = {};
};

bool FindValue(const Machine& m, const char* path, const char* name, Value* out) {
    // Listed values are searched before the adapters, which is what lets them replace an adapter's
    // own value.
    for (const MachineRegistryValue& v : m.registryValues) {
        if (SamePath(path, v.key) && strcasecmp(v.name.c_str(), name) == 0) {
            out->type = v.type;
            out->data = v.data.data();
            out->bytes = static_cast<DWORD>(v.data.size());
            return true;
        }
    }
    for (const MachineAdapter& a : m.adapters) {
        if (SamePath(path, a.driverKey) && a.hasDriverDesc && strcasecmp(name, "DriverDesc") == 0) {
            // For "AB" this is 3 characters: 3 bytes as REG_SZ, or 6 as UTF-16.
            const DWORD chars = static_cast<DWORD>(a.driverDesc.size()) + 1;  // with the NUL
            out->type = a.driverDescUtf16 ? REG_BINARY : REG_SZ;
            out->data = reinterpret_cast<const uint8_t*>(a.driverDesc.c_str());
            out->wide = a.driverDescUtf16;
            out->bytes = a.driverDescUtf16 ? 2 * chars : chars;
            return true;
        }
        if (IsOpenGlKey(path, a) && a.hasMaxNumVPU && strcasecmp(name, "MaxNumVPU") == 0) {
            std::memcpy(out->word, &a.maxNumVPU, 4);
            out->type = REG_DWORD;
            out->data = out->word;
            out->bytes = 4;
            return true;
        }
    }
    return false;
}

void CopyValue(const Value& v, uint8_t* to) {
    if (!v.wide) {
        if (v.bytes) std::memcpy(to, v.data, v.bytes);
        return;
    }
    // Each stored byte becomes a low byte followed by 0, so "AB" is written as 41 00 42 00 00 00.
    for (DWORD i = 0; i < v.bytes / 2; ++i) to[2 * i] = v.data[i], to[2 * i + 1] = 0;
}

// Takes the lock itself, so it must not be called with the lock held.
bool IsOpen(HKEY key) {
    std::lock_guard<std::mutex> g(Keys().lock);
    return Keys().open.Contains(key);
}

}  // namespace

const HKEY HKEY_LOCAL_MACHINE = &localMachine;

LSTATUS RegOpenKeyExA(HKEY parent, const char* subKey, DWORD /*options*/, DWORD access, HKEY* out) {
    if (!out) return ERROR_INVALID_HANDLE;
    *out = nullptr;
    if (parent != HKEY_LOCAL_MACHINE) return ERROR_INVALID_HANDLE;
    // Any subset of the KEY_READ bits passes, 0 included; 0x2001B leaves bit 2 over and is
    // refused.
    if ((access & ~KEY_READ) != 0) return ERROR_ACCESS_DENIED;
    const char* path = subKey ? subKey : "";
    // At most 255 characters get past this, so the copy below is never cut short.
    if (std::strlen(path) >= kKeyPathChars || !KeyExists(GetMachine(), path)) return ERROR_FILE_NOT_FOUND;
    auto* key = new (std::nothrow) RegistryKeyRecord;
    if (!key) return ERROR_NOT_ENOUGH_MEMORY;
    std::snprintf(key->path, sizeof key->path, "%s", path);
    std::lock_guard<std::mutex> g(Keys().lock);
    if (!Keys().open.Insert(key)) {
        delete key;
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    *out = key;
    return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExA(HKEY key, const char* name, DWORD* /*reserved*/, DWORD* type, uint8_t* data, DWORD* size) {
    if (!IsOpen(key)) return ERROR_INVALID_HANDLE;
    Value v;
    if (!FindValue(GetMachine(), key->path, name ? name : "", &v)) return ERROR_FILE_NOT_FOUND;
    // The type is set before the size is checked, so it is filled in even when ERROR_MORE_DATA
    // follows.
    if (type) *type = v.type;
    const DWORD need = v.bytes;
    if (!data) {
        if (size) *size = need;
        return ERROR_SUCCESS;
    }
    if (!size) return ERROR_INVALID_HANDLE;
    if (*size < need) {
        *size = need;
        return ERROR_MORE_DATA;
    }
    CopyValue(v, data);
    *size = need;
    return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY key) {
    {
        std::lock_guard<std::mutex> g(Keys().lock);
        // Leaving the set comes before the delete, so closing the same key again fails here
        // instead of freeing it twice.
        if (!Keys().open.Erase(key)) return ERROR_INVALID_HANDLE;
    }
    delete key;
    return ERROR_SUCCESS;
}

uint32_t OpenRegistryKeyCount() {
    std::lock_guard<std::mutex> g(Keys().lock);
    return static_cast<uint32_t>(Keys().open.Size());
}

}  // namespace plat
