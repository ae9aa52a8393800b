// Program objects: the graphics-service side of one loaded program per stage (its hardware record, its
// usage tables, its program information and its code memory), the binding record the runtime owns per
// program, and the per-context program caches from which code slots are handed out. Loading is in
// program_loading.cpp (the image readers) and program_object.cpp (per stage).
#pragma once

#include <cstdint>

#include "gsl/gsl_object.h"
#include "gsl/program_loading.h"
#include "hwl/mem_ref.h"

class gsCtx;
struct gsProgramCache;
struct gsProgramBinding;
namespace gsl {
class MemObject;
}

enum gsProgramType : uint32_t {
    GS_PROGRAM_FRAGMENT = 0,
    GS_PROGRAM_VERTEX = 1,
    GS_PROGRAM_FETCH = 2,
    GS_PROGRAM_COMPANION = 3,
    GS_PROGRAM_COMPUTE = 4,
};

// Fragment-program flags.
enum : uint32_t { GS_PS_FLAG_A = 0x1, GS_PS_FLAG_B = 0x2, GS_PS_FLAG_C = 0x4, GS_PS_FLAG_D = 0x8 };

// A stamp no other call returns (thread-safe); never 0.
uint64_t gslNewUsageStamp();

class ProgramObject : public GSLTypedObject {
public:
    // A program object of the stage's class, or null (stage 3, stages above 4, heap failure).
    static ProgramObject* Create(uint32_t stage, gsCtx* ctx);

    // Binds the program through the stage's bind entry; a program without a hardware record binds
    // nothing.
    virtual void Bind(gsCtx* ctx, gsProgramCache* cache) = 0;
    virtual void ReleaseHardware(gsCtx*) {}
    // 1 when the image gave the program a hardware record, else 0 (the program is then unchanged
    // unless the stage's steps release the old record first).
    virtual uint32_t Load(gsCtx* ctx, const void* image, uint32_t size, void* codeBuffer) = 0;
    // Keeps the memory object of the program's code and its second word.
    virtual void SetCodeMemory(gsCtx*, gsl::MemObject* memory, uint32_t second) {
        codeMemory = memory;
        codeMemoryWord = second;
    }

    gsl::MemObject* codeMemory = nullptr;
    uint32_t codeMemoryWord = 0;
    uint32_t stage = 0;
    uint32_t inputCount = 0, outputCount = 0;
    uint32_t codeSizeA = 0, codeSizeB = 0;
    uint32_t flags = 0;
    uint32_t scratchBuffer = 0;
    uint32_t floatConstCount = 0, intConstCount = 0;
    uint32_t constantBufferMask = 0;
    gsUsageTables usage{};
    // Renewed whenever `usage` is written (whoever writes it renews it): a render state that copied its
    // last-seen words from this program under the same stamp holds those words already. Unique in the
    // process; 0 is never issued.
    uint64_t usageStamp = gslNewUsageStamp();
    // The stamp under which the texture table took its paired slots' used bit (see BuildTextureList).
    uint64_t pairedStamp = 0;
    uint8_t format = 0;
    uint32_t coordReplace = 0;
    void* hwRecord = nullptr;
    uint32_t info[GS_PROGRAM_INFO_WORDS] = {};
    const void* hostCode = nullptr;  // the binding's host copy of the code, not owned

protected:
    ProgramObject(uint32_t type) : stage(type) {}
    // Counts and usage shared by the stages after a successful parse; false when the usage does not fit.
    bool TakeUsage(gsUsageVariant variant, const gsParsedProgram& p, gsUsageTables* tables) const;
    void TakeCounts(const gsParsedProgram& p, const gsUsageTables& tables);
};

class FragmentProgramObject : public ProgramObject {
public:
    FragmentProgramObject() : ProgramObject(GS_PROGRAM_FRAGMENT) {}
    void Bind(gsCtx* ctx, gsProgramCache* cache) override;
    void ReleaseHardware(gsCtx* ctx) override;
    uint32_t Load(gsCtx* ctx, const void* image, uint32_t size, void* codeBuffer) override;
    void SetCodeMemory(gsCtx*, gsl::MemObject* memory, uint32_t) override { codeMemory = memory; }

    uint32_t colorOutputMask = 0;
    uint32_t kind1InputMask = 0xFFFFFFFFu;  // until the first load
    uint32_t kind3InputMask = 0;
};

class SVPVertexProgramObject;

