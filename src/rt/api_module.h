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
    // A compute function compiled from IL that declares an input resource in the buffer form: that
    // resource's number + 1 (0: none). Inputs are bound in the texture form only, so such a
    // function is refused at run time rather than run reading the wrong form.
    uint32_t bufferInput;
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
// True when `function`'s module declares an input in the buffer form; `name` (of `size` bytes)
// then names it: the input symbol of that number, or "input <n>" when no symbol names it.
bool rtFuncBufferInput(KIVContextObject* ctx, const ModuleFunction* function, char* name, uint32_t size);

#endif
