// Program objects per stage: loading from an image, binding through the stage's entries with the
// context's program caches, and releasing the hardware record; the runtime's binding record around
// them; the program caches.
#include "gsl/program_object.h"

#include <cstdlib>
#include <cstring>

#include "gsl/gs_ctx.h"
#include "gsl/mem_object.h"
#include "gsl/render_state.h"
#include "hwl/ixar/draw_fetch.h"
#include "hwl/program_hw_info.h"

namespace {

// The descriptor every program code buffer is made from: a code allocation in the program domain.
gsl::gsMemDesc CodeMemoryDesc() {
    // The words are copied over the descriptor as raw bytes, so their order must follow the field
    // order of gsMemDesc. The assertion catches a change in its size but not a reordering of its
    // fields.
    gsl::gsMemDesc d;
    const uint32_t words[13] = {19, 7, 0, 0, 0, 1, 0, 0, 0, 4, 1, 0, 0};
    static_assert(sizeof d == sizeof words, "descriptor words");
    std::memcpy(&d, words, sizeof words);
    return d;
}

// Passed to the bind entries when a program has no code memory of its own, so they get a valid
// pointer to a zeroed descriptor instead of null.
const HwlMemRef kEmptyDescriptor{};

// The result points into the program's memory object and is not owned by the caller. It holds only
// while that object lives, which is why gsProgramBinding::Release clears the program's pointer
// before destroying the memory.
const HwlMemRef* CodeDescriptor(const ProgramObject& p) {
    if (!p.codeMemory) return &kEmptyDescriptor;
    return &p.codeMemory->surface.memory;
}

// Gives the size of the register range, not the number of entries: entries for registers 0 and 5
// give 6, and an empty list gives 0.
uint32_t HighestRegisterPlusOne(const gsConstEntry* e, uint32_t n) {
    uint32_t m = 0;
    for (uint32_t i = 0; i < n; ++i)
        if (e[i].reg + 1 > m) m = e[i].reg + 1;
    return m;
}

// Returns the program's slot, or 0 for "not cached", which is possible because slot 0 is never
// handed out. The search stops below next: after AllocProgramSlot wraps to slot 1, higher slots
// still hold old pointers whose code may be overwritten, and they must not be found.
uint32_t FindInCache(const gsProgramCache* cache, const ProgramObject* p) {
    if (!cache) return 0;
    for (uint32_t i = 1; i < cache->next && i < gsProgramCache::kEntries; ++i)
        if (cache->entry[i] == p) return i;
    return 0;
}

// The format byte is at offset 7, so the image needs at least 8 bytes before it may be read; a
// 7-byte image is turned down without touching that byte.
bool IsProgramImage(const void* image, uint32_t size) {
    return image && size > 7 && static_cast<const uint8_t*>(image)[7] == GS_FORMAT_PROGRAM_IMAGE;
}

// A section-format program as the hardware layer's create entries take it.
ProgramHwInfo HwInfoFor(const gsParsedProgram& p) {
    // Fields not set here stay zero. The code pointer is borrowed from the parsed program, so the
    // result must not outlive what that points to.
    ProgramHwInfo info{};
    info.code = p.code;
    info.codeSize = p.codeSize;
    return info;
}

// Gives up a hardware record: one read from a program image is this layer's heap block, freed here
// (the destroy entry of a variant without compute programs does nothing and would leak it); others go
// to the stage's destroy entry.
void ReleaseRecord(void*& record, uint8_t format, void (*destroy)(void*)) {
    // The format must be the one the record was loaded with, since it picks between free and the
    // destroy entry. Loaders therefore call this before they overwrite their format field.
    // Clearing the reference makes a second release do nothing.
    if (!record) return;
    if (format == GS_FORMAT_PROGRAM_IMAGE) std::free(record);
    else if (destroy) destroy(record);
    record = nullptr;
}

}  // namespace

// The table is indexed by stage: fragment 0x80, vertex 0x40, fetch 0x1, companion 0, compute
// 0x80000. A stage of 5 or more also gives 0, so OR-ing the result into a dirty word is then
// harmless.
uint32_t gslProgramDirtyBit(uint32_t stage) {
    static const uint32_t kBits[5] = {0x80, 0x40, 0x1, 0, 0x80000};
    return stage < 5 ? kBits[stage] : 0;
}

// --- ProgramObject -----------------------------------------------------------------------------------

ProgramObject* ProgramObject::Create(uint32_t stage, gsCtx*) {
    // The context is not used; the stage alone picks the class.
    switch (stage) {
    case GS_PROGRAM_FRAGMENT: return gslNewObject<FragmentProgramObject>();
    case GS_PROGRAM_VERTEX: return gslNewObject<VertexProgramObject>();
    case GS_PROGRAM_FETCH: return gslNewObject<FetchProgramObject>();
    case GS_PROGRAM_COMPUTE: return gslNewObject<ComputeProgramObject>();
    default: return nullptr;  // companions are made only by their vertex program
    }
}

