/*
 * Checks what state a newly created IR instruction has for its opcode, and then how compares are
 * folded into the instructions that read them. The first fixture starts a shader, and its tests
 * create instructions and read their counts, flags, payload words and the shader's lists straight
 * away. The second fixture adds a body block with use tracking, builds a compare and its reader
 * there, and calls a rule through the reader's descriptor. A rule rewrites the reader in place, so
 * the tests then look at the same pointer. Options and target flags are consulted while
 * instructions are created or rules run, so they must be set beforehand.
 */
#include <gtest/gtest.h>

#include <string>

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/compare_kind.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/opt/compare_combine.h"
#include "support/ir_dump.h"
#include "support/ir_test_compiler.h"
#include "support/ir_verify.h"

namespace {

class IRInitTest : public ::testing::Test {
protected:
    void SetUp() override { cfg = tc.BeginShader(); }
    IrTestCompiler tc;
    CFG* cfg = nullptr;
};

// Compares pointers, not contents, so another instruction with the same opcode does not count; an
// empty list gives false.
bool Listed(const GrowArray* list, const IRInst* inst) {
    for (uint32_t k = 0; k < list->Count(); ++k) {
        if (list->PtrAt<IRInst>(k) == inst) return true;
    }
    return false;
}

struct CountsRow {
    int32_t opcode;
    int32_t dest, src;
    uint32_t flags;  // first flag word
};

// The whole flag word is compared, so a bit gained or lost in set-up fails the row. OP_RET's
// 0x18019, for example, is the live bit 0 plus bits 3, 4, 15 and 16.
TEST_F(IRInitTest, CountsAndFlagsPerOpcode) {
    // Flag 0x1 is the live bit every new instruction has.
    const CountsRow rows[] = {
        {OP_ADD_V, 1, 2, 0x1},
        {OP_SETGT, 1, 2, 0x1},
        {OP_SETE, 1, 1, 0x1},
        {OP_SETGE, 1, 1, 0x1},
        {OP_SETNE, 0, 0, 0x1},  // no set-up: the counts the reset left
        {OP_MULADD_V, 1, 3, 0x1},
        {OP_CNDGE_251, 1, 3, 0x1},
        {OP_DOT4_8S, 1, 8, 0x1},
        {OP_RET, 0, 0, 0x18019},
        {OP_KILLE_V, 1, 2, 0x11},
        {OP_KILLONE, 1, 1, 0x11},
        {OP_IR_CMP2, 0, 2, 0x19},
        {OP_IR_CMP1S, 0, 1, 0x18019},
        {OP_IR_LOOP_START, 1, 1, 0x18019},
        {OP_IR_ENTRY, 0, 0, 0x18001},
        {OP_IR_PRESUB_ADD, 1, 2, 0x18001},
        {OP_IR_LOAD_INTERP, 1, 0, 0x18041},
        {OP_EXPORT, 0, 1, 0x13},
        {OP_EXPORT_RING, 1, 1, 0x13},
        {OP_LDS_READ_XCHG, 1, 2, 0x1},
        {OP_SAMPLEINFO, 1, 0, 0x1},
        {OP_FETCHTEXTUREMAP, 1, 1, 0x1},
        {OP_SAMPLE_CA, 1, 2, 0x1},
        {OP_SAMPLE_G, 1, 3, 0x1},
        {OP_SAMPLE_G_CA, 1, 4, 0x1},
        {OP_FETCHTEXTUREMAPKILL, 1, 1, 0x9},
        {OP_FENCE, 1, 0, 0x19},
    };
    for (const CountsRow& r : rows) {
        IRInst* i = tc.NewInst(r.opcode);
        EXPECT_EQ(i->destCount, r.dest) << i->desc->Opcode();
        EXPECT_EQ(i->srcCount, r.src) << i->desc->Opcode();
        EXPECT_EQ(i->flags[0], r.flags) << i->desc->Opcode();
    }
}

// A constant load and an export go to different lists; the last two checks would catch a load
// entered in both.
TEST_F(IRInitTest, LoadConstWritesC0AndJoinsTheConstantWriteList) {
    IRInst* load = tc.NewInst(OP_IR_LOAD_CONST);
    EXPECT_EQ(load->DestKind(), RK_C);
    EXPECT_EQ(load->ops[0].number, 0);
    EXPECT_EQ(load->payload[PW_LIT_INDEX], 0xffffffffu);
    EXPECT_EQ(load->LiteralPresentBits(), 0u);
    EXPECT_TRUE(Listed(cfg->constWriteInstrs, load));
    EXPECT_FALSE(Listed(cfg->fixedRegInstrs, load));
}

TEST_F(IRInitTest, ExportStartsWithNothingWrittenAndJoinsTheFixedList) {
    IRInst* exp = tc.NewInst(OP_EXPORT);
    // The mask has one byte per channel, 0 for written and 1 for not written. All ones therefore
    // means no channel yet; x and y written would give 0x01010000.
    EXPECT_EQ(exp->ops[0].select, 0x01010101u);
    EXPECT_TRUE(Listed(cfg->fixedRegInstrs, exp));
    for (int32_t c = 0; c < 4; ++c) {
        EXPECT_EQ(exp->InputChannelUsage(c), 6u);
        EXPECT_EQ(exp->InputChannelIndex(c), 0u);
    }
    EXPECT_EQ(exp->payload[PW_INPUT_WORD_A], 55u);
    EXPECT_EQ(exp->payload[PW_INPUT_WORD_B], 0u);
    // A ring export leaves its mask alone.
    EXPECT_EQ(tc.NewInst(OP_EXPORT_RING)->ops[0].select, SC_MASK_ALL);

    // In a geometry program exports are not fixed.
    CFG* gs = tc.BeginShader(CFG_GEOMETRY);
    // The check below reads gs, because the cfg member still points at the shader that SetUp
    // began.
    IRInst* gexp = tc.NewInst(OP_EXPORT);
    EXPECT_FALSE(Listed(gs->fixedRegInstrs, gexp));
}

TEST_F(IRInitTest, LoadsFetchesAndMixes) {
    IRInst* fetch = tc.NewInst(OP_FETCHVERTEX);
    EXPECT_TRUE(Listed(cfg->fetchInstrs, fetch));
    EXPECT_EQ(fetch->DestKind(), RK_R);
    EXPECT_EQ(fetch->Operand(1).kind, RK_SI);
    EXPECT_EQ(fetch->payload[PW_FETCH_SWIZZLE], SC_SWIZZLE_IDENTITY);

    IRInst* tex = tc.NewInst(OP_SAMPLE_L);
    FetchState* state = tex->GetFetchState();
    ASSERT_NE(state, nullptr);
    const uint16_t expected[18] = {3, 3, 3, 7, 7, 3, 3, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int32_t f = 0; f < 18; ++f) EXPECT_EQ(state->field[f], expected[f]) << f;
    EXPECT_EQ(tex->payload[PW_RESOURCE_INDEX], 0xffffffffu);
    EXPECT_EQ(tex->DestKind(), RK_R);

    IRInst* mix = tc.NewInst(OP_MIX);
    for (int32_t i = 1; i <= 4; ++i) EXPECT_EQ(mix->Swizzle(i), SC_SWIZZLE_NONE);

    IRInst* interp = tc.NewInst(OP_IR_LOAD_INTERP);
    EXPECT_EQ(interp->InputChannelUsage(3), 6u);
    EXPECT_EQ(interp->payload[PW_INPUT_WORD_A], 55u);

    // The phi is never put in a block, so the count rises on creation, not on insertion.
    tc.NewInst(OP_IR_PHI_NODE);
    EXPECT_EQ(cfg->phiCount, 1);

    // The option takes effect while the instruction is created, so each setting is tested on a new
    // one.
    tc.options.set(74);
    EXPECT_TRUE(tc.NewInst(OP_IR_LOAD_VERTEX)->TestFlag(3));
    tc.options.reset(74);
    EXPECT_FALSE(tc.NewInst(OP_IR_LOAD_VERTEX)->TestFlag(3));
}

TEST_F(IRInitTest, TargetDependentSetUpChangesTheCompilersDescriptorUntilRebuilt) {
    EXPECT_EQ(tc.NewInst(OP_PRED_SETE)->srcCount, 1);
    // The set-up for this target rewrites the descriptor that belongs to the compiler, not just
    // the new instruction. The change outlasts the flag, which is why Build() has to run after the
    // flag is cleared before the kind is unary again.
    tc.targetFlags = 0x400000;
    IRInst* pred = tc.NewInst(OP_PRED_SETE);
    EXPECT_EQ(pred->srcCount, 2);
    EXPECT_EQ(pred->Kind(), OPK_BINARY);
    tc.targetFlags = 0;
    tc.Descriptors().Build();
    EXPECT_EQ(tc.IrDescriptor(OP_PRED_SETE)->Kind(), OPK_UNARY);

    tc.litIsUnary = true;
    IRInst* lit = tc.NewInst(OP_LIT_V);
    EXPECT_EQ(lit->srcCount, 1);
    EXPECT_EQ(lit->Kind(), OPK_UNARY);

    tc.targetFlags = 0x80000;
    EXPECT_EQ(tc.NewInst(OP_LOAD)->Kind(), OPK_LOAD_B);
    EXPECT_EQ(tc.NewInst(OP_STORE)->Kind(), OPK_STORE_B);

    // The target flags are still 0x80000 here, and the derivative has one source.
    IRInst* dsx = tc.NewInst(OP_DSX_V);
    EXPECT_EQ(dsx->srcCount, 1);
    EXPECT_EQ(dsx->payload[PW_FETCH_SWIZZLE], SC_SWIZZLE_IDENTITY);
    EXPECT_TRUE(dsx->desc->Flags() & OPD_GRADIENT_SENSITIVE);
    // The assignment replaces the whole word, so 0x80000 is no longer set when the two-source form
    // is made.
    tc.targetFlags = 0x200000;
    EXPECT_EQ(tc.NewInst(OP_DSY)->srcCount, 2);
}

// The compare-combining fixture: a body block with use counts and user lists kept.
class CombineTest : public IRInitTest {
protected:
    // The base must run first because it creates cfg. The flags come before any instruction is
    // built, so that uses are tracked from the first source onward.
    void SetUp() override {
        IRInitTest::SetUp();
        cfg->flags |= CFG_SSA | CFG_USER_LISTS;
        body = tc.NewBlock();
    }
    // The destination register is numbered by the instruction's own id, so two results do not
    // share a register. A null source keeps what set-up gave it. Passing true lets SetSourceDef
    // record the use; with false the caller has to call AddUse itself.
    IRInst* Op(int32_t opcode, IRInst* s1 = nullptr, IRInst* s2 = nullptr) {
        IRInst* i = tc.NewInst(opcode);
        i->SetOperandRegNumber(0, i->id, RK_R);
        if (s1) i->SetSourceDef(1, s1, true, tc.compiler());
        if (s2) i->SetSourceDef(2, s2, true, tc.compiler());
        body->Append(i);
        return i;
    }
    IRInst* Value() { return Op(OP_MOV_V); }
    void ExpectSound() {
        auto faults = scVerifyIR(cfg);
        EXPECT_TRUE(faults.empty()) << scJoinMessages(faults) << scDumpCFG(cfg);
    }
    // True only when the rule reports SIMPLIFY_AGAIN, which the tests take as the sign that the
    // instruction was rewritten. One call makes one attempt.
    bool Simplify(IRInst* inst) {
        return inst->desc->Simplify(nullptr, 0, inst, tc.compiler()) == SIMPLIFY_AGAIN;
    }
    std::string Line(const IRInst* i) { return scDumpInst(i, cfg->useEpoch); }
    Block* body = nullptr;
};

// SETGT_UINT gives a nonzero mask exactly when a > b, so killing where the mask differs from 0 is
// killing where a > b. With a = 5 and b = 3 the mask is nonzero and both forms kill; with a = b it
// is 0 and neither does.
TEST_F(CombineTest, KillOfAnUnsignedCompareBecomesTheMatchingKill) {
    IRInst* a = Value();
    IRInst* b = Value();
    IRInst* set = Op(OP_SETGTui, a, b);
    IRInst* zero = tc.IntLiteral(0);
    IRInst* kill = Op(OP_KILLNE_INT, set, zero);
    // The kill reads only x of the compare, so the new sources must read x of a and b too; the
    // expected line shows .xxxx on both.
    kill->SetSwizzle(1, SC_SWIZZLE_XXXX);
    ExpectSound();
    ASSERT_TRUE(Simplify(kill));
    EXPECT_EQ(Line(kill), std::to_string(kill->id) + " KILLGT_UINT R" + std::to_string(kill->id) + ".xyzw <- @" +
                              std::to_string(a->id) + ".xxxx, @" + std::to_string(b->id) +
                              ".xxxx uses=0 flags=0x11");
    // The kill was the compare's only reader, so the compare dies. Its use of a is replaced by the
    // kill's, which leaves a with one use, while the literal loses its reader.
    EXPECT_FALSE(set->IsLive());
    EXPECT_TRUE(a->HasOneUse(cfg->useEpoch));
    EXPECT_TRUE(zero->IsUnused(cfg->useEpoch));
    ExpectSound();
}

TEST_F(CombineTest, KillCombiningTable) {
    const std::pair<int32_t, int32_t> cases[] = {
        {OP_SETE_DX10, OP_KILLE_V},  {OP_SETGT_DX10, OP_KILLGT_V}, {OP_SETGE_DX10, OP_KILLGE_V},
        {OP_SETNE_DX10, OP_KILLNE_V}, {OP_SETEi, OP_KILLE_INT},    {OP_SETGTi, OP_KILLGT_INT},
        {OP_SETGEi, OP_KILLGE_INT},   {OP_SETGEui, OP_KILLGE_UINT}, {OP_SETNEi, OP_KILLNE_INT},
    };
    // The kill starts as KILLNE_INT in each case, so the resulting type comes from the compare:
    // _DX10 gives the float kill, i the _INT one and ui the _UINT one.
    for (const auto& [set, kill] : cases) {
        // C++ leaves the order of the nested arguments open, so ids may vary and only the opcode
        // is checked. The compare is still appended before the kill, since arguments are evaluated
        // before the call.
        IRInst* k = Op(OP_KILLNE_INT, Op(set, Value(), Value()), tc.IntLiteral(0));
        ASSERT_TRUE(Simplify(k)) << set;
        EXPECT_EQ(k->Opcode(), kill) << set;
    }
    ExpectSound();
}

TEST_F(CombineTest, KillIsLeftAloneWhenTheRuleDoesNotApply) {
    IRInst* zero = tc.IntLiteral(0);
    IRInst* notSet = Op(OP_KILLNE_INT, Op(OP_ADDi, Value(), Value()), zero);
    EXPECT_FALSE(Simplify(notSet));
    // A true compare gives 0xffffffff and a false one 0, and both differ from 1, so this kill does
    // not depend on the compare's outcome.
    IRInst* notZero = Op(OP_KILLNE_INT, Op(OP_SETGTui, Value(), Value()), tc.IntLiteral(1));
    EXPECT_FALSE(Simplify(notZero));
    // The compare must write every channel the kill reads.
    IRInst* partial = Op(OP_SETGTui, Value(), Value());
    partial->ops[0].select = SC_MASK_X;
    IRInst* readsY = Op(OP_KILLNE_INT, partial, zero);
    EXPECT_FALSE(Simplify(readsY));
    // Reading only x removes the channel obstacle, so the next refusal is due to option 117 alone;
    // setting it again lets the same kill combine.
    readsY->SetSwizzle(1, SC_SWIZZLE_XXXX);
    tc.options.reset(117);
    EXPECT_FALSE(Simplify(readsY));
    EXPECT_EQ(readsY->Opcode(), OP_KILLNE_INT);
    tc.options.set(117);
    EXPECT_TRUE(Simplify(readsY));
    ExpectSound();
}

TEST_F(CombineTest, Cmp1dOfASingleUseSetBecomesCmp2) {
    // Relation 1 (the SET gave 1.0) is the SET's own compare; relation 0 (it gave 0.0) the negated
    // equality. SETGT_V or SETGE_V tested for 0 is true for a NaN operand (NaN > b is false), where
    // the exchanged b >= a is false: it stays an IR_CMP1D.
    const struct {
        int32_t set, relation;
        bool combined;
        // The relation expected afterwards; in rows that do not combine it is the one put in.
        int32_t kind;
    } rows[] = {
        {OP_SETGT_V, CMP_NE, true, CMP_GT},   {OP_SETGE_V, CMP_NE, true, CMP_GE},
        {OP_SETE_V, CMP_NE, true, CMP_EQ},    {OP_SETNE_V, CMP_NE, true, CMP_NE},
        {OP_SETE_V, CMP_EQ, true, CMP_NE},    {OP_SETNE_V, CMP_EQ, true, CMP_EQ},
        {OP_SETGT_V, CMP_EQ, false, CMP_EQ},  {OP_SETGE_V, CMP_EQ, false, CMP_EQ},
        {OP_SETNE_DX10, CMP_INT_NE, true, CMP_NE}, {OP_SETGT_DX10, CMP_INT_NE, true, CMP_GT},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.set) + " relation " + std::to_string(r.relation));
        IRInst* a = Value();
        IRInst* b = Value();
        IRInst* set = Op(r.set, a, b);
        IRInst* cmp = Op(OP_IR_CMP1D, set);
        scSetCompareKind(cmp, r.relation);
        // For SETE_V under CMP_EQ, take a = b = 2: the SET gives 1.0, and 1.0 == 0 is false, just
        // as 2 != 2 is. With a = 2 and b = 3 it gives 0.0, and both tests are true. Hence CMP_NE
        // on a and b.
        EXPECT_EQ(Simplify(cmp), r.combined);
        EXPECT_EQ(scCompareKind(cmp), r.kind);
        if (r.combined) {
            EXPECT_EQ(cmp->Opcode(), OP_IR_CMP2);
            EXPECT_EQ(cmp->srcCount, 2);
            EXPECT_EQ(cmp->SourceDef(1), a);
            EXPECT_EQ(cmp->SourceDef(2), b);
            EXPECT_FALSE(set->IsLive());
        } else {
            EXPECT_EQ(cmp->Opcode(), OP_IR_CMP1D);
            EXPECT_EQ(cmp->SourceDef(1), set);
        }
        ExpectSound();
    }
}

