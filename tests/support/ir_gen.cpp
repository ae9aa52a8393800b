/*
 * Builds test IR flow graphs, by hand through IrBuilder or at random from a seed through
 * Generator. Builder calls append to the current block, and the region calls (if, loop,
 * subroutine) place blocks, link edges and move that block on, so begin and end calls must pair
 * up. Generator drives the builder and keeps a pool of readable values. In SSA form sources point
 * at definitions and merges are phis; in register form sources carry register numbers and merges
 * share a register. The last functions bind numbers to table registers, rename sources and list
 * roots.
 */
#include "support/ir_gen.h"

#include <algorithm>

#include "sc/ir/block.h"
#include "sc/ir/block_kinds.h"
#include "sc/ir/cfg.h"
#include "sc/ir/channel_words.h"
#include "sc/ir/vreg.h"
#include "support/ir_test_compiler.h"

const uint32_t IR_GEN_SPECIAL_VALUES[13] = {
    0x00000000u, 0x80000000u,  // +-0
    0x3f800000u, 0xbf800000u,  // +-1
    0x3f000000u,               // 0.5
    0x49800000u, 0x35800000u,  // 2^20, 2^-20
    0x7f7fffffu, 0xff7fffffu,  // +-FLT_MAX
    0x00000001u,               // the smallest denormal
    0x7f800000u, 0xff800000u,  // +-inf
    0x7fc00000u,               // NaN
};

IrBuilder::IrBuilder(IrTestCompiler& tc, bool ssaForm) : ssa(ssaForm), tc_(tc) {
    cfg = tc.BeginShader(ssaForm ? (CFG_SSA | CFG_USER_LISTS) : 0u);
    current = NewBlock();
    scLinkBlocks(cfg->entryBlock, current);
}

Block* IrBuilder::NewBlock() {
    Block* b = scNewBlock<Block>(tc_.compiler());
    Place(b);
    return b;
}

// Main-program blocks stand before the exit block; a subroutine's after it, as the set-up lays
// them out.
void IrBuilder::Place(Block* b) {
    if (subroutine_) {
        cfg->AppendBlock(b);
    } else {
        cfg->InsertBlockBefore(cfg->exitBlock, b);
    }
}

// The key is the number of subroutines before this one, so the first gets 0 and the count is read
// before the push. Only one main block is saved in mainCurrent_, so a subroutine has to be ended
// before another begins, and one that calls another needs the other built first.
SubrEntryBlock* IrBuilder::BeginSubroutine() {
    auto* entry = scNewBlock<SubrEntryBlock>(tc_.compiler(), static_cast<int32_t>(cfg->subroutines->Count()));
    cfg->subroutines->Push(reinterpret_cast<uintptr_t>(entry));
    mainCurrent_ = current;
    subroutine_ = entry;
    // As the set-up lays subroutines out: each one's entry follows the exit block, or the exit of
    // the subroutine before it, on an edge that control never takes.
    Block* anchor = lastSubrExit_ ? lastSubrExit_ : cfg->exitBlock;
    Place(entry);
    scLinkBlocks(anchor, entry);
    current = NewBlock();
    scLinkBlocks(entry, current);
    return entry;
}

void IrBuilder::EndSubroutine() {
    auto* exit = scNewBlock<SubrExitBlock>(tc_.compiler());
    exit->entry = subroutine_;
    subroutine_->exit = exit;
    // Placed while subroutine_ is still set, so that the exit lands in the subroutine's part of
    // the list; with it cleared, Place would put it before the main exit block.
    Place(exit);
    lastSubrExit_ = exit;
    if (!terminated_) scLinkBlocks(current, exit);
    terminated_ = false;
    subroutine_ = nullptr;
    current = mainCurrent_;
}

void IrBuilder::Call(SubrEntryBlock* entry) {
    auto* call = scNewBlock<CallBlock>(tc_.compiler(), entry->key, static_cast<Block*>(entry));
    Place(call);
    entry->callers->Push(reinterpret_cast<uintptr_t>(call));
    if (!terminated_) scLinkBlocks(current, call);
    terminated_ = false;
    current = NewBlock();
    scLinkBlocks(call, current);
}

IRInst* IrBuilder::Input(int32_t n) {
    IRInst* inst = tc_.NewInst(OP_MOV_V);
    inst->SetOperandRegNumber(0, ssa ? inst->id : nextRegister++, RK_R);
    inst->SetOperandRegNumber(1, n, IR_GEN_INPUT_KIND);
    current->Append(inst);
    return inst;
}

