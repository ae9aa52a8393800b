// The back end of a GPU context: its graphics-service context, the two program-state blocks (block 0
// for runs, block 1 for shader copies), the vertex ring, the event rings of the shader and DMA engines,
// and the three kinds of run (a pixel run over a rectangle, a run with caller parameters, a compute
// dispatch over a grid), the function-information query with the shared-register initialisation run it
// arms, and the flush. Opened by the context's Open and closed by its Close; the record itself is
// allocated and freed by the context. Used by one thread at a time.
#ifndef KIV_RT_BACKEND_CONTEXT_H
#define KIV_RT_BACKEND_CONTEXT_H

#include <cstdint>

#include "kiv/kiv.h"
#include "rt/event_ring.h"
#include "rt/image_info.h"
#include "rt/objects.h"
#include "rt/program_state_block.h"

class gsAdaptor;

enum RunMode : uint32_t {
    RUN_MODE_PIXEL = 0,
    RUN_MODE_PARAMS = 1,
    RUN_MODE_COMPUTE = 2,
};

constexpr uint32_t kFuncInfoWords = 8;
constexpr uint32_t kRunParams = 8;  // parameters of a run with parameters: three float4 values each

// The caller's parameters of a run with parameters: A, B and C of each.
struct RunParams {
    float values[kRunParams][3][4];
};

struct BackendContext {
    gsCtx* ctx;
    uint32_t target;   // KIVTarget
    uint32_t machine;  // ImageMachine of the target
    ProgramStateBlock blocks[2];
    VertexRing vertexRing;
    gsProgramBinding* paramsVertex;  // nine attributes
    gsProgramBinding* paramsFetch;   // nine streams
    uint32_t runMode;
    EventRing shaderRing;  // sync queries
    EventRing dmaRing;     // DMA-engine sync queries
    uint8_t dmaAllowed;
    uint8_t hasDmaRing;
    // Targets 4-7: the shared-register initialisation program and its constant store.
    gsProgramBinding* initBinding;
    gsl::MemObject* initStore;
    uint32_t initArmed;
    uint32_t initValue174, initValue173;
    // MaxScratchRegsNeeded, NumSharedGprUser, NumSharedGprTotal, CsSetupMode, NumThreadPerGroup,
    // TotalNumThreadGroup, NumWavefrontPerSIMD, IsMaxNumWavePerSIMD of the last queried function.
    uint32_t funcInfo[kFuncInfoWords];

    BackendContext();
};

enum : uint32_t { FUNC_INFO_THREADS_PER_GROUP = 4 };

// The vertex (x, y, 0, 1).
void rtSetVertex(float* at, float x, float y);
// Corners (x0, y0), (x1, y0), (x0, y1) of the rectangle at pixel centres, in normalised device
// coordinates of a render size of width x height.
void rtRunCorners(const KIVRect* rect, uint32_t width, uint32_t height, float out[3][4]);

// Loads the built-in copy programs (two streams, two attributes, the pixel copy) into an open block and
// leaves its render state current.
void rtLoadCopyPrograms(ProgramStateBlock* block, gsCtx* ctx, uint32_t target);

// Machine of a device target: 0-3 their own, 4 and 5 -> 4, 6 -> 11, 7 -> 12.
uint32_t rtMachineOfTarget(uint32_t target);

bool rtOpenContext(gsAdaptor* adapter, BackendContext* context, uint32_t target, uint32_t deviceMask);
void rtCloseContext(BackendContext* context);

// Each run answers true and an event {1, id} on the shader engine.
bool rtRunPixel(BackendContext* context, RtEventPair* event, gsProgramBinding* program, const KIVRect* rect,
                uint32_t outputMask);
bool rtRunWithParams(const RunParams* params, BackendContext* context, RtEventPair* event,
                     gsProgramBinding* program, const KIVRect* rect, uint32_t outputMask);
// Groups of the cached NumThreadPerGroup threads: rtGetFuncInfo runs first.
bool rtRunCompute(BackendContext* context, RtEventPair* event, gsProgramBinding* program, const KIVGridRun* grid);
// 1 done, 0 pending, kEventFaulted done with an engine error, EventRing::kEventLost never (its work
// was refused); engine 1 asks the shader ring, 0 the DMA ring.
uint32_t rtIsEventDone(BackendContext* context, const RtEventPair* event);
// False when the kernel refused a buffer of the flush on every attempt.
bool rtFlushContext(BackendContext* context);
// Caches the function's compute information (and fills `info` when given) and arms or disarms the
// initialisation run.
bool rtGetFuncInfo(KIVFunctionInfo* info, gsProgramBinding* program, BackendContext* context);

// The program loader of the context's runs: loads into block 0 and sizes block 0's literal store.
extern const RtProgramLoader kRtBackendProgramLoader;

#endif
