// The IL compile front: request and settings, the result record, its builders and the packing of
// the compiled encoding.
#include "rt/il_compile.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "rt/il_check.h"

const ScClientTable kScRealClient = {scCreateCompiler, scSetFlag, scCompile, scDestroyCompiler};
// rtCreateCompiler, rtCompileIL and CompileWork::Release call the compiler through this copy, so
// changing its entries redirects them. A compiler has to be destroyed through the same table that
// created it.
ScClientTable rtScClient = kScRealClient;

// Points at static text, so nobody frees it. rtCompileIL resets it on entry, and a compile that
// succeeds can still leave the unsupported-opcode text here.
const char* rtCompileMessage = "No Error";

// rtAdjustCompileLimits leaves these in place for a revision of family 71 or 81 that falls in none
// of its ranges, such as family 71 with revision 61.
const uint32_t kCompileLimitsInitial[RT_COMPILE_LIMIT_COUNT] = {4, 4, 128, 124, 128, 124, 244};

namespace {

const char* const kMsgNoError = "No Error";
const char* const kMsgKind = "Non fragment programs not supported";
const char* const kMsgArch = "Invalid target architecture";
const char* const kMsgSource = "Error in Source binary";
const char* const kMsgNoIL = "Couldn't find appropriate il binary source";
const char* const kMsgTarget = "Invalid target";
const char* const kMsgInit = "Error Initializing compiler";
const char* const kMsgRecord = "Memory allocation failure";
const char* const kMsgProgramInfo = "Error Creating program info";
const char* const kMsgSamplerMap = "Error Creating input sampler map";
const char* const kMsgConstants = "Error Creating constants";
const char* const kMsgList = "Memory Allocation failure";
const char* const kMsgEncoding = "Error encoding binary";
const char* const kMsgPacking = "Error packing binary";

constexpr uint32_t kListEntries = 256;
constexpr uint32_t kClientFlags[] = {24, 23, 21, 46, 54};
// Constant registers kept from literal allocation: float 224-255 and integer 0-31, as one run of
// the request's contiguous float and integer register sets.
constexpr uint32_t kReservedFirst = 224, kReservedLast = 287;

// ---- compiler callbacks ----

void* rtScAlloc(void*, uint32_t size) { return calloc(1, size ? size : 1); }
// Returns 0 for a block it freed and 1 for null, the reverse of rtScFileClose, where 1 means
// closed.
int32_t rtScFree(void*, void* block) {
    if (!block) return 1;
    free(block);
    return 0;
}
int32_t rtScQueryHook(void*, uint32_t, uint32_t) { return 0; }
void rtScNotify(void*, uint32_t, uint32_t, uint32_t) {}
void* rtScFileOpen(void*, const char* name, int32_t mode) {
    const char* m = mode == 1 ? "r" : mode == 2 ? "w" : mode == 3 ? "r+" : nullptr;
    if (!m || !name) return nullptr;
    return fopen(name, m);
}
int32_t rtScFileClose(void*, void* file) { return file && fclose(static_cast<FILE*>(file)) == 0 ? 1 : 0; }
uint32_t rtScFileWrite(void*, void* file, const void* buffer, uint32_t size, uint32_t) {
    if (!file || !buffer) return 0;
    return static_cast<uint32_t>(fwrite(buffer, 1, size, static_cast<FILE*>(file)));
}
uint32_t rtScFileRead(void*, void* file, void* buffer, uint32_t size) {
    if (!file || !buffer) return 0;
    return static_cast<uint32_t>(fread(buffer, 1, size, static_cast<FILE*>(file)));
}
// Every output block one compile was given. The record names at most one of them, the code
// block of the last attempt: a block of an attempt the compiler gave up (and retried) and the
// immediate-constant copy (asked for without a place) are named by nothing, so the compile frees
// them when it ends (compiles run one at a time).
struct GivenBlocks {
    void** blocks = nullptr;
    uint32_t count = 0, capacity = 0;
    bool compiling = false;  // blocks asked for outside rtCompileIL belong to whoever asked

