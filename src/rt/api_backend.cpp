// The context operations the C interface calls. Those the back end does not offer yet answer
// failure, so that every caller sees a refusal rather than work that never happens.
#include "rt/api_backend.h"
#include "rt/api_ext.h"

uint32_t rtCtxSelectEncoding(KIVContextObject*, const void*, uint32_t, uint32_t*, uint32_t*) { return 1; }
uint32_t rtCtxNewProgram(KIVContextObject*, ModuleFunction*) { return 1; }
uint32_t rtCtxLoadProgram(KIVContextObject*, ModuleFunction*, const void*, uint32_t) { return 1; }
uint32_t rtCtxReleaseProgram(KIVContextObject*, void*, uint32_t) { return 0; }
uint32_t rtCtxNewLiteralConstants(KIVContextObject*, uint32_t, void**) { return 1; }
uint32_t rtCtxWriteLiteralConstant(KIVContextObject*, uint32_t, uint32_t, void*) { return 1; }
uint32_t rtCtxBindLiteralConstants(KIVContextObject*, void*) { return 1; }
uint32_t rtCtxReleaseLiteralConstants(KIVContextObject*, void*) { return 0; }
uint32_t rtCtxBindSymbol(KIVContextObject*, const ModuleSymbol*, KIVMemObject* memory) { return memory ? 1 : 0; }
uint32_t rtCtxGetFuncInfo(KIVContextObject*, ModuleFunction*, KIVFunctionInfo*) { return 1; }
uint32_t rtCtxThreadsPerGroup(KIVContextObject*) { return 0; }
uint32_t rtCtxSetFloatParameter(KIVContextObject*, uint32_t, float, uint32_t) { return 1; }
uint32_t rtCtxRun(KIVContextObject*, RtEventPair*, ModuleFunction*, const KIVRect*) { return 1; }
uint32_t rtCtxRunGrid(KIVContextObject*, RtEventPair*, ModuleFunction*, const KIVGridRun*) { return 1; }
uint32_t rtCtxRunWithParams(KIVContextObject*, RtEventPair*, ModuleFunction*, const KIVRect*, const void*) { return 1; }
uint32_t rtCtxIsEventDone(KIVContextObject*, RtEventPair) { return 1; }
uint32_t rtCtxFlush(KIVContextObject*) { return 2; }
uint32_t rtCtxFlagAliasedOutput(KIVContextObject*) { return 0; }

uint32_t rtCtxTarget(KIVContextObject* ctx) {
    return ctx->device && ctx->device->adapter ? ctx->device->adapter->target : 0xFFFFFFFFu;
}

uint32_t rtCounterOp(KIVContextObject*, CounterOp, uint32_t, CounterRecord*, void*) { return 1; }
uint32_t rtSetSampler(KIVContextObject*, uint32_t, uint32_t, const void*) { return 1; }
