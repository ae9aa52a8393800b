// SSA construction and destruction judged by what the program computes: generated register-form
// programs run before construction (register mode), after it (value mode) and after destruction
// (register mode again, each source naming its definition's register).
#include <gtest/gtest.h>

#include "sc/ir/block.h"
#include "sc/ir/block_kinds.h"
#include "sc/ir/cfg.h"
#include "support/ir_dump.h"
#include "support/ir_gen.h"
#include "support/ir_harness.h"
#include "support/ir_interp.h"
#include "support/ir_test_compiler.h"
#include "support/ir_verify.h"

namespace {

// Renaming with copy folding, value numbering and the simplifier, as the compiler's defaults have it.
void SsaOptions(IrTestCompiler& tc, bool numbering) {
    for (uint32_t n : {7u, 8u, 16u, 19u}) tc.options.set(n);
    tc.options.set(9, numbering);
    tc.options.set(11, numbering);
}

IRInst* BuildGenerated(IrBuilder& b, std::mt19937& rng) {
    scGenerateInto(b, rng());
    scBindRegisters(b.cfg);
    return nullptr;
}

IRInst* BuildWithSubroutine(IrBuilder& b, std::mt19937& rng) {
    IrGenOptions o;
    o.subroutines = true;
    scGenerateInto(b, rng(), o);
    scBindRegisters(b.cfg);
    return nullptr;
}

// The simplifier may change a zero's sign, which integer arithmetic on the bits makes any value
// (and a branch on it may then take a side that reads a register nothing wrote).
IRInst* BuildFloat(IrBuilder& b, std::mt19937& rng) {
    IrGenOptions o;
    o.integers = false;
    scGenerateInto(b, rng(), o);
    scBindRegisters(b.cfg);
    return nullptr;
}

IRInst* BuildFloatWithSubroutine(IrBuilder& b, std::mt19937& rng) {
    IrGenOptions o;
    o.subroutines = true;
    o.integers = false;
    scGenerateInto(b, rng(), o);
    scBindRegisters(b.cfg);
    return nullptr;
}

HarnessCase SsaCase(const char* name, bool numbering, bool destroy, bool subroutines = false) {
    HarnessCase c;
    c.name = name;
    c.ssa = false;
    c.after = destroy ? HarnessCase::After::Register : HarnessCase::After::Value;
    // Every value computed before must still be computed: a copy that PhiReplace failed to make, or
    // a folded read that lost channels, shows as an unwritten register.
    c.keepsDefined = true;
    c.build = subroutines ? (numbering ? BuildFloatWithSubroutine : BuildWithSubroutine)
                          : (numbering ? BuildFloat : BuildGenerated);
    // The simplifier's rules hold for finite values, as value numbering's own runs judge them.
    if (numbering) c.tolerance = InterpTolerance::Finite;
    c.transform = [numbering, destroy](IRInst*, CFG* cfg, Compiler* compiler) {
        SsaOptions(*static_cast<IrTestCompiler*>(scIRContext(compiler)), numbering);
        cfg->BuildSsa();
        if (destroy) {
            EXPECT_TRUE(cfg->PhiReplace());
            scNameSourcesByDefinition(cfg);
        }
        return true;
    };
    return c;
}

TEST(SsaBuildHarness, GeneratedProgramsKeepTheirResults) {
    for (const HarnessCase& c : {SsaCase("build", false, false), SsaCase("build+numbering", true, false),
                                 SsaCase("build+replace", false, true), SsaCase("build+numbering+replace", true, true)}) {
        HarnessReport r = scRunHarness(c, 1, 500);
        EXPECT_TRUE(r.failure.empty()) << r.failure;
        EXPECT_GT(r.lanesCompared, 0) << c.name;
    }
}

// Seeds where numbering split a partial write's w off and merged that piece into an equal value
// found earlier: the rest of the write must still read the piece's value as its previous value.
TEST(SsaBuildHarness, AMergedWPieceStaysThePreviousValueOfTheRest) {
    for (const HarnessCase& c : {SsaCase("build+numbering", true, false), SsaCase("build+numbering+replace", true, true)}) {
        for (uint32_t seed : {66621u, 80738u}) {
            HarnessReport r = scRunHarness(c, seed, 1);
            EXPECT_TRUE(r.failure.empty()) << r.failure;
            EXPECT_GT(r.lanesCompared, 0) << c.name << " seed " << seed;
        }
    }
}

// A seed where numbering reads one channel of a select of two equal values for another whose
// condition differs (one of them undefined): both channels hold that value.
TEST(SsaBuildHarness, ChannelsOfASelectOfEqualValuesStayDefined) {
    for (const HarnessCase& c : {SsaCase("build+numbering", true, false), SsaCase("build+numbering+replace", true, true)}) {
        HarnessReport r = scRunHarness(c, 10717, 1);
        EXPECT_TRUE(r.failure.empty()) << r.failure;
        EXPECT_GT(r.lanesCompared, 0) << c.name;
    }
}

// Every two-source if condition of a generated program made a compare of two literals, taken or not
// at random. Numbering decides it while renaming, with options 9, 11 and 16, and the side never
// taken goes: breaks and continues inside it, loops and ifs around or after it, and a side without
// a block of its own. Now and then the block before a header hands its last instruction to the
// header, which then computes more than its condition.
IRInst* BuildWithDecidedIfs(IrBuilder& b, std::mt19937& rng) {
    IrGenOptions o;
    o.integers = false;
    o.subroutines = rng() % 3 == 0;
    scGenerateInto(b, rng(), o);
    IRInst* one = b.Literal(0x3f800000u);
    IRInst* two = b.Literal(0x40000000u);
    for (Block* k = b.cfg->FirstBlock(); k; k = CFG::NextBlock(k)) {
        if (!k->IsIfHeader()) continue;
        auto* h = static_cast<IfHeaderBlock*>(k);
        if (!h->condition || h->condition->Opcode() != OP_IR_CMP2 || rng() % 4 == 0) continue;
        const bool holds = rng() % 2 == 0;
        h->condition->payload[PW_COMPARE_KIND] = holds ? 2u : 4u;  // 2 > 1 holds, 2 < 1 fails
        b.Source(h->condition, 1, two, SC_SWIZZLE_XXXX);
        b.Source(h->condition, 2, one, SC_SWIZZLE_XXXX);
        Block* before = h->PredecessorCount() == 1 ? h->Predecessor(0) : nullptr;
        IRInst* last = before && before->IsSimple() ? before->LastInst() : nullptr;
        if (last && rng() % 2 == 0) {
            last->Unlink();
            h->InsertBefore(h->condition, last);
        }
    }
    b.cfg->flags |= CFG_KEEP_EXIT_EDGES;  // as translation leaves it
    scBindRegisters(b.cfg);
    return nullptr;
}

TEST(SsaBuildHarness, IfsDecidedWhileRenamingLoseTheirDeadSide) {
    for (bool destroy : {false, true}) {
        HarnessCase c = SsaCase(destroy ? "decided ifs+replace" : "decided ifs", true, destroy);
        c.build = BuildWithDecidedIfs;
        c.transform = [destroy](IRInst*, CFG* cfg, Compiler* compiler) {
            IrTestCompiler& tc = *static_cast<IrTestCompiler*>(scIRContext(compiler));
            SsaOptions(tc, true);
            tc.options.set(16);
            auto ifs = [cfg] {
                int32_t n = 0;
                for (Block* k = cfg->FirstBlock(); k; k = CFG::NextBlock(k)) n += k->IsIfHeader();
                return n;
            };
            const int32_t before = ifs();
            cfg->BuildSsa();
            for (Block* k = cfg->FirstBlock(); k; k = CFG::NextBlock(k)) {
                EXPECT_FALSE(k->IsIfHeader() && static_cast<IfHeaderBlock*>(k)->word != 0) << "a decided if is left";
            }
            const bool removed = ifs() < before;
            if (destroy) {
                EXPECT_TRUE(cfg->PhiReplace());
                scNameSourcesByDefinition(cfg);
            }
            return removed;
        };
        HarnessReport r = scRunHarness(c, 1, 500);
        EXPECT_TRUE(r.failure.empty()) << r.failure;
        EXPECT_GT(r.fired, 100) << c.name;
        EXPECT_GT(r.lanesCompared, 0) << c.name;
        // Seeds whose dead side leaves a select with an undefined operand it does not pick, or a
        // zero times an undefined factor: still values the program computes.
        for (uint32_t seed : {27329u, 29779u}) {
            r = scRunHarness(c, seed, 1);
            EXPECT_TRUE(r.failure.empty()) << r.failure;
        }
        // A MULADD_V of two literal factors becomes an ADD_V of their rounded product; the sum near
        // -4.1e6 it leads to differs in the last place, and FLT_TO_INT(sum) & 3 is a store address:
        // one the rounding leaves open, not a lost store.
        r = scRunHarness(c, 71549, 1);
        EXPECT_TRUE(r.failure.empty()) << r.failure;
    }
}

// A subroutine called from several places is renamed once, in place: its entry's phis take each
// call's values, and the code after every call reads what the subroutine left. Value mode judges
// the renaming itself; register mode after destruction judges the copies on the calls and that no
// value is read after a later call computed it anew.
TEST(SsaBuildHarness, SubroutinesCalledFromSeveralPlacesKeepTheirResults) {
    for (const HarnessCase& c : {SsaCase("subroutine build", false, false, true),
                                 SsaCase("subroutine build+replace", false, true, true),
                                 SsaCase("subroutine build+numbering+replace", true, true, true)}) {
        HarnessReport r = scRunHarness(c, 1, 500);
        EXPECT_TRUE(r.failure.empty()) << r.failure;
        EXPECT_GT(r.lanesCompared, 0) << c.name;
    }
    // A dot product with a uniform scale of 0.5 whose scale numbering takes out as an output shift:
    // the sum of two products of the largest float overflows before the shift halves it, and a kill
    // then compares the NaN its FRACT_V gives. The finite tolerance leaves that decision open.
    const HarnessCase c = SsaCase("subroutine build+numbering+replace", true, true, true);
    const HarnessReport r = scRunHarness(c, 80652, 1);
    EXPECT_TRUE(r.failure.empty()) << r.failure;
}

// The simplifier turns FRACT_V(-29.2122) into a move of the literal 0.2122 (0x3e593800); folding
// that move into a dot that writes z alone must keep all four selects, since the dot sums every
// channel. Judged against the register-form run before construction.
TEST(SsaCopyFold, DotWritingOneChannelStillReadsEveryChannelOfAFoldedMove) {
    IrTestCompiler tc;
    SsaOptions(tc, true);
    IrBuilder b(tc, false);
    IRInst* x = b.Input(0);
    IRInst* k = b.Literal(0xc1e9b270u);
    IRInst* frac = b.Op(OP_FRACT_V, {k});
    b.Source(frac, 1, k, SC_SWIZZLE_IDENTITY, true);
    IRInst* dot = b.Op(OP_DOT4_V, {frac, b.Literal(0x3f800000u)});
    b.PartialWrite(dot, SC_MASK_Z, x);
    b.Export(dot, 0);
    b.Finish();
    scBindRegisters(b.cfg);
    InterpOptions regs;
    regs.mode = InterpMode::Register;
    InterpRegisters lane;
    lane[{IR_GEN_INPUT_KIND, 0}] = InterpVec::Splat(0x40000000u);
    const InterpRun before = scInterpret(b.cfg, lane, regs);
    b.cfg->BuildSsa();
    EXPECT_EQ(scJoinMessages(scVerifyIR(b.cfg)), "");
    const InterpRun after = scInterpret(b.cfg, lane);
    ASSERT_EQ(before.status, InterpStatus::Ok) << before.message;
    ASSERT_EQ(after.status, InterpStatus::Ok) << after.message;
    ASSERT_EQ(after.exports.size(), 1u);
    for (int c = 0; c < 4; ++c) {
        ASSERT_TRUE(after.exports[0].value.c[c].defined) << c;
        EXPECT_EQ(after.exports[0].value.c[c].bits, before.exports[0].value.c[c].bits) << c;
    }
    EXPECT_EQ(after.exports[0].value.c[0].bits, 0x40000000u);  // x, y, w: the previous value 2.0
}

// t = (1, 2, 3, 4) + 1 folds to a literal that numbering makes, with no register; c = t.zzzz reads
// it through the move; then t's register is written again with (0, 0, 0, 0) + 1. The sum c.xxxx + x
// reads the literal through c and writes w with other channels, so its w is split off and the
// rest renamed after it: that part must still read the literal, 4.0, not the register's new value
// 1.0. With x = 0.5 every channel is 4.5 (0x40900000).
TEST(SsaCopyFold, SplitReadThroughAFoldedMoveKeepsTheLiteral) {
    constexpr uint32_t ONE = 0x3f800000u;
    HarnessCompiler tc;
    SsaOptions(tc, true);
    IrBuilder b(tc, false);
    IRInst* x = b.Input(0);
    IRInst* t = b.Op(OP_ADD_V, {b.Literal(ONE, 0x40000000u, 0x40400000u, 0x40800000u), b.Literal(ONE)});
    IRInst* c = b.Op(OP_MOV_V, {t});
    c->SetSwizzle(1, SC_SWIZZLE_ZZZZ);
    b.SetRegister(b.Op(OP_ADD_V, {b.Literal(0u), b.Literal(ONE)}), t->ops[0].number);
    IRInst* sum = b.Op(OP_ADD_V, {c, x});
    sum->SetSwizzle(1, SC_SWIZZLE_XXXX);
    b.Export(sum, 0);
    b.Finish();
    scBindRegisters(b.cfg);
    b.cfg->BuildSsa();
    EXPECT_EQ(scJoinMessages(scVerifyIR(b.cfg)), "");
    InterpRegisters lane;
    lane[{IR_GEN_INPUT_KIND, 0}] = InterpVec::Splat(0x3f000000u);
    const InterpRun run = scInterpret(b.cfg, lane);
    ASSERT_EQ(run.status, InterpStatus::Ok) << run.message;
    ASSERT_EQ(run.exports.size(), 1u);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(run.exports[0].value.c[c].bits, 0x40900000u) << c << scDumpCFG(b.cfg);
}

// The rows this build has, in pipeline order: SSA construction, the per-channel split with channel
// liveness and the w remap, the merge of partial adds, dead-code
// removal and the cone,
// the inner sequence, and SSA destruction read back in register form.
// A pixel program with derivative fetches takes the MIRROR-block step of the inner sequence too.
TEST(SsaBuildHarness, RowsInPipelineOrderKeepTheResults) {
    for (bool pixel : {false, true}) {
    HarnessCase c;
    c.name = pixel ? "pipeline rows, pixel" : "pipeline rows";
    c.ssa = false;
    c.after = HarnessCase::After::Register;
    c.tolerance = InterpTolerance::Finite;
    c.build = pixel ? [](IrBuilder& b, std::mt19937& rng) -> IRInst* {
        // Float results only: a zero's sign, which numbering may change, is any value once integer
        // arithmetic reads the bits.
        IrGenOptions o;
        o.fetches = true;
        o.integers = false;
        scGenerateInto(b, rng(), o);
        b.cfg->flags |= CFG_PIXEL;
        scBindRegisters(b.cfg);
        scListRoots(b.cfg);
        return nullptr;
    } : [](IrBuilder& b, std::mt19937& rng) -> IRInst* {
        // As above: a DOT3_V of an axis moves the axis term, -0.0 where the sum gives +0.0.
        IrGenOptions o;
        o.integers = false;
        scGenerateInto(b, rng(), o);
        scBindRegisters(b.cfg);
        scListRoots(b.cfg);
        return nullptr;
    };
    c.transform = [](IRInst*, CFG* cfg, Compiler* compiler) {
        auto* tc = static_cast<IrTestCompiler*>(scIRContext(compiler));
        SsaOptions(*tc, true);
        for (uint32_t n : {22u, 24u, 28u, 29u, 31u, 59u, 63u, 64u, 102u}) tc->options.set(n);
        cfg->BuildSsa();
        cfg->SplitVectorValues();
        cfg->TrimDeadChannels();
        cfg->RemapChannels();
        cfg->MergePartialAdds();
        cfg->RemoveDeadCode();
        cfg->MarkPositionExportCone();
        cfg->RunInnerOptimisations();
        EXPECT_TRUE(cfg->PhiReplace());
        scNameSourcesByDefinition(cfg);
        return true;
    };
    HarnessReport r = scRunHarness(c, 1, 500);
    EXPECT_EQ(r.failure, "");
    if (pixel) {
        // A MULADD_V of two literal factors becomes an ADD_V of their rounded product: the fetch
        // coordinate it computes differs in the last place, and the texel read there must differ
        // by as little.
        r = scRunHarness(c, 56920, 1);
        EXPECT_EQ(r.failure, "");
        // The same rounded product makes a sum near 1e6 that FLT_TO_INT and ANDi turn into a store
        // address: an address the rounding leaves open.
        r = scRunHarness(c, 64551, 1);
        EXPECT_EQ(r.failure, "");
    }
    }
}

}  // namespace