    // The array grows 4, 8, 16 and so on. If it cannot grow, the list stays as it was and the
    // block is still the caller's to free.
    bool Keep(void* block) {
        if (count == capacity) {
            const uint32_t grown = capacity ? 2 * capacity : 4;
            void** more = static_cast<void**>(realloc(blocks, grown * sizeof(void*)));
            if (!more) return false;
            blocks = more;
            capacity = grown;
        }
        blocks[count++] = block;
        return true;
    }
    // Frees every block but `named` (the record's, freed with the record) and ends the compile.
    void FreeAllBut(const void* named) {
        // Null and the record's own address match no kept block, so then all of them are freed.
        for (uint32_t i = 0; i < count; ++i)
            if (blocks[i] != named) free(blocks[i]);
        free(blocks);
        *this = GivenBlocks{};
    }
};
// rtScAllocOutputBlock ignores its first argument and finds the running compile here, so two
// compiles at once would mix their blocks.
GivenBlocks gGivenBlocks;

// Asking calloc for at least one byte keeps a size of 0 from looking like a failure. A block that
// cannot be kept is freed before `place` is written, so the record never points at freed memory.
void* rtScAllocOutputBlock(void*, uint32_t size, void** place) {
    void* block = calloc(1, size ? size : 1);
    if (!block) return nullptr;
    if (gGivenBlocks.compiling && !gGivenBlocks.Keep(block)) {
        free(block);
        return nullptr;
    }
    if (place) *place = block;
    return block;
}

uint32_t ILMachineOf(uint32_t machine) {
    if (machine <= MACHINE_IXAR_1E) return MACHINE_IL_1;
    if (machine == MACHINE_IXAR_2A || machine == MACHINE_IXAR_2C || machine == MACHINE_IXAR_2B) return MACHINE_IL_2;
    return UINT32_MAX;
}

uint32_t RecordSize(uint32_t kind) {
    switch (kind) {
    case PROGRAM_PIXEL: return SC_RECORD_SIZE_PIXEL;
    case PROGRAM_VERTEX: return SC_RECORD_SIZE_VERTEX;
    case PROGRAM_COMPUTE: return SC_RECORD_SIZE_COMPUTE;
    default: return 0;
    }
}

// Everything one compile holds; Release destroys whatever was made.
struct CompileWork {
    CompilerHandle* compiler = nullptr;
    CompileRequest request{};
    uint32_t* settings = nullptr;
    ShaderRecord* record = nullptr;
    ImageEncodingList* source = nullptr;
    ImageEncodingList* result = nullptr;
    uint32_t* samplerPairs = nullptr;
    ImageConstant* constants = nullptr;
    uint32_t* tokens = nullptr;  // the IL text, word-aligned for the compiler's reader

    void Release() {
        // This goes first because it reads record->codeBlock. The block named there is spared here
        // and freed by rtFreeShaderRecord below; in the other order the record would be read after
        // its release.
        gGivenBlocks.FreeAllBut(record ? record->codeBlock : nullptr);
        free(tokens);
        rtImageDestroy(result);
        rtImageDestroy(source);
        free(constants);
        free(samplerPairs);
        rtFreeShaderRecord(record);
        free(settings);
        free(request.scratchBlock);
        if (compiler) rtScClient.destroyCompiler(compiler);
    }
};

// Creates the compiler for the chip and prepares the request: zeroed, settings block attached,
// literal registers reserved. False when any step fails.
bool rtCreateCompiler(CompileWork& w, int32_t family, int32_t revision) {
    CompilerCreateInfo info;
    memset(&info, 0, sizeof info);
    info.chipFamily = family;
    info.chipRevision = revision;
    info.reserved = 1;
    info.userData = reinterpret_cast<void*>(1);
    info.alloc = rtScAlloc;
    info.free = rtScFree;
    info.queryHook = rtScQueryHook;
    info.notify = rtScNotify;
    info.fileOpen = rtScFileOpen;
    info.fileClose = rtScFileClose;
    info.fileWrite = rtScFileWrite;
    info.fileRead = rtScFileRead;
    info.allocOutputBlock = rtScAllocOutputBlock;
    CompilerCreateOut out{};
    w.compiler = rtScClient.createCompiler(&info, &out, SC_INTERFACE_VERSION);
    if (!w.compiler) return false;
    memset(&w.request, 0, sizeof w.request);
    if (out.words[1]) {
        w.request.scratchBlock = calloc(1, out.words[1]);
        if (!w.request.scratchBlock) return false;
    }
    w.settings = static_cast<uint32_t*>(calloc(RT_SETTINGS_WORDS, sizeof(uint32_t)));
    if (!w.settings) return false;
    uint32_t limits[RT_COMPILE_LIMIT_COUNT];
    rtAdjustCompileLimits(family, revision, limits);
    rtBuildCompileSettings(w.settings, limits);
    w.request.settings = w.settings;
    // Bits 256 to 287 run past the float set into the integer set, which the layout assertion
    // further down allows.
    for (uint32_t bit = kReservedFirst; bit <= kReservedLast; ++bit)
        rtScClient.setFlag(w.request.floatLiteralRegs, bit, 1);
    return true;
}

// The scratch note of the compiled encoding.
uint32_t ScratchNote(const ShaderRecord* record, uint32_t kind, const ImageEncoding& il, uint32_t* entry) {
    // The compiled record's own figure wins; the IL's first scratch entry is used only when that
    // figure is 0. With neither, *entry is untouched and the count is 0.
    const uint32_t regs = rtGetScratchSize(record, kind);
    if (regs) {
        *entry = regs;
        return 1;
    }
    if (il.scratchBuffers.count) {
        *entry = il.scratchBuffers.At(0);
        return 1;
    }
    return 0;
}

// Returns 1 so that an early exit can return it directly; inside rtCompileIL's do block the result
// is already 1 and the value is dropped.
uint32_t Fail(const char* message) {
    rtCompileMessage = message;
    return 1;
}

}  // namespace

