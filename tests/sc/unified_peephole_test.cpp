// The unified unit's peephole step on small shapes: constant-buffer loads at a literal element,
// constant reads kept beside their readers, and the equal-write merge under its options.
#include <gtest/gtest.h>

#include "sc/compiler_test_client.h"
#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/channel_words.h"
#include "sc/compiler.h"
#include "sc/compiler_handle.h"
#include "sc/ir/ir_inst.h"
#include "sc/target/unit_targets.h"
#include "support/ir_dump.h"
#include "support/ir_test_compiler.h"
#include "support/ir_verify.h"

namespace {

class UnifiedPeepholeTest : public ::testing::Test {
protected:
    void SetUp() override {
        CompilerCreateInfo info = client.Info(-1, 0);
        info.explicitTargetKind = SC_TARGET_IXAR_1A;
        CompilerCreateOut out{};
        handle = scCreateCompiler(&info, &out, SC_INTERFACE_VERSION);
        ASSERT_NE(handle, nullptr);
        unit = static_cast<UnifiedTargetGen1*>(handle->compiler->CurrentTarget());
        cfg = tc.BeginShader(CFG_SSA | CFG_USER_LISTS);
        body = tc.NewBlock();
        later = tc.NewBlock();
    }
    void TearDown() override { scDestroyCompiler(handle); }

    // A CB_LOAD of buffer `buffer` at the K literal element 3, read by a move in `at`. With
    // `onDef` the buffer is named as a whole compile names it: by the MEM_INIT that defines the
    // source, the operand itself naming no register.
    IRInst* LoadReadIn(int32_t buffer, Block* at, IRInst** user, bool onDef = false) {
        IRInst* element = tc.IntLiteral(3, 3, 3, 3, RK_K, 1);
        IRInst* load = tc.NewInst(OP_CB_LOAD);
        load->SetOperandRegNumber(0, load->id, RK_R);
        load->SetOperandRegNumber(1, buffer, 66);
        load->Operand(1).select = SC_SWIZZLE_IDENTITY;
        if (onDef) {
            IRInst* init = tc.NewInst(OP_MEM_INIT);
            init->SetOperandRegNumber(0, buffer, 66);
            init->Operand(0).select = SC_MASK_ALL;
            body->Append(init);
            load->SetSourceDef(1, init, true, tc.compiler());
            load->ops[1].number = -1;
            load->ops[1].kind = RK_NONE;
        }
        load->SetSourceDef(2, element, true, tc.compiler());
        load->SetSwizzle(2, SC_SWIZZLE_XXXX);
        body->Append(load);
        *user = tc.NewInst(OP_MOV_V);
        (*user)->SetOperandRegNumber(0, (*user)->id, RK_R);
        (*user)->SetSourceDef(1, load, true, tc.compiler());
        at->Append(*user);
        return load;
    }