// The load goes into the entry block whatever block is current, so a literal made inside an if or
// loop may be read anywhere after. Its number is -(id + 1), below zero for ids from 0 up: id 0
// gives -1 and id 7 gives -8.
IRInst* IrBuilder::Literal(uint32_t x, uint32_t y, uint32_t z, uint32_t w, uint32_t type) {
    IRInst* load = tc_.NewInst(OP_IR_LOAD_CONST);
    load->SetOperandRegNumber(0, -(load->id + 1), RK_K);
    const uint32_t v[4] = {x, y, z, w};
    for (int32_t c = 0; c < 4; ++c) load->SetLiteralChannel(c, type, v[c]);
    cfg->entryBlock->AddInitialDef(load);
    return load;
}

IRInst* IrBuilder::ConstantRegister(int32_t number) {
    IRInst* load = tc_.NewInst(OP_IR_LOAD_CONST);
    load->SetOperandRegNumber(0, number, RK_C);
    cfg->entryBlock->AddInitialDef(load);
    return load;
}

// Swizzle and modifiers are replaced, not merged, so a call drops whatever the operand had.
// srcCount only grows: filling source 2 of a phi later, as Loop does, leaves the count at 2.
void IrBuilder::Source(IRInst* inst, int32_t i, IRInst* def, uint32_t swizzle, bool neg, bool abs) {
    if (ssa) {
        inst->SetSourceDef(i, def, true, tc_.compiler());
    } else {
        inst->SetOperandRegNumber(i, def->ops[0].number, def->ops[0].kind);
    }
    inst->SetSwizzle(i, swizzle);
    inst->Operand(i).modifiers = (neg ? MOD_NEG : 0u) | (abs ? MOD_ABS : 0u);
    if (inst->srcCount < i) inst->srcCount = i;
}

IRInst* IrBuilder::Op(int32_t opcode, std::initializer_list<IRInst*> sources) {
    IRInst* inst = tc_.NewInst(opcode);
    inst->SetOperandRegNumber(0, ssa ? inst->id : nextRegister++, RK_R);
    int32_t i = 1;
    for (IRInst* def : sources) {
        // The reset's selects stay (replicated reads for the scalar opcodes).
        uint32_t swizzle = inst->Swizzle(i);
        Source(inst, i++, def, swizzle);
    }
    current->Append(inst);
    return inst;
}

// Makes inst write only the channels of mask and keep the rest from prev. In SSA form the result
// stays a new value with prev as an extra last source, read through swizzle; in register form inst
// takes over prev's register, where the kept channels already stand, so swizzle is ignored. From
// then on a read of that register sees the merged value.
void IrBuilder::PartialWrite(IRInst* inst, uint32_t mask, IRInst* prev, uint32_t swizzle) {
    if (!ssa && prev->ops[0].kind != RK_R) return;  // only temporaries keep channels in register form
    inst->ops[0].select = mask;
    if (!ssa) {
        // Register form: the write mask keeps the register's other channels, which the build reads
        // as the previous-value operand.
        inst->ops[0].number = prev->ops[0].number;
        inst->ops[0].kind = prev->ops[0].kind;
        const int32_t at = inst->srcCount + 1;
        inst->SetOperandRegNumber(at, prev->ops[0].number, prev->ops[0].kind);
        inst->SetSwizzle(at, SC_SWIZZLE_IDENTITY);
        inst->srcCount = at;
        inst->SetFlag(IRF_PREVIOUS_VALUE);
        return;
    }
    inst->SetPreviousValue(prev, true, tc_.compiler());
    inst->Operand(inst->srcCount).select = swizzle;
}

void IrBuilder::SetRegister(IRInst* inst, int32_t number) { inst->ops[0].number = number; }

IRInst* IrBuilder::Export(IRInst* value, int32_t number) {
    IRInst* inst = tc_.NewInst(OP_EXPORT_V);
    inst->SetOperandRegNumber(0, number, RK_EC);
    inst->ops[0].select = SC_MASK_ALL;
    Source(inst, 1, value, SC_SWIZZLE_IDENTITY);
    current->Append(inst);
    return inst;
}

// Memory is passed as a value: source 3 is the memory before the store and the destination, of
// kind RK_MEM, the memory after it. In SSA form a later load or store takes this instruction as
// its memory, which orders the accesses.
IRInst* IrBuilder::Store(IRInst* value, IRInst* address, IRInst* memory) {
    IRInst* inst = tc_.NewInst(OP_STORE);
    inst->SetOperandRegNumber(0, ssa ? inst->id : 0, RK_MEM);
    Source(inst, 1, value, SC_SWIZZLE_IDENTITY);
    Source(inst, 2, address, SC_SWIZZLE_XXXX);
    if (memory) {
        Source(inst, 3, memory, SC_SWIZZLE_IDENTITY);
    } else if (!ssa) {
        // Register form: a store reads the memory it changes, as the build binds it.
        inst->SetOperandRegNumber(3, 0, RK_MEM);
        inst->SetSwizzle(3, SC_SWIZZLE_IDENTITY);
        inst->srcCount = 3;
    }
    current->Append(inst);
    return inst;
}

