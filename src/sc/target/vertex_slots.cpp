// Slot bodies of the split generations' vertex unit: literal forms (0, 1 and -1 need no constant
// register), the one-constant and one-input read ports, register classes, the input records it
// keeps for the fetch set-up, and the answers in which the second generation differs.
#include <cstring>
#include <new>

#include "sc/ir/block_kinds.h"
#include "sc/ir/cfg.h"
#include "sc/ir/compare_kind.h"
#include "sc/compiler.h"
#include "sc/il/il_opcode_map.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/emit/vertex_assembler.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/opt/value_numbering.h"
#include "sc/target/split_literals.h"
#include "sc/target/unit_targets.h"

namespace {

// Answers questions on literals, register ports, register classes and block shapes for the vertex
// targets, and collects their output and input records. AcceptLiteral and FoldLiteralSource share
// one test that admits 0, 1 and -1, while IsInlineLiteral admits 0 and 1. Both output record
// methods append to the same array through outputCount; fetch records have their own array and
// count. The second generation derives from the first, changes limits and flags after the base
// constructor has run, and installs an IL map with direct sine and cosine entries.
constexpr int32_t kRkCli = 45, kRkVli = 46;
constexpr uint8_t kUnusedSelect = 8;

// Compares bit patterns rather than float values, so a value has to match one of the three
// encodings exactly.
bool IsVertexLiteralValue(uint32_t v) { return v == SC_FLOAT_ZERO || v == SC_FLOAT_ONE || v == SC_FLOAT_MINUS_ONE; }

// Gives 0 for whatever is not 1 or -1, so the caller must test with IsVertexLiteralValue first:
// 0.5 would otherwise pass as a zero.
int32_t VertexLiteralDigit(uint32_t v) { return v == SC_FLOAT_ONE ? 1 : v == SC_FLOAT_MINUS_ONE ? -1 : 0; }

// Register kind and number a source reads (SSA form: the register object).
void SourceRegister(const IRInst* inst, int32_t i, IRInst* replacement, int32_t n, int32_t* kind, int32_t* number) {
    // Source n is described by the replacement's destination, as if the change were already made,
    // so the ports can be checked before the instruction is touched.
    if (i == n && replacement) {
        const IROperand& d = replacement->Operand(0);
        *kind = d.reg ? d.reg->kind : d.kind;
        *number = d.reg ? d.reg->number : d.number;
        return;
    }
    // The operand's own register object comes first, then the destination of its definition, and
    // last the kind and number stored in the operand.
    const IROperand& op = inst->Operand(i);
    if (op.reg) {
        *kind = op.reg->kind;
        *number = op.reg->number;
    } else if (op.def) {
        *kind = op.def->Operand(0).reg ? op.def->Operand(0).reg->kind : op.def->DestKind();
        *number = op.def->Operand(0).reg ? op.def->Operand(0).reg->number : op.def->Operand(0).number;
    } else {
        *kind = op.kind;
        *number = op.number;
    }
}

}  // namespace

void* VertexTargetGen1::CreateAssembler(Compiler* compiler) { return scCreateVertexAssemblerGen1(compiler, this); }

void* VertexTargetGen2::CreateAssembler(Compiler* compiler) { return scCreateVertexAssemblerGen2(compiler, this); }

bool VertexTargetGen1::IsPlainAluInstruction(IRInst* inst) { return scSplitIsPlainAlu(inst); }

bool VertexTargetGen1::LoopTooLargeToUnroll(Block* loop) {
    // Every static if of the body costs the unit a flow-control record per iteration.
    constexpr int64_t kMaxStaticIfRecords = 13;
    if (!loop->IsLoopHeader()) return false;
    auto* h = static_cast<LoopHeaderBlock*>(loop);
    int64_t ifs = 0;
    // The walk follows block order from header to footer, so a static if inside a nested loop
    // counts once, whatever the inner loop's trip count.
    for (Block* b = CFG::NextBlock(h); b && b != h->loopFooter; b = CFG::NextBlock(b)) {
        if (b->IsIfHeader() && b->IsSVariant()) ++ifs;
    }
    // Widening first makes the product 64-bit. With 2 static ifs, 6 iterations give 12 and pass, 7
    // give 14 and are too many; a body without static ifs gives 0.
    return static_cast<int64_t>(h->LoopCountValue()) * ifs > kMaxStaticIfRecords;
}

// Kinds 25, 26 and 27 are refused; other numbers are accepted.
bool VertexTargetGen1::CanClampKind(int32_t kind) { return kind < 25 || kind > 27; }