uint64_t gslNewUsageStamp() {
    static uint64_t last = 0;
    // Add-and-fetch returns the value after the increment, so the first stamp is 1 and 0 is left
    // to mean "none". Relaxed order is enough because callers need only distinct values, not
    // ordering of other memory.
    return __atomic_add_fetch(&last, 1, __ATOMIC_RELAXED);
}

// Fills the caller's table and not the object's own, so that a loader can still fail after this
// step with the program's current usage untouched.
bool ProgramObject::TakeUsage(gsUsageVariant variant, const gsParsedProgram& p, gsUsageTables* tables) const {
    return gslBuildUsageTables(variant, p.inputs, p.inputCount, tables);
}

// Called once a load can no longer fail, since it overwrites the program's state. For program
// images it must also follow gslReadProgramInfo, which is handed the same p.info that is copied
// here.
void ProgramObject::TakeCounts(const gsParsedProgram& p, const gsUsageTables& tables) {
    std::memcpy(info, p.info, sizeof info);
    floatConstCount = HighestRegisterPlusOne(p.floatConsts, p.floatCount);
    intConstCount = HighestRegisterPlusOne(p.intConsts, p.intCount);
    constantBufferMask = info[16];
    usage = tables;
    usageStamp = gslNewUsageStamp();
    // As with the registers, these are highest index plus one: inputs with indices 0 and 3 give an
    // inputCount of 4, though only two entries exist.
    uint32_t in = 0, out = 0;
    for (uint32_t i = 0; i < p.inputCount; ++i)
        if (p.inputs[i].index + 1 > in) in = p.inputs[i].index + 1;
    for (uint32_t i = 0; i < p.outputCount; ++i)
        if (p.outputs[i].index + 1 > out) out = p.outputs[i].index + 1;
    inputCount = in;
    outputCount = out;
}

// --- Fragment ------------------------------------------------------------------------------------------

uint32_t FragmentProgramObject::Load(gsCtx* ctx, const void* image, uint32_t size, void* codeBuffer) {
    // Parsing, usage and the new record are all made in locals first. Each return of 0 comes
    // before the old record is released, so a failed load leaves this program object as it was.
    const uint32_t machine = gslImageMachineForChip(ctx->adaptor->record.info.chipType);
    gsParsedProgram p;
    if (!gslParseProgram(image, size, gslProgramKindForStage(stage), machine, &p)) return 0;
    gsUsageTables tables;
    if (!TakeUsage(GS_USAGE_FRAGMENT, p, &tables)) return 0;
    void* record = nullptr;
    uint32_t sizeA = 0, sizeB = 0;
    if (p.format == GS_FORMAT_PROGRAM_IMAGE) {
        record = gslReadProgramInfo(stage, image, size, codeBuffer, machine, p.info);
    } else {
        // Only section-format programs need the create entry and a code pointer; a program image
        // gets its record from gslReadProgramInfo instead.
        if (!p.code || !ctx->funcs.pixelProgram.hwlPsCreate) return 0;
        const ProgramHwInfo hw = HwInfoFor(p);
        uint32_t handBack = 0;
        record = ctx->funcs.pixelProgram.hwlPsCreate(ctx->CurrentHwl(), &hw, codeBuffer, &handBack);
        sizeA = handBack;
    }
    if (!record) return 0;
    // Must come before format is replaced: the old record has to be released by the rule of the
    // format it was loaded with.
    ReleaseHardware(ctx);
    format = p.format;
    codeSizeA = sizeA;
    codeSizeB = sizeB;
    hostCode = codeBuffer;
    TakeCounts(p, tables);
    // The object can be loaded again, so flags and the colour mask start from zero; otherwise bits
    // of the previous program would survive the OR-ing below.
    flags = 0;
    colorOutputMask = 0;
    for (uint32_t i = 0; i < p.outputCount; ++i) {
        if (p.outputs[i].kind == 5) flags |= GS_PS_FLAG_A;
        // The index test keeps the shift below 32, beyond which it is undefined in C++. Kind 2
        // outputs with indices 0 and 2 give a mask of 0x5.
        if (p.outputs[i].kind == 2 && p.outputs[i].index < 32) colorOutputMask |= 1u << p.outputs[i].index;
    }
    kind1InputMask = tables.kind1Mask;
    kind3InputMask = tables.kind3Mask;
    if (info[6] != 0) flags |= GS_PS_FLAG_B;
    if (info[15] == 1) flags |= GS_PS_FLAG_C;
    if (info[25] == 1) flags |= GS_PS_FLAG_D;
    scratchBuffer = info[17];
    hwRecord = record;
    return 1;
}