IRInst* IrBuilder::Load(IRInst* memory, IRInst* address) {
    IRInst* inst = tc_.NewInst(OP_LOAD);
    inst->SetOperandRegNumber(0, ssa ? inst->id : nextRegister++, RK_R);
    if (memory) {
        Source(inst, 1, memory, SC_SWIZZLE_IDENTITY);
    } else {
        inst->SetOperandRegNumber(1, 0, RK_MEM);
    }
    Source(inst, 2, address, SC_SWIZZLE_XXXX);
    current->Append(inst);
    return inst;
}

// Phis go to the front of the block, ahead of its ordinary instructions. Without second the count
// is still 2: the slot waits for the value of the loop's back edge, which is built later and must
// be filled in with Source.
IRInst* IrBuilder::Phi(IRInst* first, IRInst* second, Block* block) {
    IRInst* phi = tc_.NewInst(OP_IR_PHI_NODE);
    phi->SetOperandRegNumber(0, phi->id, RK_R);
    Source(phi, 1, first, SC_SWIZZLE_IDENTITY);
    if (second) {
        Source(phi, 2, second, SC_SWIZZLE_IDENTITY);
    } else {
        phi->srcCount = 2;
    }
    (block ? block : current)->Prepend(phi);
    return phi;
}

// The condition is handed to the region's header and not appended to the current block. The header
// and then side are placed now and the footer only by EndIf, so the list runs header, then side,
// else side, footer, with nested blocks in between.
IfHeaderBlock* IrBuilder::BeginIf(int32_t kind, IRInst* a, IRInst* b) {
    IRInst* cond = tc_.NewInst(b ? OP_IR_CMP2 : OP_IR_CMP1D);
    cond->payload[PW_COMPARE_KIND] = static_cast<uint32_t>(kind);
    Source(cond, 1, a, SC_SWIZZLE_XXXX);
    if (b) Source(cond, 2, b, SC_SWIZZLE_XXXX);
    IfHeaderBlock* header = IfHeaderBlock::MakeRegion(cond, 0, nullptr, tc_.compiler());
    Place(header);
    Place(header->thenSide);
    if (!terminated_) scLinkBlocks(current, header);
    terminated_ = false;
    ifs_.push_back({header});
    current = header->thenSide;
    return header;
}

void IrBuilder::Else() {
    OpenIf& open = ifs_.back();
    // A side that ended in a break or continue has its edge already, so a null thenEnd keeps EndIf
    // from linking it to the footer too.
    open.thenEnd = terminated_ ? nullptr : current;
    open.hasElse = true;
    Block* side = NewBlock();
    open.header->elseSide = side;
    scLinkBlocks(open.header, side);
    terminated_ = false;
    current = side;
}

void IrBuilder::EndIf() {
    OpenIf open = ifs_.back();
    ifs_.pop_back();
    Block* footer = open.header->footer;
    Place(footer);
    // With an else side the footer's edges are made then side first, the order in which If gives
    // the phi its sources. Without one the header itself leads to the footer, for the case where
    // the then side is not taken.
    if (open.hasElse) {
        if (open.thenEnd) scLinkBlocks(open.thenEnd, footer);
        if (!terminated_) scLinkBlocks(current, footer);
    } else {
        if (!terminated_) scLinkBlocks(current, footer);
        scLinkBlocks(open.header, footer);
    }
    terminated_ = false;
    current = footer;
}

// A negative count makes a while loop, which is given no count. For other counts the loop
// instruction reads a literal with the count in x. The header leads both to the body and straight
// past the loop, so code after the loop cannot rely on the body having run.
LoopHeaderBlock* IrBuilder::BeginLoop(int32_t count) {
    bool isWhile = count < 0;
    auto* header = scNewBlock<LoopHeaderBlock>(tc_.compiler(), 0, nullptr, isWhile);
    if (!isWhile) {
        IRInst* n = Literal(static_cast<uint32_t>(count), 0, 1, 0, SC_LIT_INT);
        Source(header->loopInst, 1, n, SC_SWIZZLE_IDENTITY);
    }
    Place(header);
    if (!terminated_) scLinkBlocks(current, header);
    terminated_ = false;
    Block* body = NewBlock();
    scLinkBlocks(header, body);
    scLinkBlocks(header, header->postLoopFooter);
    loops_.push_back({header});
    current = body;
    return header;
}