// Encodes the four channels as signed digits: (1, 0, -1, 1) gives 27 - 3 + 40 = 64. The vector (1,
// 1, 1, -1) encodes to -1, the same code a refusal stores, so callers must tell the two apart by
// the return value.
int32_t VertexTargetGen1::AcceptLiteral(uint32_t* values, uint32_t* code, uint32_t* selects, Compiler*) {
    int32_t digits[4] = {};
    for (uint32_t c = 0; c < 4; ++c) {
        if (scByte(*selects, c) == SC_SELECT_UNUSED) {
            // The caller's array is changed too: an unused channel becomes zero and adds nothing
            // to the code, whatever it held.
            values[c] = SC_FLOAT_ZERO;
            continue;
        }
        if (!IsVertexLiteralValue(values[c])) {
            *code = static_cast<uint32_t>(-1);
            return -1;
        }
        digits[c] = VertexLiteralDigit(values[c]);
    }
    // The weights tell every vector of 0, 1 and -1 apart (-79 to 79).
    *code = static_cast<uint32_t>(27 * digits[0] + 9 * digits[1] + 3 * digits[2] + 40 * digits[3]);
    return 0;
}

bool VertexTargetGen1::FoldLiteralSource(IRInst* inst, int32_t i, uint32_t skip, Compiler* compiler) {
    const IRInst* def = inst->SourceDef(i);
    // A source defined into an RK_SMI register is refused whatever its value.
    if (def && def->DestKind() == RK_SMI) return false;
    return scFoldLiteralSourceInline(inst, i, skip, IsVertexLiteralValue, compiler);
}

bool VertexTargetGen1::IsInlineLiteral(uint32_t bits) { return bits == SC_FLOAT_ZERO || bits == SC_FLOAT_ONE; }

// Operand 0 is the destination, so the sources run from 1 to count, with source n read as def's
// result.
bool VertexTargetGen1::AllowsSourceReplacement(IRInst* inst, int32_t n, IRInst* def, Compiler*) {
    // One constant port and one input port per instruction.
    int32_t constKind = -1, constNumber = 0, inputKind = -1, inputNumber = 0;
    const int32_t count = inst->SourceCount();
    for (int32_t i = 1; i <= count; ++i) {
        int32_t kind, number;
        SourceRegister(inst, i, def, n, &kind, &number);
        const bool isConst = kind == RK_C || kind == RK_K || kind == RK_CBI || kind == kRkCli;
        const bool isInput = kind == kRkVli || kind == RK_V;
        if (isConst) {
            // Reading one constant twice is allowed; a second constant that differs in kind or
            // number is not. Number 5 of RK_C and number 5 of RK_K therefore conflict.
            if (constKind >= 0 && (constKind != kind || constNumber != number)) return false;
            constKind = kind;
            constNumber = number;
        } else if (isInput) {
            // Tracked apart from the constant, so one constant and one input can be read together.
            if (inputKind >= 0 && (inputKind != kind || inputNumber != number)) return false;
            inputKind = kind;
            inputNumber = number;
        }
    }
    return true;
}

void VertexTargetGen1::RegisterBuiltinLiterals(CFG*, Compiler* compiler) {
    static constexpr uint32_t kBuiltins[2] = {SC_FLOAT_ZERO, SC_FLOAT_ONE};
    scRegisterBuiltinLiterals(kBuiltins, 2, this, compiler);
}

void VertexTargetGen1::ShareNegatedLiteral(void* literal, Compiler* compiler) {
    scShareNegatedLiteral(static_cast<LiteralValue*>(literal), compiler);
}

// Writes four entries, the last two being empty classes; RegisterClassStarts writes two.
void VertexTargetGen1::RegisterClassSizes(int32_t* out, Compiler* compiler) {
    out[0] = TempRegisterCount(compiler);
    out[1] = ExtraRegisterCount();
    out[2] = out[3] = 0;
}

void VertexTargetGen1::RegisterClassStarts(int32_t* out, Compiler* compiler) {
    out[0] = 0;
    // Class 1 begins where class 0 ends, so this must use the same count as out[0] of
    // RegisterClassSizes.
    out[1] = TempRegisterCount(compiler);
}

IRInst* VertexTargetGen1::MakeLiteral(const uint32_t* values, uint32_t select, Compiler* compiler) {
    return scSplitMakeLiteral(values, select, compiler);
}

void VertexTargetGen1::AfterPeephole(CFG* cfg, Compiler*) { cfg->RestructureIfRegions(); }

