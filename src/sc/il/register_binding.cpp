/*
 * Ties the kind and number that an instruction's operands name to shared VReg objects, records
 * definitions and uses on them, and later pins some of them to hardware registers. AttachRegisters
 * does this for named operands, and BindSpecialOperands adds the operands an opcode implies, such
 * as the old contents of a partly written destination. The placement steps share ioRange,
 * inputRange and indexedTempRange: outputs or pixel inputs come first, indexed temporaries after
 * them and vertex inputs last, so each range must be known before the next is placed.
 * FindNonLocalRegisters walks the register table and has to run before ResetOperandRegisters
 * empties it. SplitExportChannels then works on the exit block alone.
 */
#include "sc/il/register_binding.h"

#include <cassert>

#include "sc/il/il_translate.h"
#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/channel_words.h"
#include "sc/support/hash_table.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/ir/opcode_table.h"
#include "sc/target/target.h"

namespace {

constexpr int8_t kDeclUsage[22] = {0, 1, 2, 3, 4, 5, 6, 14, 15, 16, 6, 6, 17, 6, 6, 6, 6, 12, 13, 6, 18, 0};
constexpr int8_t kExportUsage[30] = {6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6,  // 0-12
                                     1, 0, 6, 4, 6, 7, 8, 10, 9, 10, 5, 5, 6, 6, 6, 6, 0};
constexpr int8_t kInputUsage[19] = {0, 1, 2, 3, 4, 5, 6, 2, 2, 6, 6, 0, 17, 18, 7, 8, 9, 12, 20};

// A register kind's index into the export usage codes; -1 for kinds without one.
int32_t RegKindUsageIndex(int32_t kind) {
    switch (kind) {
    case RK_R: return 4;
    case RK_C: return 1;
    case RK_B: return 0;
    case RK_I: return 2;
    case 5: return 15;     // SLOT
    case RK_EP: return 14;
    case RK_ES: return 13;
    case RK_EZ: return 26;
    case RK_EZS: return 27;
    case RK_EC: return 25;
    case 16: return 8;     // BARY_HOS
    case 17: return 9;     // PRIM
    case 18: return 10;    // QUAD
    case 21: return 7;     // AV
    case 23: return 15;    // IN
    case 24: return 17;    // INTEX
    case 25: return 18;    // INC0
    case 26: return 19;    // INC1
    case RK_INFOG: return 16;
    case 30: return 21;    // FACE
    case 31: return 20;    // SPRITE
    case RK_SI: return 6;
    case 38: return 22;    // WP
    case 39: return 23;    // PRIMC
    case 40: return 24;    // PRIMT
    case RK_PIVO: return 11;
    case 42: return 3;     // SA
    case 60: return 5;     // Vx
    default: return -1;
    }
}

template <uint32_t N>
int32_t Lookup(const int8_t (&table)[N], uint32_t i, Compiler* compiler) {
    // N comes from the array itself, so the bound follows a table when entries are added. The read
    // after the check is unconditional and relies on IrFail not returning.
    if (i >= N) scIRContext(compiler)->IrFail(SC_ERR_USAGE_CODE);
    return table[i];
}

// Register kinds the build steps name.
constexpr int32_t kKindSprite = 31;
constexpr int32_t kKindTxk = 53;
constexpr int32_t kKindLds = 86;
constexpr int32_t kKindMemP = 78;
constexpr int32_t kKindG = 79;
constexpr int32_t kKindMfn = 37;
constexpr int32_t kKindWp = 38;

// IL register types whose kinds hold the indexed pixel (12, 17) and vertex (5) inputs.
constexpr uint32_t kPixelInputTypeA = 12;
constexpr uint32_t kPixelInputTypeB = 17;
constexpr uint32_t kVertexInputType = 5;

// Bits of Target::flags. The first leaves indexed vertex inputs without a hardware number, the
// second makes CheckRegisterLimit enforce the temporary count, and the third lets
// ReserveIndexedArrayRegs reserve registers for the declared arrays.
constexpr uint32_t kTargetVertexInputsNotPlaced = 0x2000;
constexpr uint32_t kTargetHardRegisterLimit = 0x8000;
constexpr uint32_t kTargetIndexedTempRegs = 0x80000;

constexpr int32_t kRegisterLimitError = 3;  // no register for the value

constexpr uint32_t kOptionSplitExportW = 60;
constexpr uint32_t kOptionSplitExportChannels = 62;

// IndexedRangeSize treats the two members of each pair alike; a class outside the three pairs gets
// 0.
constexpr int32_t kIndexClassOutput = 257, kIndexClassOutputB = 258;
constexpr int32_t kIndexClassTemp = 513, kIndexClassTempB = 514;
constexpr int32_t kIndexClassInput = 769, kIndexClassInputB = 770;

// Ranges include both ends, and first > last means empty: {2, 5} has size 4, {0, -1} has size 0.
bool RangeEmpty(const int32_t r[2]) { return r[0] > r[1]; }
int32_t RangeSize(const int32_t r[2]) { return RangeEmpty(r) ? 0 : r[1] - r[0] + 1; }

// Because the next node is fetched before fn runs, instructions that fn inserts directly after
// inst are not visited in the same walk. The projections made by ExpandIndexedOutputWrite depend
// on this.
void ForEachLive(CFG* cfg, void (*fn)(CFG*, IRInst*)) {
    for (Block* b = cfg->FirstBlock(); b; b = CFG::NextBlock(b)) {
        for (IRListNode* n = b->insts.First(); !b->insts.IsEnd(n);) {
            IRInst* inst = static_cast<IRInst*>(n);
            n = n->next;  // the step may insert after inst
            if (inst->IsLive()) fn(cfg, inst);
        }
    }
}

// The register a source reads, recording the use.
void BindSourceReg(IRInst* inst, int32_t i, VReg* reg) {
    reg->AddUse(i, inst);
    inst->SetOperandReg(i, reg);
}

// The destination register is appended as one more source: its old contents flow in.
void AppendDestAsSource(IRInst* inst, Compiler* compiler) {
    VReg* reg = inst->Operand(0).reg;
    if (!reg) return;
    // Operand 0 is the destination and sources count from 1, so the first free position is
    // srcCount + 1.
    const int32_t at = inst->srcCount + 1;
    IROperand op{};
    op.Clear();
    op.select = SC_SWIZZLE_IDENTITY;
    inst->SetOperand(at, op, compiler);
    inst->srcCount = at;
    reg->AddUse(at, inst);
    IROperand& placed = inst->Operand(at);
    placed.reg = reg;
    placed.number = reg->HwNumber();
    placed.kind = reg->kind;
}

// The destination register becomes the previous-value operand.
void AddDestAsPrevious(IRInst* inst, Compiler* compiler) {
    VReg* reg = inst->Operand(0).reg;
    if (!reg) return;
    inst->AddSourceReg(reg, compiler);
    // srcCount is read after AddSourceReg, so the use is recorded at the position of the operand
    // just added.
    reg->AddUse(inst->srcCount, inst);
}

// IRF_KEPT also serves as the "already listed" mark, so an instruction that qualifies for two
// reasons is entered in the root list once.
void KeepAsRoot(CFG* cfg, IRInst* inst) {
    if (inst->TestFlag(IRF_KEPT)) return;
    inst->SetFlag(IRF_KEPT);
    cfg->AddFixedRegInstr(inst);
}

}  // namespace