// Thirty-two bytes are 256 bits, so bit 256 of the float set is bit 0 of the integer set, as the
// reservation loop in rtCreateCompiler needs.
static_assert(offsetof(CompileRequest, intLiteralRegs) == offsetof(CompileRequest, floatLiteralRegs) + 32,
              "the float and integer register sets are one run of bits");

// The family 71 and 81 revisions in the table fall in ranges that rtAdjustCompileLimits knows:
// machine 3 becomes family 71, revision 41, and gets 256 and 192. An unlisted machine leaves both
// outputs untouched.
bool rtTargetToCompilerChip(uint32_t machine, int32_t* family, int32_t* revision) {
    static const struct {
        uint32_t machine;
        int32_t family, revision;
    } kChips[] = {{0, 70, 0}, {1, 71, 1}, {2, 71, 21}, {3, 71, 41}, {4, 81, 1}, {11, 81, 41}, {12, 81, 21}};
    for (const auto& c : kChips)
        if (c.machine == machine) {
            *family = c.family;
            *revision = c.revision;
            return true;
        }
    return false;
}

void rtAdjustCompileLimits(int32_t family, int32_t revision, uint32_t limits[RT_COMPILE_LIMIT_COUNT]) {
    memcpy(limits, kCompileLimitsInitial, sizeof kCompileLimitsInitial);
    auto set = [limits](uint32_t l2, uint32_t l3, uint32_t l6) {
        limits[0] = limits[1] = 4;
        limits[2] = limits[4] = l2;
        limits[3] = limits[5] = l3;
        limits[6] = l6;
    };
    if (family == 70) {
        set(256, 256, 244);
    } else if (family == 71) {
        if (revision >= 0 && revision <= 40) set(80, 128, 244);
        else if (revision >= 41 && revision <= 60) set(256, 192, 244);
    } else if (family == 81) {
        if (revision >= 1 && revision <= 20) set(512, 256, 244);
        else if (revision >= 21 && revision <= 40) set(256, 128, 244);
        else if (revision >= 41 && revision <= 60) set(256, 256, 188);
    } else {
        set(80, 128, 244);
    }
}

void rtBuildCompileSettings(uint32_t* block, const uint32_t limits[RT_COMPILE_LIMIT_COUNT]) {
    memset(block, 0, RT_SETTINGS_WORDS * sizeof(uint32_t));
    block[RT_SETTINGS_MODE_WORD] = 2;
    // Reorders the limits for the settings block: 4, 4, 256, 128, 256, 128, 244 is stored as 256,
    // 128, 4, 256, 128, 4. The seventh limit is left out; ComputeInfo uses it.
    const uint32_t order[6] = {2, 3, 1, 4, 5, 0};
    for (uint32_t i = 0; i < 6; ++i) block[RT_SETTINGS_LIMITS_WORD + i] = limits[order[i]];
}