bool VertexTargetGen1::AcceptsIfRestructure(Block* region, Compiler* compiler) {
    if (!region->IsIfHeader()) return false;
    auto* h = static_cast<IfHeaderBlock*>(region);
    if (!h->IsDiamond()) return false;
    // A zero or non-zero test becomes CNDE_INT selects, which the unit has no encoding for: such a
    // region stays a region (and the first generation refuses it at assembly).
    const IRInst* c = h->condition;
    // A region without a condition, or with an OP_IR_CMP2 condition, skips the compare-kind test
    // and is accepted.
    if (c && c->Opcode() != OP_IR_CMP2) {
        const int32_t kind = scCompareKind(c);
        if ((kind == CMP_INT_EQ || kind == CMP_INT_NE) && !scIRContext(compiler)->IrOpcodeTable().Row(OP_CNDE_INT))
            return false;
    }
    return true;
}

bool VertexTargetGen1::AcceptsLoopExitTest(IRInst* test, CFG*) { return test->Opcode() == OP_IR_CMP1D; }

void VertexTargetGen1::AddChannelOutputRecord(const TargetIoRecord& record, Compiler*) {
    // With the array full the record is not stored and the count stays as it is.
    if (outputCount >= TARGET_OUTPUT_RECORDS) return;
    TargetIoRecord& r = outputs[outputCount++];
    r = record;
    r.valid = 1;
    // Channels outside the mask carry nothing.
    for (uint32_t c = 0; c < 4; ++c) {
        // A mask of 3 keeps channels 0 and 1 as given, and channels 2 and 3 get semantic 0 and the
        // unused select.
        if (record.mask & (1u << c)) continue;
        r.semantic[c] = 0;
        r.selects[c] = kUnusedSelect;
    }
}

void VertexTargetGen1::AddIoRecord(const TargetIoRecord& record, Compiler*) {
    if (outputCount >= TARGET_OUTPUT_RECORDS) return;
    TargetIoRecord& r = outputs[outputCount++];
    r = record;
    r.valid = 1;
    for (uint32_t c = 0; c < 4; ++c) {
        // The first semantic is spread over the four channels; a record of kind 4 also reads
        // select 3 in all of them.
        r.semantic[c] = record.semantic[0];
        if (record.kind == 4) r.selects[c] = 3;
    }
}

void VertexTargetGen1::AddFetchRecord(int32_t i, int32_t n) {
    if (inputCount >= TARGET_INPUT_RECORDS) return;
    TargetIoRecord& r = inputs[inputCount++];
    // Clears fields not set below, so nothing from an earlier use of the entry remains. The
    // semantic keeps the low 8 bits of n.
    std::memset(&r, 0, sizeof r);
    r.kind = 6;
    r.value = i;
    r.value2 = i;
    r.mask = 15;
    r.valid = 1;
    for (uint32_t c = 0; c < 4; ++c) {
        r.semantic[c] = static_cast<uint8_t>(n);
        r.selects[c] = static_cast<uint8_t>(c);
    }
}

VertexTargetGen2::VertexTargetGen2(Compiler* compiler) : VertexTargetGen1(compiler) {
    unitNumbers[2] = 128;
    maxInstructions = 1024;
    // Clears bit 18 and sets bits 8 and 16; the other flags stay as the base constructor left
    // them.
    flags = (flags & ~0x40000u) | 0x10100u;
    InstallHardwareInfo();
}

namespace {

constexpr uint32_t kIlSin = 88, kIlCos = 18;

// The vertex map with the IL sine and cosine translated straight to SIN and COS.
const IlOpcodeMapEntry* VertexMapWithSinCos() {
    static IlOpcodeMapEntry map[IL_MAP_BASE_ENTRIES];
    // The initializer of a function-local static runs once, so the copy is patched a single time
    // and kIlOpcodeMapVertex itself stays unchanged. Callers share the one array, which lives as
    // long as the program.
    static const bool built = [] {
        std::memcpy(map, kIlOpcodeMapVertex, sizeof map);
        map[kIlSin] = IlOpcodeMapEntry{OP_SIN, 1, 1, 0, IL_MAP_DIRECT, nullptr, {0, 0, 0, 0}, static_cast<int32_t>(kIlSin)};
        map[kIlCos] = IlOpcodeMapEntry{OP_COS, 1, 1, 0, IL_MAP_DIRECT, nullptr, {0, 0, 0, 0}, static_cast<int32_t>(kIlCos)};
        return true;
    }();
    (void)built;
    return map;
}

}  // namespace

void VertexTargetGen1::AdjustForKind2() { ilOpcodeMap = VertexMapWithSinCos(); }

void VertexTargetGen2::InstallHardwareInfo() { ilOpcodeMap = VertexMapWithSinCos(); }