void FragmentProgramObject::ReleaseHardware(gsCtx* ctx) {
    ReleaseRecord(hwRecord, format, ctx->funcs.pixelProgram.hwlPsDestroy);
}

void FragmentProgramObject::Bind(gsCtx* ctx, gsProgramCache* cache) {
    if (!hwRecord) return;
    // Slot 0 means the program has no code in the cache yet. A slot is then allocated and the code
    // uploaded, unless the capability word says programs run from their own memory. Later binds
    // find the slot and skip the upload until LoadProgram empties it or the cache wraps.
    uint32_t i = FindInCache(cache, this);
    const bool ownMemory = ctx->caps->pixelProgram[0] != 0;
    if (i == 0 && !ownMemory && cache) {
        i = ctx->AllocProgramSlot(cache, codeSizeA, codeSizeB, this);
        if (ctx->funcs.pixelProgram.hwlPsUploadCode)
            ctx->funcs.pixelProgram.hwlPsUploadCode(ctx->CurrentHwl(), hostCode, codeSizeA, cache->pair[i][1],
                                                    cache->pair[i][0]);
    }
    // With own memory and no slot, i is 0, and pair[0] keeps the zeros set by InitProgramCaches
    // because AllocProgramSlot writes only from index 2 up. Both offsets are then 0, as they are
    // without a cache.
    const uint32_t first = cache ? cache->pair[i][0] : 0, second = cache ? cache->pair[i][1] : 0;
    ctx->funcs.pixelProgram.hwlPsBind(ctx->CurrentHwl(), hwRecord, first, second,
                                      ownMemory ? CodeDescriptor(*this) : &kEmptyDescriptor, coordReplace);
}

// --- Vertex and companion --------------------------------------------------------------------------------

namespace {

// Vertex-program output kinds: position present, two slot flags and the parameter slot.
void TakeOutputKinds(const gsParsedProgram& p, VertexProgramObject* v) {
    // Everything is reset first, so a reload does not keep kinds that only the previous program
    // had. The index test on kinds 2 and 3 keeps writes inside the two-element slotFlags array.
    v->positionPresent = 0;
    v->slotFlags[0] = v->slotFlags[1] = 0;
    v->parameterSlot = 0;
    for (uint32_t i = 0; i < p.outputCount; ++i) {
        const gsOutputEntry& o = p.outputs[i];
        if (o.kind == 1) v->positionPresent = 1;
        if ((o.kind == 2 || o.kind == 3) && o.index < 2) v->slotFlags[o.index] = 1;
        if (o.kind == 4) v->parameterSlot = 4;
    }
}

// Shared by vertex programs and companions. The code size is a parameter because the two keep it
// in different fields, codeSizeA and companionCodeSize. The second size given to the cache is 0,
// so only the first offset advances.
void BindVertexStage(gsCtx* ctx, ProgramObject* p, gsProgramCache* cache, uint32_t codeSize) {
    if (!p->hwRecord) return;
    uint32_t i = FindInCache(cache, p);
    const bool ownMemory = ctx->caps->vertexProgram[0] != 0;
    if (i == 0 && !ownMemory && cache) {
        i = ctx->AllocProgramSlot(cache, codeSize, 0, p);
        if (ctx->funcs.vertexProgram.hwlVsUploadCode)
            ctx->funcs.vertexProgram.hwlVsUploadCode(ctx->CurrentHwl(), p->hostCode, codeSize, cache->pair[i][0]);
    }
    ctx->funcs.vertexProgram.hwlVsBind(ctx->CurrentHwl(), p->hwRecord, cache ? cache->pair[i][0] : 0,
                                       ownMemory ? CodeDescriptor(*p) : &kEmptyDescriptor);
}

}  // namespace

// The companion's binding is freed as a plain block and not through gsProgramBinding::Destroy,
// which would delete the companion a second time. Its code memory and host copy need a context to
// be released, so ReleaseHardware must have run before the object is deleted.
VertexProgramObject::~VertexProgramObject() {
    gslDeleteObject(companion);
    std::free(companionBinding);
    std::free(imageCopy);
}

