// Modules inside a context: the records behind module, function and name handles.
#ifndef KIV_RT_API_MODULE_H
#define KIV_RT_API_MODULE_H

#include <cstdint>

#include "rt/module_tables.h"
#include "rt/objects.h"

// One loaded module; owned by the context's module table. Its functions and symbols are entered in
// the context's function and name tables.
struct ModuleRecord {
    ModuleTables tables;
    void* literalStore;  // constant store of the literal constants, or null
};

// Literal constants are register indices below this; the store has one element per index.
constexpr uint32_t kLiteralRegisters = 32;

// 0 and the module handle, or 1 with the context as it was.
uint32_t rtLoadModule(KIVContextObject* ctx, uint32_t* handle, const void* image, uint32_t size);
void rtUnloadModule(KIVContextObject* ctx, uint32_t handle, ModuleRecord* module);
// Unloads every module of the context and empties its module table.
void rtUnloadAllModules(KIVContextObject* ctx);
// Unbinds every symbol of the context's modules that `memory` is bound to.
void rtUnbindMemEverywhere(KIVContextObject* ctx, KIVMemObject* memory);
ModuleFunction* rtLookupFunc(KIVContextObject* ctx, uint32_t handle);

#endif
