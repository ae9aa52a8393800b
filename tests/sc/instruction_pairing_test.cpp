// Instruction pairing: which pairs merge, the gathers they need and their scores, the merge limit
// and the examination limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sc/core/block.h"
#include "sc/core/cfg.h"
#include "sc/core/channel_words.h"
#include "sc/core/grow_array.h"
#include "sc/core/ir_inst.h"
#include "sc/opt/ir_opcodes.h"
#include "sc/target/instruction_pairing.h"
#include "support/ir_dump.h"
#include "support/ir_test_compiler.h"
#include "support/ir_verify.h"

namespace {

constexpr uint32_t Sw(uint32_t x, uint32_t y, uint32_t z, uint32_t w) { return x | y << 8 | z << 16 | w << 24; }
constexpr uint32_t MaskOf(int32_t c) { return scWithByte(SC_MASK_NONE, static_cast<uint32_t>(c), 0); }

class PairingTest : public ::testing::Test {
protected:
    void SetUp() override {
        cfg = tc.BeginShader(CFG_SSA | CFG_USER_LISTS);
        block = tc.NewBlock();
        scLinkBlocks(cfg->entryBlock, block);
        scLinkBlocks(block, cfg->exitBlock);
    }
    // A value: MOV_V of register R<id> writing all four channels.
    IRInst* Value() {
        IRInst* i = tc.NewInst(OP_MOV_V);
        i->SetOperandRegNumber(0, i->id, RK_R);
        i->Operand(0).select = SC_MASK_ALL;
        i->SetOperandRegNumber(1, 1000 + i->id, RK_V);
        block->Append(i);
        return i;
    }
    // An op writing one channel c from the given definitions, each read in channel `read`.
    IRInst* Op(int32_t opcode, int32_t c, std::initializer_list<std::pair<IRInst*, uint32_t>> srcs) {
        IRInst* i = tc.NewInst(opcode);
        i->SetOperandRegNumber(0, i->id, RK_R);
        i->Operand(0).select = MaskOf(c);
        int32_t k = 1;
        for (const auto& s : srcs) {
            i->SetSourceDef(k, s.first, true, tc.compiler());
            i->SetSwizzle(k, scWithByte(SC_SWIZZLE_NONE, static_cast<uint32_t>(c), s.second));
            ++k;
        }
        block->Append(i);
        return i;
    }
    // An export of all four channels of v, keeping v alive.
    IRInst* Use(IRInst* v, uint32_t swizzle = SC_SWIZZLE_IDENTITY) {
        IRInst* e = tc.NewInst(OP_EXPORT_V);
        e->SetOperandRegNumber(0, 0, RK_EC);
        e->Operand(0).select = SC_MASK_ALL;
        e->SetSourceDef(1, v, true, tc.compiler());
        e->SetSwizzle(1, swizzle);
        block->Append(e);
        return e;
    }
    int32_t Live(int32_t opcode) const {
        int32_t n = 0;
        for (IRInst* i = block->FirstInst(); i; i = i->NextInst()) n += i->IsLive() && i->Opcode() == opcode;
        return n;
    }
    void ExpectSound() {
        auto faults = scVerifyIR(cfg, IRVerifyOptions{});
        EXPECT_TRUE(faults.empty()) << scJoinMessages(faults) << scDumpBlock(block);
    }

    IrTestCompiler tc;
    CFG* cfg = nullptr;
    Block* block = nullptr;
};

TEST_F(PairingTest, SameDefinitionsMergeWithoutGather) {
    IRInst* a = Value();
    IRInst* b = Value();
    IRInst* x = Op(OP_ADD_V, 0, {{a, 0}, {b, 0}});
    IRInst* y = Op(OP_ADD_V, 1, {{a, 1}, {b, 1}});
    IRInst* e = Use(y, Sw(1, 1, 1, 1));
    Use(x, Sw(0, 0, 0, 0));
    GrowArray maps(tc.IrPassArena(), 16);
    PairingPass pass(tc.compiler(), cfg, &maps);
    PairingCandidate c{};
    c.first = x;
    c.second = y;
    ASSERT_TRUE(pass.CanPair(x, y));
    ASSERT_TRUE(pass.AssignChannels(x, y, c.firstChannels, c.secondChannels));
    ASSERT_TRUE(pass.BuildGathers(x, y, c.gathers));
    EXPECT_EQ(pass.Score(c), 1000);
    cfg->RunPairing();
    EXPECT_EQ(cfg->pairedCount, 1);
    EXPECT_EQ(Live(OP_ADD_V), 1);
    EXPECT_TRUE(x->IsLive());
    EXPECT_FALSE(y->IsLive());
    EXPECT_EQ(x->Operand(0).select, Sw(0, 0, 1, 1));
    EXPECT_EQ(x->Swizzle(1), Sw(0, 1, 4, 4));
    EXPECT_EQ(e->SourceDef(1), x);
    EXPECT_EQ(e->Swizzle(1), Sw(1, 1, 1, 1));
    ExpectSound();
}

}  // namespace