// ---- usage codes ----

int32_t scDeclUsageCode(uint32_t i, Compiler* compiler) { return Lookup(kDeclUsage, i, compiler); }
int32_t scExportUsageCode(uint32_t i, Compiler* compiler) { return Lookup(kExportUsage, i, compiler); }
int32_t scInputUsageCode(uint32_t i, Compiler* compiler) { return Lookup(kInputUsage, i, compiler); }

// Goes from kind to index to code: RK_ES has index 13 and gets code 1, RK_INFOG has index 16 and
// gets code 4. A kind without an index gets 0, which is also the code of RK_EP (index 14), so the
// result alone does not tell the two apart.
int32_t scRegKindUsageCode(int32_t kind) {
    const int32_t index = RegKindUsageIndex(kind);
    return index < 0 ? 0 : kExportUsage[index];
}

// ---- binding ----

int32_t CFG::TargetIndexOrFail(uint32_t ilType) {
    IRContext* ctx = scIRContext(compiler);
    const Target* target = ctx->IrTarget();
    // A missing target, a target without a map, a type of 64 or more and a negative map entry all
    // become -1 and end in the same compile error. A caller therefore gets a kind of 0 or more.
    const int32_t kind = target && target->ilRegTypeMap && ilType < 64 ? target->ilRegTypeMap[ilType].kind : -1;
    if (kind < 0) ctx->IrFail(SC_ERR_USAGE_CODE);
    return kind;
}

// One set bit among the three is enough to make this false, even when the context asks for
// separate stage requests.
bool CFG::HasLinkedStageRequest() {
    constexpr uint32_t kStageFlagsOfOneRequest = 0x100000 | 0x800000 | 0x1000000;
    return scIRContext(compiler)->IrSeparateStageRequests() && !(flags & kStageFlagsOfOneRequest);
}

