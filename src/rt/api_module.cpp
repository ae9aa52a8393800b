// Program images, modules, entries and symbol names, and kivCtxSetMem.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rt/api_backend.h"
#include "rt/api_module.h"
#include "rt/api_state.h"
#include "rt/il_compile.h"
#include "rt/image_info.h"
#include "rt/last_error.h"

namespace {

// The last byte of each 32-byte name field is kept for the terminator.
constexpr uint32_t kNameChars = 31;

// Names longer than 31 characters are cut: a 40-character name keeps its first 31. The explicit
// terminator is needed because strncpy writes none when the source fills the count.
// kivModuleGetEntry and kivModuleGetName compare against the cut name, so they match the stored
// form and not the longer one.
void CopyName(char (&to)[32], const char* from) {
    std::strncpy(to, from, kNameChars);
    to[kNameChars] = 0;
}

// Accepts 6, 11 to 17 and 20 to 22; the gap matters, so 18 and 19 are refused although both
// neighbours pass.
bool IsConstantBufferFormat(uint32_t format) {
    return format == 6 || (format >= 11 && format <= 17) || (format >= 20 && format <= 22);
}

// The detail text `prefix` "name" of a symbol.
void SymbolDetail(const char* prefix, const ModuleSymbol* symbol) {
    // Resetting the length first makes the new text replace any earlier detail instead of
    // extending it. The terminator goes on last, once all four pieces are in.
    rtLastError.length = 0;
    rtDetailAppend(&rtLastError, prefix);
    rtDetailAppend(&rtLastError, "\"");
    rtDetailAppend(&rtLastError, symbol->name);
    rtDetailAppend(&rtLastError, "\"");
    rtDetailTerminate(&rtLastError);
}

// A null context gives null, so callers can pass the result of rtLookupContext straight in and
// test once for a bad context or a bad module.
ModuleRecord* LookupModule(KIVContextObject* ctx, uint32_t handle) {
    return ctx ? static_cast<ModuleRecord*>(ctx->moduleTable.Lookup(handle)) : nullptr;
}

// Frees host memory only. Programs, the literal store, the functions' symbol arrays and the table
// handles must be given up first, because the records that name them go away here.
void FreeModule(ModuleRecord* m) {
    rtModuleFreeTables(&m->tables);
    std::free(m);
}

// Fills the module's symbols from the summary: inputs, outputs, global, scratch and persistent
// buffers, then constant buffers, each group in the summary's order.
void FillSymbols(ModuleRecord* m, const ImageInfo& info) {
    struct Group {
        uint32_t kind;
        uint32_t count;
        const ImageInfoEntry* entries;
    };
    const Group groups[] = {
        {SYMBOL_INPUT, info.inputCount, info.inputs},
        {SYMBOL_OUTPUT, info.outputCount, info.outputs},
        {SYMBOL_GLOBALBUFFER, info.globalBufferCount, info.globalBuffers},
        {SYMBOL_SCRATCHBUFFER, info.scratchBufferCount, info.scratchBuffers},
        {SYMBOL_PERSISTENTBUFFER, info.persistentBufferCount, info.persistentBuffers},
        {SYMBOL_CONSTBUFFER, info.constBufferCount, info.constBuffers},
    };
    // n runs on across the groups while i restarts in each, so with two inputs and one output the
    // output lands in symbols[2] with ordinal 0. Nothing here checks n against the table, so the
    // groups must add up to the symbolCount that rtLoadModule allocated.
    uint32_t n = 0;
    for (const Group& g : groups)
        for (uint32_t i = 0; i < g.count; ++i, ++n) {
            ModuleSymbol& s = m->tables.symbols[n];
            CopyName(s.name, g.entries[i].name);
            s.kind = g.kind;
            s.ordinal = i;
            s.value = g.entries[i].value;
        }
}

// The literal store sized by the largest register index; indices from kLiteralRegisters have no
// register to carry them, and an index of 0xFFFFFFFF would size the store at 0 elements.
bool LoadLiterals(KIVContextObject* ctx, ModuleRecord* m, const ImageInfo& info) {
    // Without literals literalStore stays null from the zeroed record, which rtUnloadModule takes
    // as nothing to release.
    if (info.literalCount == 0) return true;
    uint32_t largest = 0;
    for (uint32_t i = 0; i < info.literalCount; ++i) {
        if (info.literals[i].value >= kLiteralRegisters) return false;
        if (info.literals[i].value > largest) largest = info.literals[i].value;
    }
    void* store = nullptr;
    // The store is indexed by register, not by position in the list: literals for registers 0, 3
    // and 7 ask for 8 elements.
    if (ctx->NewLiteralConstants(largest + 1, &store) != 0 || !store) return false;
    for (uint32_t i = 0; i < info.literalCount; ++i)
        ctx->WriteLiteralConstant(info.literals[i].value, info.literals[i].words[0], store);
    // Set only after success, so a failed load leaves no store recorded in the module.
    m->literalStore = store;
    return true;
}

}  // namespace

