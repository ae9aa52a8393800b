/*
 * Keeps an in-process table of named export lists that stands in for library loading. Registering
 * copies the exports into a new record and retires the live one of that name, so a name has at
 * most one live record. Loading counts the live record and hands out its address as the handle;
 * export lookup and freeing find that address again by comparing pointers, without reading through
 * the caller's handle. Built-in definitions are stored apart from the records, so a reset can
 * rebuild them. One mutex guards all of it.
 */
#include "platform/module.h"

#include <strings.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace plat {

struct ModuleRecord {
    std::string name;
    std::vector<std::pair<std::string, FARPROC>> exports;
    bool live = true;       // false once replaced or removed: its handles find nothing
    uint32_t loadCount = 0;
};

namespace {

struct ModuleDefinition {
    std::string name;
    std::vector<std::pair<std::string, FARPROC>> exports;
};

struct Registry {
    std::mutex lock;
    std::vector<ModuleDefinition> builtins;
    // Records are never freed while the process runs, so a stale handle stays safe to test.
    std::vector<std::unique_ptr<ModuleRecord>> records;
    std::vector<std::pair<std::string, uint32_t>> attempts;
};

Registry& Reg() {
    static Registry registry;  // built on first use: modules register from static initialisers
    return registry;
}

bool SameName(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// Like the other helpers that take the Registry, this expects the caller to hold its lock;
// std::mutex must not be locked twice by one thread.
ModuleRecord* FindLive(Registry& r, const char* name) {
    for (auto& rec : r.records)
        if (rec->live && SameName(rec->name, name)) return rec.get();
    return nullptr;
}

// Leaves loadCount alone, so FreeLibrary still balances loads made before the module was retired.
void Retire(Registry& r, const char* name) {
    for (auto& rec : r.records)
        if (rec->live && SameName(rec->name, name)) rec->live = false;
}

void AddRecord(Registry& r, const std::string& name, const std::vector<std::pair<std::string, FARPROC>>& exports) {
    Retire(r, name.c_str());
    auto rec = std::make_unique<ModuleRecord>();
    rec->name = name;
    rec->exports = exports;
    r.records.push_back(std::move(rec));
}

std::vector<std::pair<std::string, FARPROC>> CopyExports(const ModuleExport* exports, uint32_t count) {
    std::vector<std::pair<std::string, FARPROC>> out;
    // Entries with a null name are skipped, and with a count of 0 the array is not touched.
    for (uint32_t i = 0; i < count; ++i)
        if (exports[i].name) out.emplace_back(exports[i].name, exports[i].proc);
    return out;
}

}  // namespace

void RegisterBuiltinModule(const char* name, const ModuleExport* exports, uint32_t count) {
    Registry& r = Reg();
    std::lock_guard<std::mutex> g(r.lock);
    ModuleDefinition def{name, CopyExports(exports, count)};
    bool replaced = false;
    // Overwriting in place keeps one definition per name, so a reset does not build a record
    // twice.
    for (auto& b : r.builtins)
        if (SameName(b.name, name)) b = def, replaced = true;
    if (!replaced) r.builtins.push_back(def);
    AddRecord(r, def.name, def.exports);
}

void RegisterModule(const char* name, const ModuleExport* exports, uint32_t count) {
    Registry& r = Reg();
    std::lock_guard<std::mutex> g(r.lock);
    AddRecord(r, name, CopyExports(exports, count));
}

bool RemoveModule(const char* name) {
    Registry& r = Reg();
    std::lock_guard<std::mutex> g(r.lock);
    bool found = FindLive(r, name) != nullptr;
    Retire(r, name);
    return found;
}

void ResetModules() {
    Registry& r = Reg();
    std::lock_guard<std::mutex> g(r.lock);
    // Retiring everything first also drops modules that have no built-in of that name. Built-ins
    // then get fresh records with a load count of 0, so handles from before the reset find no
    // exports even if the module was never replaced.
    for (auto& rec : r.records) rec->live = false;
    for (const auto& b : r.builtins) AddRecord(r, b.name, b.exports);
    r.attempts.clear();
}

HMODULE LoadLibraryA(const char* name) {
    if (!name) return nullptr;
    Registry& r = Reg();
    std::lock_guard<std::mutex> g(r.lock);
    // Counting comes before the lookup, so failed loads count too. Loading "A.dll" and then
    // "a.DLL" leaves one entry with 2.
    bool counted = false;
    for (auto& a : r.attempts)
        if (SameName(a.first, name)) ++a.second, counted = true;
    // A loader short of memory loads nothing: the caller sees a library that cannot be loaded.
    try {
        if (!counted) r.attempts.emplace_back(name, 1);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    ModuleRecord* rec = FindLive(r, name);
    if (rec) ++rec->loadCount;
    return rec;
}

FARPROC GetProcAddress(HMODULE module, const char* name) {
    if (!module || !name) return nullptr;
    Registry& r = Reg();
    std::lock_guard<std::mutex> g(r.lock);
    for (auto& rec : r.records) {
        if (rec.get() != module) continue;
        // Lookup needs a load still outstanding: after two loads and one free the count is 1 and
        // exports are found; a second free makes it 0.
        if (!rec->live || rec->loadCount == 0) return nullptr;
        // Unlike library names, export names must match in case.
        for (const auto& e : rec->exports)
            if (e.first == name) return e.second;
        return nullptr;
    }
    return nullptr;
}

BOOL FreeLibrary(HMODULE module) {
    Registry& r = Reg();
    std::lock_guard<std::mutex> g(r.lock);
    for (auto& rec : r.records) {
        if (rec.get() != module) continue;
        // Refusing at 0 keeps the unsigned count from wrapping round.
        if (rec->loadCount == 0) return FALSE;
        --rec->loadCount;
        return TRUE;
    }
    return FALSE;
}

uint32_t LoadLibraryAttempts(const char* name) {
    Registry& r = Reg();
    std::lock_guard<std::mutex> g(r.lock);
    for (const auto& a : r.attempts)
        if (SameName(a.first, name)) return a.second;
    return 0;
}

}  // namespace plat
