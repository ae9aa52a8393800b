// The unified unit's set-up steps on the flow graph as the build leaves it (registers named, before
// SSA): the pixel stage's depth-like exports merged into one, its usage-18 input split off, and the
// geometry stage's emit counter.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/channel_words.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/target/unit_targets.h"
#include "support/ir_dump.h"
#include "support/ir_test_compiler.h"

namespace {

class UnifiedStageHooksTest : public ::testing::Test {
protected:
    void Begin() {
        cfg = tc.BeginEmptyShader(CFG_PIXEL);
        cfg->PrepareBuild();
        body = tc.NewBlock();
    }
    // R n := something the exports read.
    IRInst* Value(int32_t n) {
        IRInst* v = tc.NewInst(OP_MOV_V);
        v->SetOperandRegNumber(0, n, RK_R);
        v->SetSourceFloatLiteral(cfg, 1, 0, 0, 0, 0);
        body->Append(v);
        cfg->AttachRegisters(v);
        return v;
    }
    // An export of kind `kind` writing channel x, reading channel `channel` of v.
    IRInst* Export(int32_t kind, IRInst* v, uint32_t channel) {
        IRInst* e = tc.NewInst(OP_EXPORT_V);
        e->SetOperandRegNumber(0, 0, kind);
        e->Operand(0).select = SC_MASK_X;
        e->SetOperandReg(1, v->Operand(0).reg);
        e->SetSwizzle(1, channel * 0x01010101u);
        e->srcCount = 1;
        cfg->exitBlock->Append(e);
        cfg->AttachRegisters(e);
        return e;
    }
    IrTestCompiler tc;
    CFG* cfg = nullptr;
    Block* body = nullptr;
};

// The exit block after the merge, for depth (read from R5.z), stencil (R6.x) and sample mask (R6.y)
// exports present or not. At least two: each value is moved into its channel of one temporary (depth
// x, stencil y, sample mask z), the first present export writes those channels from it and the others
// go. One alone stays as it was. (The dump numbers registers in order of appearance: R5 is R1, R6
// R2, the temporary R3.)
TEST_F(UnifiedStageHooksTest, DepthLikeExportsMergeIntoOne) {
    const struct {
        bool depth, stencil, mask;
        const char* exit;
    } cases[] = {
        {true, false, true,
         "  MOV_V R3.x___ <- R1.zzzz uses=0 flags=0x1\n"
         "  MOV_V R3.__z_ <- R2.yyyy uses=0 flags=0x1\n"
         "  EXPORT_V EZ0.x_z_ <- R3.xyzw uses=0 flags=0x13\n"},
        {true, true, true,
         "  MOV_V R3.x___ <- R1.zzzz uses=0 flags=0x1\n"
         "  MOV_V R3._y__ <- R2.xxxx uses=0 flags=0x1\n"
         "  MOV_V R3.__z_ <- R2.yyyy uses=0 flags=0x1\n"
         "  EXPORT_V EZ0.xyz_ <- R3.xyzw uses=0 flags=0x13\n"},
        {false, true, true,
         "  MOV_V R3._y__ <- R2.xxxx uses=0 flags=0x1\n"
         "  MOV_V R3.__z_ <- R2.yyyy uses=0 flags=0x1\n"
         "  EXPORT_V EZS0._yz_ <- R3.xyzw uses=0 flags=0x13\n"},
        {false, true, false, "  EXPORT_V EZS0.x___ <- R2.xxxx uses=0 flags=0x13\n"},
    };
    for (const auto& c : cases) {
        Begin();
        IRInst* z = Value(5);
        IRInst* s = Value(6);
        if (c.depth) cfg->depthExport = Export(RK_EZ, z, 2);
        if (c.stencil) cfg->ezsExport = Export(RK_EZS, s, 0);
        if (c.mask) cfg->sampleMaskExport = Export(RK_OMSK, s, 1);
        scMergeDepthExports(cfg);
        // Without the instruction numbers, which run on from case to case.
        const std::string dump = std::regex_replace(scDumpCFG(cfg), std::regex("\n  \\d+ "), "\n  ");
        EXPECT_EQ(dump.substr(dump.find("EXIT")), std::string("EXIT #1 succ=[] pred=[]\n") + c.exit) << dump;
    }
}

// The first input channel of usage 18 (z of PIVO 3, index 4) is fetched by a load of its own into w
// of a temporary R4 (interpolation flags 10 under the input's flag 8, else 2, and no register yet);
// the channel itself becomes usage 6, and the input's reader (into R3) reads a copy R5 of it whose z
// is moved from R4.w. Usage 16 likewise from x, with flags 5 either way. A later input of the usage stays; a
// shader without one is unchanged.
TEST_F(UnifiedStageHooksTest, ASystemValueInputArrivesInAChannelOfItsOwn) {
    const struct {
        uint32_t usage;
        void (*split)(CFG*);
        uint32_t mode, newMode;
        int32_t into;
        const char* entry;
    } cases[] = {
        {18, scSplitUsage18Input, 8, 10, 3,
         "  IR_LOAD_INTERP R4.___w uses=0 flags=0x18001\n"
         "  MOV_V R5.xyzw <- PIVO1.xyzw uses=0 flags=0x1\n"
         "  MOV_V R5.__z_ <- R4.wwww uses=0 flags=0x1\n"},
        {18, scSplitUsage18Input, 1, 2, 3,
         "  IR_LOAD_INTERP R4.___w uses=0 flags=0x18001\n"
         "  MOV_V R5.xyzw <- PIVO1.xyzw uses=0 flags=0x1\n"
         "  MOV_V R5.__z_ <- R4.wwww uses=0 flags=0x1\n"},
        {16, scSplitUsage16Input, 8, 5, 0,
         "  IR_LOAD_INTERP R4.x___ uses=0 flags=0x18001\n"
         "  MOV_V R5.xyzw <- PIVO1.xyzw uses=0 flags=0x1\n"
         "  MOV_V R5.__z_ <- R4.xxxx uses=0 flags=0x1\n"},
        {16, scSplitUsage16Input, 1, 5, 0,
         "  IR_LOAD_INTERP R4.x___ uses=0 flags=0x18001\n"
         "  MOV_V R5.xyzw <- PIVO1.xyzw uses=0 flags=0x1\n"
         "  MOV_V R5.__z_ <- R4.xxxx uses=0 flags=0x1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "usage " << c.usage << " mode " << c.mode);
        Begin();
        IRInst* load = cfg->registerTable->Get(RK_PIVO, 3)->FirstDef();
        load->SetInputChannel(2, c.usage, 4);
        load->payload[PW_INPUT_MODE] = c.mode;
        IRInst* later = cfg->registerTable->Get(RK_PIVO, 5)->FirstDef();
        later->SetInputChannel(0, c.usage, 1);
        IRInst* reader = tc.NewInst(OP_MOV_V);
        reader->SetOperandRegNumber(0, 9, RK_R);
        reader->SetOperandReg(1, load->Operand(0).reg);
        reader->srcCount = 1;
        body->Append(reader);
        cfg->AttachRegisters(reader);
        c.split(cfg);
        const std::string dump = std::regex_replace(scDumpCFG(cfg), std::regex("\n  \\d+ "), "\n  ");
        // The entry block's instructions (block numbers also run on).
        const size_t start = dump.find('\n') + 1;
        EXPECT_EQ(dump.substr(start, dump.find("block ", start) - start),
                  std::string("  IR_LOAD_INTERP PIVO1.xyzw uses=0 flags=0x18041\n"
                              "  IR_LOAD_INTERP PIVO2.xyzw uses=0 flags=0x18041\n") +
                      c.entry);
        EXPECT_EQ(load->InputChannelUsage(2), 6u);
        EXPECT_EQ(load->InputChannelIndex(2), 4u);
        EXPECT_EQ(later->InputChannelUsage(0), c.usage) << "only the first is split";
        EXPECT_EQ(reader->Operand(1).kind, RK_R) << "the reader reads the copy";
        EXPECT_EQ(reader->Operand(1).reg, load->NextInst()->NextInst()->NextInst()->Operand(0).reg);
        IRInst* split = later->NextInst();
        ASSERT_TRUE(split && split->Opcode() == OP_IR_LOAD_INTERP);
        EXPECT_EQ(split->InputChannelUsage(c.into), c.usage);
        EXPECT_EQ(split->InputChannelIndex(c.into), 4u);
        EXPECT_EQ(split->payload[PW_INPUT_MODE], c.newMode);
    }
    for (void (*split)(CFG*) : {scSplitUsage18Input, scSplitUsage16Input}) {
        Begin();
        cfg->registerTable->Get(RK_PIVO, 3);
        const std::string before = scDumpCFG(cfg);
        split(cfg);
        EXPECT_EQ(scDumpCFG(cfg), before);
    }
}

// The emit counter with a vertex of 3 rows and at most 4 vertices: the counter (R2 in the dump)
// starts at 0 in the entry block; each emit is guarded by KILLGE_UINT of the counter against 3 x 4 = 12 and followed by
// the counter + 3; each ring write reads the counter as its second source (the vertex index).
TEST_F(UnifiedStageHooksTest, EmitCounterAddressesTheRingThroughARegister) {
    cfg = tc.BeginEmptyShader(CFG_GEOMETRY);
    cfg->PrepareBuild();
    body = tc.NewBlock();
    cfg->maxOutputVertexCount = 4;
    IRInst* v = Value(5);
    IRInst* ring = tc.NewInst(OP_EXPORT_RING);
    ring->SetOperandRegNumber(0, 0, RK_MEM);
    ring->SetOperandReg(1, v->Operand(0).reg);
    ring->SetSwizzle(1, SC_SWIZZLE_IDENTITY);
    ring->srcCount = 1;
    body->Append(ring);
    cfg->AttachRegisters(ring);
    for (int32_t op : {OP_EMIT, OP_EMIT_CUT}) {
        IRInst* e = tc.NewInst(op);
        e->SetOperandRegNumber(0, 0, RK_MEM);
        e->Operand(0).select = SC_MASK_X;
        e->SetOperandRegNumber(1, 0, RK_MEM);
        e->srcCount = 1;
        body->Append(e);
        cfg->AttachRegisters(e);
    }
    scSetupEmitCounter(cfg, 3);
    const std::string dump = scDumpCFG(cfg);
    EXPECT_EQ(dump.substr(dump.find('\n') + 1),
              "  8 IR_LOAD_CONST K-1.xyzw [x=f:0x0] uses=0 flags=0x18001\n"
              "  15 IR_LOAD_CONST K-2.xyzw [x=i:0xc] uses=0 flags=0x18001\n"
              "  17 IR_LOAD_CONST K-3.xyzw [x=i:0x3] uses=0 flags=0x18001\n"
              "  13 MOV_V R2.xyzw <- K-1.xxxx uses=0 flags=0x1\n"
              "block 2 SIMPLE #2 succ=[] pred=[]\n"
              "  7 MOV_V R1.xyzw <- K-1.xxxx uses=0 flags=0x1\n"
              "  9 EXPORT_RING MEM0.xyzw <- R1.xyzw, R2.xxxx uses=0 flags=0x13\n"
              "  14 KILLGE_UINT MEM0.x___ <- R2.xxxx, K-2.xxxx uses=0 flags=0x11\n"
              "  11 EMIT MEM0.x___ <- MEM0.xyzw uses=0 flags=0x1\n"
              "  16 ADDi R2.xyzw <- R2.xyzw, K-3.xxxx uses=0 flags=0x1\n"
              "  18 KILLGE_UINT MEM0.x___ <- R2.xxxx, K-2.xxxx uses=0 flags=0x11\n"
              "  12 EMIT+CUT MEM0.x___ <- MEM0.xyzw uses=0 flags=0x1\n"
              "  19 ADDi R2.xyzw <- R2.xyzw, K-3.xxxx uses=0 flags=0x1\n"
              "block 1 EXIT #1 succ=[] pred=[]\n");
    // The ring write reads the counter's register itself.
    EXPECT_EQ(ring->Operand(2).reg, cfg->entryBlock->LastInst()->Operand(0).reg);
}

}  // namespace