ShaderRecord* rtAllocShaderRecord(uint32_t kind) {
    const uint32_t size = RecordSize(kind);
    if (!size) return nullptr;
    ShaderRecord* r = static_cast<ShaderRecord*>(calloc(1, size));
    if (!r) return nullptr;
    r->size = size;
    // Pointing at the record itself means that no code has arrived yet. rtFreeShaderRecord and
    // rtCompileIL both test for it, so the record is neither freed twice nor packed as code.
    r->codeBlock = r;
    // The emitters hand this word to the output-block callback, which stores the code block
    // through it: without it the compiled code would never reach the record.
    r->codeBlockPlace = &r->codeBlock;
    for (uint32_t i = 0; i < 3; ++i) {
        r->list[i] = static_cast<ScLiteralEntry*>(calloc(kListEntries, sizeof(ScLiteralEntry)));
        r->table[i] = static_cast<ScRegisterEntry*>(calloc(kListEntries, sizeof(ScRegisterEntry)));
        if (!r->list[i] || !r->table[i]) {
            rtFreeShaderRecord(r);
            return nullptr;
        }
        r->listCapacity[i] = kListEntries;
        r->tableCapacity[i] = kListEntries;
    }
    if (kind == PROGRAM_VERTEX) {
        ScVertexStage* v = scStageWords<ScVertexStage>(r);
        for (uint32_t i = 0; i < SC_MAX_STAGE_IO; ++i) {
            v->exports[i].index = static_cast<uint8_t>(i);
            v->exports[i].unused[0] = v->exports[i].unused[1] = 0xFF;
        }
    }
    return r;
}

void rtFreeShaderRecord(ShaderRecord* record) {
    if (!record) return;
    if (record->codeBlock != record) free(record->codeBlock);
    for (uint32_t i = 0; i < 3; ++i) {
        free(record->table[i]);
        free(record->list[i]);
    }
    free(record);
}