ModuleFunction* rtLookupFunc(KIVContextObject* ctx, uint32_t handle) {
    return ctx ? static_cast<ModuleFunction*>(ctx->funcTable.Lookup(handle)) : nullptr;
}

// Writes the name of the input a compute function reads as a buffer and returns true, or returns
// false and leaves name untouched. The module is found by comparing its function table's address
// with the function, which works because rtLoadModule accepts only images with exactly one entry.
bool rtFuncBufferInput(KIVContextObject* ctx, const ModuleFunction* function, char* name, uint32_t size) {
    const ModuleRecord* found = nullptr;
    ctx->moduleTable.ForEach([&](uint32_t, void* object) {
        const auto* m = static_cast<const ModuleRecord*>(object);
        if (m->tables.functions == function) found = m;
    });
    if (!found || found->bufferInput == 0) return false;
    // The field holds the input index plus one, so that zero can mean none: a stored 3 is input 2.
    const uint32_t input = found->bufferInput - 1;
    // The numbered form is the fallback, overwritten below if an input symbol carries the same
    // value.
    std::snprintf(name, size, "input %u", input);
    for (uint32_t i = 0; i < found->tables.symbolCount; ++i) {
        const ModuleSymbol& s = found->tables.symbols[i];
        if (s.kind == SYMBOL_INPUT && s.value == input) std::snprintf(name, size, "input %.32s", s.name);
    }
    return true;
}