// Binds one instruction that is already in a block. An operand that carries a VReg keeps it;
// otherwise the table supplies one for its kind and number. NoteWrite may answer with a different
// register that stands in for the named one, and the definition or use is then recorded on that
// register, so the operand and the def and use lists agree.
void CFG::AttachRegisters(IRInst* inst) {
    IRContext* ctx = scIRContext(compiler);
    IROperand& dest = inst->Operand(0);
    if (inst->destCount > 0 && dest.kind != RK_NONE) {
        VReg* reg = dest.reg ? dest.reg : registerTable->Get(dest.kind, dest.number);
        VReg* target = reg->NoteWrite(dest.select, compiler);
        if (target && target != reg) {
            target->AddDef(inst);
            inst->SetOperandReg(0, target);
            // Geometry outputs: the ring export made for this write follows it.
            if (flags & CFG_GEOMETRY) {
                IRInst* linked = reg->LinkedInstr();
                // The test for a null block keeps an export that was already placed from being
                // linked into a second position.
                if (linked && !linked->block) inst->block->InsertAfter(inst, linked);
            }
        } else {
            reg->AddDef(inst);
            reg->NoteIndexInstr(inst);
            inst->SetOperandReg(0, reg);
        }
    }
    for (int32_t i = 1; i <= inst->srcCount; ++i) {
        IROperand& op = inst->Operand(i);
        if (op.kind == RK_NONE && !op.reg) continue;
        // The table is keyed by kind and number, so a fresh number gives each unbound read of this
        // kind a VReg of its own instead of one shared by its readers.
        if (op.kind == kKindSprite && !op.reg) op.number = ctx->IrNextTempNumber();
        VReg* reg = op.reg ? op.reg : registerTable->Get(op.kind, op.number);
        // A read passes the empty mask: it notes no written channel and only picks up the register
        // that currently stands in for this one.
        VReg* other = reg->NoteWrite(SC_MASK_NONE, compiler);
        if (other && other != reg) reg = other;
        BindSourceReg(inst, i, reg);
    }
}

// Ensures that no live instruction reads both the constant files (C, B, I) and kind K through
// bound registers. The operands of one group are copied into new temporaries by MOV_V instructions
// placed before the reader.
void CFG::SplitMixedConstantReads() {
    IRContext* ctx = scIRContext(compiler);
    for (Block* b = FirstBlock(); b; b = NextBlock(b)) {
        for (IRListNode* n = b->insts.First(); !b->insts.IsEnd(n); n = n->next) {
            IRInst* inst = static_cast<IRInst*>(n);
            if (!inst->IsLive()) continue;
            int32_t k = 0, l = 0;
            for (int32_t i = 1; i <= inst->srcCount; ++i) {
                const int32_t kind = inst->Operand(i).kind;
                if (kind == RK_C || kind == RK_B || kind == RK_I) ++k;
                if (kind == RK_K) ++l;
            }
            if (k == 0 || l == 0) continue;
            // The smaller group is moved to save copies, and a tie moves the file operands. With
            // one C and two K operands the C is copied; with two C and one K the K is copied.
            const bool moveFiles = k <= l;
            for (int32_t i = 1; i <= inst->srcCount; ++i) {
                IROperand& op = inst->Operand(i);
                const bool file = op.kind == RK_C || op.kind == RK_B || op.kind == RK_I;
                if (!(moveFiles ? file : op.kind == RK_K) || !op.reg) continue;
                VReg* from = op.reg;
                VReg* temp = registerTable->Get(RK_R, ctx->IrNextTempNumber());
                IRInst* mov = IRInst::New(OP_MOV_V, compiler);
                // The move copies the four channels in place, so the reader's operand can keep its
                // own select; only its register, number and kind are rewritten below.
                mov->Operand(0).select = SC_MASK_ALL;
                mov->SetOperandReg(0, temp);
                temp->AddDef(mov);
                mov->SetOperandReg(1, from);
                mov->Operand(1).select = SC_SWIZZLE_IDENTITY;
                // The constant's use passes from the reader to the move, and the reader becomes a
                // user of the temporary. Without both updates the use lists would no longer match
                // the operands.
                from->ReplaceUse(inst, mov);
                temp->AddUse(i, inst);
                op.reg = temp;
                op.number = temp->HwNumber();
                op.kind = temp->kind;
                b->InsertBefore(inst, mov);
            }
        }
    }
}

// ---- indexed ranges ----