// The break is a block of its own whose edge goes to the footer after the innermost open loop, so
// loops_ must not be empty. Setting terminated_ makes the next EndIf or EndLoop skip the edge that
// would fall through; those calls clear it again.
void IrBuilder::Break() {
    LoopHeaderBlock* header = loops_.back().header;
    auto* b = scNewBlock<BreakBlock>(tc_.compiler(), static_cast<Block*>(header),
                                     static_cast<Block*>(header->postLoopFooter));
    Place(b);
    if (!terminated_) scLinkBlocks(current, b);
    scLinkBlocks(b, header->postLoopFooter);
    ++header->breakCount;  // as the IL translation counts them
    current = b;
    terminated_ = true;
}

void IrBuilder::Continue() {
    LoopHeaderBlock* header = loops_.back().header;
    auto* b = scNewBlock<ContinueBlock>(tc_.compiler(), static_cast<Block*>(header),
                                        static_cast<Block*>(header->loopFooter));
    Place(b);
    if (!terminated_) scLinkBlocks(current, b);
    scLinkBlocks(b, header->loopFooter);
    header->hasContinue = 1;
    current = b;
    terminated_ = true;
}

void IrBuilder::EndLoop() {
    LoopHeaderBlock* header = loops_.back().header;
    loops_.pop_back();
    Place(header->loopFooter);
    if (!terminated_) scLinkBlocks(current, header->loopFooter);
    // The back edge is made after the edge from before the loop, matching the phi in Loop: source
    // 1 is the value before, source 2 the one from the last trip.
    scLinkBlocks(header->loopFooter, header);
    Place(header->postLoopFooter);
    terminated_ = false;
    current = header->postLoopFooter;
}

void IrBuilder::Finish() {
    if (!terminated_ && !finished_) scLinkBlocks(current, cfg->exitBlock);
    cfg->flags |= CFG_KEEP_EXIT_EDGES;  // as translation leaves a program
    finished_ = true;
}

// ---- the generator ----

namespace {

// A zero byte means the channel is written. The last three are two pairs and a triple: 0x01000100
// writes x and z, 0x00010001 y and w, and 0x01000000 x, y and z.
constexpr uint32_t MASKS[] = {SC_MASK_X, SC_MASK_Y, SC_MASK_Z, SC_MASK_W, 0x01000100u, 0x00010001u, 0x01000000u};

class Generator {
public:
    Generator(IrBuilder& b, uint32_t seed, const IrGenOptions& o) : b_(b), rng_(seed), o_(o) {}

    CFG* Run() {
        for (int32_t n = 0; n < IR_GEN_INPUTS; ++n) pool_.push_back(b_.Input(n));
        for (int32_t n = 0; n < 3; ++n) pool_.push_back(RandomLiteral());
        if (o_.constantRegisters) {
            static const uint32_t UNITS[] = {0u, 0x3f800000u, 0xbf800000u};
            for (int32_t n = 0; n < IR_GEN_CONSTANTS; ++n) pool_.push_back(b_.ConstantRegister(n));
            pool_.push_back(b_.Literal(UNITS[Pick(3)]));
            pool_.push_back(b_.Literal(UNITS[Pick(3)], UNITS[Pick(3)], UNITS[Pick(3)], UNITS[Pick(3)]));
        }
        // Subroutines are built in register form only: their results reach the caller as plain
        // registers, with no phi or other link. The budget is split around them, 31 giving 15
        // before and 16 after.
        if (o_.subroutines && !b_.ssa) {
            Sequence(o_.instructions / 2, 0);
            Subroutine();
            Sequence(o_.instructions - o_.instructions / 2, 0);
        } else {
            Sequence(o_.instructions, 0);
        }
        int32_t exports = 1 + Pick(3);
        for (int32_t e = 0; e < exports; ++e) b_.Export(Recent(), e);
        b_.Finish();
        return b_.cfg;
    }

private:
    int32_t Pick(int32_t n) { return static_cast<int32_t>(rng_() % static_cast<uint32_t>(n)); }
    bool Chance(int32_t percent) { return Pick(100) < percent; }
    IRInst* Any() { return pool_[static_cast<size_t>(Pick(static_cast<int32_t>(pool_.size())))]; }
    // Recent values are read more often, so chains grow deep.
    IRInst* Recent() {
        int32_t n = static_cast<int32_t>(pool_.size());
        return pool_[static_cast<size_t>(std::max(0, n - 1 - Pick(std::min(n, 6))))];
    }

    uint32_t RandomWord() {
        if (Chance(40)) {
            uint32_t w = IR_GEN_SPECIAL_VALUES[Pick(13)];
            while (!o_.denormals && (w & 0x7f800000u) == 0 && (w & 0x007fffffu) != 0) w = IR_GEN_SPECIAL_VALUES[Pick(13)];
            return w;
        }
        // Moderate floats, so that chains stay finite often enough to be interesting.
        uint32_t exponent = 120u + static_cast<uint32_t>(Pick(14));
        return (Chance(50) ? 0x80000000u : 0u) | exponent << 23 | (rng_() & 0x7fffffu);
    }

