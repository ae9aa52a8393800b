// The render state: the complete drawing state of a context (state values, bindings, the validation
// state that turns them into hardware calls) and the hardware context that holds the register image
// built from them. A gsCtx has one current render state; each time it becomes current, and after every
// command-buffer start, a state block opens (its hardware context is attached to the context's command
// buffers and validation is armed to re-emit); the block closes before the next switch or flush.
// Bindings are references: the render state never destroys what is bound to it.
#pragma once

#include <cstdint>

#include "gsl/ctx_state.h"
#include "gsl/gsl_object.h"
#include "hwl/func_table.h"
#include "hwl/hwl_caps.h"

class gsCtx;
class FrameBufferObject;
class ProgramObject;
class QueryObject;
class TextureResourceObject;
class TextureSamplerObject;
class ConstantBufferObject;
namespace gsl {
class MemObject;
}

constexpr uint32_t GS_STAGES = 5;             // gsProgramType 0..4; entry 3 holds no stage
constexpr uint32_t GS_QUERY_SLOTS = 5;        // slot 0: the bound occlusion query
constexpr uint32_t GS_TEXTURE_UNITS = 16;
constexpr uint32_t GS_TEXTURE_SLOTS = 160;
constexpr uint32_t GS_SAMPLER_SLOTS = 18;
constexpr uint32_t GS_CONSTANT_BUFFERS = 16;
constexpr uint32_t GS_VERTEX_STREAMS = 16;
constexpr uint32_t GS_USAGE_WORDS = GS_TEXTURE_SLOTS + GS_SAMPLER_SLOTS;

// Dirty-word groups a state-block opening arms.
enum : uint32_t {
    GS_DIRTY_FETCH_PROGRAM = 0x1,
    GS_DIRTY_SOFTWARE_VERTEX = 0x2,  // never raised by an opening
    GS_DIRTY_FRAME_BUFFER = 0x4,
    GS_DIRTY_SHARED_FRAME_BUFFER = 0x10,
    GS_DIRTY_STATE_RELOAD = 0x20000,
    GS_OPEN_MASK_SAME_FRAME_BUFFER = 0x3C5DE1E0,  // everything but the frame buffer
    GS_OPEN_MASK_FULL = 0x3C5DC1E4,
    GS_SAVED_IMAGE_GROUPS = 0x20E000,
    GS_VALIDATION_DEPTH_CONTROL = 0x400,  // capability word of the validation state
};

constexpr uint32_t GS_LAST_SEEN_MASK_RESET = 0xF0000000u;
constexpr uint32_t GS_MEM_TYPE_CUBE = 17;  // six faces

struct gsVertexStream {
    gsl::MemObject* memory;
    uint32_t spare;
    uint64_t offset;
};

struct gsVertexStreamSource {
    gsl::MemObject* memory;
    uint64_t offset;
};

class RenderStateObject : public GSLTypedObject {
public:
    // Needs the context's hardware table and capability record; the hardware context is null when
    // hwlCreateContext refused one.
    explicit RenderStateObject(gsCtx* ctx);
    ~RenderStateObject() override;
    RenderStateObject(const RenderStateObject&) = delete;
    RenderStateObject& operator=(const RenderStateObject&) = delete;

    // A render state with its hardware context, or null.
    static RenderStateObject* Create(gsCtx* ctx);
    // Drops the bindings, gives up the context memory and the hardware context, then deletes the
    // object. Null and the marker 1 are ignored.
    static void Destroy(RenderStateObject* state, gsCtx* ctx);

    void ClearBindings();
    void SetVertexStreams(const gsVertexStreamSource* records, uint32_t n);

    // --- values ---
    float samplePositions[6][8][2];
    float lodBias[GS_TEXTURE_UNITS] = {};
    float guardBand[2] = {};
    float depthRange[2] = {0.0f, 1.0f};

    // --- bindings (references) ---
    FrameBufferObject* frameBuffer = nullptr;
    ProgramObject* programs[GS_STAGES] = {};
    QueryObject* queries[GS_QUERY_SLOTS] = {};
    void* units[GS_STAGES][GS_TEXTURE_UNITS] = {};
    TextureResourceObject* textures[GS_STAGES][GS_TEXTURE_SLOTS] = {};
    TextureSamplerObject* samplers[GS_STAGES][GS_SAMPLER_SLOTS] = {};
    ConstantBufferObject* constantBuffers[GS_STAGES][GS_CONSTANT_BUFFERS] = {};
    gsl::MemObject* constantStores[2 * GS_STAGES] = {};
    gsVertexStream streams[GS_VERTEX_STREAMS] = {};
    uint32_t streamCount = 0;

    // --- validation state ---
    uint32_t dirty = 0;
    // Raised by the runtime when a run read and wrote one memory object; kept for the caller only.
    uint8_t aliasedOutput = 0;
    // 1 on the render state of the back end's runs, set when the back end opens it; 0 on every other.
    // Nothing in this layer reads it yet.
    uint32_t runFlag = 0;
    uint32_t lastPrimitiveClass = 0;
    uint32_t lastSeenMask[GS_STAGES];
    uint32_t lastSeenUsage[GS_STAGES][GS_USAGE_WORDS];
    // Stages whose last-seen usage words stand for all ones (no program seen since the state block
    // opened) whatever the table holds: the opening marks them instead of filling the tables.
    uint32_t usageUnseen = 0;
    // Per stage: the usage stamp of the program whose words the last-seen table holds as they are now
    // (0: none known), and which of its two tables (bit 0 textures, bit 1 samplers) has a word that
    // is not all ones. A stage's first compare after an opening copies nothing when they match.
    uint64_t lastSeenStamp[GS_STAGES] = {};
    uint32_t lastSeenNotAllOnes[GS_STAGES] = {};
    // Whether textureOutput / samplerOutput hold a non-zero word since they were last cleared.
    bool textureOutputSet = false, samplerOutputSet = false;
    uint32_t contextImageWord = 0;  // groups kept in the saved context image
    uint32_t softwareVertex = 0;
    uint32_t capabilityWord = 0;
    gsl::MemObject* streamMemory = nullptr;  // remembered between draws; none after an opening
    HwlContext* hwl = nullptr;               // owned
    const HwlCaps* caps = nullptr;

    gsl::MemObject* contextMemory = nullptr;  // never made by this system

    // --- context state (ctx_state.cpp, validation.cpp) ---
    gsRenderValues values;
    gsValidationExtra validation;
    uint32_t textureOutput[GS_TEXTURE_SLOTS] = {};
    uint32_t samplerOutput[GS_SAMPLER_SLOTS] = {};
    gsSlotEntry textureEntries[GS_TEXTURE_SLOTS];
    gsSlotEntry samplerEntries[GS_SAMPLER_SLOTS];
    void* constantBufferRecords[GS_CONSTANT_BUFFERS] = {};
    gsSlotEntry unitRecords[GS_STAGES][GS_TEXTURE_UNITS];  // the masked path's unit records
    uint32_t unitLayoutRow = 0;                             // texture-unit layout row last handed on
    gsStreamSet streamSet;

private:
    const HwlFuncTable* funcs_;
};

// Writes the slots that the first compare after an opening marked without writing them
// (gsValidationExtra::reemitUsedTextures and reemitUsedSamplers) into the change markers and clears
// those bits; for a caller about to change the last-seen usage words they are read through.
void gslMaterializeUsageMarkers(RenderStateObject* r);
