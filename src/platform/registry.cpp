#include "platform/registry.h"

#include <strings.h>

#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/machine.h"

namespace plat {

struct RegistryKeyRecord {
    std::string path;  // below HKEY_LOCAL_MACHINE
};

namespace {

RegistryKeyRecord localMachine{""};

struct KeyRegistry {
    std::mutex lock;
    std::unordered_set<RegistryKeyRecord*> open;
};

KeyRegistry& Keys() {
    static KeyRegistry registry;
    return registry;
}

bool SamePath(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

struct Value {
    DWORD type;
    std::vector<uint8_t> data;
};

std::vector<uint8_t> TextBytes(const std::string& s) {
    std::vector<uint8_t> v(s.begin(), s.end());
    v.push_back(0);
    return v;
}

// Little-endian UTF-16 of a text of single-byte characters, with its NUL.
std::vector<uint8_t> Utf16Bytes(const std::string& s) {
    std::vector<uint8_t> v;
    for (unsigned char c : s) v.push_back(c), v.push_back(0);
    v.push_back(0);
    v.push_back(0);
    return v;
}

std::string OpenGlKey(const MachineAdapter& a) { return a.driverKey + "\\OpenGL"; }

bool KeyExists(const Machine& m, const std::string& path) {
    for (const MachineAdapter& a : m.adapters)
        if (SamePath(path, a.driverKey) || SamePath(path, OpenGlKey(a))) return true;
    for (const MachineRegistryValue& v : m.registryValues)
        if (SamePath(path, v.key)) return true;
    return false;
}

bool FindValue(const Machine& m, const std::string& path, const char* name, Value* out) {
    for (const MachineRegistryValue& v : m.registryValues) {
        if (SamePath(path, v.key) && strcasecmp(v.name.c_str(), name) == 0) {
            *out = Value{v.type, v.data};
            return true;
        }
    }
    for (const MachineAdapter& a : m.adapters) {
        if (SamePath(path, a.driverKey) && a.hasDriverDesc && strcasecmp(name, "DriverDesc") == 0) {
            *out = a.driverDescUtf16 ? Value{REG_BINARY, Utf16Bytes(a.driverDesc)} : Value{REG_SZ, TextBytes(a.driverDesc)};
            return true;
        }
        if (SamePath(path, OpenGlKey(a)) && a.hasMaxNumVPU && strcasecmp(name, "MaxNumVPU") == 0) {
            std::vector<uint8_t> d(4);
            std::memcpy(d.data(), &a.maxNumVPU, 4);
            *out = Value{REG_DWORD, d};
            return true;
        }
    }
    return false;
}

bool IsOpen(HKEY key) {
    std::lock_guard<std::mutex> g(Keys().lock);
    return Keys().open.count(key) != 0;
}

}  // namespace

const HKEY HKEY_LOCAL_MACHINE = &localMachine;

LSTATUS RegOpenKeyExA(HKEY parent, const char* subKey, DWORD /*options*/, DWORD access, HKEY* out) {
    if (!out) return ERROR_INVALID_HANDLE;
    *out = nullptr;
    if (parent != HKEY_LOCAL_MACHINE) return ERROR_INVALID_HANDLE;
    if ((access & ~KEY_READ) != 0) return ERROR_ACCESS_DENIED;
    std::string path = subKey ? subKey : "";
    if (!KeyExists(GetMachine(), path)) return ERROR_FILE_NOT_FOUND;
    auto* key = new (std::nothrow) RegistryKeyRecord{path};
    if (!key) return ERROR_FILE_NOT_FOUND;
    std::lock_guard<std::mutex> g(Keys().lock);
    Keys().open.insert(key);
    *out = key;
    return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExA(HKEY key, const char* name, DWORD* /*reserved*/, DWORD* type, uint8_t* data, DWORD* size) {
    if (!IsOpen(key)) return ERROR_INVALID_HANDLE;
    Value v;
    if (!FindValue(GetMachine(), key->path, name ? name : "", &v)) return ERROR_FILE_NOT_FOUND;
    if (type) *type = v.type;
    const DWORD need = static_cast<DWORD>(v.data.size());
    if (!data) {
        if (size) *size = need;
        return ERROR_SUCCESS;
    }
    if (!size) return ERROR_INVALID_HANDLE;
    if (*size < need) {
        *size = need;
        return ERROR_MORE_DATA;
    }
    if (need) std::memcpy(data, v.data.data(), need);
    *size = need;
    return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY key) {
    {
        std::lock_guard<std::mutex> g(Keys().lock);
        if (!Keys().open.erase(key)) return ERROR_INVALID_HANDLE;
    }
    delete key;
    return ERROR_SUCCESS;
}

uint32_t OpenRegistryKeyCount() {
    std::lock_guard<std::mutex> g(Keys().lock);
    return static_cast<uint32_t>(Keys().open.size());
}

}  // namespace plat