// Builds a module from an image, returning 0 on success and 1 on failure. Each stage runs only
// while ok holds, and a stage that fails undoes its own program before the shared cleanup. The
// handle is written only on success.
uint32_t rtLoadModule(KIVContextObject* ctx, uint32_t* handle, const void* image, uint32_t size) {
    auto* m = static_cast<ModuleRecord*>(std::calloc(1, sizeof(ModuleRecord)));
    if (!m) return 1;
    uint32_t h = 0;
    // The handle is claimed before any work on the image, so every later failure has to remove it
    // again.
    if (ctx->moduleTable.Insert(m, &h) != kHandleInsertOk) {
        std::free(m);
        return 1;
    }
    ImageInfo info;
    uint32_t machine = 0, kind = 0;
    // The order matters: the parse fills info, SelectEncoding then picks machine and kind, and
    // only with those can the encoding's details be loaded. The counts in info are read below only
    // if the whole chain succeeded.
    bool ok = rtImageInfoParse(&info, image, size) && ctx->SelectEncoding(&machine, &kind, image, size) == 0 &&
              rtImageInfoLoadEncoding(kind, machine, &info) && info.entryCount == 1;
    const uint32_t symbolCount = ok ? info.inputCount + info.outputCount + info.globalBufferCount +
                                          info.constBufferCount + info.scratchBufferCount +
                                          info.persistentBufferCount
                                    : 0;
    if (ok) {
        if (symbolCount) rtModuleAllocSymbols(symbolCount, &m->tables);
        rtModuleAllocFunctions(1, &m->tables);
        // A null symbol table is fine when there are no symbols, but the function table is always
        // required.
        ok = (symbolCount == 0 || m->tables.symbols) && m->tables.functions;
    }
    ModuleFunction* fn = ok ? &m->tables.functions[0] : nullptr;
    if (ok) {
        CopyName(fn->name, info.entryName ? info.entryName : "");
        uint32_t kinds[16] = {}, machines[16] = {};
        rtImageListEncodings(&info, kinds, machines);
        fn->kind = kinds[0];
        ok = ctx->NewProgram(fn) == 0;
        // If NewProgram fails there is nothing to release; if LoadProgram fails the program
        // already exists and is released here, since the next block, with its own release, is then
        // skipped.
        if (ok && ctx->LoadProgram(fn, image, size) != 0) {
            ctx->ReleaseProgram(fn->program, fn->kind);
            ok = false;
        }
    }
    if (ok) {
        fn->outputMask = info.outputMask;
        fn->symbolCount = symbolCount;
        fn->symbols = symbolCount ? static_cast<ModuleSymbol**>(std::calloc(symbolCount, sizeof(ModuleSymbol*)))
                                  : nullptr;
        ok = symbolCount == 0 || fn->symbols;
        // The function's array holds pointers into the module's symbol table, so the two share the
        // same records and the array must not outlive the table.
        for (uint32_t i = 0; ok && i < symbolCount; ++i) fn->symbols[i] = &m->tables.symbols[i];
        if (ok) FillSymbols(m, info);
        uint32_t bufferInput = 0;
        // Only compute programs are asked. The index is stored plus one, so input 0 becomes 1 and
        // differs from the zero that calloc left.
        if (ok && fn->kind == PROGRAM_COMPUTE && rtILBufferInput(image, size, machine, kind, &bufferInput))
            m->bufferInput = bufferInput + 1;
        // This is the last step that can fail, which is why the cleanup below has no literal store
        // to release.
        if (ok && !LoadLiterals(ctx, m, info)) ok = false;
        if (!ok) {
            std::free(fn->symbols);
            fn->symbols = nullptr;
            ctx->ReleaseProgram(fn->program, fn->kind);
        }
    }
    if (!ok) {
        // The handle goes first, so the table does not keep a pointer to the freed record.
        ctx->moduleTable.Remove(h);
        FreeModule(m);
        rtImageInfoRelease(&info);
        return 1;
    }
    // A full name or function table leaves that handle 0; the module still loads.
    for (uint32_t i = 0; i < m->tables.symbolCount; ++i)
        ctx->nameTable.Insert(&m->tables.symbols[i], &m->tables.symbols[i].nameHandle);
    // The function borrows the store; the module owns it and rtUnloadModule releases it once.
    // literalCount is the number of literals, not the store's size: registers 0, 3 and 7 give a
    // count of 3 and a store of 8.
    fn->literalStore = m->literalStore;
    fn->literalCount = info.literalCount;
    ctx->funcTable.Insert(fn, &fn->funcHandle);
    *handle = h;
    rtImageInfoRelease(&info);
    return 0;
}

// Takes a module apart in dependency order: symbols are unbound while their records and programs
// still exist, handles are removed before the records they name are freed, and the record itself
// goes last. The handle must be the one that names m.
void rtUnloadModule(KIVContextObject* ctx, uint32_t handle, ModuleRecord* m) {
    for (uint32_t i = 0; i < m->tables.symbolCount; ++i) ctx->BindSymbol(&m->tables.symbols[i], nullptr);
    if (m->literalStore) ctx->ReleaseLiteralConstants(m->literalStore);
    // A handle of 0 means the table was full at load time, so there is no entry to remove.
    for (uint32_t i = 0; i < m->tables.symbolCount; ++i)
        if (m->tables.symbols[i].nameHandle) ctx->nameTable.Remove(m->tables.symbols[i].nameHandle);
    for (uint32_t i = 0; i < m->tables.functionCount; ++i) {
        ModuleFunction& f = m->tables.functions[i];
        if (f.funcHandle) ctx->funcTable.Remove(f.funcHandle);
        ctx->ReleaseProgram(f.program, f.kind);
        std::free(f.symbols);
    }
    ctx->moduleTable.Remove(handle);
    FreeModule(m);
}

