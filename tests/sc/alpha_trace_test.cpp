// The trace from colour-export alpha back to the fetches it depends on.
#include <gtest/gtest.h>

#include <set>

#include "sc/cfg/alpha_trace.h"
#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/channel_words.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/ir/ir_opcodes.h"
#include "support/ir_test_compiler.h"

namespace {

class AlphaTraceTest : public ::testing::Test {
protected:
    void SetUp() override {
        cfg = tc.BeginShader(CFG_PIXEL | CFG_SSA);
        body = tc.NewBlock();
    }
    IRInst* Fetch(uint32_t resource) {
        IRInst* f = tc.NewInst(OP_SAMPLE_L);
        f->SetOperandRegNumber(0, f->id, RK_R);
        f->Operand(0).select = SC_MASK_ALL;
        f->payload[PW_RESOURCE_INDEX] = resource;
        body->Append(f);
        return f;
    }
    IRInst* Op(int32_t opcode, std::initializer_list<std::pair<IRInst*, uint32_t>> sources, int32_t kind = RK_R,
               uint32_t mask = SC_MASK_ALL) {
        IRInst* i = tc.NewInst(opcode);
        i->SetOperandRegNumber(0, kind == RK_R ? i->id : 0, kind);
        i->Operand(0).select = mask;
        (kind == RK_EC ? cfg->exitBlock : body)->Append(i);
        int32_t k = 1;
        for (const auto& [def, swz] : sources) {
            i->SetSourceFromInst(k, def, cfg, tc.compiler());
            i->SetSwizzle(k++, swz);
        }
        return i;
    }
    std::set<uint32_t> Trace() {
        std::set<uint32_t> seen;
        scTraceAlphaFetches(cfg, [](uint32_t r, void* s) { static_cast<std::set<uint32_t>*>(s)->insert(r); }, &seen);
        return seen;
    }
    IrTestCompiler tc;
    CFG* cfg = nullptr;
    Block* body = nullptr;
};

constexpr uint32_t kWWWW = 0x03030303u, kXXXX = 0u;

TEST_F(AlphaTraceTest, OnlyFetchesReachingTheColourAlphaAreNoted) {
    ASSERT_TRUE(tc.NewInst(OP_SAMPLE_L)->desc->Flags() & 1u) << "the fetch descriptor flag";
    IRInst* a = Fetch(5);
    IRInst* b = Fetch(9);
    IRInst* mul = Op(OP_MUL_V, {{a, kWWWW}, {b, kXXXX}});
    // The export reads the product through w only in its w channel; b's x is read there too.
    Op(OP_EXPORT_V, {{mul, SC_SWIZZLE_IDENTITY}}, RK_EC);
    EXPECT_EQ(Trace(), (std::set<uint32_t>{5, 9}));

    // A fetch feeding only the x channel of the export is not on the alpha trace: x comes from
    // fetch 4 through a partial write whose w the move from fetch 6 writes.
    SetUp();
    IRInst* x = Op(OP_MOV_V, {{Fetch(4), SC_SWIZZLE_IDENTITY}}, RK_R, SC_MASK_X);
    IRInst* yzw = Op(OP_MOV_V, {{Fetch(6), SC_SWIZZLE_IDENTITY}}, RK_R, 0x00000001u);
    yzw->SetPreviousValue(x, false, tc.compiler());
    Op(OP_EXPORT_V, {{yzw, SC_SWIZZLE_IDENTITY}}, RK_EC);
    EXPECT_EQ(Trace(), (std::set<uint32_t>{6}));
}

TEST_F(AlphaTraceTest, AnExportWithoutWStartsNoTrace) {
    IRInst* a = Fetch(5);
    Op(OP_EXPORT_V, {{a, SC_SWIZZLE_IDENTITY}}, RK_EC, 0x01000000u);  // xyz
    EXPECT_TRUE(Trace().empty());
}

TEST_F(AlphaTraceTest, MarksOfAnEarlierWalkReadAsUntraced) {
    IRInst* a = Fetch(5);
    IRInst* mul = Op(OP_MUL_V, {{a, kWWWW}, {a, kWWWW}});
    Op(OP_EXPORT_V, {{mul, SC_SWIZZLE_IDENTITY}}, RK_EC);
    EXPECT_EQ(Trace(), (std::set<uint32_t>{5}));
    // Stale words that would read as "w traced" if channel bits were kept as an offset from the
    // stamp: the next walk still traces every instruction.
    for (IRInst* i : {a, mul}) i->visitMark = cfg->visitStamp + 1 + 8;
    EXPECT_EQ(Trace(), (std::set<uint32_t>{5}));
    EXPECT_EQ(Trace(), (std::set<uint32_t>{5}));
}

}  // namespace

// The dead-code sweep just before notes whether a colour export writing w stays: with one kept the
// trace still runs; with none the trace finds nothing, and the note holds for that one trace only.
TEST_F(AlphaTraceTest, TheDeadCodeSweepBeforeLeavesKeptExportsToTrace) {
    IRInst* a = Fetch(5);
    IRInst* kept = Op(OP_EXPORT_V, {{a, SC_SWIZZLE_IDENTITY}}, RK_EC);
    cfg->AddFixedRegInstr(kept);
    ASSERT_TRUE(cfg->RemoveDeadCode());
    EXPECT_TRUE(kept->IsLive());
    EXPECT_EQ(Trace(), (std::set<uint32_t>{5}));

    SetUp();
    Op(OP_MOV_V, {{Fetch(7), SC_SWIZZLE_IDENTITY}});
    ASSERT_TRUE(cfg->RemoveDeadCode());
    EXPECT_TRUE(Trace().empty());
    // An export made after that trace is traced by the next one.
    Op(OP_EXPORT_V, {{Fetch(8), SC_SWIZZLE_IDENTITY}}, RK_EC);
    EXPECT_EQ(Trace(), (std::set<uint32_t>{8}));
}
