// A program-state block: the graphics-service state one kind of back-end draw works through (a render
// state with its defaults, a frame buffer, the program bindings of the four stages, texture inputs,
// samplers, constant buffers, global buffers, the literal store and vertex streams), and the bind
// operations the context's operations perform on it. The block owns its render state, frame buffer,
// bindings and the texture, sampler and constant-buffer objects; views and stores bound to it are
// references. Used by the one thread that drives the context.
#ifndef KIV_RT_PROGRAM_STATE_BLOCK_H
#define KIV_RT_PROGRAM_STATE_BLOCK_H

#include <cstdint>

class gsCtx;
class RenderStateObject;
class FrameBufferObject;
class TextureSamplerObject;
class TextureResourceObject;
class ConstantBufferObject;
struct gsProgramBinding;
struct ImageInfo;
namespace gsl {
class MemObject;
}

constexpr uint32_t kBlockInputs = 128;
constexpr uint32_t kBlockConstantBuffers = 16;
constexpr uint32_t kBlockOutputs = 8;
constexpr uint32_t kBlockSamplers = 16;
constexpr uint32_t kBlockStreams = 32;
constexpr uint32_t kNoStreamCache = 0xDEADBEEF;

struct BlockStream {
    gsl::MemObject* buffer;
    uint32_t offset;
};

struct ProgramStateBlock {
    uint32_t width, height;  // the device's maximum render size
    gsl::MemObject* inputs[kBlockInputs];
    gsl::MemObject* constantBuffers[kBlockConstantBuffers];
    gsl::MemObject* savedConstantBuffers[kBlockConstantBuffers];  // what a temporary bind replaced
    gsl::MemObject* outputs[kBlockOutputs];
    gsl::MemObject* scratchBuffer;
    gsl::MemObject* persistentBuffer;
    gsl::MemObject* globalBuffer;
    gsl::MemObject* boundLiteralStore;
    RenderStateObject* renderState;
    uint32_t drawBuffers[kBlockOutputs];
    FrameBufferObject* frameBuffer;
    TextureSamplerObject* samplers[kBlockSamplers];
    TextureResourceObject* textures[kBlockInputs];
    ConstantBufferObject* constantBufferObjects[kBlockConstantBuffers];
    uint32_t lastOutputMask;
    gsProgramBinding* current;  // the pixel or compute program runs last made current
    gsProgramBinding* vertex;
    gsProgramBinding* fetch;
    gsProgramBinding* pixel;
    gsProgramBinding* compute;
    gsl::MemObject* literalStore;  // owned by the block when the block made it
    uint32_t literalCapacity;      // elements
    uint32_t streamCount;
    BlockStream streams[kBlockStreams];
    gsl::MemObject* streamCacheBuffer;
    uint32_t streamCacheCount, streamCacheStride;
    uint32_t alphaFunction;
    float alphaReference;
    uint32_t alphaOn;
    uint32_t programKind;  // ProgramKind of the program being loaded; its stage is the block's stage
    uint32_t computeFlag;

    // Everything empty; the alpha cache holds a reference no caller passes, so the first one applies.
    void Reset();
    // Makes the render state (with its defaults), the frame buffer and the four stage bindings; false
    // when the render state or the frame buffer cannot be made. The render state is current after it.
    bool Open(gsCtx* ctx);
    void Close(gsCtx* ctx);
    // Graphics-service stage of the block's program kind (RT_STAGE_INVALID for none).
    uint32_t Stage() const;
};

// {ProgramObject::Create of the kind's stage, 0, 0, 0, stage}; null when the kind has no stage or the
// heap fails.
gsProgramBinding* rtNewProgramBinding(uint32_t kind, gsCtx* ctx);
// The block's own binding of that kind becomes the stage's program again.
void rtBindStageProgram(ProgramStateBlock* block, uint32_t kind, gsCtx* ctx);
void rtReleaseProgramBinding(gsProgramBinding* binding, gsCtx* ctx, ProgramStateBlock* block);
// The block's program kind becomes `kind`, then the image is loaded into the binding: true when it took.
bool rtLoadProgramObject(uint32_t kind, ProgramStateBlock* block, gsCtx* ctx, gsProgramBinding* binding,
                         const void* image, uint32_t size);

// A constant store of `count` 32-bit elements, or null.
gsl::MemObject* rtNewLiteralStore(gsCtx* ctx, uint32_t count);
// Grows the block's store to the image's literal count and marks the literals' words unset.
void rtPrepareLiteralStore(ProgramStateBlock* block, const ImageInfo* info, gsCtx* ctx);
void rtBindLiteralStore(ProgramStateBlock* block, gsl::MemObject* store, gsCtx* ctx);

// Input numbers 0-127; a larger one binds nothing. Always true.
bool rtBindInput(uint32_t input, ProgramStateBlock* block, gsCtx* ctx, gsl::MemObject* view);
// Buffer numbers 0-15 (a larger one binds nothing and is true). `restore` puts back the view the last
// temporary bind replaced. False when the graphics-service layer refuses the memory.
bool rtBindConstantBuffer(ProgramStateBlock* block, gsCtx* ctx, uint32_t buffer, gsl::MemObject* view,
                          bool restore);
// Output numbers 0-7 (a larger one binds nothing): the view is attached at that frame-buffer point.
void rtBindOutput(ProgramStateBlock* block, gsCtx* ctx, uint32_t output, gsl::MemObject* view);
// GLOBALBUFFER, SCRATCHBUFFER and PERSISTENTBUFFER attach at frame-buffer points 30, 31 and 32; other
// kinds bind nothing. Always true.
bool rtBindGlobalBuffer(gsl::MemObject* view, gsCtx* ctx, ProgramStateBlock* block, uint32_t symbolKind);
// Takes the view out of the graphics-service objects of the block (frame-buffer points, texture
// resources, constant buffers, the stage's constant store), so that none refers to it once it is freed.
void rtDetachMemory(ProgramStateBlock* block, gsCtx* ctx, const gsl::MemObject* view);
// Drops the view from every slot of the block and resets the stream and alpha caches.
void rtUnbindMemory(ProgramStateBlock* block, const gsl::MemObject* view);

void rtCreateSamplers(gsCtx* ctx, ProgramStateBlock* block);
// Samplers 0-15, parameter 0 only: false otherwise.
bool rtSetSamplerParameter(uint32_t sampler, uint32_t parameter, const uint32_t* value, ProgramStateBlock* block,
                           gsCtx* ctx);
void rtSetAlphaParameter(ProgramStateBlock* block, uint32_t function, gsCtx* ctx, uint32_t on, float reference);
// Output k of the mask draws to target k + 1 in order.
void rtSetDrawBuffers(ProgramStateBlock* block, gsCtx* ctx, uint32_t outputMask);
// Streams i < count at offset i x stride of the buffer.
void rtSetVertexStreams(ProgramStateBlock* block, uint32_t count, uint32_t stride, gsl::MemObject* buffer,
                        gsCtx* ctx);

#endif
