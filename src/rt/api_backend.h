// What the C interface asks of a context's back end, one routine per context operation it uses.
// Each answers 0 on success and 1 on failure (IsEventDone: 0 done, 2 pending, else failure).
#ifndef KIV_RT_API_BACKEND_H
#define KIV_RT_API_BACKEND_H

#include <cstdint>

#include "kiv/kiv.h"
#include "rt/module_tables.h"
#include "rt/objects.h"

uint32_t rtCtxSelectEncoding(KIVContextObject* ctx, const void* image, uint32_t size, uint32_t* machine,
                             uint32_t* kind);
uint32_t rtCtxNewProgram(KIVContextObject* ctx, ModuleFunction* function);
uint32_t rtCtxLoadProgram(KIVContextObject* ctx, ModuleFunction* function, const void* image, uint32_t size);
uint32_t rtCtxReleaseProgram(KIVContextObject* ctx, void* program, uint32_t kind);
uint32_t rtCtxNewLiteralConstants(KIVContextObject* ctx, uint32_t count, void** store);
uint32_t rtCtxWriteLiteralConstant(KIVContextObject* ctx, uint32_t index, uint32_t value, void* store);
uint32_t rtCtxBindLiteralConstants(KIVContextObject* ctx, void* store);
uint32_t rtCtxReleaseLiteralConstants(KIVContextObject* ctx, void* store);
// Binds `memory` (null: nothing) to the symbol through the operation of the symbol's kind.
uint32_t rtCtxBindSymbol(KIVContextObject* ctx, const ModuleSymbol* symbol, KIVMemObject* memory);
uint32_t rtCtxGetFuncInfo(KIVContextObject* ctx, ModuleFunction* function, KIVFunctionInfo* info);
// NumThreadPerGroup of the function information the last GetFuncInfo cached.
uint32_t rtCtxThreadsPerGroup(KIVContextObject* ctx);
uint32_t rtCtxSetFloatParameter(KIVContextObject* ctx, uint32_t function, float reference, uint32_t on);
uint32_t rtCtxRun(KIVContextObject* ctx, RtEventPair* event, ModuleFunction* function, const KIVRect* domain);
uint32_t rtCtxRunGrid(KIVContextObject* ctx, RtEventPair* event, ModuleFunction* function, const KIVGridRun* grid);
uint32_t rtCtxRunWithParams(KIVContextObject* ctx, RtEventPair* event, ModuleFunction* function,
                            const KIVRect* domain, const void* parameters);
uint32_t rtCtxIsEventDone(KIVContextObject* ctx, RtEventPair event);
// 0, or 2 when the flush failed.
uint32_t rtCtxFlush(KIVContextObject* ctx);
uint32_t rtCtxFlagAliasedOutput(KIVContextObject* ctx);
// Device target of the context's device.
uint32_t rtCtxTarget(KIVContextObject* ctx);

#endif