uint32_t VertexProgramObject::Load(gsCtx* ctx, const void* image, uint32_t size, void* codeBuffer) {
    const uint32_t machine = gslImageMachineForChip(ctx->adaptor->record.info.chipType);
    gsParsedProgram p;
    if (!gslParseProgram(image, size, gslProgramKindForStage(stage), machine, &p)) return 0;
    gsUsageTables tables;
    if (!TakeUsage(GS_USAGE_VERTEX, p, &tables)) return 0;
    void* record = nullptr;
    uint32_t handBack = 0;
    if (p.format == GS_FORMAT_PROGRAM_IMAGE) {
        record = gslReadProgramInfo(stage, image, size, codeBuffer, machine, p.info);
    } else {
        if (!p.code || !ctx->funcs.vertexProgram.hwlVsCreate) return 0;
        const ProgramHwInfo hw = HwInfoFor(p);
        record = ctx->funcs.vertexProgram.hwlVsCreate(ctx->CurrentHwl(), &hw, 0, codeBuffer, &handBack);
    }
    if (!record) return 0;
    // Releases this program's own record only, while format still describes it. ReleaseHardware
    // would also take down the companion, which is reloaded separately at the end.
    ReleaseRecord(hwRecord, format, ctx->funcs.vertexProgram.hwlVsDestroy);
    format = p.format;
    codeSizeA = handBack;
    hostCode = codeBuffer;
    TakeCounts(p, tables);
    TakeOutputKinds(p, this);
    // Needs usage as filled by TakeCounts, so it cannot move above that call. Records read from a
    // program image are not given a map here.
    if (p.format != GS_FORMAT_PROGRAM_IMAGE && ctx->funcs.vertexProgram.hwlVsSetSemanticMap)
        ctx->funcs.vertexProgram.hwlVsSetSemanticMap(record, usage.semanticList, usage.semanticCount);
    hwRecord = record;
    if (ctx->caps->vertexProgram[7] != 0 && ctx->funcs.vertexProgram.hwlVs6)
        ctx->funcs.vertexProgram.hwlVs6(ctx->CurrentHwl(), 0, ctx->caps->vertexProgram[4]);
    // An existing companion follows its vertex program to the new image. The result is dropped on
    // purpose of control flow: the vertex load still answers 1 when the companion cannot be
    // loaded.
    if (companionBinding) gsProgramBinding::Load(companionBinding, ctx, image, size, GS_PROGRAM_COMPANION);
    return 1;
}

void VertexProgramObject::ReleaseHardware(gsCtx* ctx) {
    // The companion goes first, while its binding still exists; releasing that binding then drops
    // its code memory and host copy. The companion object and the binding record stay allocated,
    // so a later Load can fill them again.
    if (companion) companion->ReleaseHardware(ctx);
    if (companionBinding) gsProgramBinding::Release(companionBinding, ctx);
    ReleaseRecord(hwRecord, format, ctx->funcs.vertexProgram.hwlVsDestroy);
}

void VertexProgramObject::Bind(gsCtx* ctx, gsProgramCache* cache) { BindVertexStage(ctx, this, cache, codeSizeA); }

// The companion is loaded here only on the call that creates it. Later calls return the stored
// size, even if that first load failed and left it 0.
uint32_t VertexProgramObject::CompanionCodeSize(gsCtx* ctx) {
    if (!companion) {
        companion = gslNewObject<SVPVertexProgramObject>();
        if (!companion) return 0;
        companionBinding = static_cast<gsProgramBinding*>(std::calloc(1, sizeof(gsProgramBinding)));
        if (!companionBinding) {
            // Undoing the companion keeps the pair whole: either both companion and
            // companionBinding exist or neither does, so the next call starts afresh.
            gslDeleteObject(companion);
            companion = nullptr;
            return 0;
        }
        *companionBinding = {companion, nullptr, nullptr, 0, GS_PROGRAM_COMPANION};
        // Without an image copy there is nothing to read: the load fails and the size stays 0.
        if (imageCopy) gsProgramBinding::Load(companionBinding, ctx, imageCopy, imageCopySize, GS_PROGRAM_COMPANION);
    }
    return companion->companionCodeSize;
}

uint32_t SVPVertexProgramObject::Load(gsCtx* ctx, const void* image, uint32_t size, void* codeBuffer) {
    if (!image) return 0;
    const uint32_t machine = gslImageMachineForChip(ctx->adaptor->record.info.chipType);
    gsParsedProgram p;
    if (!gslParseProgram(image, size, gslProgramKindForStage(GS_PROGRAM_COMPANION), machine, &p) || !p.companionCode) return 0;
    gsUsageTables tables;
    // The usage comes from the companion's own input list, not the vertex program's, but is built
    // under the same vertex variant.
    if (!gslBuildUsageTables(GS_USAGE_VERTEX, p.companionInputs, p.companionInputCount, &tables)) return 0;
    // Cleared before the steps that may still fail or be skipped, so the size is non-zero only
    // after a create that succeeded in this call.
    companionCodeSize = 0;
    usage = tables;
    usageStamp = gslNewUsageStamp();
    // Companions are bound only by contexts that bind them (feature bit 0x80).
    if (!(ctx->featureFlags & 0x80) || !ctx->funcs.vertexProgram.hwlVsCreate) return 1;
    ProgramHwInfo hw{};
    hw.code = p.companionCode;
    hw.codeSize = p.companionCodeSize;
    uint32_t handBack = 0;
    void* record = ctx->funcs.vertexProgram.hwlVsCreate(ctx->CurrentHwl(), &hw, 0, codeBuffer, &handBack);
    if (!record) return 0;
    companionCodeSize = p.companionCodeSize;
    std::memcpy(info, p.info, sizeof info);
    // Records of this class come only from hwlVsCreate, never from a heap block, so the destroy
    // entry is called directly without ReleaseRecord's choice by format. The new record already
    // exists at this point.
    if (hwRecord && ctx->funcs.vertexProgram.hwlVsDestroy) ctx->funcs.vertexProgram.hwlVsDestroy(hwRecord);
    // The companion gets an identity map: with a semanticCount of 3 the list is 0, 1, 2, where the
    // vertex program passes its own semanticList.
    uint32_t list[GS_SEMANTIC_WORDS];
    for (uint32_t i = 0; i < tables.semanticCount; ++i) list[i] = i;
    if (ctx->funcs.vertexProgram.hwlVsSetSemanticMap)
        ctx->funcs.vertexProgram.hwlVsSetSemanticMap(record, list, tables.semanticCount);
    hwRecord = record;
    if (ctx->caps->vertexProgram[7] != 0 && ctx->funcs.vertexProgram.hwlVs6)
        ctx->funcs.vertexProgram.hwlVs6(ctx->CurrentHwl(), 0, ctx->caps->vertexProgram[4]);
    return 1;
}