    IRInst* RandomLiteral() {
        if (Chance(50)) return b_.Literal(RandomWord());
        return b_.Literal(RandomWord(), RandomWord(), RandomWord(), RandomWord());
    }

    uint32_t RandomSwizzle() {
        if (Chance(50)) return SC_SWIZZLE_IDENTITY;
        if (Chance(50)) return static_cast<uint32_t>(Pick(4)) * 0x01010101u;
        uint32_t s = 0;
        for (int32_t c = 0; c < 4; ++c) s |= static_cast<uint32_t>(Pick(4)) << (8 * c);
        return s;
    }

    // Scalar opcodes keep their replicated reads, so their swizzles are left alone. With floatOp
    // false an instruction may still get swizzles and a partial write, but not the float forms:
    // negate, absolute value, result shifts of -3 to 3 and saturate.
    void Decorate(IRInst* inst, bool floatOp) {
        for (int32_t i = 1; i <= inst->SourceCount() && i <= 3; ++i) {
            if (!inst->SourceDef(i) && b_.ssa) continue;
            bool scalar = scOpHasFlags(inst->Opcode(), OPF_SCALAR, scOpcodeTable(OpcodeUnit::Unified));
            if (inst->Kind() != OPK_MIX && !scalar) {
                inst->SetSwizzle(i, RandomSwizzle());
            }
            if (floatOp && Chance(20)) inst->SetSourceNeg(i, true);
            if (floatOp && Chance(10)) inst->SetSourceAbs(i, true);
        }
        if (floatOp && Chance(10)) inst->outputShift = Pick(7) - 3;
        if (floatOp && Chance(10)) inst->saturate = 1;
        // This comes last because it adds a source, which the loop above would otherwise decorate
        // as well.
        if (Chance(15)) b_.PartialWrite(inst, MASKS[Pick(7)], Any(), RandomSwizzle());
    }

    void Arithmetic() {
        // The order matters as well as the length: Pick(10) on this table leaves out its last two
        // entries, and Pick(5) on SCALAR leaves out the two integer conversions when integers are
        // off. A changed table needs its Pick bounds changed too.
        static const int32_t FLOAT2[] = {OP_ADD_V, OP_MUL_V, OP_MAX_V, OP_MIN_V, OP_SETE_V, OP_SETGT_V, OP_SETGE_V,
                                         OP_SETNE_V, OP_ADD, OP_scalar_MUL, OP_MUL_IEEE, OP_SETGT_DX10};
        static const int32_t FLOAT1[] = {OP_MOV_V, OP_FLOOR_V, OP_FRACT_V};
        static const int32_t FLOAT3[] = {OP_MULADD_V, OP_CNDE_V, OP_CNDGE_V, OP_CNDGT_V};
        static const int32_t SCALAR[] = {OP_EXP, OP_LOG_IEEE, OP_RECIP_IEEE, OP_RECIPSQRT_IEEE, OP_SQRT,
                                         OP_FLT_TO_INT, OP_INT_TO_FLT};
        static const int32_t INT2[] = {OP_ADDi, OP_SUBi, OP_ANDi, OP_ORi, OP_XORi, OP_MAXi, OP_MINui, OP_SETGTi,
                                       OP_SETGEui, OP_LSHL_INT, OP_ASHR_INT, OP_MULLO_INT, OP_MULHI_UINT};
        static const int32_t DOTS[] = {OP_DOT3_V, OP_DOT4_V, OP_DOT2ADD_V};
        IRInst* inst = nullptr;
        bool floatOp = true;
        switch (Pick(8)) {
        case 0: case 1: inst = b_.Op(FLOAT2[Pick(12)], {Recent(), Any()}); break;
        case 2: inst = b_.Op(FLOAT1[Pick(3)], {Recent()}); break;
        case 3: inst = b_.Op(FLOAT3[Pick(4)], {Recent(), Any(), Any()}); break;
        case 4: inst = b_.Op(SCALAR[Pick(o_.integers ? 7 : 5)], {Recent()}); break;
        case 5:
            if (!o_.integers) {
                inst = b_.Op(FLOAT2[Pick(10)], {Recent(), Any()});
                break;
            }
            inst = b_.Op(INT2[Pick(13)], {Recent(), Any()});
            floatOp = false;
            break;
        case 6: inst = b_.Op(DOTS[Pick(3)], {Recent(), Any(), Any()}); break;
        default: {
            if (!o_.mix) {
                inst = b_.Op(OP_ADD_V, {Recent(), Any()});
                break;
            }
            // A MIX: each channel from one of two sources.
            IRInst* mix = b_.Op(OP_MIX, {Recent(), Any()});
            // Each channel is given to exactly one source and stays SC_SWIZZLE_NONE in the other.
            // If channel y draws select 2 for the first source, byte 1 of s1 becomes 2 and byte 1
            // of s2 keeps its none value. The MIX returns before Decorate, so it gets no modifiers
            // and no partial write.
            uint32_t s1 = SC_SWIZZLE_NONE, s2 = SC_SWIZZLE_NONE;
            for (int32_t c = 0; c < 4; ++c) {
                uint32_t sel = static_cast<uint32_t>(Pick(4));
                if (Chance(50)) {
                    s1 = scWithByte(s1, static_cast<uint32_t>(c), sel);
                } else {
                    s2 = scWithByte(s2, static_cast<uint32_t>(c), sel);
                }
            }
            mix->SetSwizzle(1, s1);
            mix->SetSwizzle(2, s2);
            pool_.push_back(mix);
            return;
        }
        }
        Decorate(inst, floatOp);
        pool_.push_back(inst);
    }