void rtUnloadAllModules(KIVContextObject* ctx) {
    ctx->moduleTable.ForEach(
        [ctx](uint32_t h, void* object) { rtUnloadModule(ctx, h, static_cast<ModuleRecord*>(object)); });
    ctx->moduleTable.Clear();
}

// Drops a memory object from all symbols in the context that hold it, both in the binding and in
// the recorded pointer, so that no module keeps a pointer to it. Symbols bound to other memory are
// left alone.
void rtUnbindMemEverywhere(KIVContextObject* ctx, KIVMemObject* memory) {
    ctx->moduleTable.ForEach([&](uint32_t, void* object) {
        auto* m = static_cast<ModuleRecord*>(object);
        for (uint32_t i = 0; i < m->tables.symbolCount; ++i) {
            ModuleSymbol& s = m->tables.symbols[i];
            if (s.boundMemory != memory) continue;
            ctx->BindSymbol(&s, nullptr);
            s.boundMemory = nullptr;
        }
    });
}

// Makes the caller a private copy of an image, to be given back through kivImageFree. The output
// is nulled before the remaining checks, so a failed call leaves no stale pointer in it.
KIVAPI KIVResultCode KIVAPI_CALL kivImageRead(KIVImageHandle* image, const void* buffer, KIVuint size) {
    rtCallBegin();
    if (!rtApi.initialised) return rtCallEnd(KIV_RESULT_UNINITIALIZED);
    if (!image) return rtCallEnd(KIV_RESULT_BAD_PARAMETER);
    *image = nullptr;
    if (!buffer) return rtCallEnd(KIV_RESULT_BAD_PARAMETER);
    uint32_t total = 0;
    if (!rtImageSize(buffer, size, &total)) return rtCallEnd(KIV_RESULT_OPERATIONAL_ERROR);
    // Headers that cannot be read are an operational error, while a buffer shorter than the size
    // they declare is a bad parameter. Only the declared size is copied: a 1000-byte buffer
    // holding an 800-byte image yields 800 bytes.
    if (size < total) return rtCallEnd(KIV_RESULT_BAD_PARAMETER);
    void* copy = std::malloc(total);
    if (!copy) return rtCallEnd(KIV_RESULT_OPERATIONAL_ERROR);
    std::memcpy(copy, buffer, total);
    *image = static_cast<KIVImageHandle>(copy);
    return rtCallEnd(KIV_RESULT_NO_ERROR);
}

// The image handle is the malloc pointer itself and not a table index, so it cannot be looked up
// or checked: it must come from kivImageRead and be freed only once.
KIVAPI KIVResultCode KIVAPI_CALL kivImageFree(KIVImageHandle image) {
    rtCallBegin();
    if (!rtApi.initialised) return rtCallEnd(KIV_RESULT_UNINITIALIZED);
    if (!image) return rtCallEnd(KIV_RESULT_BAD_PARAMETER);
    std::free(image);
    return rtCallEnd(KIV_RESULT_NO_ERROR);
}