void SVPVertexProgramObject::ReleaseHardware(gsCtx* ctx) {
    companionCodeSize = 0;
    if (hwRecord && ctx->funcs.vertexProgram.hwlVsDestroy) ctx->funcs.vertexProgram.hwlVsDestroy(hwRecord);
    hwRecord = nullptr;
}

void SVPVertexProgramObject::Bind(gsCtx* ctx, gsProgramCache* cache) {
    BindVertexStage(ctx, this, cache, companionCodeSize);
}

// --- Compute ----------------------------------------------------------------------------------------------

uint32_t ComputeProgramObject::Load(gsCtx* ctx, const void* image, uint32_t size, void* codeBuffer) {
    const uint32_t machine = gslImageMachineForChip(ctx->adaptor->record.info.chipType);
    gsParsedProgram p;
    if (!gslParseProgram(image, size, gslProgramKindForStage(stage), machine, &p)) return 0;
    // Compute programs load from program images only, so there is no create-entry path as in the
    // fragment and vertex loaders, and any other format fails before the old record is touched.
    if (p.format != GS_FORMAT_PROGRAM_IMAGE) return 0;
    gsUsageTables tables;
    if (!TakeUsage(GS_USAGE_COMPUTE, p, &tables)) return 0;
    void* record = gslReadProgramInfo(stage, image, size, codeBuffer, machine, p.info);
    if (!record) return 0;
    // Runs after the new record is known to exist and before format changes, so failure keeps the
    // old program and release uses the old format.
    ReleaseHardware(ctx);
    format = p.format;
    codeSizeA = codeSizeB = 0;
    hostCode = codeBuffer;
    TakeCounts(p, tables);
    hwRecord = record;
    return 1;
}

void ComputeProgramObject::ReleaseHardware(gsCtx* ctx) {
    ReleaseRecord(hwRecord, format, ctx->funcs.computeProgram.hwlCsDestroy);
}

void ComputeProgramObject::Bind(gsCtx* ctx, gsProgramCache* cache) {
    if (!hwRecord) return;
    // Compute only looks the program up; it neither allocates a slot nor uploads code. An uncached
    // program gives slot 0 and so offset 0, and the code is reached through the descriptor, which
    // is the empty one when there is no code memory.
    const uint32_t i = FindInCache(cache, this);
    ctx->funcs.computeProgram.hwlCsBind(ctx->CurrentHwl(), hwRecord, cache ? cache->pair[i][0] : 0,
                                        CodeDescriptor(*this));
}

// --- Fetch ------------------------------------------------------------------------------------------------