class VertexProgramObject : public ProgramObject {
public:
    VertexProgramObject() : ProgramObject(GS_PROGRAM_VERTEX) {}
    ~VertexProgramObject() override;
    void Bind(gsCtx* ctx, gsProgramCache* cache) override;
    void ReleaseHardware(gsCtx* ctx) override;
    uint32_t Load(gsCtx* ctx, const void* image, uint32_t size, void* codeBuffer) override;
    // Makes the companion and its binding on first use and loads it from the image copy; the answer is
    // the companion's code-size word (0 when it could not be loaded).
    uint32_t CompanionCodeSize(gsCtx* ctx);

    uint32_t positionPresent = 0;
    uint32_t slotFlags[2] = {};
    uint32_t parameterSlot = 0;
    SVPVertexProgramObject* companion = nullptr;
    gsProgramBinding* companionBinding = nullptr;
    void* imageCopy = nullptr;  // no operation of this system fills it
    uint32_t imageCopySize = 0;
};

class SVPVertexProgramObject : public ProgramObject {
public:
    SVPVertexProgramObject() : ProgramObject(GS_PROGRAM_COMPANION) {}
    void Bind(gsCtx* ctx, gsProgramCache* cache) override;
    void ReleaseHardware(gsCtx* ctx) override;
    uint32_t Load(gsCtx* ctx, const void* image, uint32_t size, void* codeBuffer) override;

    uint32_t companionCodeSize = 0;
};

class ComputeProgramObject : public ProgramObject {
public:
    ComputeProgramObject() : ProgramObject(GS_PROGRAM_COMPUTE) {}
    void Bind(gsCtx* ctx, gsProgramCache* cache) override;
    void ReleaseHardware(gsCtx* ctx) override;
    uint32_t Load(gsCtx* ctx, const void* image, uint32_t size, void* codeBuffer) override;
};

struct gsFetchStream {
    uint32_t stream, words[3], stride;
};

class FetchProgramObject : public ProgramObject {
public:
    static constexpr uint32_t kMaxStreams = 16;
    FetchProgramObject() : ProgramObject(GS_PROGRAM_FETCH) {}
    ~FetchProgramObject() override;
    void Bind(gsCtx* ctx, gsProgramCache* cache) override;
    void ReleaseHardware(gsCtx* ctx) override;
    uint32_t Load(gsCtx* ctx, const void* image, uint32_t size, void* codeBuffer) override;

    gsFetchStream* streamTable = nullptr;  // owned
    uint32_t streamTableCount = 0;
    uint32_t streamMask = 0;
    gsFetchStream* fetchRecords = nullptr;  // owned; handed to the hardware
    uint32_t fetchRecordCount = 0;
    uint32_t streamCount = 0;
};

// What the runtime owns per program: the program object, its code memory and host copy.
struct gsProgramBinding {
    ProgramObject* program;
    gsl::MemObject* codeMemory;
    void* hostCode;
    uint32_t codeSize;  // bytes; 0 = no host copy
    uint32_t stage;

    // A binding with a new program object of the stage, or null.
    static gsProgramBinding* Create(uint32_t stage, gsCtx* ctx);
    // Sizes and prepares the code, loads the image and uploads the code: the load's answer (1 or 0).
    static uint32_t Load(gsProgramBinding* b, gsCtx* ctx, const void* image, uint32_t size, uint32_t stage);
    static void Release(gsProgramBinding* b, gsCtx* ctx);
    // Releases the binding, deletes its program and frees the record. Null is ignored.
    static void Destroy(gsProgramBinding* b, gsCtx* ctx);
    static bool PrepareCode(uint32_t n, gsProgramBinding* b, gsCtx* ctx);
    // ProgramObject::Load, then the context's cache entries that hold the program are emptied (its code
    // must be uploaded again) and the stage's program dirty bit raised. Returns the load's answer.
    static uint32_t LoadProgram(uint32_t stage, gsCtx* ctx, ProgramObject* program, uint32_t size, const void* image,
                                void* hostCode);
    // kCodeSizeUnread when a program image's encoding could not be read.
    static uint32_t CodeSize(uint32_t stage, uint32_t size, gsCtx* ctx, const void* image);
    static constexpr uint32_t kCodeSizeUnread = 0xFFFFFFFFu;
    static gsl::MemObject* CreateCodeMemory(uint32_t n, gsCtx* ctx);
};

// One per stage and context: code slots handed out in turn, each with the offsets of its code.
struct gsProgramCache {
    static constexpr uint32_t kEntries = 32;
    ProgramObject* entry[kEntries];  // 1..31 used
    uint32_t pair[kEntries + 1][2];  // {first, second} offsets of each slot
    uint32_t next;
    uint32_t limitA, limitB;
};

// Program dirty bit of each stage (none for the companion).
uint32_t gslProgramDirtyBit(uint32_t stage);