KIVAPI KIVResultCode KIVAPI_CALL kivModuleLoad(KIVModuleHandle* module, KIVContextHandle ctx, KIVImageHandle image) {
    rtCallBegin();
    if (!rtApi.initialised) return rtCallEnd(KIV_RESULT_UNINITIALIZED);
    if (!module) return rtCallEnd(KIV_RESULT_BAD_PARAMETER);
    *module = 0;
    if (!image) return rtCallEnd(KIV_RESULT_BAD_PARAMETER);
    KIVContextObject* c = rtLookupContext(ctx);
    if (!c) return rtCallEnd(KIV_RESULT_INVALID_HANDLE);
    // The handle is a copy kivImageRead made of a whole image, so its headers give its size.
    uint32_t size = 0;
    if (!rtImageSize(image, 0xFFFFFFFFu, &size)) return rtCallEnd(KIV_RESULT_OPERATIONAL_ERROR);
    uint32_t h = 0;
    if (rtLoadModule(c, &h, image, size) != 0) return rtCallEnd(KIV_RESULT_OPERATIONAL_ERROR);
    *module = h;
    return rtCallEnd(KIV_RESULT_NO_ERROR);
}

KIVAPI KIVResultCode KIVAPI_CALL kivModuleUnload(KIVContextHandle ctx, KIVModuleHandle module) {
    rtCallBegin();
    if (!rtApi.initialised) return rtCallEnd(KIV_RESULT_UNINITIALIZED);
    KIVContextObject* c = rtLookupContext(ctx);
    ModuleRecord* m = LookupModule(c, module);
    // Covers a bad context as well, since LookupModule gives null for a null one; past this point
    // c is known to be valid.
    if (!m) return rtCallEnd(KIV_RESULT_INVALID_HANDLE);
    rtUnloadModule(c, module, m);
    return rtCallEnd(KIV_RESULT_NO_ERROR);
}

KIVAPI KIVResultCode KIVAPI_CALL kivModuleGetEntry(KIVFuncHandle* func, KIVContextHandle ctx, KIVModuleHandle module,
                                                   const char* name) {
    rtCallBegin();
    if (!rtApi.initialised) return rtCallEnd(KIV_RESULT_UNINITIALIZED);
    if (!func) return rtCallEnd(KIV_RESULT_BAD_PARAMETER);
    *func = 0;
    if (!name) return rtCallEnd(KIV_RESULT_BAD_PARAMETER);
    KIVContextObject* c = rtLookupContext(ctx);
    ModuleRecord* m = LookupModule(c, module);
    if (!m) return rtCallEnd(KIV_RESULT_INVALID_HANDLE);
    ModuleFunction* found = nullptr;
    for (uint32_t i = 0; i < m->tables.functionCount && !found; ++i)
        if (std::strcmp(m->tables.functions[i].name, name) == 0) found = &m->tables.functions[i];
    if (!found) return rtCallEnd(KIV_RESULT_OPERATIONAL_ERROR);
    // The handle must lead back to this same function before it is given out, which keeps a
    // function that got no handle at load time from being reported as found.
    if (rtLookupFunc(c, found->funcHandle) != found) return rtCallEnd(KIV_RESULT_INVALID_HANDLE);
    // The null output means only the result is wanted: a compute entry whose information cannot be
    // obtained is refused here.
    if (found->kind == PROGRAM_COMPUTE && c->GetFuncInfo(found, nullptr) != 0)
        return rtCallEnd(KIV_RESULT_OPERATIONAL_ERROR);
    *func = found->funcHandle;
    return rtCallEnd(KIV_RESULT_NO_ERROR);
}

KIVAPI KIVResultCode KIVAPI_CALL kivModuleGetName(KIVNameHandle* name, KIVContextHandle ctx, KIVModuleHandle module,
                                                  const char* symbolName) {
    rtCallBegin();
    if (!rtApi.initialised) return rtCallEnd(KIV_RESULT_UNINITIALIZED);
    if (!name) return rtCallEnd(KIV_RESULT_BAD_PARAMETER);
    *name = 0;
    if (!symbolName) return rtCallEnd(KIV_RESULT_BAD_PARAMETER);
    ModuleRecord* m = LookupModule(rtLookupContext(ctx), module);
    if (!m) return rtCallEnd(KIV_RESULT_INVALID_HANDLE);
    // The first match wins, in the order FillSymbols stored them, so an input is found before an
    // output of the same name.
    for (uint32_t i = 0; i < m->tables.symbolCount; ++i)
        if (std::strcmp(m->tables.symbols[i].name, symbolName) == 0) {
            *name = m->tables.symbols[i].nameHandle;
            return rtCallEnd(KIV_RESULT_NO_ERROR);
        }
    return rtCallEnd(KIV_RESULT_OPERATIONAL_ERROR);
}