int32_t CFG::IndexedRangeSize(int32_t indexClass, Compiler*) {
    // Despite the name, the result is a register offset to which an index is added. With ioRange
    // {0, 3}, eight indexed temporaries and inputRange[0] = 2 in a vertex shader, the
    // kIndexClassTemp result is 4 + 8 - 2 = 10 if the target's minimum is no higher than 12.
    // DefineIndexedTemps takes its base from kIndexClassInput, which leaves out the size of the
    // temporaries.
    Target* target = scIRContext(compiler)->IrTarget();
    const bool pixel = ShaderStage() == STAGE_PIXEL_CODE;
    const bool vertex = ShaderStage() == STAGE_VERTEX_CODE;
    const bool ioSet = (rangeFlags & RANGE_IO_SET) != 0;
    const int32_t afterIo = ioSet ? ioRange[1] + 1 : 0;
    // Inputs are indexed by their declared number, so the first number is subtracted: with s = 12
    // and inputRange[0] = 2, index 2 lands on 10 + 2 = 12. The floor of 0 matches
    // ReserveVertexInputRange, which starts no lower than inputRange[0].
    auto fromInputs = [&](int32_t s) { return s < inputRange[0] ? 0 : s - inputRange[0]; };
    switch (indexClass) {
    case kIndexClassOutput:
    case kIndexClassOutputB: {
        // A range that starts below zero is shifted up so that its first output falls on register
        // 0: a start of -2 gives offset 2. This agrees with the start register in
        // ExpandIndexedOutputWrite.
        int32_t s = ioSet && ioRange[0] <= 0 ? -ioRange[0] : 0;
        if (pixel && s < target->MinIndexedRangeAlt()) s = target->MinIndexedRangeAlt();
        return s;
    }
    case kIndexClassTemp:
    case kIndexClassTempB: {
        if (pixel) return 0;
        int32_t s = afterIo + RangeSize(indexedTempRange);
        if (vertex && s < target->MinIndexedRange()) s = target->MinIndexedRange();
        return fromInputs(s);
    }
    case kIndexClassInput:
    case kIndexClassInputB: {
        int32_t s = afterIo;
        if (pixel) {
            if (s < target->MinIndexedRangeAlt()) s = target->MinIndexedRangeAlt();
        } else if (vertex && s < target->MinIndexedRange()) {
            s = target->MinIndexedRange();
        }
        return fromInputs(s);
    }
    default: return 0;
    }
}

void CFG::DefineIndexedTemps() {
    if (rangeFlags & RANGE_TEMPS_DEFINED) return;
    // Set before the test for an empty range, so a later call returns at once in either case and
    // cannot define the temporaries twice.
    rangeFlags |= RANGE_TEMPS_DEFINED;
    if (RangeEmpty(indexedTempRange)) return;
    const int32_t base = IndexedRangeSize(kIndexClassInput, compiler);
    // After allocation a destination names a node, and node base + i is some other register: each
    // temporary gets a node of its own for register base + i. Before (no node tables), the number
    // is the register itself.
    const bool records = HasRegisterRecords();
    // Top of the entry block in index order: the last made goes first, so make them backwards.
    for (int32_t i = indexedTempRange[1]; i >= indexedTempRange[0]; --i) {
        IRInst* def = IRInst::New(OP_IR_REG_DEFINE, compiler);
        // The payload keeps the plain index that FindRegDefine searches for. The operand number
        // cannot serve for that, being either base + i or the number of a register record.
        def->payload[PW_REG_DEFINE_INDEX] = static_cast<uint32_t>(i);
        def->SetOperandRegNumber(0, records ? AppendRegRecord(base + i) : base + i, RK_R);
        entryBlock->Prepend(def);
    }
}

// Returns null for an index outside the defined range, and also when DefineIndexedTemps has not
// yet run.
IRInst* CFG::FindRegDefine(int32_t i) {
    for (IRListNode* n = entryBlock->insts.First(); !entryBlock->insts.IsEnd(n); n = n->next) {
        IRInst* inst = static_cast<IRInst*>(n);
        if (inst->IsLive() && inst->Opcode() == OP_IR_REG_DEFINE &&
            inst->payload[PW_REG_DEFINE_INDEX] == static_cast<uint32_t>(i)) {
            return inst;
        }
    }
    return nullptr;
}

// ---- special operands ----

void CFG::CheckRegisterLimit(int32_t r) {
    IRContext* ctx = scIRContext(compiler);
    Target* target = ctx->IrTarget();
    // Register numbers start at 0, so r equal to the count is already one too many. Without the
    // flag, or when inputs may be spilled, the bound in TakeAndReserve is the one that applies.
    if ((target->flags & kTargetHardRegisterLimit) && !ctx->IrSpillsInputs() && r >= target->TempRegisterCount(compiler)) {
        ctx->IrFail(kRegisterLimitError);
    }
}

void CFG::PlaceAt(VReg* reg, int32_t r) {
    // A pinned register needs both the flag and the number, and its hardware register must also be
    // taken and reserved. The input placement below does the same three steps by hand.
    reg->flags |= VReg::VRF_FIXED;
    reg->hwNumber = r;
    CheckRegisterLimit(r);
    TakeAndReserve(r);
}