namespace {

// Writes key and value side by side: pair n sits in words 2n and 2n + 1. The array needs two words
// for each Put; rtCompileIL provides 2 x RT_MAX_PROGRAM_INFO.
struct PairWriter {
    uint32_t* pairs;
    uint32_t n = 0;
    void Put(uint32_t key, uint32_t value) {
        pairs[2 * n] = key;
        pairs[2 * n + 1] = value;
        ++n;
    }
};

uint32_t AtLeastOne(uint32_t n) { return n ? n : 1; }
uint32_t Clamp32(uint32_t n) { return n < SC_MAX_STAGE_IO ? n : SC_MAX_STAGE_IO; }

void PixelInfo(ShaderRecord* record, const uint32_t* L, PairWriter& w) {
    ScPixelStage* p = scStageWords<ScPixelStage>(record);
    // R is the same array as p->r, so a word that is rewritten before its Put goes out in its new
    // form.
    const uint32_t* R = p->r;
    w.Put(0xA210, 0);
    w.Put(0xA211, R[0]);
    w.Put(0xA212, R[1]);
    w.Put(0xA213, R[2]);
    // Clears bits 24 and 26, sets bits 25 and 28 to 30, and keeps the rest: 0x05000010 becomes
    // 0x72000010.
    p->r[3] = (R[3] & 0xFAFFFFFFu) | 0x72000000u;
    w.Put(0xA214, R[3]);
    w.Put(0xA215, R[4]);
    w.Put(0xA233, R[5]);
    p->r[6] = R[6] & 0xC0007DFFu;
    w.Put(0xA1B3, R[6]);
    w.Put(0xA1B4, R[7]);
    w.Put(0xA1B6, R[8]);
    w.Put(PI_INPUT_COUNT, AtLeastOne(p->inputCount));
    w.Put(PI_RESERVED_1, 0);
    const uint32_t inputs = Clamp32(p->inputCount);
    // All 32 keys are written, with 0 for places past the input count. Place 31 is reserved for
    // pixelWord, whose low half is doubled: 0x0003 gives 0x00030003.
    for (uint32_t i = 0; i < 32; ++i) {
        uint32_t v = 0;
        if (i == 31) {
            v = (p->pixelWord & 0xFFFFu) | ((p->pixelWord & 0xFFFFu) << 16);
        } else if (i < inputs) {
            const ScPixelInput& in = p->inputs[i];
            // With semantic 3 and 2 and interpolation 0x0400 this is 0x3 | 0x20 | 0x400 | 0x100 =
            // 0x523.
            v = in.semantic[0] | ((in.semantic[1] * 16u) & 0xFFu) | (in.interpolation & 0x1C00u) | 0x100u;
        }
        w.Put(0xA191 + i, v);
    }
    const uint32_t M = p->maskWord;
    w.Put(0xA08F, M);
    p->controlWord |= 0x200u;
    w.Put(0xA203, p->controlWord);
    // One bit for each nonzero hex digit of the mask: 0xF00F has digits 0 and 3 set and gives 0x9.
    uint32_t digits = 0;
    for (uint32_t k = 0; k < 8; ++k)
        if ((M >> (4 * k)) & 0xFu) digits |= 1u << k;
    w.Put(0xA1E8, digits);
    w.Put(0x2301, ((L[3] - 8) & 0xFFu) | 0x40000000u);
    w.Put(0x2302, 0);
    w.Put(0x2300, 8);
}

void VertexInfo(ShaderRecord* record, PairWriter& w) {
    ScVertexStage* v = scStageWords<ScVertexStage>(record);
    const uint32_t* R = v->r;
    w.Put(0xA216, 0);
    w.Put(0xA217, R[1]);
    w.Put(0xA218, R[2]);
    w.Put(0xA219, R[3]);
    v->r[4] = (R[4] & 0xFAFFFFFFu) | 0x72000000u;
    w.Put(0xA21A, R[4]);
    w.Put(0xA234, R[0]);
    w.Put(PI_INPUT_COUNT, AtLeastOne(v->inputCount));
    w.Put(PI_EXPORT_COUNT, v->exportCount);
    w.Put(PI_RESERVED_D, 0);
    w.Put(PI_RESERVED_1, 0);
    // An outputVectorCount of 3 with vertexFlag 1 gives (2 << 1) | 1 = 5; a flag other than 1
    // leaves bit 0 clear.
    w.Put(0xA1B1, (((v->outputVectorCount - 1) << 1) & 0x3Fu) | (v->vertexFlag == 1 ? 1u : 0u));
    w.Put(0xA207, R[5]);
    const uint32_t exports = Clamp32(v->exportCount);
    // Four exports share a word, one byte each. Export 5 lands in bits 8 to 15 of key 0xA186; with
    // index 3 and usage 2 its byte is 0x22.
    for (uint32_t j = 0; j < 10; ++j) {
        uint32_t packed = 0;
        for (uint32_t n = 0; n < 4; ++n) {
            const uint32_t e = 4 * j + n;
            if (e >= exports) continue;
            const uint32_t sem = (((v->exports[e].index - 1u) << 4) | v->exports[e].usage) & 0xFFu;
            packed |= sem << (8 * n);
        }
        w.Put(0xA185 + j, packed);
    }
    const uint32_t inputs = Clamp32(v->inputCount);
    for (uint32_t l = 0; l < 32; ++l) w.Put(0xA0E0 + l, l < inputs ? v->inputSlots[l] - 1 : 0);
    // Sets the bits of the unused inputs: 4 inputs give 0xFFFFFFF0. The 64-bit shift keeps the
    // case of 32 inputs defined, and it gives 0.
    w.Put(0xA238, static_cast<uint32_t>(~((uint64_t{1} << inputs) - 1)));
}

bool ComputeInfo(ShaderRecord* record, const uint32_t* L, PairWriter& w) {
    ScComputeStage* c = scStageWords<ScComputeStage>(record);
    const uint32_t W = c->NumWavefrontPerSIMD;
    // The thread-group keys divide by the wavefront figure.
    if (W == 0) return false;
    const uint32_t* R = c->r;
    w.Put(0xA220, 0);
    w.Put(0xA221, R[1]);
    w.Put(0xA222, R[2]);
    w.Put(0xA223, R[3]);
    // This mask differs from the one in the pixel and vertex stages: it clears bits 24 to 26 and
    // 30 and sets 28 and 29.
    c->r[4] = (R[4] & 0xB8FFFFFFu) | 0x30000000u;
    w.Put(0xA224, R[4]);
    w.Put(0xA236, R[0]);
    w.Put(0xA290, c->CsSetupMode ? 0x24003u : 0x2C003u);
    w.Put(0xA1B2, ((W - 1) & 0x1Fu) << 24);
    w.Put(0x2363, (c->NumSharedGprTotal & 0xFFu) | 0x4000u);
    w.Put(0x2301, 0x40000000u);
    const bool shared = c->NumSharedGprUser != c->NumSharedGprTotal || c->IsMaxNumWavePerSIMD != 0;
    // r[4] was rewritten above, but only in its top byte, and the product is cut to its low byte.
    // With W = 2 and a low byte of 10 the key gets 20 << 16; in the other case, with L[3] = 256
    // and NumSharedGprTotal = 0, it gets 248 << 16.
    const uint32_t low = shared ? (W * c->r[4]) & 0xFFu : (L[3] - c->NumSharedGprTotal - 8) & 0xFFu;
    w.Put(0x2302, low << 16);
    // W & (W - 1) is zero for a power of two, and then the limit L[6] applies, otherwise 64. W *
    // (B / W) rounds down to a multiple of W: W = 16 with a limit of 188 gives 176, and W = 3
    // gives 63.
    const uint32_t B = (W & (W - 1)) ? 64 : L[6];
    w.Put(0x2303, ((W * (B / W)) << 24) | 0x10101u);
    w.Put(0x2300, 8);
    w.Put(PI_MAX_SCRATCH_REGS_NEEDED, R[5]);
    w.Put(PI_NUM_SHARED_GPR_USER, c->NumSharedGprUser);
    w.Put(PI_NUM_SHARED_GPR_TOTAL, c->NumSharedGprTotal);
    w.Put(PI_CS_SETUP_MODE, c->CsSetupMode);
    w.Put(PI_NUM_THREAD_PER_GROUP, c->NumThreadPerGroup);
    w.Put(PI_TOTAL_NUM_THREAD_GROUP, c->TotalNumThreadGroup);
    w.Put(PI_NUM_WAVEFRONT_PER_SIMD, W);
    w.Put(PI_IS_MAX_NUM_WAVE_PER_SIMD, c->IsMaxNumWavePerSIMD);
    return true;
}

}  // namespace