KIVAPI KIVResultCode KIVAPI_CALL kivModuleGetFuncInfo(KIVFunctionInfo* info, KIVContextHandle ctx,
                                                      KIVModuleHandle module, KIVFuncHandle func) {
    rtCallBegin();
    if (!rtApi.initialised) return rtCallEnd(KIV_RESULT_UNINITIALIZED);
    if (!info) return rtCallEnd(KIV_RESULT_BAD_PARAMETER);
    KIVContextObject* c = rtLookupContext(ctx);
    ModuleFunction* f = LookupModule(c, module) ? rtLookupFunc(c, func) : nullptr;
    if (!f) return rtCallEnd(KIV_RESULT_INVALID_HANDLE);
    return rtCallEnd(c->GetFuncInfo(f, info) == 0 ? KIV_RESULT_NO_ERROR : KIV_RESULT_OPERATIONAL_ERROR);
}

// Binds memory to a symbol, or unbinds it when mem is 0. The symbol is found through the context's
// name table, so no module handle is needed.
KIVAPI KIVResultCode KIVAPI_CALL kivCtxSetMem(KIVContextHandle ctx, KIVNameHandle name, KIVMemHandle mem) {
    rtCallBegin();
    if (!rtApi.initialised) return rtCallEnd(KIV_RESULT_UNINITIALIZED);
    KIVContextObject* c = rtLookupContext(ctx);
    if (!c) return rtCallEnd(KIV_RESULT_INVALID_HANDLE);
    auto* symbol = static_cast<ModuleSymbol*>(c->nameTable.Lookup(name));
    if (!symbol) return rtCallEnd(KIV_RESULT_INVALID_HANDLE);
    KIVMemObject* memory = nullptr;
    if (mem != 0) {
        memory = rtLookupMem(c, mem);
        if (!memory) return rtCallEnd(KIV_RESULT_INVALID_HANDLE);
        // Memory can be bound only in a context on the device that its resource belongs to.
        if (memory->resource->device != c->device) {
            SymbolDetail("Resource device and context device are mismatched for ", symbol);
            return rtCallEnd(KIV_RESULT_BAD_PARAMETER);
        }
    }
    // rtUnbindMemEverywhere finds symbols by this pointer, so it has to be recorded for every kind
    // of symbol.
    symbol->boundMemory = memory;
    switch (symbol->kind) {
    case SYMBOL_CONSTBUFFER:
        // The format is tested only when there is memory, so unbinding with 0 passes straight on
        // to BindSymbol.
        if (memory && !IsConstantBufferFormat(memory->resource->format)) {
            SymbolDetail("Invalid format for constant buffer ", symbol);
            return rtCallEnd(KIV_RESULT_BAD_PARAMETER);
        }
        if (c->BindSymbol(symbol, memory) != 0) {
            // The detail text is added only when the memory is 2D; other bind failures return the
            // same code without it.
            if (memory && memory->resource->is2D) SymbolDetail("2D Memory cannot be used for constant buffer ", symbol);
            return rtCallEnd(KIV_RESULT_OPERATIONAL_ERROR);
        }
        return rtCallEnd(KIV_RESULT_NO_ERROR);
    case SYMBOL_INPUT:
    case SYMBOL_OUTPUT:
    case SYMBOL_GLOBALBUFFER:
    case SYMBOL_SCRATCHBUFFER:
    case SYMBOL_PERSISTENTBUFFER:
        return rtCallEnd(c->BindSymbol(symbol, memory) == 0 ? KIV_RESULT_NO_ERROR
                                                                  : KIV_RESULT_OPERATIONAL_ERROR);
    default:
        return rtCallEnd(KIV_RESULT_NO_ERROR);
    }
}