namespace {

// An IXAR-class compiled fetch program addresses its parts by unit index from its header: a header
// that names a unit beyond the code would have the hardware layer read past the end of the image.
bool IxarFetchProgramFits(const void* code, uint32_t bytes) {
    constexpr uint32_t kUnitBytes = HWL_FETCH_UNIT_WORDS * 4;
    // The header is copied out only after this test, so a short image is never read past its end.
    // The copy also avoids relying on the alignment of the code pointer.
    if (bytes < sizeof(HwlFetchProgramHeader)) return false;
    HwlFetchProgramHeader h;
    std::memcpy(&h, code, sizeof h);
    // Rounds down, so a partial unit at the end does not count as one that may be addressed.
    const uint64_t units = bytes / kUnitBytes;
    if (h.slotCount > HWL_FETCH_SLOTS || h.registerUnit >= units) return false;
    // The sum is taken in 64 bits so that a huge slotUnit cannot wrap round and pass. With 10
    // units, slotUnit 8 and 2 slots end exactly at 10 and fit, while 3 slots reach 11 and fail.
    // With no slots, slotUnit is not checked.
    if (h.slotCount && static_cast<uint64_t>(h.slotUnit) + h.slotCount > units) return false;
    return static_cast<uint64_t>(h.codeUnit) * kUnitBytes + h.codeBytes <= bytes;
}

// Every chip with an image machine has an IXAR-class hardware layer, whose fetch create takes the
// unit form above.
bool IxarFetchForm(uint32_t machine) { return machine != GS_NO_MACHINE; }

// Answers 0 for code that does not fit, so no buffer is prepared for it; FetchProgramObject::Load
// then repeats the check and refuses the program.
uint32_t IxarFetchCodeBytes(const void* code, uint32_t bytes) {
    if (!code || !IxarFetchProgramFits(code, bytes)) return 0;
    HwlFetchProgramHeader h;
    std::memcpy(&h, code, sizeof h);
    return h.codeBytes;
}

}  // namespace

// Frees only the heap tables. The hardware record needs a context to be destroyed, so
// ReleaseHardware has to be called before deletion.
FetchProgramObject::~FetchProgramObject() {
    std::free(streamTable);
    std::free(fetchRecords);
}

uint32_t FetchProgramObject::Load(gsCtx* ctx, const void* image, uint32_t size, void* codeBuffer) {
    // Unlike the other stages, fetch gives up its old record before parsing, so a load that fails
    // at any later step leaves the program with nothing to bind.
    ReleaseHardware(ctx);
    const uint32_t machine = gslImageMachineForChip(ctx->adaptor->record.info.chipType);
    gsParsedProgram p;
    if (!gslParseProgram(image, size, gslProgramKindForStage(stage), machine, &p)) return 0;
    format = p.format;
    std::memcpy(info, p.info, sizeof info);
    streamCount = info[0];
    // At least one element is requested because calloc of zero elements may return null, which
    // would look like a heap failure for a program without streams.
    auto* table = static_cast<gsFetchStream*>(std::calloc(p.streamCount ? p.streamCount : 1, sizeof(gsFetchStream)));
    auto* records = static_cast<gsFetchStream*>(std::calloc(p.streamCount ? p.streamCount : 1, sizeof(gsFetchStream)));
    if (!table || !records) {
        std::free(table);
        std::free(records);
        return 0;
    }
    // The old tables are freed only once both new ones exist. The counts restart at 0 and grow in
    // the loop below.
    std::free(streamTable);
    std::free(fetchRecords);
    streamTable = table;
    fetchRecords = records;
    streamTableCount = fetchRecordCount = 0;
    streamMask = 0;
    for (uint32_t i = 0; i < p.streamCount; ++i) {
        const uint32_t* w = p.streams[i].words;
        // The parsed words are reordered here. Words {2, 16, 7, 8, 9, 0} give stream 2, words {8,
        // 9, 7} and stride 16; since the sixth word is 0 the entry goes into both tables, and bit
        // 2 (0x4) is set in the mask.
        const gsFetchStream s = {w[0], {w[3], w[4], w[2]}, w[1]};
        fetchRecords[fetchRecordCount++] = s;
        if (w[5] == 0) streamTable[streamTableCount++] = s;
        streamMask |= 1u << (w[0] & 31);
    }
    if (!ctx->funcs.draw.hwlFetchCreate || !p.code) return 0;
    // This check must precede the create call, which takes no size and so could not notice a
    // header that points beyond the code.
    if (IxarFetchForm(machine) && !IxarFetchProgramFits(p.code, p.codeSize)) return 0;
    uint32_t count = 0;
    hwRecord = ctx->funcs.draw.hwlFetchCreate(p.code, codeBuffer, &count);
    // The count handed back by the hardware layer replaces the one taken from info[0] above.
    if (hwRecord) streamCount = count;
    return hwRecord ? 1 : 0;
}

// Drops the fetch records together with the hardware record they belong to. The stream table stays
// until the next load replaces it or the destructor frees it.
void FetchProgramObject::ReleaseHardware(gsCtx* ctx) {
    if (hwRecord && ctx->funcs.draw.hwlFetchDestroy) ctx->funcs.draw.hwlFetchDestroy(hwRecord);
    hwRecord = nullptr;
    std::free(fetchRecords);
    fetchRecords = nullptr;
    fetchRecordCount = 0;
}

void FetchProgramObject::Bind(gsCtx* ctx, gsProgramCache*) {
    if (!hwRecord) return;
    const HwlMemRef* code = ctx->caps->vertexProgram[0] != 0 ? CodeDescriptor(*this) : &kEmptyDescriptor;
    ctx->funcs.draw.hwlFetchBind(ctx->CurrentHwl(), hwRecord, code);
}