TEST_F(CombineTest, Cmp1dNeedsASingleUseAndItsOptions) {
    IRInst* set = Op(OP_SETE_V, Value(), Value());
    IRInst* cmp = Op(OP_IR_CMP1D, set);
    // With another reader the SET would have to stay, so the compare is left as it is.
    Op(OP_MOV_V, set);  // a second reader
    scSetCompareKind(cmp, CMP_NE);
    EXPECT_FALSE(Simplify(cmp));
    IRInst* single = Op(OP_SETE_V, Value(), Value());
    IRInst* cmp2 = Op(OP_IR_CMP1D, single);
    scSetCompareKind(cmp2, CMP_NE);
    // This option works the other way round from 117: setting it turns the rule off.
    tc.options.set(80);
    EXPECT_FALSE(Simplify(cmp2));
    tc.options.reset(80);
    scSetCompareKind(cmp2, CMP_INT_NE);  // a float SET under an integer relation
    EXPECT_FALSE(Simplify(cmp2));
    scSetCompareKind(cmp2, CMP_NE);
    // The same instruction now combines, which shows that the refusals above left it intact and
    // came from the option and the relation.
    EXPECT_TRUE(Simplify(cmp2));
    EXPECT_EQ(scCompareKind(cmp2), CMP_EQ);
    ExpectSound();
}

