// The unified emitter's reads of constants through the constant cache (kc projections and the
// windows their banks lock per clause) and through index registers, on hand-built IR.
#include "sc/unified_asm_fixture.h"

#include "sc/target/target.h"

namespace {

using namespace unified_asm_test;

class UnifiedAsmSourcesTest : public UnifiedAsmTest {
protected:
    // A kc projection of element `element` of constant buffer `buffer`; `lines` 0 leaves the
    // window to the emitter.
    IRInst* Kc(int32_t buffer, uint32_t element, uint32_t bank = 0, uint32_t lines = 0, uint32_t first = 0) {
        IRInst* cb = tc.NewInst(OP_MOV_V);
        cb->SetOperandRegNumber(0, buffer, 66);  // cb
        cb->destCount = 1;
        IRInst* p = tc.NewInst(OP_IR_PROJECTION);
        p->SetOperandRegNumber(0, 900 + static_cast<int32_t>(element), RK_KC);
        p->destCount = 1;
        p->SetSourceDef(1, cb, false, tc.compiler());
        p->payload[PW_KC_INDEX] = element;
        p->payload[PW_KC_BANK] = bank;
        p->payload[PW_KC_LINES] = lines;
        p->payload[PW_KC_FIRST] = first;
        return p;
    }
    // A kc projection of element `element` read through the window `slot` the scheduler opened:
    // a MEM_INIT of kind CK numbered by the slot, holding buffer, first constant and size.
    IRInst* Windowed(int32_t slot, uint32_t buffer, uint32_t first, uint32_t size, uint32_t element) {
        IRInst* init = tc.NewInst(OP_MEM_INIT);
        init->SetOperandRegNumber(0, slot, RK_CK);
        init->destCount = 1;
        init->payload[PW_WINDOW_BANK] = buffer;
        init->payload[PW_WINDOW_START] = first;
        init->payload[PW_WINDOW_SIZE] = size;
        IRInst* p = tc.NewInst(OP_IR_PROJECTION);
        p->SetOperandRegNumber(0, 900 + static_cast<int32_t>(element), RK_KC);
        p->destCount = 1;
        p->SetSourceDef(1, init, false, tc.compiler());
        p->payload[PW_KC_INDEX] = element;
        return p;
    }
};

// A read through a scheduler's window locks the bank of the window's slot with the window's buffer,
// first line and lines: slot 1, buffer 6, constants 16-47 is KcacheBank1=6, mode 2, address 1, and
// element 40 is 160 + (40 - 16) = KC1[24]; slot 0, buffer 2, constants 0-15 gives bank 0 and
// element 3 is KC0[3].
TEST_F(UnifiedAsmSourcesTest, ReadsThroughScheduledWindowsLockTheWindowsBanks) {
    Begin(CFG_PIXEL);
    Block* b = tc.NewBlock();
    Group(b, {Mov(1, SC_MASK_X, Windowed(1, 6, 16, 32, 40))});
    Group(b, {Mov(2, SC_MASK_X, Windowed(0, 2, 0, 16, 3))});
    AssembleBlock(b);
    EXPECT_EQ(Listing(),
              "cf0 ALU KcacheBank0=2 KcacheBank1=6 KcacheMode0=1 KcacheMode1=2 KcacheAddr1=1 Count=1 Barrier\n"
              "  a0 x: OP2 25 R1.x, KC1[24].x, 0.0 Last\n"
              "  a1 x: OP2 25 R2.x, KC0[3].x, 0.0 Last\n");
}

// Bank selects are 128 + 32 x bank + (element - window start); a window of one line (16
// constants) is mode 1, of two lines mode 2, its address the first constant / 16.
TEST_F(UnifiedAsmSourcesTest, ConstantCacheReadsLockTheirWindows) {
    Begin(CFG_PIXEL);
    Block* b = tc.NewBlock();
    // Buffer 3, element 37: the line 32-47 in bank 0, select 128 + 5 = 133 (KC0[5]).
    Group(b, {Mov(1, SC_MASK_X, Kc(3, 37), SC_SWIZZLE_YYYY)});
    // Buffer 5, element 2: bank 0 is taken, so bank 1 locks 0-15: 160 + 2 (KC1[2]).
    Group(b, {Mov(2, SC_MASK_X, Kc(5, 2))});
    // Buffer 3, element 40: inside bank 0's line again, 128 + 8.
    Group(b, {Mov(3, SC_MASK_X, Kc(3, 40))});
    // Buffer 7: no bank can hold it, so a new clause starts and bank 0 locks 0-15 there.
    Group(b, {Mov(4, SC_MASK_X, Kc(7, 1))});
    // A window the scheduler placed: bank 1, two lines from 16; element 40 is 160 + 24.
    Group(b, {Mov(5, SC_MASK_X, Kc(9, 40, 1, 32, 16))});
    AssembleBlock(b);
    EXPECT_EQ(Listing(),
              "cf0 ALU KcacheBank0=3 KcacheBank1=5 KcacheMode0=1 KcacheMode1=1 KcacheAddr0=2 Count=2 Barrier\n"
              "  a0 x: OP2 25 R1.x, KC0[5].y, 0.0 Last\n"
              "  a1 x: OP2 25 R2.x, KC1[2].x, 0.0 Last\n"
              "  a2 x: OP2 25 R3.x, KC0[8].x, 0.0 Last\n"
              "cf1 ALU Addr=3 KcacheBank0=7 KcacheBank1=9 KcacheMode0=1 KcacheMode1=2 KcacheAddr1=1 Count=1 Barrier\n"
              "  a3 x: OP2 25 R4.x, KC0[1].x, 0.0 Last\n"
              "  a4 x: OP2 25 R5.x, KC1[24].x, 0.0 Last\n");
}

// A register of `kind` defined by an index projection (or loop index) whose base is `base`.
IRInst* IndexedDef(IrTestCompiler& tc, int32_t opcode, int32_t kind, int32_t base) {
    IRInst* p = tc.NewInst(opcode);
    p->SetOperandRegNumber(0, 0, kind);
    p->destCount = 1;
    p->indexBase = base;
    return p;
}

// Constant-file indices read from the base constant, relative (CBI through the x channel of the
// address register, index mode 0; CLI through the loop index, index mode 4); a shared-register
// index names its base register (index mode 6); a row of a promoted array counted by the loop
// index (a TRI projection of it) names the array's register, relative to the loop index. The loop
// indices stand in a loop's header, as the translation puts them; one outside every loop has no
// loop index to add, and the attempt ends with error 4.
TEST_F(UnifiedAsmTest, IndexedSourcesReadFromTheirBase) {
    Begin(CFG_PIXEL);
    auto* loop = scNewBlock<LoopHeaderBlock>(tc.compiler(), 3, nullptr, false);
    Block* b = tc.NewBlock();
    IRInst* constantIndex = IndexedDef(tc, OP_IR_LOOP_INDEX, 45, 9);  // CLI
    loop->Append(constantIndex);
    IRInst* rowIndex = IndexedDef(tc, OP_IR_LOOP_INDEX, 76, 0);  // TRI
    loop->Append(rowIndex);
    IRInst* row = IndexedDef(tc, OP_IR_PROJECTION, 76, 12);
    row->SetSourceDef(1, rowIndex, false, tc.compiler());
    Group(b, {Mov(1, SC_MASK_X, IndexedDef(tc, OP_IR_PROJECTION, RK_CBI, 4))});
    Group(b, {Mov(2, SC_MASK_X, constantIndex)});
    Group(b, {Mov(3, SC_MASK_X, IndexedDef(tc, OP_IR_PROJECTION, RK_SBI, 7))});
    Group(b, {Mov(4, SC_MASK_X, row)});
    AssembleBlock(b);
    EXPECT_EQ(Listing(),
              "cf0 ALU Count=3 Barrier\n"
              "  a0 x: OP2 25 R1.x, C4[rel].x, 0.0 Last\n"
              "  a1 x: OP2 25 R2.x, C9[rel].x, 0.0 IndexMode=4 Last\n"
              "  a2 x: OP2 25 R3.x, R7[rel].x, 0.0 IndexMode=6 Last\n"
              "  a3 x: OP2 25 R4.x, R12[rel].x, 0.0 IndexMode=4 Last\n");

    for (int32_t kind : {45, 76}) {
        Begin(CFG_PIXEL);
        Block* outside = tc.NewBlock();
        IRInst* index = IndexedDef(tc, OP_IR_LOOP_INDEX, kind, 9);
        outside->Append(index);
        IRInst* read = index;
        if (kind == 76) {
            read = IndexedDef(tc, OP_IR_PROJECTION, 76, 9);
            read->SetSourceDef(1, index, false, tc.compiler());
        }
        Group(outside, {Mov(1, SC_MASK_X, read)});
        EXPECT_EQ(tc.UnderRecovery([&] { AssembleBlock(outside); }), 4) << "kind " << kind;
    }
}

// An indexed write of a promoted array: MOV_V into ORI with index word 5 through a TBI projection
// of the address register writes R5 relative (index mode 0, the address register's x), the range
// ORI addresses being empty here. A destination kind that names no register (C) is no word the
// unit can write: the attempt ends with error 4 instead of a destination field of -1.
TEST_F(UnifiedAsmTest, IndexedWritesNameTheirBaseAndUnnumberedDestinationsFail) {
    Begin(CFG_PIXEL);
    Block* b = tc.NewBlock();
    IRInst* write = Op(OP_MOV_V, 0, SC_MASK_X, {Reg(2), IndexedDef(tc, OP_IR_PROJECTION, RK_TBI, 5)});
    write->SetOperandRegNumber(0, 0, RK_ORI);
    write->srcCount = 1;  // the projection is the destination's index, no source the move reads
    write->indexBase = 5;
    Group(b, {write});
    AssembleBlock(b);
    EXPECT_EQ(Listing(), "cf0 ALU Barrier\n  a0 x: OP2 25 R5[rel].x, R2.x, 0.0 Last\n");

    Begin(CFG_PIXEL);
    Block* bad = tc.NewBlock();
    IRInst* toConstant = Mov(0, SC_MASK_X, Reg(2));
    toConstant->SetOperandRegNumber(0, 3, RK_C);
    Group(bad, {toConstant});
    EXPECT_EQ(tc.UnderRecovery([&] { AssembleBlock(bad); }), 4);
}

}  // namespace

namespace {

using namespace unified_asm_test;

// Flow-graph flag 0x800000: before anything else the first special input (R3) is split in place,
// x := R3.x & 0x3FFFFFFF and y := R3.x >> 30, one group of a clause of its own with both literals
// in one literal word.
TEST_F(UnifiedAsmTest, SpecialInputIsSplitFirst) {
    cfg = tc.BeginShader(CFG_PIXEL);
    cfg->flags |= 0x800000u;
    cfg->firstSpecialInput = Reg(3);
    host.words = UnifiedProgramWords{};
    as = new (tc.IrPassArena()) UnifiedAssembler(tc.compiler(), &host);
    as->BeginShader(nullptr, 0, tc.compiler());
    as->BeginAssembly();
    // ANDi is opcode 48, LSHR_INT 113 in the unit's table.
    EXPECT_EQ(Listing(),
              "cf0 ALU Count=2 Barrier\n"
              "  a0 x: OP2 48 R3.x, R3.x, L0\n"
              "  a1 y: OP2 113 R3.y, R3.x, L1 Last\n"
              "  a2 lit: 0x3FFFFFFF 0x0000001E\n");
}

}  // namespace