// --- gsProgramBinding -------------------------------------------------------------------------------------

gsProgramBinding* gsProgramBinding::Create(uint32_t stage, gsCtx* ctx) {
    // Zeroed memory gives null pointers and a code size of 0, so Release and Destroy work on a
    // binding that was never loaded.
    auto* b = static_cast<gsProgramBinding*>(std::calloc(1, sizeof(gsProgramBinding)));
    if (!b) return nullptr;
    b->program = ProgramObject::Create(stage, ctx);
    if (!b->program) {
        std::free(b);
        return nullptr;
    }
    b->stage = stage;
    return b;
}

void gsProgramBinding::Release(gsProgramBinding* b, gsCtx* ctx) {
    // The program forgets the memory object before it is destroyed, so no bind can take a
    // descriptor from a dead object.
    if (b->program) b->program->SetCodeMemory(ctx, nullptr, 0);
    if (b->codeMemory) ctx->DestroyMemObject(b->codeMemory);
    b->codeMemory = nullptr;
    // The host copy is freed only when it has a size and its pointer value is above 1. Resetting
    // all fields afterwards lets Release be called repeatedly.
    if (b->codeSize != 0 && reinterpret_cast<uintptr_t>(b->hostCode) > 1) std::free(b->hostCode);
    b->hostCode = nullptr;
    b->codeSize = 0;
}

void gsProgramBinding::Destroy(gsProgramBinding* b, gsCtx* ctx) {
    if (!b) return;
    // Release still uses the program, so it comes before the deletion, and ReleaseHardware comes
    // between them because the destructors have no context to reach the destroy entries.
    Release(b, ctx);
    if (b->program) {
        b->program->ReleaseHardware(ctx);
        gslDeleteObject(b->program);
    }
    std::free(b);
}

gsl::MemObject* gsProgramBinding::CreateCodeMemory(uint32_t n, gsCtx* ctx) {
    return gsl::MemObject::Create(CodeMemoryDesc(), ctx, static_cast<gslSurfaceFormat>(0), n, 1);
}

// Starts by dropping the previous code, so a reload that fails later does not get it back. On
// failure the binding may keep a host copy, which the next Release frees. A size of 0 succeeds
// with no buffers at all.
bool gsProgramBinding::PrepareCode(uint32_t n, gsProgramBinding* b, gsCtx* ctx) {
    Release(b, ctx);
    if (n == 0) return true;
    b->hostCode = std::calloc(1, n);
    if (!b->hostCode) return false;
    b->codeSize = n;
    // Both capability words must be non-zero, whatever the program's stage, before a GPU copy is
    // made.
    if (ctx->caps->vertexProgram[0] != 0 && ctx->caps->pixelProgram[0] != 0) {
        b->codeMemory = CreateCodeMemory(n, ctx);
        // This chip runs code from the GPU's copy only: without it there is nowhere to load to.
        if (!b->codeMemory) return false;
        if (b->program) b->program->SetCodeMemory(ctx, b->codeMemory, 0);
    }
    return true;
}

uint32_t gsProgramBinding::CodeSize(uint32_t stage, uint32_t size, gsCtx* ctx, const void* image) {
    if (stage > 4 || !image) return 0;
    const uint32_t machine = gslImageMachineForChip(ctx->adaptor->record.info.chipType);
    // Program images carry a text size that can be read without a full parse. Fetch programs are
    // left out and go through the parser below in either format.
    if (IsProgramImage(image, size) && stage != GS_PROGRAM_FETCH) {
        uint32_t n = 0;
        // An encoding that could not be read (the heap failing) must not pass for empty code.
        if (!gslImageTextSize(image, size, machine, stage == 1 ? 1 : stage == 4 ? 4 : 0, &n)) return kCodeSizeUnread;
        return n;
    }
    gsParsedProgram p;
    const uint32_t kind = gslProgramKindForStage(stage);
    if (!gslParseProgram(image, size, kind, machine, &p)) return 0;
    const ProgramHwInfo hw = HwInfoFor(p);
    switch (stage) {
    case GS_PROGRAM_FRAGMENT: {
        uint32_t n = 0;
        if (ctx->funcs.pixelProgram.hwlPsGetCodeSize) ctx->funcs.pixelProgram.hwlPsGetCodeSize(&hw, &n);
        return n;
    }
    case GS_PROGRAM_VERTEX:
        return ctx->funcs.vertexProgram.hwlVsGetCodeSize ? ctx->funcs.vertexProgram.hwlVsGetCodeSize(&hw) : 0;
    case GS_PROGRAM_FETCH: {
        // The kind query reads the compiled program's first word, which in the unit form is the slot
        // count; the create copies the header's code bytes, so the code buffer takes that size.
        if (IxarFetchForm(machine)) return IxarFetchCodeBytes(p.code, p.codeSize);
        uint32_t n = 0;
        if (p.code && ctx->funcs.draw.hwlFetchGetType) n = ctx->funcs.draw.hwlFetchGetType(p.code, nullptr);
        return n;
    }
    case GS_PROGRAM_COMPANION: {
        // Without feature bit 0x80 the size is 0, in step with SVPVertexProgramObject::Load, which
        // then returns before creating a record and so needs no buffer.
        if (!(ctx->featureFlags & 0x80) || !p.companionCode || !ctx->funcs.vertexProgram.hwlVsGetCodeSize) return 0;
        ProgramHwInfo c{};
        c.code = p.companionCode;
        c.codeSize = p.companionCodeSize;
        return ctx->funcs.vertexProgram.hwlVsGetCodeSize(&c);
    }
    default: return 0;
    }
}