void CFG::TakeAndReserve(int32_t r) {
    CheckRegisterLimit(r);
    // Without the hard limit a range can still run past the register file (a declared array of
    // any size): it gets no register.
    if (r < 0 || static_cast<uint32_t>(r) >= registerSets.Count()) scIRContext(compiler)->IrFail(kRegisterLimitError);
    registerSets.TakeReg(static_cast<uint32_t>(r));
    ReserveReg(static_cast<uint32_t>(r));
}

// Replaces the effect of one write through the output index by a chain of OP_IR_PROJECTION, one
// per output of the range, inserted after inst in rising order. Each carries its output number in
// the payload and reads the written value and the output's own register, so an output the index
// does not name can keep its contents.
void CFG::ExpandIndexedOutputWrite(IRInst* inst) {
    // The first user copies the declared range and sets the flag; later steps use that copy, so a
    // change to declaredIoRange after this point has no effect.
    if (!(rangeFlags & RANGE_IO_SET)) {
        ioRange[0] = declaredIoRange[0];
        ioRange[1] = declaredIoRange[1];
        rangeFlags |= RANGE_IO_SET;
    }
    // A write through the output index names the outputs of the declared indexed range; IL that
    // declares none has no register it could name.
    if (indexedIoKind < 0 || indexedIoKind >= REG_KIND_COUNT) scIRContext(compiler)->IrFail(kILBadField);
    // The write becomes one write per output of the range, and each output is held in a register:
    // a range wider than the register file cannot be placed, and expanding it would only make
    // every later pass walk thousands of writes first.
    const int64_t width = static_cast<int64_t>(ioRange[1]) - ioRange[0] + 1;
    // The width is computed in 64 bits because the difference of two extreme 32-bit ends would
    // overflow. An empty range gives a width of 0 or less, passes the check and makes no
    // projections.
    if (width > static_cast<int64_t>(registerSets.Count())) scIRContext(compiler)->IrFail(kRegisterLimitError);
    Target* target = scIRContext(compiler)->IrTarget();
    const bool placeOutputs = target->Query76();
    // A negative first output starts at register 0, so range {-2, 1} takes registers 0 to 3, while
    // a range starting at 3 starts at register 3.
    int32_t r = ioRange[0] > 0 ? ioRange[0] : 0;
    const uint32_t mask = inst->Operand(0).select;
    VReg* written = inst->Operand(0).reg;
    IRInst* after = inst;
    for (int32_t j = ioRange[0]; j <= ioRange[1]; ++j) {
        VReg* reg = registerTable->Get(indexedIoKind, j);
        IRInst* p = IRInst::New(OP_IR_PROJECTION, compiler);
        p->payload[PW_PROJECTION_INDEX] = static_cast<uint32_t>(j);
        // The register that stands in for this write, if there is one, is what gets placed,
        // defined and read back; the linked export further down is still looked up on the named
        // register.
        VReg* g = reg->NoteWrite(mask, compiler);
        if (!g) g = reg;
        if (placeOutputs) {
            PlaceAt(g, r);
            ++r;
        }
        p->SetOperandReg(0, g);
        p->Operand(0).select = mask;
        g->AddDef(p);
        if (written) {
            p->SetOperandReg(1, written);
            p->Operand(1).select = SC_SWIZZLE_IDENTITY;
            // The value was put in position 1 directly, so srcCount has to cover it before
            // AddSourceReg appends g behind it. When the write has no bound register, g becomes
            // the only source.
            if (p->srcCount < 1) p->srcCount = 1;
            written->AddUse(1, p);
        }
        p->AddSourceReg(g, compiler);
        g->AddUse(p->srcCount, p);
        inst->block->InsertAfter(after, p);
        after = p;
        if (IRInst* linked = reg->LinkedInstr()) {
            linked->payload[PW_EXPORT_INDEXED] |= 1u << EXPORT_INDEXED_SHIFT;
        }
    }
}

