// Placement of translated instructions: blocks that never run, and the coordinate normalisation a
// target may ask for before a fetch.
#include <gtest/gtest.h>

#include <string>

#include "sc/ir/block.h"
#include "sc/ir/block_kinds.h"
#include "sc/ir/cfg.h"
#include "sc/ir/cfg_append.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/ir/ir_opcodes.h"
#include "support/ir_dump.h"
#include "support/ir_test_compiler.h"
#include "support/ir_verify.h"

namespace {

IRInst* NewFetch(IrTestCompiler& tc, int32_t resource) {
    IRInst* fetch = scBuildInstr1(OP_FETCHTEXTUREMAP, {1, RK_R}, SC_MASK_ALL, {2, RK_R}, 0x01000100u, tc.cfg());
    fetch->payload[PW_RESOURCE_INDEX] = static_cast<uint32_t>(resource);
    return fetch;
}

TEST(CfgAppendTest, FetchCoordinatesScaledWhenTheTargetAsks) {
    IrTestCompiler tc;
    tc.BeginShader(CFG_PIXEL);
    Block* b = tc.NewBlock();
    tc.ownTarget.scalesCoordinates = true;
    tc.cfg()->AppendToBlock(NewFetch(tc, 3), b);
    // MUL_V by the reference literal {3<<16|6, 3<<16|7, ...} = {0x30006, 0x30007, ...}; the
    // unscaled z and w follow; the fetch reads the temporary with identity selects. Registers are
    // bound as they are placed, and numbered in the order they are first bound: the temporary 1,
    // the coordinate r2 2, the fetch's destination r1 3.
    const std::string dump = scDumpBlock(b);
    EXPECT_NE(dump.find("MUL_V R1.xyzw <- R2.xyxy"), std::string::npos) << dump;
    const IRInst* scale = b->FirstInst();
    const IROperand& lit = scale->Operand(2);
    ASSERT_NE(lit.reg, nullptr);
    const IRInst* load = lit.reg->FirstDef();
    ASSERT_NE(load, nullptr);
    const uint32_t want[4] = {0x30006u, 0x30007u, 0x30007u, 0x30007u};
    for (int32_t c = 0; c < 4; ++c) {
        const int32_t ch = static_cast<int32_t>((lit.select >> (8 * c)) & 0xFF);
        EXPECT_EQ(load->LiteralType(ch), SC_LIT_REF);
        EXPECT_EQ(load->LiteralValue(ch), want[c]) << c;
    }
    EXPECT_NE(dump.find("MOV_V R1.__zw <- R2.xyxy"), std::string::npos) << dump;
    EXPECT_NE(dump.find("FETCHTEXTUREMAP R3.xyzw <- R1.xyzw"), std::string::npos) << dump;
    EXPECT_EQ(b->CountInstructions(), 3);

    // An ALU instruction, or a target that does not ask: appended as it is.
    tc.cfg()->AppendToBlock(scBuildInstr1(OP_MOV_V, {4, RK_R}, SC_MASK_ALL, {5, RK_R}, SC_SWIZZLE_IDENTITY, tc.cfg()),
                            b);
    tc.ownTarget.scalesCoordinates = false;
    tc.cfg()->AppendToBlock(NewFetch(tc, 0), b);
    EXPECT_EQ(b->CountInstructions(), 5);
    EXPECT_NE(scDumpBlock(b).find("FETCHTEXTUREMAP R3.xyzw <- R2.xyxy"), std::string::npos);
}

TEST(CfgAppendTest, NothingIsAppendedToBreakOrContinueBlocks) {
    IrTestCompiler tc;
    CFG* cfg = tc.BeginShader();
    Block* plain = tc.NewBlock();
    Block* brk = scNewBlock<BreakBlock>(tc.compiler(), nullptr, nullptr);
    Block* cont = scNewBlock<ContinueBlock>(tc.compiler(), nullptr, nullptr);
    tc.ownTarget.scalesCoordinates = true;
    for (Block* b : {plain, brk, cont}) cfg->AppendToBlock(tc.NewInst(OP_MOV_V), b);
    cfg->AppendToBlock(NewFetch(tc, 1), brk);
    EXPECT_EQ(plain->CountInstructions(), 1);
    EXPECT_EQ(brk->CountInstructions(), 0);
    EXPECT_EQ(cont->CountInstructions(), 0);
}

TEST(CfgAppendTest, LdBufferReadsIntoItsOwnRegister) {
    IrTestCompiler tc;
    tc.BeginShader(CFG_COMPUTE);
    Block* b = tc.NewBlock();
    IRInst* ld = scBuildLdBuffer({-3, RK_R}, 9, 0x05050400u, b, tc.cfg());
    EXPECT_EQ(ld->payload[PW_RESOURCE_INDEX], 9u);
    EXPECT_EQ(ld->payload[PW_FETCH_SWIZZLE], 0x05050400u);
    EXPECT_NE(scDumpBlock(b).find("LD_BUFFER R1.xyzw <- R1.xyzw"), std::string::npos) << scDumpBlock(b);
}

}  // namespace