TEST_F(CombineTest, AndOfAMaskCompareWithOneIsTheFloatCompare) {
    IRInst* a = Value();
    IRInst* b = Value();
    IRInst* set = Op(OP_SETGE_DX10, a, b);
    // This is the bit pattern of 1.0f. ANDed with an all-ones mask it gives 1.0, with a zero mask
    // 0.0, which are the two results of SETGE_V.
    IRInst* one = tc.IntLiteral(0x3f800000u);
    IRInst* andi = Op(OP_ANDi, set, one);
    ASSERT_TRUE(andi->desc->CombineWithSource(andi, tc.compiler()));
    EXPECT_EQ(andi->Opcode(), OP_SETGE_V);
    EXPECT_EQ(andi->SourceDef(1), a);
    EXPECT_EQ(andi->SourceDef(2), b);
    EXPECT_EQ(cfg->combineCount, 1);
    EXPECT_FALSE(set->IsLive());
    ExpectSound();
    // Slot 9 of ANDi is another rule's: this one is reached only through slot 12.
    IRInst* again = Op(OP_ANDi, Op(OP_SETE_DX10, Value(), Value()), one);
    // The operands have the shape that combined above, but saturate on the AND makes the rule
    // refuse.
    again->saturate = 1;
    EXPECT_FALSE(again->desc->CombineWithSource(again, tc.compiler()));
}