uint32_t gsProgramBinding::LoadProgram(uint32_t stage, gsCtx* ctx, ProgramObject* program, uint32_t size,
                                       const void* image, void* hostCode) {
    const uint32_t loaded = program->Load(ctx, image, size, hostCode);
    // FindInCache compares pointers only, so a reloaded program would be found in its old slot and
    // run its old code. Emptying the entry forces a new slot and upload at the next bind. This
    // happens even if the load failed; the slot's space is not reclaimed until the cache wraps.
    if (stage < 5) {
        gsProgramCache& c = ctx->programCaches[stage];
        for (uint32_t i = 1; i < c.next && i < gsProgramCache::kEntries; ++i)
            if (c.entry[i] == program) c.entry[i] = nullptr;
    }
    if (ctx->renderState) ctx->renderState->dirty |= gslProgramDirtyBit(stage);
    return loaded;
}

uint32_t gsProgramBinding::Load(gsProgramBinding* b, gsCtx* ctx, const void* image, uint32_t size, uint32_t stage) {
    const uint32_t n = stage <= 4 ? CodeSize(stage, size, ctx, image) : 0;
    // The unread marker has to be tested before PrepareCode, which would take 0xFFFFFFFF as a byte
    // count and try to allocate it.
    if (n == kCodeSizeUnread || !PrepareCode(n, b, ctx)) return 0;
    const uint32_t loaded = LoadProgram(stage, ctx, b->program, size, image, b->hostCode);
    // The upload follows LoadProgram because the loader is given hostCode as its code buffer,
    // which PrepareCode left zeroed. Both buffers were made with n bytes, so the copy fits.
    if (loaded && b->codeMemory && b->hostCode) {
        void* dst = b->codeMemory->Map(ctx, gsl::GS_MAP_WRITE);
        // Code that never reached the GPU's copy must not be run: the load fails.
        if (!dst) return 0;
        std::memcpy(dst, b->hostCode, n);
        b->codeMemory->Unmap(ctx);
    }
    return loaded;
}

// --- program caches -----------------------------------------------------------------------------------

void gsCtx::InitProgramCaches() {
    // Numbering starts at 1 since 0 means "not cached" to FindInCache. Zeroing pair fixes the
    // start of slot 1 at offset 0. The limits are not set here.
    for (gsProgramCache& c : programCaches) {
        std::memset(c.entry, 0, sizeof c.entry);
        std::memset(c.pair, 0, sizeof c.pair);
        c.next = 1;
    }
}

// Slots are laid end to end, each starting where the one before ended. With limitA 100 and three
// programs of size 40 (second sizes 0), the first two get offsets 0 and 40; the third would end at
// 120, so it wraps to slot 1 at offset 0. That leaves next at 2, which hides the old slot 2 from
// FindInCache.
uint32_t gsCtx::AllocProgramSlot(gsProgramCache* c, uint32_t sizeA, uint32_t sizeB, ProgramObject* program) {
    if (c->next >= gsProgramCache::kEntries) c->next = 1;
    const uint32_t* r = c->pair[c->next];
    if (c->limitA < sizeA + r[0] || c->limitB < sizeB + r[1]) c->next = 1;
    const uint32_t i = c->next;
    c->entry[i] = program;
    c->next = i + 1;
    // Records where the following slot begins. For the last slot, 31, this writes row 32, which is
    // why pair has one row more than entry.
    c->pair[c->next][0] = c->pair[i][0] + sizeA;
    c->pair[c->next][1] = c->pair[i][1] + sizeB;
    return i;
}

// A current render state takes precedence over the context's own hardware context; the latter
// serves while there is none.
HwlContext* gsCtx::CurrentHwl() const { return renderState ? renderState->hwl : hwlContext; }
// Returns a reference so that callers can change the marks in place. It must not be kept across a
// change of renderState, since the word it refers to differs with and without one.
uint32_t& gsCtx::CopySyncMarks() { return renderState ? renderState->dirty : copySync; }