    TestCompilerClient client;
    IrTestCompiler tc;
    CompilerHandle* handle = nullptr;
    UnifiedTargetGen1* unit = nullptr;
    CFG* cfg = nullptr;
    Block* body = nullptr;
    Block* later = nullptr;
};

// Under option 82 a load of one of the sixteen windowed buffers becomes a kc read; a reader in
// another block reads a copy placed before it. Without the option, or for buffer 16, the load stays;
// the buffer counts whether the load names it itself or through its definition.
TEST_F(UnifiedPeepholeTest, ConstantBufferLoadsBecomeConstantReadsBesideTheirReaders) {
    const struct {
        bool option;
        int32_t buffer;
        bool otherBlock;
        bool folds;
        bool onDef = false;
    } rows[] = {
        {true, 2, false, true},
        {true, 2, true, true},
        {true, 15, false, true},
        {true, 16, false, false},
        {false, 2, false, false},
        {true, 2, false, true, true},
        {true, 15, false, true, true},
        {true, 16, false, false, true},
    };
    for (const auto& r : rows) {
        tc.options.reset();
        if (r.option) tc.options.set(82);
        IRInst* user = nullptr;
        IRInst* load = LoadReadIn(r.buffer, r.otherBlock ? later : body, &user, r.onDef);
        const bool changed = unit->RunPeephole(user, 1, load, cfg);
        EXPECT_TRUE(scVerifyIR(cfg).empty()) << scJoinMessages(scVerifyIR(cfg));
        EXPECT_EQ(changed, r.folds) << r.buffer;
        IRInst* read = user->SourceDef(1);
        if (!r.folds) {
            EXPECT_EQ(read, load);
            EXPECT_EQ(load->Opcode(), OP_CB_LOAD);
            continue;
        }
        ASSERT_TRUE(read->IsKcProjection());
        EXPECT_EQ(read->payload[PW_KC_INDEX], 3u);
        // The read names its buffer, as the constant windows need it.
        EXPECT_EQ(read->ops[1].number, r.buffer);
        EXPECT_EQ(read->block, user->block);
        EXPECT_EQ(read->NextInst(), user);
        EXPECT_EQ(read->UseCount(cfg->useEpoch), 1);
    }
}

// A kc read in another block than its reader gets a copy beside the reader; the original loses
// that reader.
TEST_F(UnifiedPeepholeTest, ConstantReadFromAnotherBlockIsCopiedBesideTheReader) {
    tc.options.reset();
    tc.options.set(82);
    IRInst* inside = nullptr;
    IRInst* load = LoadReadIn(4, body, &inside);
    IRInst* outside = tc.NewInst(OP_MOV_V);
    outside->SetOperandRegNumber(0, outside->id, RK_R);
    outside->SetSourceDef(1, load, true, tc.compiler());
    later->Append(outside);
    ASSERT_TRUE(unit->RunPeephole(inside, 1, load, cfg));
    ASSERT_TRUE(load->IsKcProjection());
    EXPECT_EQ(load->UseCount(cfg->useEpoch), 2);
    ASSERT_TRUE(unit->RunPeephole(outside, 1, load, cfg));
    EXPECT_TRUE(scVerifyIR(cfg).empty()) << scJoinMessages(scVerifyIR(cfg));
    IRInst* copy = outside->SourceDef(1);
    ASSERT_NE(copy, load);
    ASSERT_TRUE(copy->IsKcProjection());
    EXPECT_EQ(copy->block, later);
    EXPECT_EQ(copy->ops[0].number, copy->id);
    EXPECT_EQ(copy->payload[PW_KC_INDEX], 3u);
    EXPECT_EQ(load->UseCount(cfg->useEpoch), 1);
    EXPECT_EQ(inside->SourceDef(1), load);
}

// The descriptor's constant fold comes first: an ADD_V of two literal loads is computed
// (1.0 + 2.0 = 3.0 in every channel).
TEST_F(UnifiedPeepholeTest, ConstantSourcesAreFoldedFirst) {
    tc.options.reset();
    IRInst* one = tc.IntLiteral(0x3f800000u, 0x3f800000u, 0x3f800000u, 0x3f800000u);
    IRInst* two = tc.IntLiteral(0x40000000u, 0x40000000u, 0x40000000u, 0x40000000u);
    for (IRInst* l : {one, two}) {
        for (int32_t c = 0; c < 4; ++c) l->SetLiteralChannel(c, SC_LIT_FLOAT, l->LiteralValue(c));
    }
    IRInst* add = tc.NewInst(OP_ADD_V);
    add->SetOperandRegNumber(0, add->id, RK_R);
    add->SetSourceDef(1, one, true, tc.compiler());
    add->SetSourceDef(2, two, true, tc.compiler());
    body->Append(add);
    IRInst* keep = tc.NewInst(OP_EXPORT);
    keep->SetSourceDef(1, add, true, tc.compiler());
    body->Append(keep);
    ASSERT_TRUE(unit->RunPeephole(keep, 1, add, cfg));
    EXPECT_TRUE(scVerifyIR(cfg).empty()) << scJoinMessages(scVerifyIR(cfg));
    const IRInst* read = keep->SourceDef(1);
    ASSERT_NE(read, nullptr);
    const IRInst* lit = read->IsLiteralLoad() ? read : read->SourceDef(1);
    ASSERT_TRUE(lit && lit->IsLiteralLoad()) << scDumpInst(read, cfg->useEpoch);
    for (int32_t c = 0; c < 4; ++c) EXPECT_EQ(lit->LiteralValue(read->IsLiteralLoad() ? c : read->SwizzleByte(1, c)), 0x40400000u);
}

// Option 36 merges an ADD_V writing x over an equal ADD_V writing y, unless option 61 is on.
TEST_F(UnifiedPeepholeTest, EqualWritesMergeUnderOption36Only) {
    for (bool split : {false, true}) {
        tc.options.reset();
        tc.options.set(36);
        if (split) tc.options.set(61);
        IRInst* a = tc.NewInst(OP_MOV_V);
        IRInst* b = tc.NewInst(OP_MOV_V);
        IRInst* p = tc.NewInst(OP_ADD_V);
        IRInst* i = tc.NewInst(OP_ADD_V);
        for (IRInst* x : {a, b, p, i}) {
            x->SetOperandRegNumber(0, x->id, RK_R);
            body->Append(x);
        }
        for (IRInst* x : {p, i}) {
            x->SetSourceDef(1, a, true, tc.compiler());
            x->SetSourceDef(2, b, true, tc.compiler());
        }
        p->ops[0].select = SC_MASK_Y;
        i->ops[0].select = SC_MASK_X;
        i->SetPreviousValue(p, true, tc.compiler());
        i->SetSwizzle(i->srcCount, SC_SWIZZLE_IDENTITY);
        IRInst* keep = tc.NewInst(OP_EXPORT);
        keep->SetSourceDef(1, i, true, tc.compiler());
        body->Append(keep);
        EXPECT_EQ(unit->RunPeephole(keep, 1, i, cfg), !split);
        EXPECT_TRUE(scVerifyIR(cfg).empty()) << scJoinMessages(scVerifyIR(cfg));
        EXPECT_EQ(i->TestFlag(IRF_PREVIOUS_VALUE), split);
        EXPECT_EQ(i->ops[0].select, split ? SC_MASK_X : 0x01010000u);
    }
}

}  // namespace