    // Addresses stay in 0 to 3, as a literal or by masking an integer with 3 (-1 becomes 3, 6
    // becomes 2), so loads and stores often meet at the same element. The store is kept in memory_
    // as the memory for the next access in SSA form.
    void Memory() {
        IRInst* address;
        if (Chance(50)) {
            address = b_.Literal(static_cast<uint32_t>(Pick(4)), 0, 0, 0, SC_LIT_INT);
        } else {
            IRInst* asInt = b_.Op(OP_FLT_TO_INT, {Recent()});
            address = b_.Op(OP_ANDi, {asInt, b_.Literal(3, SC_LIT_INT)});
        }
        if (Chance(60)) {
            IRInst* store = b_.Store(Recent(), address, b_.ssa ? memory_ : nullptr);
            if (Chance(30)) store->ops[0].select = MASKS[Pick(7)];
            memory_ = store;
        } else {
            pool_.push_back(b_.Load(b_.ssa ? memory_ : nullptr, address));
        }
    }

    // Each side is built from the same pool and memory, with half the budget. Only when both sides
    // leave a value is there something to merge: a phi in SSA form, one shared register in
    // register form.
    void If(int32_t budget, int32_t depth) {
        int32_t kind = Pick(o_.integers ? 8 : 6);  // kinds 6 and 7 compare integer bits
        IRInst* a = Recent();
        IRInst* other = kind < 6 ? Any() : nullptr;
        b_.BeginIf(kind, a, other);
        size_t mark = pool_.size();
        IRInst* memoryBefore = memory_;
        Sequence(budget / 2, depth + 1);
        IRInst* thenValue = pool_.size() > mark ? pool_.back() : nullptr;
        IRInst* thenMemory = memory_;
        pool_.resize(mark);  // values of one side are not seen from the other or after
        memory_ = memoryBefore;
        b_.Else();
        Sequence(budget / 2, depth + 1);
        IRInst* elseValue = pool_.size() > mark ? pool_.back() : nullptr;
        IRInst* elseMemory = memory_;
        pool_.resize(mark);
        // Register form: the else side writes the then side's register, read after the footer.
        if (!b_.ssa && thenValue && elseValue) b_.SetRegister(elseValue, thenValue->ops[0].number);
        b_.EndIf();
        if (!thenValue || !elseValue) {
            memory_ = nullptr;
            return;
        }
        if (b_.ssa) {
            pool_.push_back(b_.Phi(thenValue, elseValue));
            // Sides that end with different memories are joined by a memory phi if both have one;
            // if either has none, later accesses start without one. Equal memories go on as they
            // are.
            memory_ = thenMemory != elseMemory ? (thenMemory && elseMemory ? b_.Phi(thenMemory, elseMemory) : nullptr)
                                               : thenMemory;
        } else {
            pool_.push_back(thenValue);
            memory_ = nullptr;
        }
    }

    void Loop(int32_t budget, int32_t depth) {
        // The loop updates one value each trip: acc = acc op something (in SSA form a phi in the
        // header of the value before the loop and the value from the trip before).
        IRInst* acc = b_.Op(OP_MOV_V, {Recent()});
        IRInst* memoryBefore = memory_;
        memory_ = nullptr;  // stores in the body start from the initial memory
        LoopHeaderBlock* header = b_.BeginLoop(Pick(4));
        IRInst* phi = b_.ssa ? b_.Phi(acc, nullptr, header) : nullptr;
        IRInst* step = b_.Op(Chance(50) ? OP_ADD_V : OP_MUL_V, {b_.ssa ? phi : acc, Any()});
        if (phi) {
            // The phi was made before step existed and gets its second source here. step stands
            // ahead of any break or continue, so it is computed on every path to the loop footer.
            b_.Source(phi, 2, step, SC_SWIZZLE_IDENTITY);
            pool_.push_back(phi);
        } else {
            b_.SetRegister(step, acc->ops[0].number);
        }
        if (Chance(50)) {
            // if (acc > bound) break; or continue
            bool brk = Chance(50);
            b_.BeginIf(2, phi ? step : acc, Any());
            if (brk) {
                b_.Break();
            } else {
                b_.Continue();
            }
            b_.EndIf();
        }
        size_t mark = pool_.size();
        Sequence(budget / 2, depth + 1);
        pool_.resize(mark);
        b_.EndLoop();
        // The header is passed even when the body is not, so the phi may be read after the loop;
        // step may not, as a count of 0 never computes it.
        if (phi) pool_.pop_back();  // the phi, read after the loop as acc below
        pool_.push_back(phi ? phi : acc);
        memory_ = b_.ssa ? nullptr : memoryBefore;
    }

