/*
 * Unit tests for single shader IR instructions and what they rest on: operands and swizzles,
 * flags, cloning, block lists, dominance, fixed-point conversion, the text dump and the register
 * kind table. Most tests take a new shader from the fixture, build instructions through its
 * compiler helper and check fields or queries on them directly. Operand 0 is the destination and
 * sources count from 1. The instruction counter and the CFG flags are shared by everything a test
 * builds, so the order of creation matters in several tests.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/ir/opcode_table.h"
#include "support/ir_dump.h"
#include "support/ir_test_compiler.h"
#include "support/ir_verify.h"

namespace {

// GoogleTest constructs a new fixture for every test, so ids, counters and CFG flags changed by
// one test do not reach the next.
class IRInstTest : public ::testing::Test {
protected:
    void SetUp() override { cfg = tc.BeginShader(); }
    IrTestCompiler tc;
    CFG* cfg = nullptr;
};

TEST_F(IRInstTest, ScalarOpcodeSourcesReadWThenX) {
    ASSERT_TRUE(scOpIsScalar(OP_EXP, scOpcodeTable(OpcodeUnit::Unified)));
    IRInst* scalar = tc.NewInst(OP_EXP);
    EXPECT_EQ(scalar->Swizzle(1), SC_SWIZZLE_WWWW);
    for (int32_t i = 2; i <= 5; ++i) EXPECT_EQ(scalar->Swizzle(i), SC_SWIZZLE_XXXX) << i;

    IRInst* vector = tc.NewInst(OP_ADD_V);
    for (int32_t i = 1; i <= 5; ++i) EXPECT_EQ(vector->Swizzle(i), SC_SWIZZLE_IDENTITY) << i;
    EXPECT_EQ(vector->Swizzle(0), SC_MASK_ALL);
    EXPECT_EQ(vector->DestKind(), RK_NONE);
    EXPECT_EQ(vector->ops[0].number, -1);
    EXPECT_TRUE(vector->IsLive());
}

TEST_F(IRInstTest, NewInstructionTakesNextIdAndNotesShaderContents) {
    int32_t before = tc.InstructionCounter();
    IRInst* a = tc.NewInst(OP_MOV_V);
    EXPECT_EQ(a->id, before);
    EXPECT_EQ(tc.InstructionCounter(), before + 1);
    // The flags build up with each creation: a move sets neither, the fetch below sets only the
    // texture flag, and the store then adds the memory flag.
    EXPECT_EQ(cfg->flags & (CFG_HAS_TEXTURE_OPS | CFG_HAS_MEMORY_OPS), 0u);
    tc.NewInst(OP_FETCHTEXTUREMAP);
    EXPECT_TRUE(cfg->flags & CFG_HAS_TEXTURE_OPS);
    EXPECT_FALSE(cfg->flags & CFG_HAS_MEMORY_OPS);
    tc.NewInst(OP_STORE);
    EXPECT_TRUE(cfg->flags & CFG_HAS_MEMORY_OPS);
}

struct FixedCase {
    float x;
    int32_t a, b;
    int32_t expected;
};

// Worked for (3, 4): 5.0 clamps to 3.875, and 3.875 * 16 = 62; -5.0 clamps to -4.0, giving -64.
// The fraction is dropped towards zero: -0.99 * 16 = -15.84 gives -15, where a floor would give
// -16. For (2, 2) the upper bound is 2 - 0.5 = 1.5, so 2.0 gives 1.5 * 4 = 6.
TEST(ScFloatToFixed, ClampsAndTruncates) {
    // The upper bound is 2^(a-1) - 2^-(b-1): 3.875 for (3, 4), one fraction step short of 2^(a-1).
    const FixedCase cases[] = {
        {5.0f, 3, 4, 62},   {-5.0f, 3, 4, -64}, {3.875f, 3, 4, 62}, {3.9f, 3, 4, 62}, {-4.0f, 3, 4, -64},
        {1.0f, 3, 4, 16},   {0.5f, 3, 4, 8},    {0.03f, 3, 4, 0},   {-0.99f, 3, 4, -15}, {2.0f, 2, 2, 6},
    };
    for (const FixedCase& c : cases) {
        EXPECT_EQ(scFloatToFixed(c.x, c.a, c.b), c.expected) << c.x << " (" << c.a << ", " << c.b << ")";
    }
}

TEST_F(IRInstTest, FetchFixedFieldStoresTheFixedPointValue) {
    IRInst* fetch = tc.NewInst(OP_FETCHTEXTUREMAP);
    // The setter takes no format; the results expected here are those of (3, 4) in the table
    // above.
    fetch->SetFetchFixedField(5.0f);
    EXPECT_EQ(fetch->GetFetchState()->field[12], 62);
    fetch->SetFetchFixedField(-5.0f);
    // The cast reads the low 16 bits as signed, so a stored 0xFFC0 compares as -64.
    EXPECT_EQ(static_cast<int16_t>(fetch->GetFetchState()->field[12]), -64);
}

TEST_F(IRInstTest, CloneIsUnlinkedWithNextIdUnlessAskedToKeep) {
    Block* b = tc.NewBlock();
    IRInst* a = tc.NewInst(OP_ADD_V);
    // The original goes into a block first, so that the null links and block checked below show
    // the clone did not inherit its place.
    b->Append(a);
    a->saturate = 1;
    a->outputShift = -2;
    int32_t next = tc.InstructionCounter();
    IRInst* c = a->Clone(tc.compiler());
    EXPECT_EQ(c->id, next);
    EXPECT_EQ(tc.InstructionCounter(), next + 1);
    EXPECT_EQ(c->prev, nullptr);
    EXPECT_EQ(c->next, nullptr);
    EXPECT_EQ(c->block, nullptr);
    EXPECT_EQ(c->desc, a->desc);
    EXPECT_EQ(c->saturate, 1);
    EXPECT_EQ(c->outputShift, -2);
    EXPECT_EQ(c->useCount, 0);

    // Keeping the id must not use up a new one, so the counter stays where the first clone left
    // it. The id is 0 because the original was the first instruction of this shader.
    IRInst* same = a->Clone(tc.compiler(), true);
    EXPECT_EQ(tc.InstructionCounter(), next + 1);
    EXPECT_EQ(same->id, 0);
}

TEST_F(IRInstTest, CopyOfEightSourcesOwnsItsOverflowOperands) {
    IRInst* defs[8];
    for (IRInst*& d : defs) d = tc.NewInst(OP_MOV_V);
    IRInst* wide = tc.NewInst(OP_DOT4_8S);
    ASSERT_EQ(wide->srcCount, 8);
    for (int32_t i = 1; i <= 8; ++i) wide->StoreSourceDef(i, defs[i - 1], tc.compiler());
    // Eight sources plus the destination make nine operands. Six are held in the instruction
    // itself, and operands 6 to 8 are the three in the overflow storage.
    ASSERT_EQ(wide->OperandCapacity(), 9);

    // The target starts as a plain move, so the copy has to bring the overflow storage with it
    // while the target keeps its own id.
    IRInst* copy = tc.NewInst(OP_MOV_V);
    int32_t ownId = copy->id;
    copy->CopyFrom(*wide, tc.compiler());
    EXPECT_EQ(copy->id, ownId);
    EXPECT_EQ(copy->srcCount, 8);
    ASSERT_NE(copy->overflow, wide->overflow);
    EXPECT_EQ(copy->overflow->Count(), 3u);
    for (int32_t i = 6; i <= 8; ++i) {
        EXPECT_NE(&copy->Operand(i), &wide->Operand(i));
        EXPECT_EQ(copy->SourceDef(i), defs[i - 1]);
    }
    // Both writes hit overflow operands. If the two instructions shared that storage, the
    // original's source 7 and swizzle 8 would change too.
    copy->StoreSourceDef(7, defs[0], tc.compiler());
    copy->SetSwizzle(8, SC_SWIZZLE_XXXX);
    EXPECT_EQ(wide->SourceDef(7), defs[6]);
    EXPECT_EQ(wide->Swizzle(8), SC_SWIZZLE_IDENTITY);
}

TEST_F(IRInstTest, DominatesWithinOneBlockFollowsTheList) {
    Block* b = tc.NewBlock();
    IRInst* first = tc.NewInst(OP_MOV_V);
    IRInst* second = tc.NewInst(OP_MOV_V);
    b->Append(first);
    b->Append(second);
    // Dominance is reflexive: an instruction dominates itself.
    EXPECT_TRUE(first->Dominates(first));
    EXPECT_TRUE(first->Dominates(second));
    EXPECT_FALSE(second->Dominates(first));
}

TEST_F(IRInstTest, DominatesAcrossBlocksUsesTheDominatorTree) {
    Block* top = tc.NewBlock();
    Block* below = tc.NewBlock();
    // The immediate dominator is set by hand; no edges are linked and no dominator pass runs here,
    // so the answer has to come from this field.
    below->idom = top;
    IRInst* a = tc.NewInst(OP_MOV_V);
    IRInst* b = tc.NewInst(OP_MOV_V);
    top->Append(a);
    below->Append(b);
    EXPECT_TRUE(a->Dominates(b));
    EXPECT_FALSE(b->Dominates(a));
}

TEST_F(IRInstTest, ListOperations) {
    IRInstList list;
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(list.Count(), 0);
    IRInst* a = tc.NewInst(OP_MOV_V);
    list.PushFront(a);
    EXPECT_EQ(list.First(), a);
    EXPECT_EQ(list.Last(), a);
    EXPECT_EQ(list.Count(), 1);
    IRInst* b = tc.NewInst(OP_MOV_V);
    IRInst* c = tc.NewInst(OP_MOV_V);
    list.PushBack(c);
    b->LinkBefore(c);
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(a->NextInst(), b);
    EXPECT_EQ(c->PrevInst(), b);
    EXPECT_EQ(c->NextInst(), nullptr);
    // Unlink returns the instruction that followed, here c, and joins the neighbours. The
    // instruction can be linked again afterwards, as is done below.
    EXPECT_EQ(b->Unlink(), c);
    EXPECT_EQ(a->next, c);
    EXPECT_EQ(list.Count(), 2);
    b->LinkAfter(c);
    EXPECT_EQ(list.Last(), b);
    // Unlike the bare Unlink above, this is expected to leave the instruction no longer live as
    // well as out of the list.
    b->RemoveFromList();
    EXPECT_FALSE(b->IsLive());
    EXPECT_EQ(list.Last(), c);
    list.Reset();
    EXPECT_TRUE(list.IsEmpty());
}

TEST_F(IRInstTest, ResetDropsTheUserList) {
    // The flag must be set before the instruction is created, since that is when the user list is
    // allocated; with the flag cleared, the last instruction below gets none.
    cfg->flags |= CFG_USER_LISTS;
    IRInst* a = tc.NewInst(OP_MOV_V);
    ASSERT_NE(a->users, nullptr);
    a->Reset(tc.compiler());
    EXPECT_EQ(a->users, nullptr);
    cfg->flags &= ~CFG_USER_LISTS;
    EXPECT_EQ(tc.NewInst(OP_MOV_V)->users, nullptr);
}

TEST_F(IRInstTest, FlagsOfTheTwoWords) {
    IRInst* a = tc.NewInst(OP_MOV_V);
    a->SetFlag(40);
    EXPECT_TRUE(a->TestFlag(40));
    // Flag numbers run across both 32-bit words: 40 - 32 = 8, so flag 40 is bit 8 of word 1.
    EXPECT_EQ(a->flags[1], 1u << 8);
    a->ClearFlag(40);
    EXPECT_FALSE(a->TestFlag(40));
    a->ClearAllFlags();
    // Liveness is itself kept in the flags, so clearing them all makes the instruction dead.
    EXPECT_FALSE(a->IsLive());
}

TEST(CFGStage, StageCodeFromFlags) {
    IrTestCompiler tc;
    // No stage flag gives 2, the same as geometry, and vertex wins when pixel is set as well.
    const std::pair<uint32_t, int32_t> cases[] = {
        {0, 2}, {CFG_VERTEX, 0}, {CFG_PIXEL, 1}, {CFG_GEOMETRY, 2}, {CFG_COMPUTE, 3}, {CFG_VERTEX | CFG_PIXEL, 0},
    };
    for (const auto& [flags, stage] : cases) EXPECT_EQ(tc.BeginShader(flags)->ShaderStage(), stage) << flags;
}

TEST_F(IRInstTest, Classification) {
    EXPECT_TRUE(tc.NewInst(OP_CNDGE_251)->IsCndSelect());
    EXPECT_TRUE(tc.NewInst(OP_CNDE_INT)->IsCndSelect());
    EXPECT_FALSE(tc.NewInst(OP_CMOVEQ_V)->IsCndSelect());
    EXPECT_TRUE(tc.NewInst(OP_STORE)->IsStoreKind());
    EXPECT_TRUE(tc.NewInst(OP_IR_PRESUB_SUB)->IsPresub());
    EXPECT_TRUE(tc.NewInst(OP_LDS_ADD)->IsLdsOp());
    EXPECT_TRUE(tc.NewInst(OP_SAMPLE_CA)->IsCaSample());

    IRInst* lit = tc.NewInst(OP_IR_LOAD_CONST);
    lit->SetLiteralChannel(1, SC_LIT_FLOAT, 0x3f800000);
    EXPECT_TRUE(lit->IsLiteralLoad());
    EXPECT_TRUE(lit->LiteralChannelDefined(1));
    EXPECT_FALSE(lit->LiteralChannelDefined(0));
    // The opcode alone does not make a literal load: with this destination kind the same
    // instruction no longer counts as one.
    lit->SetOperandRegNumber(0, 0, RK_SMI);
    EXPECT_FALSE(lit->IsLiteralLoad());

    IRInst* mov = tc.NewInst(OP_MOV_V);
    mov->SetOperandRegNumber(0, 3, RK_R);
    EXPECT_TRUE(mov->WritesGpr());
    EXPECT_TRUE(mov->HasNoModifiers());
    mov->SetSourceNeg(1, true);
    EXPECT_FALSE(mov->HasNoModifiers());
    mov->SetSourceNeg(1, false);
    mov->SetSwizzleByte(0, 2, 3);
    EXPECT_TRUE(mov->HasSpecialDestChannel());
    // The destination is still of kind R, but a fixed destination is not counted as a general
    // register write.
    mov->SetFlag(IRF_FIXED_DEST);
    EXPECT_FALSE(mov->WritesGpr());
}

TEST_F(IRInstTest, InputChannelWords) {
    IRInst* in = tc.NewInst(OP_IR_LOAD_INTERP);
    in->SetInputChannelFull(2, 1, 9, 0x1234);
    in->SetInputChannelFull(3, 2, 5, 7);
    EXPECT_EQ(in->InputChannelIndex(2), 0x1234u);
    EXPECT_EQ(in->InputChannelUsage(2), 9u);
    EXPECT_EQ(in->InputChannelFlags(2), 1u);
    // One byte per channel, x lowest, each 4 plus the channel's flags: channel 2 gives 5, channel
    // 3 gives 6, and the untouched channels 0 and 1 give 4.
    EXPECT_EQ(in->InputFlagsSwizzle(), 0x06050404u);
    // The short form also clears the flags that the full form had set on this channel.
    in->SetInputChannel(2, 3, 4);
    EXPECT_EQ(in->InputChannelFlags(2), 0u);
    in->SetInputChannel(4, 1, 1);  // outside 0 to 3: nothing
    EXPECT_EQ(in->InputChannelIndex(4), 0u);
}

TEST_F(IRInstTest, FixDestinationListsTheInstruction) {
    IRInst* a = tc.NewInst(OP_MOV_V);
    // Set to 1 so that the drop to 0 made by FixDestination can be seen.
    a->destCount = 1;
    uint32_t before = cfg->fixedRegInstrs->Count();
    a->FixDestination(cfg, 19, 4);
    EXPECT_EQ(a->DestKind(), 19);
    EXPECT_EQ(a->ops[0].number, 4);
    EXPECT_EQ(a->destCount, 0);
    EXPECT_TRUE(a->TestFlag(IRF_FIXED_DEST) && a->TestFlag(IRF_PHYSICAL_DEST));
    EXPECT_EQ(cfg->fixedRegInstrs->Count(), before + 1);
    cfg->RemoveFixedRegInstr(a);
    EXPECT_EQ(cfg->fixedRegInstrs->Count(), before);
    // Removing an instruction that is no longer listed changes nothing.
    cfg->RemoveFixedRegInstr(a);
    EXPECT_EQ(cfg->fixedRegInstrs->Count(), before);
}

TEST_F(IRInstTest, DumpLine) {
    Block* b = tc.NewBlock();
    IRInst* lit = tc.IntLiteral(1, 2, 3, 0xffffffffu);
    IRInst* add = tc.NewInst(OP_ADD_V);
    add->SetOperandRegNumber(0, 5, RK_R);
    // One byte per channel from x upwards, where 0 writes the channel and 1 leaves it: 00, 01, 00,
    // 01 prints as x_z_.
    add->ops[0].select = 0x01000100;  // x and z
    add->StoreSourceDef(1, lit, tc.compiler());
    lit->AddUse(cfg->useEpoch);
    add->SetOperandRegNumber(2, 3, RK_C);
    add->SetSwizzle(2, SC_SWIZZLE_WWWW);
    add->SetSourceNeg(2, true);
    add->SetSourceAbs(2, true);
    add->saturate = 1;
    add->outputShift = 1;
    b->Append(add);
    EXPECT_EQ(scDumpInst(lit), std::to_string(lit->id) +
                                   " IR_LOAD_CONST K0.xyzw [x=i:0x1, y=i:0x2, z=i:0x3, w=i:0xffffffff] uses=1 "
                                   "flags=0x18001");
    // A source with a definition prints as @ and the id of that instruction, one without as its
    // register. Negation stands outside the absolute value, and unwritten destination channels
    // print as underscores.
    EXPECT_EQ(scDumpInst(add), std::to_string(add->id) + " ADD_V R5.x_z_ <- @" + std::to_string(lit->id) +
                                   ".xyzw, -|C3.wwww| sat shift=1 uses=0 flags=0x1");
    EXPECT_TRUE(scVerifyIR(cfg).empty()) << scJoinMessages(scVerifyIR(cfg));
}

}  // namespace

namespace {

TEST(RegKindTable, RowsThatTheIRReads) {
    EXPECT_STREQ(scRegKindTable[RK_C].name, "C");
    EXPECT_EQ(scRegKindTable[RK_C].flags, 0x2d0u);
    EXPECT_STREQ(scRegKindTable[RK_CBI].name, "CBI");
    EXPECT_EQ(scRegKindTable[RK_CBI].indexingCode, 0x402u);
    EXPECT_STREQ(scRegKindTable[RK_SR].name, "SR");
    // Kinds 19 and 78 share the name P, so a name does not identify a kind.
    EXPECT_STREQ(scRegKindTable[19].name, "P");
    EXPECT_STREQ(scRegKindTable[78].name, "P");
    EXPECT_STREQ(scRegKindTable[89].name, "BARY_COORD");
    EXPECT_TRUE(scRegKindIsGpr(RK_R));
    EXPECT_FALSE(scRegKindIsGpr(RK_C));
    EXPECT_TRUE(scRegKindIsConstFile(RK_KC));
    EXPECT_STREQ(scRegKindInfo(RK_NONE).name, "-");
    EXPECT_EQ(scRegKindIndexingCode(RK_NONE), 0u);
    // IN and INFOG are handled as INTEX, INC1 as INC0.
    EXPECT_EQ(scCanonicalInputKind(23), 24);
    EXPECT_EQ(scCanonicalInputKind(27), 24);
    EXPECT_EQ(scCanonicalInputKind(26), 25);
    // Kinds that are not such input aliases come back unchanged.
    EXPECT_EQ(scCanonicalInputKind(RK_R), RK_R);
    EXPECT_TRUE(scIndexVariantIs1(0x401));
    EXPECT_TRUE(scIndexVariantIs2(0x302));
}

}  // namespace
