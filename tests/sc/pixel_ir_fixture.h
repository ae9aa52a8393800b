// A one-block SSA shader on the first-generation pixel Target, for the pixel lowering, presubtract
// and scheduling-model tests: opaque vector values, float literals, and instructions over them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/channel_words.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/target/unit_targets.h"
#include "support/ir_dump.h"
#include "support/ir_test_compiler.h"
#include "support/ir_verify.h"

namespace pixel_ir {

constexpr uint32_t kHalf = 0x3F000000, kMinusHalf = 0xBF000000, kOne = 0x3F800000, kMinusOne = 0xBF800000;

constexpr uint32_t Sw(uint32_t x, uint32_t y, uint32_t z, uint32_t w) { return x | y << 8 | z << 16 | w << 24; }
constexpr uint32_t kXYZ = Sw(0, 0, 0, 1);  // write mask x, y, z

// A source: its definition and NEG bit.
struct Src {
    Src(IRInst* d, bool n = false) : def(d), neg(n) {}
    IRInst* def;
    bool neg;
};

class PixelIrTest : public ::testing::Test {
protected:
    void SetUp() override {
        cfg = tc.BeginShader(CFG_SSA | CFG_USER_LISTS);
        tc.target = &pixel;
        tc.opcodeTable = scOpcodeTable(OpcodeUnit::Pixel);
        block = tc.NewBlock();
        scLinkBlocks(cfg->entryBlock, block);
        scLinkBlocks(block, cfg->exitBlock);
    }
    // An opaque four-channel value.
    IRInst* Value() {
        IRInst* i = tc.NewInst(OP_DOT4_V);
        i->SetOperandRegNumber(0, i->id, RK_R);
        i->Operand(0).select = SC_MASK_ALL;
        i->SetOperandRegNumber(1, 1000 + i->id, RK_V);
        i->SetOperandRegNumber(2, 2000 + i->id, RK_V);
        block->Append(i);
        return i;
    }
    // A literal load of v in every channel.
    IRInst* Literal(uint32_t v) {
        IRInst* load = tc.NewInst(OP_IR_LOAD_CONST);
        load->SetOperandRegNumber(0, load->id, RK_K);
        for (int32_t c = 0; c < 4; ++c) load->SetLiteralChannel(c, SC_LIT_FLOAT, v);
        cfg->entryBlock->AddInitialDef(load);
        return load;
    }
    // opcode writing mask, every source read through swizzle.
    IRInst* Op(int32_t opcode, std::initializer_list<Src> srcs, uint32_t mask = SC_MASK_ALL,
               uint32_t swizzle = SC_SWIZZLE_IDENTITY) {
        IRInst* i = tc.NewInst(opcode);
        i->SetOperandRegNumber(0, i->id, RK_R);
        i->Operand(0).select = mask;
        int32_t k = 1;
        for (const Src& s : srcs) {
            i->SetSourceDef(k, s.def, true, tc.compiler());
            i->SetSwizzle(k, swizzle);
            i->SetSourceNeg(k++, s.neg);
        }
        block->Append(i);
        return i;
    }
    // A reader of every channel of v.
    IRInst* Use(IRInst* v) { return Op(OP_DOT4_V, {v, v}); }
    void ExpectSound() {
        auto faults = scVerifyIR(cfg, IRVerifyOptions{});
        EXPECT_TRUE(faults.empty()) << scJoinMessages(faults) << scDumpBlock(block);
    }
    // op(a, b) and op(b, a) compute the same: with option 26 the target's lowering step merges the
    // second into the first, whose value the second's reader then reads; without it both stay.
    void ExpectDuplicatesMergeOnlyUnderOption26(Target& target, int32_t op) {
        for (bool on : {false, true}) {
            SCOPED_TRACE(on);
            SetUp();
            tc.options.reset();
            if (on) tc.options.set(26);
            IRInst* a = Value();
            IRInst* b = Value();
            IRInst* first = Op(op, {a, b});
            IRInst* second = Op(op, {b, a});
            Use(first);
            IRInst* reader = Use(second);
            target.LowerInstruction(first, tc.compiler());
            EXPECT_EQ(second->IsLive(), !on);
            EXPECT_EQ(reader->SourceDef(1), on ? first : second);
            ExpectSound();
        }
    }

    IrTestCompiler tc;
    PixelTargetGen1 pixel{tc.compiler()};
    CFG* cfg = nullptr;
    Block* block = nullptr;
};

}  // namespace pixel_ir