// An integer compare of a mask with all ones gives all ones for 0xffffffff and 0 for 0, so the
// result equals the mask and a move is enough.
TEST_F(CombineTest, SetEqualToAllOnesIsTheMaskItself) {
    IRInst* mask = Op(OP_SETGT_DX10, Value(), Value());
    IRInst* ones = tc.IntLiteral(0xffffffffu);
    IRInst* seteq = Op(OP_SETEi, ones, mask);
    // The mask is source 2 here. Its swizzle and absolute-value modifier have to travel with it to
    // source 1 of the move, or the move would read other channels or lose the modifier.
    seteq->SetSwizzle(2, SC_SWIZZLE_YYYY);
    seteq->SetSourceAbs(2, true);
    ASSERT_TRUE(Simplify(seteq));
    EXPECT_EQ(seteq->Opcode(), OP_MOV_V);
    EXPECT_EQ(seteq->srcCount, 1);
    EXPECT_EQ(seteq->SourceDef(1), mask);
    EXPECT_EQ(seteq->Swizzle(1), SC_SWIZZLE_YYYY);
    EXPECT_TRUE(seteq->SourceAbs(1));
    // Unlike in the other folds, the compare stays live, because the move still reads it.
    EXPECT_TRUE(mask->IsLive());
    EXPECT_TRUE(ones->IsUnused(cfg->useEpoch));
    EXPECT_EQ(cfg->combineCount, 1);
    ExpectSound();
    // Without a mask compare on the other side nothing changes.
    IRInst* plain = Op(OP_SETEi, Value(), tc.IntLiteral(0xffffffffu));
    EXPECT_FALSE(Simplify(plain));
}