// The stage builders edit the record's words in place as they write the pairs. Their masks give
// the same result when applied again, so a second call on the record yields the same pairs. *count
// stays 0 on failure.
bool rtBuildProgramInfo(ShaderRecord* record, uint32_t kind, const uint32_t limits[RT_COMPILE_LIMIT_COUNT],
                        uint32_t* pairs, uint32_t* count) {
    *count = 0;
    // The size test keeps the builders inside the record's stage words, and kinds without a record
    // stop here, which leaves compute as the only kind for the default case.
    if (!record || record->size < RecordSize(kind) || RecordSize(kind) == 0) return false;
    PairWriter w{pairs};
    switch (kind) {
    case PROGRAM_PIXEL: PixelInfo(record, limits, w); break;
    case PROGRAM_VERTEX: VertexInfo(record, w); break;
    default:
        if (!ComputeInfo(record, limits, w)) return false;
        break;
    }
    *count = w.n;
    return true;
}

// Counts the pairs first, then allocates exactly that many and fills them, so both passes must
// skip the same samplers. Pairs come out by sampler and then by resource: bit 1 of word 1 under
// sampler 2 gives (33, 2). With no pairs it succeeds with a null array; otherwise the caller frees
// the array.
bool rtBuildSamplerMap(const ShaderRecord* record, uint32_t** pairs, uint32_t* count) {
    *pairs = nullptr;
    *count = 0;
    uint32_t n = 0;
    for (uint32_t s = 0; s < 16; ++s) {
        if (!((record->samplerMask >> s) & 1u)) continue;
        for (uint32_t r = 0; r < 128; ++r) n += (record->samplerResources[s][r / 32] >> (r % 32)) & 1u;
    }
    if (!n) return true;
    uint32_t* out = static_cast<uint32_t*>(malloc(n * 2 * sizeof(uint32_t)));
    if (!out) return false;
    uint32_t k = 0;
    for (uint32_t s = 0; s < 16; ++s) {
        if (!((record->samplerMask >> s) & 1u)) continue;
        for (uint32_t r = 0; r < 128; ++r)
            if ((record->samplerResources[s][r / 32] >> (r % 32)) & 1u) {
                out[2 * k] = r;
                out[2 * k + 1] = s;
                ++k;
            }
    }
    *pairs = out;
    *count = n;
    return true;
}