// Adds the operands and root entries that follow from an opcode or destination kind rather than
// from the operands already named. The destinations must be bound first, because the helpers take
// the register from operand 0 and do nothing when it is null. The branches on the destination kind
// exclude each other, so at most one of them extends the instruction.
void CFG::BindSpecialOperands() {
    ForEachLive(this, [](CFG* cfg, IRInst* inst) {
        Compiler* c = cfg->compiler;
        // A store is seen by nothing that reads a register, so only the root list keeps it.
        if (inst->IsStoreKind()) KeepAsRoot(cfg, inst);
        if (inst->Opcode() == OP_FETCHTEXTUREMAPKILL) {
            // The result goes to one fixed register that may have no reader, so the instruction is
            // also entered as a root.
            VReg* txk = cfg->registerTable->Get(kKindTxk, 0);
            inst->SetOperandReg(0, txk);
            txk->AddDef(inst);
            KeepAsRoot(cfg, inst);
        }
        if (inst->IsLdsOp()) {
            // Each LDS operation reads the same register number 0 of this kind as its last source,
            // which makes them users of one shared VReg.
            VReg* lds = cfg->registerTable->Get(kKindLds, 0);
            const int32_t at = inst->srcCount + 1;
            IROperand op{};
            op.Clear();
            op.select = SC_SWIZZLE_IDENTITY;
            inst->SetOperand(at, op, c);
            inst->srcCount = at;
            BindSourceReg(inst, at, lds);
        }
        const int32_t kind = inst->DestKind();
        const bool hasDest = inst->destCount > 0;
        const bool partial = hasDest && inst->HasMaskedChannel();
        if (hasDest && (kind == RK_OLI || kind == RK_ORI)) {
            cfg->ExpandIndexedOutputWrite(inst);
        } else if (inst->srcCount > 0 && (kind == RK_SMB || kind == RK_MEM || kind == kKindMemP || kind == kKindG)) {
            // Reading the old contents ties a memory write to what was stored before it, even when
            // its mask covers each channel.
            AppendDestAsSource(inst, c);
        } else if (kind == RK_SR) {
            inst->SetFlag(IRF_KEPT);
            cfg->AddFixedRegInstr(inst);
            if (partial && inst->Kind() != OPK_LOAD_INTERP) AddDestAsPrevious(inst, c);
        } else if (inst->Kind() == OPK_DS_STORE) {
            AppendDestAsSource(inst, c);
        } else if (partial && inst->Kind() != OPK_LOAD_INTERP) {
            // A write of x alone leaves y, z and w as they were, so the old value has to be an
            // input; otherwise the earlier definition of those channels could look unused.
            AddDestAsPrevious(inst, c);
        }
    });
}

// ---- placement ----

void CFG::ReservePixelInputRange() {
    if (ShaderStage() != STAGE_PIXEL_CODE || !(rangeFlags & (RANGE_PIXEL_INDEXED_A | RANGE_PIXEL_INDEXED_B))) return;
    if (!(rangeFlags & RANGE_IO_SET)) {
        ioRange[0] = declaredIoRange[0];
        ioRange[1] = declaredIoRange[1];
        rangeFlags |= RANGE_IO_SET;
    }
    Target* target = scIRContext(compiler)->IrTarget();
    // A target whose map lacks one of the two input types keeps its inputs under the other: only a
    // target with neither cannot name the range.
    auto kindOf = [target](uint32_t type) { return target->ilRegTypeMap ? target->ilRegTypeMap[type].kind : -1; };
    const int32_t kindA = kindOf(kPixelInputTypeA);
    const int32_t kindB = kindOf(kPixelInputTypeB);
    // Called for its compile error only: kind A is negative here, so the call cannot return a
    // kind.
    if (kindA < 0 && kindB < 0) TargetIndexOrFail(kPixelInputTypeA);
    int32_t r = ioRange[0] > target->MinIndexedRangeAlt() ? ioRange[0] : target->MinIndexedRangeAlt();
    bool whole = ioRange[0] <= ioRange[1];
    // Index plus shift gives the register: range {2, 5} with a minimum of 4 starts at 4, so the
    // shift is 2 and input 3 sits in register 5. This holds only while no input of the range is
    // missing; otherwise, and for an empty range, INT32_MIN at the end marks that no single shift
    // exists.
    placedInputShift = r - ioRange[0];
    for (int32_t j = ioRange[0]; j <= ioRange[1]; ++j) {
        VReg* reg = kindA >= 0 ? registerTable->Find(kindA, j) : nullptr;
        if (!reg && kindB >= 0) reg = registerTable->Find(kindB, j);
        if (!reg) {
            whole = false;  // the later inputs move down by one
            continue;
        }
        reg->flags |= VReg::VRF_FIXED;
        reg->hwNumber = r;
        for (uint32_t d = 0; d < reg->defs->Count(); ++d) {
            IRInst* def = reg->defs->PtrAt<IRInst>(d);
            if (!def->IsLive()) continue;
            // Keeping the live definitions as roots leaves the input loaded even when no operand
            // names it directly.
            def->SetFlag(IRF_KEPT);
            AddFixedRegInstr(def);
            target->ExpandInterpolant(def, compiler);
        }
        TakeAndReserve(r);
        if (r > highestInputReg) highestInputReg = r;
        // The mask has 32 bits and a shift by 32 or more is undefined, so higher registers are
        // recorded through highestInputReg only.
        if (r < 32) inputRegMask |= 1u << r;
        ++r;
    }
    if (!whole) placedInputShift = INT32_MIN;
}