TEST_F(CombineTest, CombiningWithoutUserListsKeepsCountsExact) {
    // The flag is cleared before anything is built, so the sources are set with false and each use
    // is counted by hand.
    cfg->flags &= ~CFG_USER_LISTS;
    IRInst* a = Op(OP_MOV_V);
    IRInst* b = Op(OP_MOV_V);
    IRInst* set = tc.NewInst(OP_SETEi);
    set->SetSourceDef(1, a, false, tc.compiler());
    set->SetSourceDef(2, b, false, tc.compiler());
    a->AddUse(cfg->useEpoch);
    b->AddUse(cfg->useEpoch);
    body->Append(set);
    IRInst* zero = tc.IntLiteral(0);
    IRInst* kill = tc.NewInst(OP_KILLNE_INT);
    kill->SetSourceDef(1, set, false, tc.compiler());
    kill->SetSourceDef(2, zero, false, tc.compiler());
    set->AddUse(cfg->useEpoch);
    zero->AddUse(cfg->useEpoch);
    body->Append(kill);
    // Verifying before the rule runs separates a miscount in this hand-made set-up from one made
    // by the rule.
    ExpectSound();
    ASSERT_TRUE(Simplify(kill));
    EXPECT_EQ(kill->Opcode(), OP_KILLE_INT);
    ExpectSound();
}