// Compute reads the same r[5] that ComputeInfo reports as PI_MAX_SCRATCH_REGS_NEEDED; a vertex
// record yields 0.
uint32_t rtGetScratchSize(const ShaderRecord* record, uint32_t kind) {
    if (!record || record->size < RecordSize(kind)) return 0;
    if (kind == PROGRAM_PIXEL) return scStageWords<ScPixelStage>(record)->r[9];
    if (kind == PROGRAM_COMPUTE) return scStageWords<ScComputeStage>(record)->r[5];
    return 0;
}

// Gathers the integer list's single-channel entries into one constant per register, in order of
// first appearance. Register 5 with 7 in channel 0 and 9 in channel 2 becomes {7, 0, 9, 0}, the
// zeros coming from calloc. The caller frees the array.
bool rtBuildLiteralConstants(const ShaderRecord* record, ImageConstant** constants, uint32_t* count) {
    *constants = nullptr;
    *count = 0;
    const ScLiteralEntry* list = record->list[SC_CONST_INT];
    uint32_t entries = record->listCount[SC_CONST_INT];
    if (entries > record->listCapacity[SC_CONST_INT]) entries = record->listCapacity[SC_CONST_INT];
    if (!list || !entries) return true;
    ImageConstant* out = static_cast<ImageConstant*>(calloc(entries, sizeof(ImageConstant)));
    if (!out) return false;
    uint32_t n = 0;
    for (uint32_t i = 0; i < entries; ++i) {
        const ScLiteralEntry& e = list[i];
        ImageConstant* c = nullptr;
        for (uint32_t k = 0; k < n && !c; ++k)
            if (out[k].index == e.reg) c = &out[k];
        if (!c) {
            c = &out[n++];
            c->index = e.reg;
            c->kind = IMAGE_CONST_INT;
        }
        // A channel outside 1 to 3 lands in place 0, and a later entry for the same channel
        // replaces an earlier one.
        c->value[e.channel >= 1 && e.channel <= 3 ? e.channel : 0] = e.value;
    }
    *constants = out;
    *count = n;
    return true;
}

bool rtILBufferInput(const void* image, uint32_t size, uint32_t machine, uint32_t kind, uint32_t* input) {
    if (machine != MACHINE_IL_1 && machine != MACHINE_IL_2) return false;
    ImageEncodingList* list = rtImageNewList();
    ImageEncoding* il = nullptr;
    // The declaration is looked up while the list that il came from still exists. *input is
    // written only when a buffer declaration is found.
    const bool found = list && rtImageParse(list, image, size) && rtImageFindEncoding(list, machine, kind, &il) &&
                       rtILBufferResource(il->textSize, il->text, input);
    rtImageDestroy(list);
    return found;
}