void CFG::ReserveIndexedArrayRegs() {
    Target* target = scIRContext(compiler)->IrTarget();
    if (!(target->flags & kTargetIndexedTempRegs) || !indexedArraySizes) return;
    // The arrays share one run of numbers: sizes 4 and 8 give range {0, 11}. A total of 0 gives
    // {0, -1}, which the range helpers treat as empty.
    int32_t total = 0;
    for (uint32_t i = 0; i < indexedArraySizes->Count(); ++i) total += static_cast<int32_t>(indexedArraySizes->At(i));
    indexedTempRange[0] = 0;
    indexedTempRange[1] = total - 1;
    int32_t r = (rangeFlags & RANGE_IO_SET) ? RangeSize(ioRange) : 0;
    if (ShaderStage() == STAGE_PIXEL_CODE) {
        if (r < target->MinIndexedRangeAlt()) r = target->MinIndexedRangeAlt();
    } else if (ShaderStage() == STAGE_VERTEX_CODE && r < target->MinIndexedRange()) {
        r = target->MinIndexedRange();
    }
    // Only takes the registers; the instructions that define the temporaries come from
    // DefineIndexedTemps.
    for (int32_t i = 0; i < total; ++i) TakeAndReserve(r++);
}

void CFG::ReserveVertexInputRange() {
    if (ShaderStage() != STAGE_VERTEX_CODE || !(rangeFlags & (RANGE_VERTEX_INDEXED_A | RANGE_VERTEX_INDEXED_B))) return;
    if (!(rangeFlags & RANGE_INPUT_SET)) {
        inputRange[0] = declaredInputRange[0];
        inputRange[1] = declaredInputRange[1];
        rangeFlags |= RANGE_INPUT_SET;
    }
    Target* target = scIRContext(compiler)->IrTarget();
    const int32_t kind = TargetIndexOrFail(kVertexInputType);
    const bool place = !(target->flags & kTargetVertexInputsNotPlaced);
    // The inputs follow the outputs and the indexed temporaries, so both ranges must be settled
    // before this runs. Outputs {0, 3} and 12 temporaries give a start of 16, unless the target's
    // minimum or the first input number is higher.
    int32_t r = ((rangeFlags & RANGE_IO_SET) ? ioRange[1] + 1 : 0) + RangeSize(indexedTempRange);
    if (r < target->MinIndexedRange()) r = target->MinIndexedRange();
    if (r < inputRange[0]) r = inputRange[0];
    for (int32_t j = inputRange[0]; j <= inputRange[1]; ++j) {
        VReg* reg = registerTable->Find(kind, j);
        if (!reg) continue;
        for (uint32_t d = 0; d < reg->defs->Count(); ++d) {
            IRInst* def = reg->defs->PtrAt<IRInst>(d);
            if (!def->IsLive()) continue;
            def->SetFlag(IRF_KEPT);
            AddFixedRegInstr(def);
        }
        // On such targets the definitions are still kept as roots, but the input gets no fixed
        // number and no register is taken.
        if (!place) continue;
        reg->flags |= VReg::VRF_FIXED;
        reg->hwNumber = r;
        TakeAndReserve(r++);
    }
}

// ---- registers across blocks ----

void CFG::FindNonLocalRegisters() {
    // A register is non-local when some block reads it before writing it, since the value must
    // then come from elsewhere. The bits are indexed by VReg id, so the vector is sized by the
    // highest id plus one: ids 0 and 7 need eight bits.
    IRContext* ctx = scIRContext(compiler);
    uint32_t count = 1;
    for (HashTableIter it(registerTable->registers_); it.Current(); it.Next()) {
        const auto* reg = static_cast<const VReg*>(it.Current());
        if (static_cast<uint32_t>(reg->id) + 1 > count) count = static_cast<uint32_t>(reg->id) + 1;
    }
    // The result goes into the shader arena because later passes read it, while the scratch set of
    // registers defined so far lives in the pass arena.
    nonLocalRegs = scNewBitVector(count, ctx->IrShaderArena());
    BitVector* defined = scNewBitVector(count, ctx->IrPassArena());
    auto markNonLocal = [this](VReg* reg) {
        reg->flags |= VReg::VRF_NON_LOCAL;
        // Memory is recorded by one flag for the shader and gets no bit in nonLocalRegs.
        if (reg->kind == RK_MEM) {
            usesMemoryRegister = 1;
        } else {
            nonLocalRegs->SetBit(static_cast<uint32_t>(reg->id));
        }
    };
    Block* entry = nullptr;
    for (Block* b = FirstBlock(); b; b = NextBlock(b)) {
        // A block belongs to the last entry met in list order, so a subroutine's blocks must
        // follow its entry block in the list.
        if (b->IsEntry() || b->IsSubrEntry()) entry = b;
        b->enclosingEntry = entry;
        defined->ClearAll();
        for (IRListNode* n = b->insts.First(); !b->insts.IsEnd(n); n = n->next) {
            IRInst* inst = static_cast<IRInst*>(n);
            if (!inst->IsLive()) continue;
            // Sources are checked before the destination is marked, so an instruction that reads
            // and writes the same register still counts as reading a value from outside the block.
            for (int32_t i = inst->srcCount; i >= 1; --i) {
                VReg* reg = inst->Operand(i).reg;
                if (!reg) continue;
                if (reg->kind == RK_MEM || !defined->TestBit(static_cast<uint32_t>(reg->id))) markNonLocal(reg);
            }
            VReg* dest = inst->Operand(0).reg;
            // A partial write counts as a definition here too; the old channels it needs are seen
            // through the previous-value source that BindSpecialOperands adds.
            if (inst->destCount > 0 && dest && !inst->TestFlag(IRF_FIXED_DEST) && dest->kind != RK_MEM) {
                defined->SetBit(static_cast<uint32_t>(dest->id));
            }
            // The register in a store's operand 1 is marked even when the same block defined it.
            if (inst->IsStoreKind() && inst->Operand(1).reg) markNonLocal(inst->Operand(1).reg);
        }
    }
}