    // A subroutine body over the pool; answers the values it leaves, last first.
    std::vector<IRInst*> Body(SubrEntryBlock* inner) {
        const size_t mark = pool_.size();
        Sequence(2 + Pick(5), o_.maxDepth > 0 ? o_.maxDepth - 1 : 0);
        if (inner) {
            b_.Call(inner);
            for (IRInst* v : innerResults_) pool_.push_back(v);
        }
        Sequence(2 + Pick(4), o_.maxDepth > 0 ? o_.maxDepth - 1 : 0);
        // Kept in pool order, oldest first, so Subroutine takes the latest results of the outer
        // body from the back. They stay readable after the pool is cut, because in register form a
        // value is its register.
        std::vector<IRInst*> results(pool_.begin() + static_cast<std::ptrdiff_t>(mark), pool_.end());
        pool_.resize(mark);
        return results;
    }

    void Subroutine() {
        // Now and then the subroutine calls another one, which the main program calls too.
        SubrEntryBlock* inner = nullptr;
        if (Chance(40)) {
            inner = b_.BeginSubroutine();
            innerResults_ = Body(nullptr);
            if (innerResults_.size() > 2) innerResults_.resize(2);
            b_.EndSubroutine();
            b_.Call(inner);
        }
        SubrEntryBlock* entry = b_.BeginSubroutine();
        std::vector<IRInst*> results = Body(inner);
        b_.EndSubroutine();
        b_.Call(entry);
        for (size_t k = 0; k < results.size() && k < 2; ++k) pool_.push_back(results[results.size() - 1 - k]);
        if (inner) {
            for (IRInst* v : innerResults_) pool_.push_back(v);
        }
        // A register the subroutine may read takes a new value before the next call.
        std::vector<IRInst*> temps;
        for (IRInst* v : pool_) {
            if (v->ops[0].kind == RK_R) temps.push_back(v);
        }
        if (!temps.empty()) {
            IRInst* victim = temps[static_cast<size_t>(Pick(static_cast<int32_t>(temps.size())))];
            b_.SetRegister(b_.Op(OP_ADD_V, {Recent(), Any()}), victim->ops[0].number);
        }
        if (Chance(50)) {
            b_.BeginIf(Pick(6), Recent(), Any());
            b_.Call(entry);
            b_.EndIf();
        }
        b_.Call(entry);
        if (!results.empty()) pool_.push_back(results.back());
    }

    // A roll whose feature is off or whose depth is used up falls to the next branch that accepts
    // it: with loops off, a 10 goes to Memory if that is on, else to the kills, the fetches or,
    // with all of them off, Arithmetic.
    void Sequence(int32_t count, int32_t depth) {
        for (int32_t k = 0; k < count; ++k) {
            int32_t roll = Pick(100);
            if (roll < 8 && depth < o_.maxDepth && count > 3) {
                If(count - k, depth);
                // A region uses up a third of count besides its own step, so a count of 12 with an
                // if at k = 0 goes on at k = 5, while each side of that if gets a budget of 6.
                k += count / 3;
            } else if (roll < 14 && o_.loops && depth < o_.maxDepth && count > 3) {
                Loop(count - k, depth);
                k += count / 3;
            } else if (roll < 20 && o_.memory) {
                Memory();
            } else if (roll < 23 && o_.kills) {
                // As the IL's kills: the null destination, every channel.
                IRInst* kill = b_.Op(Chance(50) ? OP_KILLGT_V : OP_KILLGE_V, {Recent(), Any()});
                kill->SetOperandRegNumber(0, 0, RK_KN);
            } else if (roll < 31 && o_.fetches) {
                // A texture fetch whose LOD comes from screen-space derivatives.
                pool_.push_back(b_.Op(OP_FETCHTEXTUREMAP, {Recent()}));
            } else {
                Arithmetic();
            }
        }
    }

