// The unified targets' program information: the input and output records the emitter and the
// input placement make (slots 27, 148, 149), the pixel shader's finish entry (slot 18) and the
// stage words of the client's record (slot 48) that the runtime turns into its register keys.
//
// Records live in the target's per-shader lists until the next shader's reset (slot 31); slot 48
// reads them and the emitter's UnifiedProgramWords after the assembly.
#include <cstring>

#include "sc/ir/cfg.h"
#include "sc/compiler.h"
#include "sc/emit/unified_assembler.h"
#include "sc/target/unit_targets.h"

namespace {

constexpr uint32_t kOptionThreadIdMoved = 136;  // the thread id is moved from its slot, not computed
constexpr uint8_t kUnusedSelect = 8;
constexpr int32_t kFetchRecordKind = 6;

// Pair code of a record's four default-select bytes (5: 0.0, 6: 1.0).
int32_t PairCode(const uint8_t t[4]) {
    if (t[0] == 5 && t[1] == 5 && t[2] == 6 && t[3] == 6) return 1;
    if (t[0] == 6 && t[1] == 6 && t[2] == 6) return t[3] == 5 ? 2 : t[3] == 6 ? 3 : 0;
    return 0;
}

// A stage's resource word: registers per thread in bits 0-7, stack entries in bits 8-15.
uint32_t ResourceWord(const ShaderRecord* record, const UnifiedProgramWords& w) {
    const uint32_t* info = record->statistics;
    const uint32_t regs = info[SCI_GPRS] > info[SCI_CLASS2_REGS] ? info[SCI_GPRS] : info[SCI_CLASS2_REGS];
    const uint32_t stack = static_cast<uint32_t>(UnifiedTargetGen1::StackSizeFor(static_cast<int32_t>(w.stackSize)));
    return (regs & 0xFFu) | (stack & 0xFFu) << 8;
}

// Compute words of the client's record: the resource word, the scratch rows and what the
// thread-group declarations and the emitter's launch figure settle.
void FillComputeStage(ShaderRecord* record, const UnifiedProgramWords& w, CFG* cfg, Compiler* compiler) {
    ScComputeStage* c = scStageWords<ScComputeStage>(record);
    c->r[4] = ResourceWord(record, w);
    c->r[5] = w.scratchTotal;  // MaxScratchRegsNeeded: the client sizes the scratch memory by it
    // The client divides by this figure; a program the emitter gave none runs one wavefront.
    const uint32_t waves = w.wavefronts > 0 ? w.wavefronts : 1;
    const uint32_t threads = cfg->threadGroupSize > 0 ? static_cast<uint32_t>(cfg->threadGroupSize) : 0;
    const uint32_t user = cfg->sharedTempCount > 0 ? static_cast<uint32_t>(cfg->sharedTempCount) : 0;
    c->NumSharedGprUser = user;
    // A barrier keeps one shared register for every thread group resident on a SIMD.
    const uint32_t groupWaves = (threads + 63) / 64;
    const bool barrier = cfg->hasBarrier || cfg->barrierInst;
    c->NumSharedGprTotal = barrier && groupWaves ? user + waves / groupWaves : user;
    c->NumThreadPerGroup = threads;
    c->TotalNumThreadGroup = cfg->totalGroupCount > 0 ? static_cast<uint32_t>(cfg->totalGroupCount) : 0;
    c->NumWavefrontPerSIMD = waves;
    c->CsSetupMode = cfg->threadIdMode == 2   ? 1u
                     : cfg->threadIdMode == 1 ? 0u
                                              : static_cast<uint32_t>(compiler->IsOptionOn(kOptionThreadIdMoved));
    c->IsMaxNumWavePerSIMD = cfg->localMemoryPerThread != 0 || cfg->localMemorySharing != 0;
}

// Vertex words: the fetch shader's inputs by register (the client keys input l by its register
// - 1), and the parameter exports by their semantic (usage code, usage index + 1: the client keys
// export e by ((index - 1) << 4) | usage, as a pixel shader's input by usage | index << 4).
void FillVertexStage(ShaderRecord* record, const UnifiedProgramWords& w, const UnifiedTargetGen1& t) {
    ScVertexStage* v = scStageWords<ScVertexStage>(record);
    v->r[4] = ResourceWord(record, w);
    uint32_t inputs = 0;
    for (uint32_t i = 0; i < t.inputCount && inputs < SC_MAX_STAGE_IO; ++i) {
        const TargetIoRecord& r = t.inputs[i];
        if (r.valid && r.kind == kFetchRecordKind) v->inputSlots[inputs++] = static_cast<uint32_t>(r.value);
    }
    v->inputCount = inputs;
    uint32_t seen = 0;
    for (uint32_t i = 0; i < w.exportRecordCount; ++i) {
        const UnifiedExportRecord& r = w.exportRecords[i];
        // A parameter split by usage makes several records; its first names it. The position
        // vectors and ring outputs keep records of their own.
        if (!r.parameter || r.semantic >= SC_MAX_STAGE_IO || ((seen >> r.semantic) & 1u)) continue;
        seen |= 1u << r.semantic;
        ScExportSemantic& e = v->exports[r.semantic];
        e.usage = static_cast<uint8_t>(r.kind);
        e.index = static_cast<uint8_t>(r.value + 1);
        e.reg = r.semantic;
    }
    const uint32_t params = w.paramExportCount < SC_MAX_STAGE_IO ? w.paramExportCount : SC_MAX_STAGE_IO;
    v->exportCount = params;
    // The client reports this count - 1: a shader without parameters still sends one vector.
    v->outputVectorCount = params > 0 ? params : 1;
}

// Pixel words: the resource word, the scratch rows and the interpolated inputs: usage code, usage
// index (the record's semantic) and three of the declaration's mode bits (0, 3, 2) at bits 10-12.
void FillPixelStage(ShaderRecord* record, const UnifiedProgramWords& w, const UnifiedTargetGen1& t) {
    ScPixelStage* p = scStageWords<ScPixelStage>(record);
    p->r[3] = ResourceWord(record, w);
    p->r[9] = w.scratchTotal;
    uint32_t n = 0;
    for (uint32_t i = 0; i < t.inputCount && n < SC_MAX_STAGE_IO; ++i) {
        const TargetIoRecord& r = t.inputs[i];
        if (!r.valid || r.kind == kFetchRecordKind) continue;
        ScPixelInput& in = p->inputs[n++];
        in.semantic[0] = static_cast<uint32_t>(r.kind);
        in.semantic[1] = r.semantic[0];
        in.interpolation = (static_cast<uint32_t>(r.extra) & 1u) << 10 | (static_cast<uint32_t>(r.extra2) & 1u) << 11 |
                           (static_cast<uint32_t>(r.extra3) & 1u) << 12;
    }
    p->inputCount = n;
}

}  // namespace