TEST_F(CombineTest, LogChainLookup) {
    IRInst* x = Value();
    IRInst* logX = Op(OP_LOG_CLAMP, x);
    logX->ops[0].select = SC_MASK_X;
    IRInst* logY = Op(OP_LOG_IEEE, x);
    logY->ops[0].select = SC_MASK_Y;
    // logY writes only y and continues from logX, which writes x. A search for channel 0 that
    // starts at logY therefore has to step back once.
    logY->SetPreviousValue(logX, true, tc.compiler());
    IRInst* cursor = logY;
    tc.keepSourceModifiers = false;
    EXPECT_TRUE(scFindLogForChannel(&cursor, 0, tc.compiler()));
    EXPECT_EQ(cursor, logX);
    // LOG_IEEE only counts when source modifiers need not be kept.
    tc.keepSourceModifiers = true;
    // A successful lookup moves the cursor to the log it found, so it is put back at logY before
    // each new search.
    cursor = logY;
    EXPECT_FALSE(scFindLogForChannel(&cursor, 0, tc.compiler()));
    tc.keepSourceModifiers = false;
    cursor = logY;
    EXPECT_FALSE(scFindLogForChannel(&cursor, 2, tc.compiler()));  // the chain ends first
    // This is the search that succeeded first; only the negated source of the log that writes x is
    // new, and it makes the lookup fail.
    logX->SetSourceNeg(1, true);
    cursor = logY;
    EXPECT_FALSE(scFindLogForChannel(&cursor, 0, tc.compiler()));
    ExpectSound();
}

}  // namespace