namespace {

// What renaming the benchmark's shape cost: blocks in the built graph, blocks walked for readers,
// user-list entries looked at, and sources renamed (every source of every instruction left).
struct SsaWork {
    int32_t blocks = 0;
    int32_t readerSearchBlocks = 0;
    uint32_t userListSteps = 0;
    int32_t sources = 0;
};

// The benchmark's shape (bench/ssa_build.cpp): a chain of if regions whose sides write registers
// read after the footer, every eighth region a counted loop.
SsaWork BuildChainOfRegions(int32_t regions) {
    HarnessCompiler tc;
    for (uint32_t n : {7u, 8u, 9u, 11u, 16u}) tc.options.set(n);
    IrBuilder b(tc, false);
    IRInst* x = b.Input(0);
    IRInst* y = b.Input(1);
    IRInst* acc = b.Op(OP_MOV_V, {x});
    IRInst* other = b.Op(OP_MOV_V, {y});
    for (int32_t region = 0; region < regions; ++region) {
        if (region % 8 == 7) {
            b.BeginLoop(2);
            b.SetRegister(b.Op(OP_MUL_V, {acc, other}), acc->ops[0].number);
            b.EndLoop();
            continue;
        }
        b.BeginIf(2, acc, other);
        b.SetRegister(b.Op(OP_ADD_V, {acc, x}), acc->ops[0].number);
        b.Else();
        b.SetRegister(b.Op(OP_MUL_V, {other, acc}), other->ops[0].number);
        b.EndIf();
    }
    b.Export(acc, 0);
    b.Export(other, 1);
    b.Finish();
    scBindRegisters(b.cfg);
    b.cfg->BuildSsa();
    SsaWork work;
    for (Block* k = b.cfg->FirstBlock(); k; k = CFG::NextBlock(k)) {
        ++work.blocks;
        for (IRInst* i = k->FirstInst(); i; i = i->NextInst()) work.sources += i->IsLive() ? i->srcCount : 0;
    }
    work.readerSearchBlocks = b.cfg->readerSearchBlocks;
    work.userListSteps = b.cfg->userListSteps;
    return work;
}

}  // namespace