void UnifiedTargetGen1::AddFetchRecord(int32_t number, int32_t semantic, uint32_t selects) {
    if (inputCount >= TARGET_INPUT_RECORDS) return;
    TargetIoRecord& r = inputs[inputCount++];
    std::memset(&r, 0, sizeof r);
    r.kind = kFetchRecordKind;
    r.value = r.value2 = number;
    r.mask = 15;
    r.valid = 1;
    for (uint32_t c = 0; c < 4; ++c) {
        r.semantic[c] = static_cast<uint8_t>(semantic);
        r.selects[c] = static_cast<uint8_t>(selects >> (8 * c));
    }
}

void UnifiedTargetGen1::AddPixelInputRecord(int32_t kind, int32_t value, uint8_t semantic, uint32_t mask,
                                            int32_t negated, int32_t extra, int32_t extra2, int32_t extra3,
                                            int32_t value2, const uint8_t types[4]) {
    if (inputCount >= TARGET_INPUT_RECORDS) return;
    TargetIoRecord& r = inputs[inputCount++];
    std::memset(&r, 0, sizeof r);
    r.kind = kind;
    r.value = value;
    r.value2 = value2;
    r.mask = mask;
    r.valid = 1;
    r.notFlag = negated;
    r.extra = extra;
    r.extra2 = extra2;
    r.extra3 = extra3;
    r.pairCode = PairCode(types);
    for (uint32_t c = 0; c < 4; ++c) {
        r.semantic[c] = semantic;
        r.selects[c] = (mask >> c) & 1u ? static_cast<uint8_t>(c) : kUnusedSelect;
    }
}