// Finds the IL encoding for the target in ilImage, checks and compiles it, and packs the outcome
// as a new image for `machine`. The do block runs once, so that a failing step can break out to
// the single Release at the end. *image is set only on success, and the block then belongs to the
// caller.
uint32_t rtCompileIL(const void* ilImage, uint32_t ilSize, void** image, uint32_t* size, uint32_t machine,
                     uint32_t kind) {
    rtCompileMessage = kMsgNoError;
    if (kind != PROGRAM_PIXEL && kind != PROGRAM_VERTEX && kind != PROGRAM_COMPUTE) return Fail(kMsgKind);
    const uint32_t ilMachine = ILMachineOf(machine);
    if (ilMachine == UINT32_MAX) return Fail(kMsgArch);

    CompileWork w;
    // Set after the early returns, because only Release clears it again.
    gGivenBlocks.compiling = true;
    uint32_t result = 1;
    ImageEncoding* il = nullptr;
    int32_t family = 0, revision = 0;
    do {
        w.source = rtImageNewList();
        if (!w.source || !rtImageParse(w.source, ilImage, ilSize)) {
            Fail(kMsgSource);
            break;
        }
        if (!rtImageFindEncoding(w.source, ilMachine, kind, &il)) {
            Fail(kMsgNoIL);
            break;
        }
        if (!rtTargetToCompilerChip(machine, &family, &revision)) {
            Fail(kMsgTarget);
            break;
        }
        const char* message = rtCompileMessage;
        const uint32_t check = rtCheckILOpcodes(machine, il->textSize, il->text, &message);
        rtCompileMessage = message;
        // Only a refusal ends the compile; an unsupported opcode leaves its text in
        // rtCompileMessage and goes on.
        if (check == RT_IL_REFUSED) break;
        if (!rtCreateCompiler(w, family, revision)) {
            Fail(kMsgInit);
            break;
        }
        // The text sits in the image at whatever alignment the layout gave it.
        w.tokens = static_cast<uint32_t*>(malloc(il->textSize ? il->textSize : 1));
        if (!w.tokens) {
            Fail(kMsgRecord);
            break;
        }
        if (il->textSize) memcpy(w.tokens, il->text, il->textSize);
        w.request.ilProgram = w.tokens;
        w.request.ilSize = il->textSize;
        for (uint32_t flag : kClientFlags) rtScClient.setFlag(w.request.clientFlags, flag, 1);
        w.record = rtAllocShaderRecord(kind);
        if (!w.record) {
            Fail(kMsgRecord);
            break;
        }
        if (rtScClient.compile(w.compiler, &w.request, w.record) != 0) break;

        uint32_t limits[RT_COMPILE_LIMIT_COUNT];
        rtAdjustCompileLimits(family, revision, limits);
        // The encoding e built below points at infoPairs and scratchEntry, so they have to stay in
        // scope until rtImageWrite is done.
        uint32_t infoPairs[2 * RT_MAX_PROGRAM_INFO];
        uint32_t infoCount = 0, samplerCount = 0, constantCount = 0, scratchEntry = 0;
        if (!rtBuildProgramInfo(w.record, kind, limits, infoPairs, &infoCount)) {
            Fail(kMsgProgramInfo);
            break;
        }
        if (!rtBuildSamplerMap(w.record, &w.samplerPairs, &samplerCount)) {
            Fail(kMsgSamplerMap);
            break;
        }
        const uint32_t scratchCount = ScratchNote(w.record, kind, *il, &scratchEntry);
        if (!rtBuildLiteralConstants(w.record, &w.constants, &constantCount)) {
            Fail(kMsgConstants);
            break;
        }
        w.result = rtImageNewList();
        if (!w.result) {
            Fail(kMsgList);
            break;
        }
        ImageEncoding e;
        memset(&e, 0, sizeof e);
        // These are shallow copies from the IL encoding, so w.source stays until Release, after
        // the image has been written.
        e.inputs = il->inputs;
        e.outputs = il->outputs;
        e.extraOutput = il->extraOutput;
        e.carriedWord = il->carriedWord;
        e.globalBuffers = il->globalBuffers;
        e.persistentBuffers = il->persistentBuffers;
        e.constBuffers = il->constBuffers;
        e.symbolCount = il->symbolCount;
        e.symbols = il->symbols;
        e.constantCount = constantCount;
        e.constants = w.constants;
        e.samplerMap = ImagePairs{samplerCount, w.samplerPairs};
        e.programInfo = ImagePairs{infoCount, infoPairs};
        e.scratchBuffers = ImageWords{scratchCount, &scratchEntry};
        // When the compiler handed over no code, the text stays null with size 0 from the memset.
        if (w.record->codeBlock != w.record && w.record->codeBlock) {
            e.text = static_cast<const uint8_t*>(w.record->codeBlock);
            e.textSize = w.record->codeSize;
        }
        if (!rtImageAddEncoding(w.result, machine, kind, e)) {
            Fail(kMsgEncoding);
            break;
        }
        void* block = nullptr;
        uint32_t written = 0;
        if (!rtImageWrite(&written, &block, w.result) || !rtImageSize(block, written, size)) {
            free(block);
            Fail(kMsgPacking);
            break;
        }
        *image = block;
        result = 0;
    } while (false);
    w.Release();
    return result;
}