    IrBuilder& b_;
    std::mt19937 rng_;
    IrGenOptions o_;
    // Values readable at the point being built. Run fills it before any Sequence and regions cut
    // it back no further than their mark, so it is not empty when Any or Recent picks; Pick(0)
    // would divide by zero.
    std::vector<IRInst*> pool_;
    std::vector<IRInst*> innerResults_;  // what a called-from-a-subroutine subroutine leaves
    IRInst* memory_ = nullptr;
};

}  // namespace

void scGenerateInto(IrBuilder& b, uint32_t seed, const IrGenOptions& options) {
    Generator g(b, seed, options);
    g.Run();
}

CFG* scGenerate(IrTestCompiler& tc, uint32_t seed, const IrGenOptions& options) {
    IrBuilder b(tc, options.ssa);
    scGenerateInto(b, seed, options);
    return b.cfg;
}

// ---- register binding around SSA construction and destruction ----

namespace {

// Kinds the generator names: temporaries, inputs, literals and memory.
// The generator's kinds, and those of hand-built reads through an index and what they reach.
bool BindsKind(int32_t kind) {
    return kind == RK_R || kind == IR_GEN_INPUT_KIND || kind == RK_K || kind == RK_MEM || kind == RK_CBI ||
           kind == RK_TBI || kind == RK_C || kind == RK_PHYSICAL;
}

void BindOperand(CFG* cfg, IRInst* inst, int32_t i) {
    IROperand& op = inst->Operand(i);
    // A register the builder renamed (the loop count read from a literal) is bound anew.
    if ((op.reg && op.reg->kind == op.kind && op.reg->number == op.number) || !BindsKind(op.kind)) return;
    const int32_t number = op.number, kind = op.kind;
    VReg* reg = cfg->registerTable->Get(kind, number);
    inst->SetOperandReg(i, reg);
    op.number = number;  // the register-form run reads the program's own numbers
    op.kind = kind;
    if (i == 0) {
        reg->AddDef(inst);
    } else {
        reg->AddUse(i, inst);
    }
}

}  // namespace

void scBindRegisters(CFG* cfg) {
    // A literal register comes with its own load (as the IL's literal declarations fill it): the
    // builder's load gives it its channels and goes.
    for (IRInst* inst = cfg->entryBlock->FirstInst(); inst;) {
        IRInst* next = inst->NextInst();
        if (inst->IsLive() && inst->IsLiteralLoad() && inst->DestKind() == RK_K && !inst->ops[0].reg) {
            IRInst* own = cfg->registerTable->Get(RK_K, inst->ops[0].number)->FirstDef();
            for (uint32_t w = 0; w < IR_PAYLOAD_WORDS; ++w) own->payload[w] = inst->payload[w];
            own->ops[0].number = inst->ops[0].number;
            inst->RemoveFromList();
        }
        inst = next;
    }
    for (Block* b = cfg->FirstBlock(); b; b = CFG::NextBlock(b)) {
        for (IRListNode* n = b->insts.First(); !b->insts.IsEnd(n); n = n->next) {
            auto* inst = static_cast<IRInst*>(n);
            if (!inst->IsLive()) continue;
            if (inst->destCount > 0) BindOperand(cfg, inst, 0);
            for (int32_t i = 1; i <= inst->srcCount; ++i) BindOperand(cfg, inst, i);
        }
    }
    cfg->FindNonLocalRegisters();
}

void scNameSourcesByDefinition(CFG* cfg) {
    for (Block* b = cfg->FirstBlock(); b; b = CFG::NextBlock(b)) {
        for (IRListNode* n = b->insts.First(); !b->insts.IsEnd(n); n = n->next) {
            auto* inst = static_cast<IRInst*>(n);
            if (!inst->IsLive()) continue;
            // A phi's sources take the phi's own register, not that of their definitions, so its
            // inputs and its result name one register. Other sources take their definition's, and
            // a source without one keeps the name it has.
            const bool phi = inst->Opcode() == OP_IR_PHI_NODE;
            for (int32_t i = 1; i <= inst->srcCount; ++i) {
                IROperand& op = inst->Operand(i);
                const IRInst* from = phi ? inst : op.def;
                if (!from) continue;
                op.number = from->ops[0].number;
                op.kind = from->ops[0].kind;
            }
        }
    }
}

// An instruction is a root by its flags or by being a store; a live one with neither is not
// listed.
void scListRoots(CFG* cfg) {
    for (Block* b = cfg->FirstBlock(); b; b = CFG::NextBlock(b)) {
        for (IRInst* inst = b->FirstInst(); inst; inst = inst->NextInst()) {
            if (inst->IsLive() && (inst->TestFlag(3) || inst->TestFlag(IRF_KEPT) || inst->IsStoreKind())) {
                cfg->AddFixedRegInstr(inst);
            }
        }
    }
}