void UnifiedTargetGen1::AddIoRecord(const TargetIoRecord& record, Compiler* compiler) {
    CFG* cfg = compiler ? compiler->CurrentCfg() : nullptr;
    const uint32_t stage = cfg ? cfg->flags : 0;
    if (stage & CFG_PIXEL) {
        AddPixelInputRecord(record.kind, record.value, record.semantic[0], record.mask, record.notFlag, record.extra,
                            record.extra2, record.extra3, record.value2, record.selects);
        return;
    }
    UnifiedExportRecord e;
    e.kind = static_cast<uint32_t>(record.kind);
    e.value = static_cast<uint32_t>(record.value);
    e.ringSlot = static_cast<uint32_t>(record.value2);
    e.mask = record.mask;
    e.semantic = record.semantic[0];
    for (uint32_t c = 0; c < 4; ++c) {
        const bool used = (record.mask >> c) & 1u;
        e.selects[c] = record.kind == 4 ? 0 : used ? static_cast<uint8_t>(c) : kUnusedSelect;
    }
    programWords.AddExportRecord(e);
    // A vertex shader's outputs reach the next stage through the parameter exports (a shader that
    // writes the ring has no unit state of its own to note here).
    if (stage & CFG_VERTEX) return;
    if (record.kind == 1 || record.kind == 17 || record.kind == 18) specialExportUsed = true;
    if (record.semantic[0] > highestExport) highestExport = record.semantic[0];
}

void UnifiedTargetGen1::FinishEntry(int32_t shaderIndex, Compiler* compiler) {
    CFG* cfg = compiler ? compiler->CurrentCfg() : nullptr;
    ShaderRecord* record = compiler ? compiler->ResultRecord(shaderIndex) : nullptr;
    if (cfg && record) FinishPixelRecord(record, cfg);
}

void UnifiedTargetGen1::FinishPixelRecord(ShaderRecord* record, CFG* cfg) {
    if (!(cfg->flags & CFG_PIXEL) || record->size < SC_RECORD_SIZE_PIXEL) return;
    ScPixelStage* p = scStageWords<ScPixelStage>(record);
    p->pixelWord = static_cast<uint32_t>(firstInputIndex + 1) & 0x3Fu;
    // Every channel of the colour targets the shader writes: on revision B the targets 0 to the
    // highest the emitter exported (the flow graph's colour-export count, -1 for none), otherwise
    // those whose export was recorded.
    uint32_t mask = 0;
    int32_t targets = 0;
    for (int32_t i = 0; i < 8; ++i) {
        const bool written = IsRevisionB() ? i <= cfg->colorExportCount : exportInstr[i] != nullptr;
        if (!written) continue;
        mask |= 0xFu << (4 * i);
        targets = i + 1;
    }
    p->maskWord = mask;
    const bool depth = cfg->depthExport || cfg->ezsExport || cfg->sampleMaskExport;
    // The mode word: two per colour target, and whether a depth-like value is exported.
    p->r[4] = (static_cast<uint32_t>(targets * 2) | (depth ? 1u : 0u)) & 0x1Fu;
    // The control word: which depth-like values the shader exports and whether it kills.
    uint32_t control = p->controlWord;
    if (cfg->depthExport) control |= 1u << 0;
    if (cfg->ezsExport) control |= 1u << 1;
    if (cfg->sampleMaskExport) control |= 1u << 8 | 1u << 12;
    if (programWords.knUsed) control |= 1u << 6;
    control = (control | 1u << 4) & ~(1u << 5);
    p->controlWord = control;
}

void UnifiedTargetGen1::FillProgramInfo(void* record, void*, Compiler* compiler) {
    auto* r = static_cast<ShaderRecord*>(record);
    if (!r) return;
    const UnifiedProgramWords& w = programWords;
    uint32_t size = w.cfEnd[0] > w.aluEnd[0] ? w.cfEnd[0] : w.aluEnd[0];
    r->codeSize = size > w.fetchEnd[0] ? size : w.fetchEnd[0];
    CFG* cfg = compiler ? compiler->CurrentCfg() : nullptr;
    if (!cfg) return;
    if ((cfg->flags & CFG_COMPUTE) && r->size >= SC_RECORD_SIZE_COMPUTE) FillComputeStage(r, w, cfg, compiler);
    else if ((cfg->flags & CFG_PIXEL) && r->size >= SC_RECORD_SIZE_PIXEL) FillPixelStage(r, w, *this);
    else if ((cfg->flags & CFG_VERTEX) && r->size >= SC_RECORD_SIZE_VERTEX) FillVertexStage(r, w, *this);
}