// A value merged with an equal one while renaming has its readers repointed. Looking for them in
// every block made renaming quadratic in the number of blocks; the blocks looked at must grow no
// faster than the program (a whole-program walk per merge gives 16 times for 4 times the regions).
TEST(SsaBuildWork, ReadersOfMergedValuesAreFoundWithoutWalkingTheProgram) {
    const SsaWork small = BuildChainOfRegions(32);
    const SsaWork large = BuildChainOfRegions(128);
    EXPECT_LE(small.readerSearchBlocks, small.blocks) << "no more than one block per region's merges";
    EXPECT_LE(large.readerSearchBlocks, large.blocks);
    EXPECT_LE(large.readerSearchBlocks, 4 * small.readerSearchBlocks + 8)
        << small.readerSearchBlocks << " blocks looked at for 32 regions, " << large.readerSearchBlocks << " for 128";
}

// The values split while numbering leave copies whose sources already name the definitions the
// walk then gives them, unlisted. Taking such a copy off the user list of the input every region
// reads searched that whole list: the entries looked at grew with the square of the regions (about
// 16 times for 4 times the regions). Bounded per source renamed, the walk stays linear.
TEST(SsaBuildWork, SourcesRepointedToTheValueTheyNameDoNotSearchTheUserLists) {
    for (int32_t regions : {32, 128, 512}) {
        const SsaWork work = BuildChainOfRegions(regions);
        ASSERT_GT(work.sources, 0);
        EXPECT_LE(work.userListSteps, 2u * static_cast<uint32_t>(work.sources))
            << regions << " regions: " << work.userListSteps << " entries looked at for " << work.sources
            << " sources";
    }
}