void CFG::ResetOperandRegisters() {
    for (Block* b = FirstBlock(); b; b = NextBlock(b)) {
        for (IRListNode* n = b->insts.First(); !b->insts.IsEnd(n); n = n->next) {
            IRInst* inst = static_cast<IRInst*>(n);
            // Source links are dropped before the table is cleared, so these instructions do not
            // keep pointers to registers the table has given up. Phi nodes keep their sources.
            if (inst->IsLive() && inst->Opcode() != OP_IR_PHI_NODE) inst->ClearSourceRegisters();
        }
    }
    registerTable->Clear();
    flags |= CFG_OPERANDS_RESET;
}

// ---- exports ----

void CFG::SplitExportChannels() {
    IRContext* ctx = scIRContext(compiler);
    // The option for w wins when both are on, so an export is split in one way only.
    const bool splitW = ctx->IrIsOptionOn(kOptionSplitExportW);
    const bool splitAll = !splitW && ctx->IrIsOptionOn(kOptionSplitExportChannels);
    if ((!splitW && !splitAll) || !exitBlock) return;
    static constexpr uint32_t kSingle[4] = {SC_MASK_X, SC_MASK_Y, SC_MASK_Z, SC_MASK_W};
    for (IRListNode* n = exitBlock->insts.First(); !exitBlock->insts.IsEnd(n); n = n->next) {
        IRInst* e = static_cast<IRInst*>(n);
        if (!e->IsLive() || (e->Kind() != OPK_EXPORT && e->Kind() != OPK_EXPORT_RING)) continue;
        if (scOpIssueClass(e->Opcode(), compiler) != 0) continue;
        const int32_t kind = e->DestKind();
        const uint32_t mask = e->Operand(0).select;
        auto splitOff = [&](uint32_t cloneMask) {
            IRInst* copy = e->Clone(compiler);
            copy->users = nullptr;
            copy->Operand(0).select = cloneMask;
            // Copies go before e and the walk continues from e, so they are not split again. The
            // copy is a new reader and writer, hence the root entry and the uses and definition
            // recorded for it.
            exitBlock->InsertBefore(e, copy);
            AddFixedRegInstr(copy);
            for (int32_t i = 1; i <= copy->srcCount; ++i) {
                if (VReg* reg = copy->Operand(i).reg) reg->AddUse(i, copy);
            }
            if (VReg* reg = copy->Operand(0).reg) reg->AddDef(copy);
        };
        if (splitW) {
            if (kind == RK_EP || kind == RK_ES || kind == RK_MEM) continue;
            // Nothing is split unless w is written together with at least one of x, y and z; a
            // mask of xyzw becomes a copy for xyz followed by e with w alone.
            if (!e->WritesW() || !(e->WritesChannel(0) || e->WritesChannel(1) || e->WritesChannel(2))) continue;
            splitOff(scWithByte(mask, 3, 1));
            e->Operand(0).select = SC_MASK_W;
            continue;
        }
        if (kind == RK_ES || e->WrittenChannelCount() < 2) continue;
        // At least two channels are written here, so last ends at 1 or more and is a valid index.
        // A mask of xyw gives last = 3: copies for x and y are placed first, and e itself keeps w.
        int32_t last = -1;
        for (int32_t c = 0; c < 4; ++c) {
            if (e->WritesChannel(c)) last = c;
        }
        for (int32_t c = 0; c < last; ++c) {
            if (e->WritesChannel(c)) splitOff(kSingle[c]);
        }
        e->Operand(0).select = kSingle[last];
    }
}
