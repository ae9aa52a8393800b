// The simulated GPU's shader core: thread ids, ALU groups and their value functions, the
// execution mask through ifs, loops and calls, and the errors that end a run.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include "hwl/ixar/surface_layout.h"
#include "sim/gpu/shader_core.h"
#include "tests/sim/gpu_program.h"

namespace {

using gputest::kPS;
using gputest::kZero;
using gputest::Lit;
using gputest::Program;
using gputest::PV;
using gputest::R;
using gputest::Src;

// Opcodes, as the hardware numbers them.
constexpr uint32_t ADD = 0, MUL = 1, MUL_IEEE = 2, MAX = 3, SETGT = 9, SETNE = 11, SETE_DX10 = 12, MOV = 25,
                   AND_INT = 48, ADD_INT = 52, PRED_SETE_INT = 66, PRED_SETGT_INT = 67, PRED_SETGE_INT = 68,
                   PRED_SETNE_INT = 69, DOT4 = 80, FLT_TO_INT = 107, INT_TO_FLT = 108, UINT_TO_FLT = 109,
                   ASHR_INT = 112, LSHR_INT = 113, MULLO_INT = 115, MULHI_INT = 116, MULHI_UINT = 118;
constexpr uint32_t MULADD = 16, MULADD_IEEE = 20, CNDE = 24, CNDGT_INT = 29, CNDGE_INT = 30;
constexpr uint32_t NOP = 0, JUMP = 10, LOOP_START_DEFAULT = 6, LOOP_END = 5, PUSH = 11, ELSE = 13, POP = 14, CALL = 18,
                   RETURN = 20;
constexpr uint32_t ALU = 8, ALU_PUSH_BEFORE = 9, ALU_POP_AFTER = 10, ALU_CONTINUE = 13, ALU_BREAK = 14;
constexpr Src kIntOne{250};

uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }

struct Result {
    bool ok = false;
    std::string why;
    // Registers 1-3 of each thread, by absolute thread number.
    std::map<uint32_t, std::array<uint32_t, 12>> regs;
};

void Collect(void* user, uint32_t, uint32_t, const uint32_t* gpr) {
    Result* r = static_cast<Result*>(user);
    std::array<uint32_t, 12> v;
    for (uint32_t i = 0; i < 12; ++i) v[i] = gpr[4 + i];
    r->regs[gpr[1]] = v;  // R0.y: the absolute thread number
}

// A dispatch of `groups` groups of `threads` threads running the code in `image`; the caller adds
// the constants, memory and hooks the program needs.
sim::gpu::ComputeDispatch DispatchOf(sim::gpu::CodeImage* image, uint32_t threads, uint32_t groups = 1,
                                     const IsaFieldTable* fields = &ISA_FIELDS_GEN1B) {
    sim::gpu::ComputeDispatch d;
    d.fields = fields;
    d.code = sim::gpu::CodeImage::Read;
    d.codeUser = image;
    d.threadsPerGroup = threads;
    d.groups = groups;
    return d;
}

Result Execute(const Program& p, uint32_t threads, uint32_t groups = 1, const uint32_t* consts = nullptr,
            uint32_t constEntries = 0) {
    sim::gpu::CodeImage image{p.Image().data(), static_cast<uint32_t>(p.Image().size())};
    Result r;
    sim::gpu::ComputeDispatch d = DispatchOf(&image, threads, groups);
    d.constFile = consts;
    d.constEntries = constEntries;
    d.onThreadEnd = Collect;
    d.hookUser = &r;
    r.ok = sim::gpu::RunCompute(d, &r.why);
    return r;
}

// Register r (1-3), channel c of a thread.
uint32_t Reg(const Result& run, uint32_t thread, uint32_t r, uint32_t c) { return run.regs.at(thread)[(r - 1) * 4 + c]; }

TEST(GpuCore, ThreadIdsArriveInRegisterZeroForEveryGroupAndPartialWave) {
    Program p(ISA_FIELDS_GEN1B);
    p.Clause(ALU);
    p.Op2(MOV, 1, 0, R(0, 0), kZero, false);
    p.Op2(MOV, 1, 1, R(0, 1), kZero, false);
    p.Op2(MOV, 1, 3, R(0, 3), kZero, true);
    p.EndClause();
    p.EndOfProgram();
    // 70 threads a group: a full wavefront of 64 and one of 6.
    const Result run = Execute(p, 70, 2);
    ASSERT_TRUE(run.ok) << run.why;
    ASSERT_EQ(run.regs.size(), 140u);
    for (uint32_t g = 0; g < 2; ++g)
        for (uint32_t t : {0u, 63u, 64u, 69u}) {
            const uint32_t id = g * 70 + t;
            EXPECT_EQ(Reg(run, id, 1, 0), t);
            EXPECT_EQ(Reg(run, id, 1, 1), id);
            EXPECT_EQ(Reg(run, id, 1, 3), g);
        }
}

TEST(GpuCore, GroupsForwardResultsReadLiteralsAndConstantsAndReadBeforeWriting) {
    const uint32_t consts[3 * 4] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1000, 0};  // C2.z = 1000
    // Group 1: R2.x = t + 1 in slot x; a second word for channel x takes the scalar slot, as the
    // integer multiply has to: R1.x = t * 3.
    // Group 2: R1.y = PV.x + 10 = t + 11; R1.z = PS + C2.z = 3t + 1000; R3.x = 7.
    // Group 3: a swap inside one group reads both old values: R1.x and R1.y exchange.
    Program p(ISA_FIELDS_GEN1B);
    p.Clause(ALU);
    p.Op2(ADD_INT, 2, 0, R(0, 0), kIntOne, false);
    p.Op2(MULLO_INT, 1, 0, R(0, 0), Lit(0), true);
    p.Literals(3, 0);
    p.Op2(ADD_INT, 1, 1, PV(0), Lit(1), false);
    p.Op2(ADD_INT, 1, 2, kPS, Src{256 + 2, 2}, false);
    p.Op2(MOV, 3, 0, Lit(0), kZero, true);
    p.Literals(7, 10);
    p.Op2(MOV, 1, 0, R(1, 1), kZero, false);
    p.Op2(MOV, 1, 1, R(1, 0), kZero, true);
    p.EndClause();
    p.EndOfProgram();
    const Result run = Execute(p, 5, 1, consts, 3);
    ASSERT_TRUE(run.ok) << run.why;
    for (uint32_t t = 0; t < 5; ++t) {
        EXPECT_EQ(Reg(run, t, 1, 0), t + 11) << "swapped in";
        EXPECT_EQ(Reg(run, t, 1, 1), 3 * t) << "swapped in";
        EXPECT_EQ(Reg(run, t, 1, 2), 3 * t + 1000);
        EXPECT_EQ(Reg(run, t, 2, 0), t + 1);
        EXPECT_EQ(Reg(run, t, 3, 0), 7u);
    }
}

// Only the scalar unit multiplies integers: alone in its group and writing channel y, MULLO_INT
// still runs in the trans slot, so the next group reads it as PS. R1.y = 3t; R1.z = PS + 1 = 3t + 1.
TEST(GpuCore, TransOnlyOpcodesTakeTheScalarSlotWhateverTheirChannel) {
    Program p(ISA_FIELDS_GEN1B);
    p.Clause(ALU);
    p.Op2(MULLO_INT, 1, 1, R(0, 0), Lit(0), true);
    p.Literals(3, 0);
    p.Op2(ADD_INT, 1, 2, kPS, kIntOne, true);
    p.EndClause();
    p.EndOfProgram();
    const Result run = Execute(p, 3);
    ASSERT_TRUE(run.ok) << run.why;
    for (uint32_t t = 0; t < 3; ++t) {
        EXPECT_EQ(Reg(run, t, 1, 1), 3 * t) << t;
        EXPECT_EQ(Reg(run, t, 1, 2), 3 * t + 1) << t;
    }
}

// A word of a vector channel goes to the trans slot behind a filler in its own slot: a word that
// writes nothing and reads PV.x, which at the start of a clause no group has produced. The filler
// has no effect: R1.x = t + 1 comes from the trans slot (PS), R1.y = PS + 1 = t + 2. Its own
// result is nothing the next group may read.
TEST(GpuCore, AFillerAtAClauseStartPushesItsChannelToTheTransSlot) {
    const auto build = [](Program& p, Src next) {
        p.Clause(ALU);
        p.RawAlu(0x001FC0FEu, 0x00000D00u);  // slot x, writes nothing, reads PV.x twice
        p.Op2(ADD_INT, 1, 0, R(0, 0), kIntOne, true);
        p.Op2(ADD_INT, 1, 1, next, kIntOne, true);
        p.EndClause();
        p.EndOfProgram();
    };
    Program p(ISA_FIELDS_GEN1B);
    build(p, kPS);
    const Result run = Execute(p, 3);
    ASSERT_TRUE(run.ok) << run.why;
    for (uint32_t t = 0; t < 3; ++t) {
        EXPECT_EQ(Reg(run, t, 1, 0), t + 1) << t;
        EXPECT_EQ(Reg(run, t, 1, 1), t + 2) << t;
    }
    Program readsFiller(ISA_FIELDS_GEN1B);
    build(readsFiller, PV(0));
    const Result refused = Execute(readsFiller, 1);
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.why.find("PV.x was not produced"), std::string::npos) << refused.why;
}

// Every active lane hands each register of the burst to the hook; select 0 in every field
// exports channel x four times.
TEST(GpuCore, ExportsReachTheHookPerLane) {
    Program p(ISA_FIELDS_GEN1B);
    p.Clause(ALU);
    p.Op2(ADD_INT, 1, 0, R(0, 0), Lit(0), true);
    p.Literals(40, 0);
    p.EndClause();
    p.Export(40, 1);
    p.EndOfProgram();
    sim::gpu::CodeImage image{p.Image().data(), static_cast<uint32_t>(p.Image().size())};
    struct Seen {
        std::map<uint32_t, std::array<uint32_t, 4>> value;
        uint32_t calls = 0, written = 0;
    } seen;
    sim::gpu::ComputeDispatch d = DispatchOf(&image, 2);
    d.hookUser = &seen;
    d.onExport = [](void* user, uint32_t type, uint32_t index, uint32_t, uint32_t thread, const uint32_t* v,
                    uint32_t written) {
        auto* s = static_cast<Seen*>(user);
        ++s->calls;
        s->written |= written;
        if (type == 0 && index == 0) s->value[thread] = {v[0], v[1], v[2], v[3]};
    };
    std::string why;
    ASSERT_TRUE(sim::gpu::RunCompute(d, &why)) << why;
    EXPECT_EQ(seen.calls, 2u);
    EXPECT_EQ(seen.written, 0xFu);
    EXPECT_EQ(seen.value[0], (std::array<uint32_t, 4>{40, 40, 40, 40}));
    EXPECT_EQ(seen.value[1], (std::array<uint32_t, 4>{41, 41, 41, 41}));
}

// A clause locks buffer 2's constants 16-31 (mode 1, line 1) into bank 0 and buffer 5's constants
// 0-31 (mode 2, line 0) into bank 1. The reader gives word c of constant i of buffer b as
// 1000 b + 4 i + c: KC0[3].y is constant 19 of buffer 2, 2000 + 76 + 1 = 2077; KC1[20].w is
// constant 20 of buffer 5, 5000 + 80 + 3 = 5083. A read past a bank's window, and one the reader
// refuses, end the run.
TEST(GpuCore, ConstantCacheReadsComeFromTheLockedWindows) {
    struct Reader {
        static bool Read(void*, uint32_t buffer, uint32_t index, uint32_t* out) {
            if (buffer == 7) return false;
            for (uint32_t c = 0; c < 4; ++c) out[c] = 1000 * buffer + 4 * index + c;
            return true;
        }
    };
    const auto run = [](uint32_t sel0, uint32_t bank0Buffer) {
        Program p(ISA_FIELDS_GEN1B);
        p.Clause(ALU);
        p.Op2(MOV, 1, 0, Src{sel0, 1}, kZero, false);
        p.Op2(MOV, 1, 1, Src{160 + 20, 3}, kZero, true);
        p.Kcache(0, bank0Buffer, 1, 1);
        p.Kcache(1, 5, 2, 0);
        p.EndClause();
        p.EndOfProgram();
        sim::gpu::CodeImage image{p.Image().data(), static_cast<uint32_t>(p.Image().size())};
        Result r;
        sim::gpu::ComputeDispatch d = DispatchOf(&image, 2);
        d.constBuffer = Reader::Read;
        d.onThreadEnd = Collect;
        d.hookUser = &r;
        r.ok = sim::gpu::RunCompute(d, &r.why);
        return r;
    };
    const Result good = run(128 + 3, 2);
    ASSERT_TRUE(good.ok) << good.why;
    for (uint32_t t = 0; t < 2; ++t) {
        EXPECT_EQ(Reg(good, t, 1, 0), 2077u);
        EXPECT_EQ(Reg(good, t, 1, 1), 5083u);
    }
    const Result past = run(128 + 16, 2);
    EXPECT_FALSE(past.ok);
    EXPECT_NE(past.why.find("past the 16 constants bank 0 locks"), std::string::npos) << past.why;
    const Result refused = run(128 + 3, 7);
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.why.find("constant 19 of constant buffer 7 is not bound"), std::string::npos) << refused.why;
}

// Loop constant 1 bounds the loop: its bits 0-11 are the iteration count (the rest, 0xABC000, are
// the initial value and step, which no relative read uses here). Each iteration adds 1 to R1.x;
// a count of 0 skips the body; a loop start naming constant 2 of two is refused.
TEST(GpuCore, LoopConstantsBoundTheIterations) {
    const struct {
        uint32_t count;
        uint32_t constant;
        bool ok;
    } rows[] = {{3, 1, true}, {0, 1, true}, {3, 2, false}};
    for (const auto& row : rows) {
        Program p(ISA_FIELDS_GEN1B);
        p.CfCond(LOOP_START_DEFAULT, 3, 0, row.constant);
        p.Clause(ALU);
        p.Op2(ADD_INT, 1, 0, R(1, 0), kIntOne, true);
        p.EndClause();
        p.CfCond(LOOP_END, 1, 0, row.constant);
        p.EndOfProgram();
        sim::gpu::CodeImage image{p.Image().data(), static_cast<uint32_t>(p.Image().size())};
        const uint32_t loops[2] = {0, 0xABC000u | row.count};
        Result r;
        sim::gpu::ComputeDispatch d = DispatchOf(&image, 2);
        d.loopConsts = loops;
        d.loopConstEntries = 2;
        d.onThreadEnd = Collect;
        d.hookUser = &r;
        r.ok = sim::gpu::RunCompute(d, &r.why);
        ASSERT_EQ(r.ok, row.ok) << r.why;
        if (!row.ok) {
            EXPECT_NE(r.why.find("loop constant 2 is not bound"), std::string::npos) << r.why;
            continue;
        }
        for (uint32_t t = 0; t < 2; ++t) EXPECT_EQ(Reg(r, t, 1, 0), row.count) << row.count;
    }
}

// A jump on boolean constant 3: condition 2 goes on (no jump) when the constant is true, 3 when it
// is false; the skipped clause sets R1.x = 1.
TEST(GpuCore, JumpsOnBooleanConstants) {
    const struct {
        uint32_t cond, bools, expected;
    } rows[] = {{2, 1u << 3, 1}, {2, 0, 0}, {3, 1u << 3, 0}, {3, ~(1u << 3), 1}};
    for (const auto& row : rows) {
        Program p(ISA_FIELDS_GEN1B);
        p.CfCond(JUMP, 2, row.cond, 3);
        p.Clause(ALU);
        p.Op2(MOV, 1, 0, kIntOne, kZero, true);
        p.EndClause();
        p.EndOfProgram();
        sim::gpu::CodeImage image{p.Image().data(), static_cast<uint32_t>(p.Image().size())};
        Result r;
        sim::gpu::ComputeDispatch d = DispatchOf(&image, 1);
        d.boolConsts = row.bools;
        d.boolConstsBound = true;
        d.onThreadEnd = Collect;
        d.hookUser = &r;
        ASSERT_TRUE(sim::gpu::RunCompute(d, &r.why)) << r.why;
        EXPECT_EQ(Reg(r, 0, 1, 0), row.expected) << row.cond << " " << row.bools;
    }
}

// One thread computes R1.x = op(literal 0, literal 1[, literal 2]).
struct ValueCase {
    bool op3;
    uint32_t opcode;
    uint32_t a, b, c;
    uint32_t expected;  // 0x7FC00000: any NaN
    uint32_t omod = 0;
    bool clamp = false;
    bool negA = false, absA = false;
};

TEST(GpuCore, ValueFunctionsModifiersAndClamp) {
    const uint32_t inf = 0x7F800000u, nan = 0x7FC00000u;
    const ValueCase cases[] = {
        {false, ADD, Bits(1.5f), Bits(1.0f), 0, Bits(2.5f)},
        {false, ADD, Bits(1.5f), Bits(1.0f), 0, Bits(5.0f), 1},       // 2.5 x 2
        {false, ADD, Bits(1.5f), Bits(1.0f), 0, Bits(10.0f), 2},      // 2.5 x 4
        {false, ADD, Bits(1.5f), Bits(1.0f), 0, Bits(1.25f), 3},      // 2.5 / 2
        {false, ADD, Bits(1.5f), Bits(1.0f), 0, Bits(1.0f), 0, true}, // clamped to 1
        // The clamp takes values above 1.0 to 1.0 and below 0.0 to 0.0; a NaN is neither and
        // stays, as does -0.0 (-0.0 + -0.0 = -0.0).
        {false, ADD, Bits(-1.5f), Bits(1.0f), 0, 0, 0, true},
        {false, ADD, inf, Bits(-1.0f), 0, Bits(1.0f), 0, true},
        {false, ADD, nan, Bits(1.0f), 0, nan, 0, true},
        {false, ADD, 0x80000000u, 0x80000000u, 0, 0x80000000u, 0, true},
        {false, ADD, 0x80000000u, 0x80000000u, 0, 0x80000000u, 1, true},  // -0.0 x 2, clamped
        {false, ADD, Bits(1.5f), Bits(1.0f), 0, Bits(-0.5f), 0, false, true},         // -1.5 + 1
        {false, ADD, Bits(-1.5f), Bits(1.0f), 0, Bits(-0.5f), 0, false, true, true},  // -|-1.5| + 1
        {false, MUL, 0, inf, 0, 0},                // a zero factor gives +0.0
        {false, MUL_IEEE, 0, inf, 0, nan},
        {false, MAX, nan, Bits(1.0f), 0, Bits(1.0f)},  // a NaN operand gives b
        {false, SETGT, Bits(2.0f), Bits(1.0f), 0, Bits(1.0f)},
        {false, SETNE, nan, nan, 0, Bits(1.0f)},
        {false, SETE_DX10, Bits(1.0f), Bits(1.0f), 0, 0xFFFFFFFFu},
        {false, FLT_TO_INT, Bits(-2.75f), 0, 0, 0xFFFFFFFEu},   // toward zero: -2
        {false, INT_TO_FLT, 0xFFFFFFFDu, 0, 0, Bits(-3.0f)},
        {false, UINT_TO_FLT, 0x80000000u, 0, 0, 0x4F000000u},   // 2^31
        {false, ASHR_INT, 0x80000000u, 33, 0, 0xC0000000u},     // shift 33 & 31 = 1
        {false, LSHR_INT, 0x80000000u, 33, 0, 0x40000000u},
        {false, MULHI_INT, 0xFFFFFFFEu, 3, 0, 0xFFFFFFFFu},     // -6: high word all ones
        {false, MULHI_UINT, 0x80000000u, 4, 0, 2},              // 2^33
        {true, MULADD, 0, inf, Bits(2.0f), Bits(2.0f)},         // zero factor: c + 0.0
        {true, MULADD_IEEE, Bits(2.0f), Bits(3.0f), Bits(1.0f), Bits(7.0f)},
        {true, CNDE, 0x80000000u, Bits(5.0f), Bits(6.0f), Bits(5.0f)},  // -0.0 == 0.0
        {true, CNDGE_INT, 0xFFFFFFFFu, 5, 6, 6},
        {true, CNDGT_INT, 1, 5, 6, 5},
    };
    for (const ValueCase& c : cases) {
        Program p(ISA_FIELDS_GEN1B);
        p.Clause(ALU);
        Src a = Lit(0);
        a.neg = c.negA;
        a.abs = c.absA;
        if (c.op3) {
            p.Op3(c.opcode + c.omod, 1, 0, a, Lit(1), Lit(2), true);
        } else {
            Program::Op2Opts o;
            o.omod = c.omod;
            o.clamp = c.clamp;
            p.Op2(c.opcode, 1, 0, a, Lit(1), true, o);
        }
        p.Literals(c.a, c.b);
        if (c.op3) p.Literals(c.c, 0);
        p.EndClause();
        p.EndOfProgram();
        const Result run = Execute(p, 1);
        ASSERT_TRUE(run.ok) << run.why;
        const uint32_t got = Reg(run, 0, 1, 0);
        if (c.expected == nan)
            EXPECT_TRUE(std::isnan(std::bit_cast<float>(got))) << "opcode " << c.opcode;
        else
            EXPECT_EQ(got, c.expected) << "opcode " << c.opcode << " omod " << c.omod;
    }
}

// Each kill opcode on literals a and b, in one thread that then writes R1.x = 7 and exports R1:
// where the compare holds the thread is reported killed, exports nothing and still runs to the end.
TEST(GpuCore, KillsTakeOutTheLanesWhoseCompareHolds) {
    constexpr uint32_t KILLE = 44, KILLGT = 45, KILLGE = 46, KILLNE = 47, KILLGT_UINT = 64, KILLGE_UINT = 65,
                       KILLE_INT = 70, KILLGT_INT = 71, KILLGE_INT = 72, KILLNE_INT = 73;
    const uint32_t nan = 0x7FC00000u, negZero = 0x80000000u;
    const struct {
        uint32_t opcode, a, b;
        bool killed;
    } cases[] = {
        {KILLE, Bits(1.0f), Bits(1.0f), true},
        {KILLE, 0, negZero, true},  // +0.0 == -0.0
        {KILLE, nan, nan, false},
        {KILLGT, Bits(2.0f), Bits(1.0f), true},
        {KILLGT, Bits(1.0f), Bits(1.0f), false},
        {KILLGT, nan, Bits(1.0f), false},
        {KILLGE, Bits(1.0f), Bits(1.0f), true},
        {KILLGE, Bits(0.5f), Bits(1.0f), false},
        {KILLGE, Bits(1.0f), nan, false},
        {KILLNE, nan, nan, true},  // a NaN is unequal to everything
        {KILLNE, Bits(-3.0f), Bits(-3.0f), false},
        {KILLGT_UINT, 0x80000000u, 1, true},
        {KILLGT_UINT, 1, 0x80000000u, false},
        {KILLGE_UINT, 5, 5, true},
        {KILLGE_UINT, 4, 5, false},
        {KILLE_INT, 3, 3, true},
        {KILLE_INT, 0, negZero, false},  // bits compared: 0 != 0x80000000
        {KILLGT_INT, 1, 0xFFFFFFFFu, true},  // 1 > -1
        {KILLGT_INT, 0x80000000u, 1, false},  // the most negative integer
        {KILLGE_INT, 0xFFFFFFFFu, 0xFFFFFFFFu, true},
        {KILLGE_INT, 0xFFFFFFFEu, 0xFFFFFFFFu, false},  // -2 >= -1
        {KILLNE_INT, 0, negZero, true},
        {KILLNE_INT, 7, 7, false},
    };
    for (const auto& c : cases) {
        Program p(ISA_FIELDS_GEN1B);
        Program::Op2Opts noWrite;
        noWrite.write = false;
        p.Clause(ALU);
        p.Op2(c.opcode, 0, 0, Lit(0), Lit(1), true, noWrite);
        p.Literals(c.a, c.b);
        p.Op2(MOV, 1, 0, Lit(0), kZero, true);
        p.Literals(7, 0);
        p.EndClause();
        p.Export(40, 1);
        p.EndOfProgram();
        sim::gpu::CodeImage image{p.Image().data(), static_cast<uint32_t>(p.Image().size())};
        struct Seen {
            Result result;
            uint32_t exports = 0;
        } seen;
        uint8_t killed = 2;
        sim::gpu::ComputeDispatch d = DispatchOf(&image, 1);
        d.killed = &killed;
        d.hookUser = &seen;
        d.onThreadEnd = [](void* user, uint32_t g, uint32_t t, const uint32_t* gpr) {
            Collect(&static_cast<Seen*>(user)->result, g, t, gpr);
        };
        d.onExport = [](void* user, uint32_t, uint32_t, uint32_t, uint32_t, const uint32_t*, uint32_t) {
            ++static_cast<Seen*>(user)->exports;
        };
        std::string why;
        ASSERT_TRUE(sim::gpu::RunCompute(d, &why)) << why;
        const std::string at = "opcode " + std::to_string(c.opcode) + " of " + std::to_string(c.a) + ", " + std::to_string(c.b);
        EXPECT_EQ(killed, c.killed ? 1 : 0) << at;
        EXPECT_EQ(seen.exports, c.killed ? 0u : 1u) << at;
        EXPECT_EQ(Reg(seen.result, 0, 1, 0), 7u) << at << ": a killed lane still runs";
    }
}

// A kill on the thread's own number (R0.x == 1, then R0.x >= 3 unsigned) in a quad: threads 1
// and 3 go, and only 0 and 2 export; every thread still writes R1. Then a kill under a predicate,
// and gradients across a killed lane.
TEST(GpuCore, KillsInAQuadLeaveTheOtherLanesRunning) {
    constexpr uint32_t KILLE_INT = 70, KILLGE_UINT = 65;
    Program p(ISA_FIELDS_GEN1B);
    Program::Op2Opts noWrite;
    noWrite.write = false;
    p.Clause(ALU);
    p.Op2(KILLE_INT, 0, 0, R(0, 0), kIntOne, true, noWrite);
    p.Op2(KILLGE_UINT, 0, 0, R(0, 0), Lit(0), true, noWrite);
    p.Literals(3, 0);
    p.Op2(ADD_INT, 1, 0, R(0, 0), Lit(0), true);
    p.Literals(40, 0);
    p.EndClause();
    p.Export(40, 1);
    p.EndOfProgram();
    sim::gpu::CodeImage image{p.Image().data(), static_cast<uint32_t>(p.Image().size())};
    struct Seen {
        Result result;
        std::map<uint32_t, uint32_t> exported;
    } seen;
    uint8_t killed[4] = {9, 9, 9, 9};
    sim::gpu::ComputeDispatch d = DispatchOf(&image, 4);
    d.quads = true;
    d.killed = killed;
    d.hookUser = &seen;
    d.onThreadEnd = [](void* user, uint32_t g, uint32_t t, const uint32_t* gpr) {
        Collect(&static_cast<Seen*>(user)->result, g, t, gpr);
    };
    d.onExport = [](void* user, uint32_t, uint32_t, uint32_t, uint32_t thread, const uint32_t* v, uint32_t) {
        static_cast<Seen*>(user)->exported[thread] = v[0];
    };
    std::string why;
    ASSERT_TRUE(sim::gpu::RunCompute(d, &why)) << why;
    EXPECT_EQ(std::vector<uint8_t>(killed, killed + 4), (std::vector<uint8_t>{0, 1, 0, 1}));
    EXPECT_EQ(seen.exported, (std::map<uint32_t, uint32_t>{{0, 40}, {2, 42}}));
    for (uint32_t t = 0; t < 4; ++t) EXPECT_EQ(Reg(seen.result, t, 1, 0), 40 + t) << t;

    // A predicated kill kills only where it runs: the predicate is R0.x > 1 (threads 2 and 3), and
    // a kill of 0 == 0, which holds everywhere, runs where the predicate is true.
    Program q(ISA_FIELDS_GEN1B);
    Program::Op2Opts setPred;
    setPred.write = false;
    setPred.pred = true;
    Program::Op2Opts whereTrue = noWrite;
    whereTrue.predSel = 3;
    q.Clause(ALU);
    q.Op2(PRED_SETGT_INT, 0, 0, R(0, 0), kIntOne, true, setPred);
    q.Op2(KILLE_INT, 0, 0, kZero, kZero, true, whereTrue);
    q.EndClause();
    q.EndOfProgram();
    sim::gpu::CodeImage predicated{q.Image().data(), static_cast<uint32_t>(q.Image().size())};
    d.codeUser = &predicated;
    ASSERT_TRUE(sim::gpu::RunCompute(d, &why)) << why;
    EXPECT_EQ(std::vector<uint8_t>(killed, killed + 4), (std::vector<uint8_t>{0, 0, 1, 1}));

    // A killed lane still feeds its quad's gradients: thread 1 goes, then R1.x = the thread's number
    // as a float and R2 its gradient along x, the row's right-hand lane less its left-hand one:
    // 1 - 0 and 3 - 2, 1.0 in every thread, exported by 0, 2 and 3.
    Program g(ISA_FIELDS_GEN1B);
    g.Clause(ALU);
    g.Op2(KILLE_INT, 0, 0, R(0, 0), kIntOne, true, noWrite);
    g.Op2(INT_TO_FLT, 1, 0, R(0, 0), kZero, true);
    g.EndClause();
    g.FetchClause(1, {g.TexSample(7, 2, 3, 2, 1, true)});
    g.Export(40, 2);
    g.EndOfProgram();
    sim::gpu::CodeImage gradients{g.Image().data(), static_cast<uint32_t>(g.Image().size())};
    d.codeUser = &gradients;
    seen = Seen{};
    ASSERT_TRUE(sim::gpu::RunCompute(d, &why)) << why;
    EXPECT_EQ(std::vector<uint8_t>(killed, killed + 4), (std::vector<uint8_t>{0, 1, 0, 0}));
    EXPECT_EQ(seen.exported, (std::map<uint32_t, uint32_t>{{0, Bits(1.0f)}, {2, Bits(1.0f)}, {3, Bits(1.0f)}}));
    for (uint32_t t = 0; t < 4; ++t) EXPECT_EQ(Reg(seen.result, t, 2, 0), Bits(1.0f)) << t;
}

// DOT4 fills slots x to w; each slot gets the whole sum. (1,2,3,4) . (1,1,1,1) = 10.
TEST(GpuCore, FourSlotDotProduct) {
    Program p(ISA_FIELDS_GEN1B);
    p.Clause(ALU);
    for (uint32_t c = 0; c < 4; ++c) p.Op2(DOT4, 1, c, Lit(c), Src{249}, c == 3);
    p.Literals(Bits(1.0f), Bits(2.0f));
    p.Literals(Bits(3.0f), Bits(4.0f));
    p.EndClause();
    p.EndOfProgram();
    const Result run = Execute(p, 1);
    ASSERT_TRUE(run.ok) << run.why;
    for (uint32_t c = 0; c < 4; ++c) EXPECT_EQ(Reg(run, 0, 1, c), Bits(10.0f));
}

// if (t > 3) R1.x = 1 else R1.x = 2; then R1.y = 9 for every thread.
TEST(GpuCore, PushElsePopSplitAndRejoinTheLanes) {
    Program p(ISA_FIELDS_GEN1B);
    Program::Op2Opts pred;
    pred.write = false;
    pred.pred = true;
    p.Cf(PUSH, 6);  // no lane active: past the pop
    p.Clause(ALU);
    p.Op2(PRED_SETGT_INT, 0, 0, R(0, 0), Lit(0), true, pred);
    p.Literals(3, 0);
    p.EndClause();
    p.Clause(ALU);
    p.Op2(MOV, 1, 0, kIntOne, kZero, true);
    p.EndClause();
    p.Cf(ELSE, 5);  // no lane left for the else side: to the pop
    p.Clause(ALU);
    p.Op2(ADD_INT, 1, 0, kIntOne, kIntOne, true);
    p.EndClause();
    p.Cf(POP, 6, 1);
    p.Clause(ALU);
    p.Op2(MOV, 1, 1, Lit(0), kZero, true);
    p.Literals(9, 0);
    p.EndClause();
    p.EndOfProgram();
    const Result run = Execute(p, 8);
    ASSERT_TRUE(run.ok) << run.why;
    for (uint32_t t = 0; t < 8; ++t) {
        EXPECT_EQ(Reg(run, t, 1, 0), t > 3 ? 1u : 2u) << t;
        EXPECT_EQ(Reg(run, t, 1, 1), 9u) << t;
    }

    // The folded form: the compare clause pushes before, the then clause pops after.
    Program f(ISA_FIELDS_GEN1B);
    f.Clause(ALU_PUSH_BEFORE);
    f.Op2(PRED_SETGT_INT, 0, 0, Lit(0), R(0, 0), true, pred);  // 2 > t
    f.Literals(2, 0);
    f.EndClause();
    f.Clause(ALU_POP_AFTER);
    f.Op2(MOV, 1, 2, kIntOne, kZero, true);
    f.EndClause();
    f.Clause(ALU);
    f.Op2(MOV, 1, 3, kIntOne, kZero, true);
    f.EndClause();
    f.EndOfProgram();
    const Result folded = Execute(f, 4);
    ASSERT_TRUE(folded.ok) << folded.why;
    for (uint32_t t = 0; t < 4; ++t) {
        EXPECT_EQ(Reg(folded, t, 1, 2), t < 2 ? 1u : 0u) << t;
        EXPECT_EQ(Reg(folded, t, 1, 3), 1u) << t;
    }
}

// A clause in whole-quad mode runs on every lane of each pixel quad that has an active lane: after
// a push that leaves thread 1 active (R0.x == 1), a clause writing R1.x := 1 reaches threads 0-3
// (quad 0) with the mode, thread 1 alone without it, and never quad 1 (threads 4-7), none of whose
// lanes is active. The lanes it brought in are out again after it: a later clause of the pushed
// region (R1.y := 1) runs on thread 1 alone; after the pop R1.z := 1 reaches every thread.
TEST(GpuCore, WholeQuadClausesRunEveryLaneOfAQuadWithAnActiveLane) {
    Program::Op2Opts pred;
    pred.write = false;
    pred.pred = true;
    for (const bool wholeQuad : {true, false}) {
        Program p(ISA_FIELDS_GEN1B);
        p.Clause(ALU_PUSH_BEFORE);
        p.Op2(PRED_SETE_INT, 0, 0, R(0, 0), kIntOne, true, pred);
        p.EndClause();
        p.Clause(ALU);
        p.Op2(MOV, 1, 0, kIntOne, kZero, true);
        const uint32_t quadClause = p.EndClause();
        p.Clause(ALU_POP_AFTER);
        p.Op2(MOV, 1, 1, kIntOne, kZero, true);
        p.EndClause();
        p.Clause(ALU);
        p.Op2(MOV, 1, 2, kIntOne, kZero, true);
        p.EndClause();
        p.EndOfProgram();
        std::vector<uint32_t> code = p.Image();
        ISA_FIELDS_GEN1B.SetCfAluWholeQuadMode(&code[quadClause * 2], wholeQuad);
        sim::gpu::CodeImage image{code.data(), static_cast<uint32_t>(code.size())};
        Result r;
        sim::gpu::ComputeDispatch d = DispatchOf(&image, 8);
        d.quads = true;
        d.onThreadEnd = Collect;
        d.hookUser = &r;
        r.ok = sim::gpu::RunCompute(d, &r.why);
        ASSERT_TRUE(r.ok) << r.why;
        for (uint32_t t = 0; t < 8; ++t) {
            EXPECT_EQ(Reg(r, t, 1, 0), (wholeQuad ? t < 4 : t == 1) ? 1u : 0u) << "thread " << t << ", whole quads " << wholeQuad;
            EXPECT_EQ(Reg(r, t, 1, 1), t == 1 ? 1u : 0u) << "thread " << t;
            EXPECT_EQ(Reg(r, t, 1, 2), 1u) << "thread " << t;
        }
    }
}

// do { R1.x += 1; if (R1.x & 1) continue; R2.x += 1; if (R1.x >= t + 2) break; } while (true);
// then R1.y = 7 for every thread. Thread t leaves at the first even R1.x >= t + 2, having counted
// the even values 2, 4, ... up to it: t = 0 leaves at 2 (R2.x 1), t = 1 at 4 (2), t = 3 at 6 (3).
TEST(GpuCore, LoopBreakAndContinueMaskLanesUntilTheLoopEnds) {
    Program p(ISA_FIELDS_GEN1B);
    Program::Op2Opts pred;
    pred.write = false;
    pred.pred = true;
    p.Cf(LOOP_START_DEFAULT, 5);
    p.Clause(ALU);
    p.Op2(ADD_INT, 1, 0, R(1, 0), kIntOne, false);
    p.Op2(ADD_INT, 3, 0, R(0, 0), Lit(0), true);  // R3.x = t + 2
    p.Literals(2, 0);
    p.EndClause();
    // A continue (break) clause computes the condition to stay: the lanes its compare turns off
    // are the ones that leave. Odd R1.x continue; R1.x >= t + 2 breaks (stays while t + 2 > R1.x).
    p.Clause(ALU_CONTINUE);
    p.Op2(AND_INT, 0, 0, R(1, 0), kIntOne, true, Program::Op2Opts{false});
    p.Op2(PRED_SETE_INT, 0, 0, PV(0), kZero, true, pred);
    p.EndClause();
    p.Clause(ALU_BREAK);
    p.Op2(ADD_INT, 2, 0, R(2, 0), kIntOne, true);
    p.Op2(PRED_SETGT_INT, 0, 0, R(3, 0), R(1, 0), true, pred);
    p.EndClause();
    p.Cf(LOOP_END, 1);
    p.Clause(ALU);
    p.Op2(MOV, 1, 1, Lit(0), kZero, true);
    p.Literals(7, 0);
    p.EndClause();
    p.EndOfProgram();
    const Result run = Execute(p, 4);
    ASSERT_TRUE(run.ok) << run.why;
    const uint32_t leaves[4] = {2, 4, 4, 6}, evens[4] = {1, 2, 2, 3};
    for (uint32_t t = 0; t < 4; ++t) {
        EXPECT_EQ(Reg(run, t, 1, 0), leaves[t]) << t;
        EXPECT_EQ(Reg(run, t, 2, 0), evens[t]) << t;
        EXPECT_EQ(Reg(run, t, 1, 1), 7u) << t;
    }
}

TEST(GpuCore, CallRunsTheSubroutineAndReturnsAfterTheCall) {
    Program p(ISA_FIELDS_GEN1B);
    p.Cf(CALL, 3);
    p.Clause(ALU);
    p.Op2(ADD_INT, 1, 1, R(1, 0), kIntOne, true);
    p.EndClause();
    p.EndOfProgram();
    p.Clause(ALU);
    p.Op2(MOV, 1, 0, Lit(0), kZero, true);
    p.Literals(9, 0);
    p.EndClause();
    p.Cf(RETURN);
    const Result run = Execute(p, 2);
    ASSERT_TRUE(run.ok) << run.why;
    EXPECT_EQ(Reg(run, 1, 1, 0), 9u);
    EXPECT_EQ(Reg(run, 1, 1, 1), 10u);
}

// Memory-ring words by type: four threads put R1 = (7, 1, -1, 0) through a word with index R2.x =
// 4t, then wait. Types 0 and 1 write (1 at dword 4t, 0 at the array base, dword 8); on revision
// B types 2 and 3 are the same writes acknowledged, while on revision A they read those elements
// into R1 and leave memory alone. Word i of the buffer starts as 0x1000 + i.
TEST(GpuCore, MemoryRingWordsWriteOrReadByTypeAndVariant) {
    const struct {
        const IsaFieldTable* fields;
        uint32_t type;
        bool reads;
    } rows[] = {
        {&ISA_FIELDS_GEN1B, 0, false}, {&ISA_FIELDS_GEN1B, 1, false}, {&ISA_FIELDS_GEN1B, 2, false},
        {&ISA_FIELDS_GEN1B, 3, false}, {&ISA_FIELDS_GEN1A, 1, false}, {&ISA_FIELDS_GEN1A, 2, true},
        {&ISA_FIELDS_GEN1A, 3, true},
    };
    for (const auto& row : rows) {
        const bool indexed = row.type & 1;
        Program p(*row.fields);
        p.Clause(ALU);
        p.Op2(MOV, 1, 0, Lit(0), kZero, false);
        p.Op2(MOV, 1, 1, kIntOne, kZero, false);
        p.Op2(MOV, 1, 2, Src{251}, kZero, false);
        p.Op2(MOV, 1, 3, kZero, kZero, false);
        p.Op2(ADD_INT, 2, 0, R(0, 1), R(0, 1), true);  // 2t, in the trans slot
        p.Literals(7, 0);
        p.Op2(ADD_INT, 2, 0, kPS, kPS, true);
        p.EndClause();
        p.MemRingWrite(row.type, 1, 2, 0xF, 1, indexed ? 0 : 8);
        p.Cf(26);  // WAIT
        p.EndOfProgram();
        std::vector<uint32_t> memory(32);
        for (uint32_t i = 0; i < memory.size(); ++i) memory[i] = 0x1000 + i;
        const std::vector<uint32_t> before = memory;
        sim::gpu::CodeImage image{p.Image().data(), static_cast<uint32_t>(p.Image().size())};
        Result r;
        sim::gpu::ComputeDispatch d = DispatchOf(&image, 4, 1, row.fields);
        d.globalBase = 0x10000;
        d.globalBytes = 4 * memory.size();
        d.write = [](void* user, uint64_t at, const void* data, uint32_t bytes) {
            std::memcpy(static_cast<uint32_t*>(user) + (at - 0x10000) / 4, data, bytes);
            return true;
        };
        d.read = [](void* user, uint64_t at, void* data, uint32_t bytes) {
            std::memcpy(data, static_cast<const uint32_t*>(user) + (at - 0x10000) / 4, bytes);
            return true;
        };
        d.memoryUser = memory.data();
        d.onThreadEnd = Collect;
        d.hookUser = &r;
        const std::string what = std::string(row.fields == &ISA_FIELDS_GEN1A ? "A" : "B") + " type " + std::to_string(row.type);
        ASSERT_TRUE(sim::gpu::RunCompute(d, &r.why)) << what << ": " << r.why;
        const uint32_t written[4] = {7, 1, 0xFFFFFFFFu, 0};
        for (uint32_t t = 0; t < 4; ++t) {
            const uint32_t element = indexed ? 4 * t : 8;
            for (uint32_t c = 0; c < 4; ++c) {
                if (row.reads) {
                    EXPECT_EQ(Reg(r, t, 1, c), 0x1000 + element + c) << what << " thread " << t;
                } else {
                    EXPECT_EQ(Reg(r, t, 1, c), written[c]) << what;
                    EXPECT_EQ(memory[element + c], written[c]) << what << " thread " << t;
                }
            }
        }
        if (row.reads) EXPECT_EQ(memory, before) << what << ": a read writes nothing";
        else EXPECT_EQ(memory[indexed ? 16 : 4], before[indexed ? 16 : 4]) << what << ": nothing past the elements";
    }
}

// Texture loads through the resource words: a two-dimensional (code 1) 16 x 16 texture of one 32-bit component (data
// format 14, selectors x, 0, 0, 1) at 0x10000, in tile mode 2 (micro-tiled), 1 (linear aligned,
// pitch 64) or 0 (linear, pitch 16), with 8 pipes, 8 banks and 256-byte groups. Word i of memory
// holds 0xA0000 + i; the one thread loads texel (x, y, z) from R1 and must get the word at the byte
// worked out here from the layouts:
// - micro-tiled: tile (pitch / 8) x (y / 8) + x / 8 of 2048 bits, then within it t = ((x mod 8) +
//   8 ((y / 2) mod 4)) x 32 and bit (t mod 128) + 128 ((y mod 2) + 2 (t / 128));
// - linear: (y x pitch + x) x 4 bytes.
TEST(GpuCore, TextureLoadsReadTheTexelTheLayoutPlaces) {
    const struct {
        uint32_t tileMode, pitch, x, y, z, byte;
    } rows[] = {
        {2, 16, 1, 0, 0, 4},     // t = 32
        {2, 16, 0, 1, 0, 16},    // the odd row of the pair: bit 128
        {2, 16, 4, 0, 0, 32},    // t = 128: the next 128-bit piece of the row pair, bit 256
        {2, 16, 9, 1, 0, 276},   // tile 1 (256 bytes), then t = 32, bit 32 + 128
        {2, 16, 0, 8, 0, 512},   // tile 2
        {1, 64, 3, 2, 0, 524},   // (2 x 64 + 3) x 4
        {0, 16, 3, 2, 0, 140},   // (2 x 16 + 3) x 4
        // Volumes of 8 slices. Micro-tiled thick (mode 3): a tile holds 4 slices, 8192 bits; slice
        // z mod 4 lies 64 x 32 z bits into it and slice z / 4 in tile (16 x 16 / 64) x (z / 4).
        {3, 16, 0, 0, 1, 256},   // 2048 bits
        {3, 16, 1, 0, 2, 516},   // 32 + 4096 bits
        {3, 16, 0, 0, 4, 4096},  // tile 4
        {0, 16, 3, 2, 1, 1164},  // linear: ((1 x 16 + 2) x 16 + 3) x 4
    };
    HwlTilingConfig tiling;
    hwlDefaultTilingConfig(&tiling, 5);
    std::vector<uint32_t> memory(0x800);
    for (uint32_t i = 0; i < memory.size(); ++i) memory[i] = 0xA0000 + i;
    struct Run {
        std::array<uint32_t, 7> words;
        std::vector<uint32_t>* memory;
    };
    // Loads texel (x, y) of level `level` of resource 3 given by `words`.
    const auto load = [&](const std::array<uint32_t, 7>& words, uint32_t x, uint32_t y, uint32_t z, uint32_t level,
                          Result* r) {
        Program p(ISA_FIELDS_GEN1B);
        p.Clause(ALU);
        p.Op2(MOV, 1, 0, Lit(0), kZero, false);
        p.Op2(MOV, 1, 1, Lit(1), kZero, false);
        p.Op2(MOV, 1, 2, Lit(2), kZero, false);
        p.Op2(MOV, 1, 3, Lit(3), kZero, true);
        p.Literals(x, y);
        p.Literals(z, level);
        p.EndClause();
        const uint32_t sel[4] = {0, 1, 2, 3};
        p.FetchClause(1, {p.TexLoad(1, 3, 1, sel)});
        p.EndOfProgram();
        Run run{words, &memory};
        sim::gpu::CodeImage image{p.Image().data(), static_cast<uint32_t>(p.Image().size())};
        sim::gpu::ComputeDispatch d = DispatchOf(&image, 1);
        d.resource = [](void* user, uint32_t resource) -> const uint32_t* {
            return resource == 3 ? static_cast<Run*>(user)->words.data() : nullptr;
        };
        d.resourceUser = &run;
        d.tiling = &tiling;
        d.read = [](void* user, uint64_t at, void* data, uint32_t bytes) {
            const auto* m = static_cast<Run*>(user)->memory;
            if (at < 0x10000 || at + bytes > 0x10000 + 4 * m->size()) return false;
            std::memcpy(data, m->data() + (at - 0x10000) / 4, bytes);
            return true;
        };
        d.memoryUser = &run;
        d.onThreadEnd = Collect;
        d.hookUser = r;
        r->ok = sim::gpu::RunCompute(d, &r->why);
    };
    // Dimension 1 (2D), or 2 (a volume) with `depth` slices.
    const auto texture = [](uint32_t tileMode, uint32_t pitch, uint32_t format, uint32_t depth = 1) {
        return std::array<uint32_t, 7>{(depth > 1 ? 2u : 1u) | tileMode << 3 | (pitch / 8 - 1) << 8 | 15u << 19,
                                       15u | (depth - 1) << 13 | format << 26, 0x10000 >> 8, 0,
                                       0u | 4u << 19 | 4u << 22 | 5u << 25, 0, 0x80000000u};
    };
    for (const auto& row : rows) {
        Result r;
        load(texture(row.tileMode, row.pitch, 14, row.tileMode == 3 || row.z ? 8 : 1), row.x, row.y, row.z, 0, &r);
        ASSERT_TRUE(r.ok) << row.tileMode << ": " << r.why;
        EXPECT_EQ(Reg(r, 0, 1, 0), 0xA0000 + row.byte / 4)
            << "mode " << row.tileMode << " (" << row.x << ", " << row.y << ", " << row.z << ")";
        EXPECT_EQ(Reg(r, 0, 1, 1), 0u);
        EXPECT_EQ(Reg(r, 0, 1, 2), 0u);
        EXPECT_EQ(Reg(r, 0, 1, 3), Bits(1.0f));
    }
    std::array<uint32_t, 7> buffer = texture(2, 16, 14), unbound{};
    buffer[6] = 0xC0000000u;
    const struct {
        std::array<uint32_t, 7> words;
        uint32_t x, y, z, level;
        const char* reason;
    } refusals[] = {
        {unbound, 0, 0, 0, 0, "texture resource 3 is not bound"},
        {buffer, 0, 0, 0, 0, "is not a texture"},
        {texture(2, 16, 26), 0, 0, 0, 0, "data format 26"},
        {texture(2, 16, 14), 16, 0, 0, 0, "texel (16, 0, 0) lies outside the 16 x 16 x 1 texture"},
        {texture(3, 16, 14, 8), 0, 0, 8, 0, "texel (0, 0, 8) lies outside the 16 x 16 x 8 texture"},
        {texture(2, 16, 14), 0, 0, 0, 1, "mip level 1"},
        {texture(1, 16, 14), 0, 0, 0, 0, "pitch of 16 that tile mode 1 does not keep"},  // linear aligned pitch is 64
    };
    for (const auto& f : refusals) {
        Result r;
        load(f.words, f.x, f.y, f.z, f.level, &r);
        EXPECT_FALSE(r.ok) << f.reason;
        EXPECT_NE(r.why.find(f.reason), std::string::npos) << r.why;
    }
}

// Samples of a linear 16 x 16 texture whose texel (x, y) holds the float x + 16 y, through
// sampler 2; the expected values are worked by hand.
TEST(GpuCore, TextureSamplesFilterAsTheSamplerSays) {
    HwlTilingConfig tiling;
    hwlDefaultTilingConfig(&tiling, 5);
    // Level 0 (16 x 16, linear general: no alignment) at 0x10000, level 1 (8 x 8) from the mip-chain
    // address 0x10400, level 2 (4 x 4) right after it at 0x10500: texel (x, y) of level 1 is word
    // 256 + 8 y + x, of level 2 word 320 + 4 y + x.
    std::vector<uint32_t> memory(512);
    for (uint32_t i = 0; i < memory.size(); ++i) memory[i] = Bits(static_cast<float>(i));
    const auto texture = [](uint32_t format, uint32_t lastLevel = 0) {
        return std::array<uint32_t, 7>{1u | 1u << 8 | 15u << 19, 15u | format << 26, 0x10000 >> 8, 0x10400 >> 8,
                                       0u | 4u << 19 | 4u << 22 | 5u << 25, lastLevel, 0x80000000u};
    };
    // Sampler words: wrap 2 on every axis, then the filter codes and the rest as given.
    const auto sampler = [](uint32_t mag, uint32_t min, uint32_t rest0 = 0, uint32_t word2 = 0, uint32_t word1 = 0) {
        return std::array<uint32_t, 3>{2u | 2u << 3 | 2u << 6 | mag << 9 | min << 12 | rest0, word1, word2};
    };
    struct Run {
        std::array<uint32_t, 7> resource;
        std::array<uint32_t, 3> sampler;
        std::vector<uint32_t>* memory;
    };
    const auto sample = [&](const Run& in, uint32_t inst, bool normalised, float x, float y, uint32_t offset, Result* r,
                            float lod = 0.0f) {
        Program p(ISA_FIELDS_GEN1B);
        p.Clause(ALU);
        p.Op2(MOV, 1, 0, Lit(0), kZero, false);
        p.Op2(MOV, 1, 1, Lit(1), kZero, false);
        p.Op2(MOV, 1, 2, kZero, kZero, false);
        p.Op2(MOV, 1, 3, Lit(2), kZero, true);
        p.Literals(Bits(x), Bits(y));
        p.Literals(Bits(lod), 0);
        p.EndClause();
        std::array<uint32_t, 4> word = p.TexSample(inst, 1, 3, 2, 1, normalised);
        ISA_FIELDS_GEN1B.SetTexOffsetX(word.data(), offset);
        p.FetchClause(1, {word});
        p.EndOfProgram();
        Run run = in;
        sim::gpu::CodeImage image{p.Image().data(), static_cast<uint32_t>(p.Image().size())};
        sim::gpu::ComputeDispatch d = DispatchOf(&image, 1);
        d.resource = [](void* user, uint32_t n) -> const uint32_t* { return n == 3 ? static_cast<Run*>(user)->resource.data() : nullptr; };
        d.resourceUser = &run;
        d.sampler = [](void* user, uint32_t n) -> const uint32_t* {
            Run* r = static_cast<Run*>(user);
            return n == 2 && r->sampler[0] != 0 ? r->sampler.data() : nullptr;
        };
        d.samplerUser = &run;
        d.tiling = &tiling;
        d.read = [](void* user, uint64_t at, void* data, uint32_t bytes) {
            const auto* m = static_cast<Run*>(user)->memory;
            if (at < 0x10000 || at + bytes > 0x10000 + 4 * m->size()) return false;
            std::memcpy(data, m->data() + (at - 0x10000) / 4, bytes);
            return true;
        };
        d.memoryUser = &run;
        d.onThreadEnd = Collect;
        d.hookUser = r;
        r->ok = sim::gpu::RunCompute(d, &r->why);
    };
    const auto point = sampler(0, 0), bilinear = sampler(1, 1);
    const struct {
        std::array<uint32_t, 3> sampler;
        uint32_t inst;
        bool normalised;
        float x, y, value;
    } rows[] = {
        {point, 16, true, 0.3f, 0.8f, 196},     // (4.8, 12.8): texel (4, 12)
        {point, 16, false, 4.8f, 12.8f, 196},   // the same in texels
        {point, 19, true, 0.999f, 0.0f, 15},    // (15.98, 0)
        // (5, 3) / 16: p = (4.5, 2.5), half of texels (4, 2), (5, 2), (4, 3), (5, 3):
        // (36 + 37) / 2 = 36.5, (52 + 53) / 2 = 52.5, (36.5 + 52.5) / 2 = 44.5.
        {bilinear, 16, true, 5.0f / 16, 3.0f / 16, 44.5f},
        // (5.25, 3) texels: p = (4.75, 2.5): 36 x 0.25 + 37 x 0.75 = 36.75, 52.75; 44.75.
        {bilinear, 19, false, 5.25f, 3.0f, 44.75f},
        // At a texel's centre only that texel weighs, even at the last one.
        {bilinear, 16, false, 15.5f, 15.5f, 255},
        // Magnification and minification differ; at level 0 (LZ) magnification filters.
        {sampler(0, 1), 19, false, 4.8f, 12.8f, 196},
    };
    for (const auto& row : rows) {
        Result r;
        sample({texture(14), row.sampler, &memory}, row.inst, row.normalised, row.x, row.y, 0, &r);
        ASSERT_TRUE(r.ok) << r.why;
        EXPECT_EQ(Reg(r, 0, 1, 0), Bits(row.value)) << row.x << ", " << row.y;
        EXPECT_EQ(Reg(r, 0, 1, 1), 0u);
        EXPECT_EQ(Reg(r, 0, 1, 3), Bits(1.0f));
    }
    // Levels through an explicit level of detail: at (0.3, 0.8) level 1 gives texel (2.4, 6.4) ->
    // (2, 6), word 306; level 2 (1.2, 3.2) -> (1, 3), word 333. The maximum level of detail is 2.0
    // (128 / 64) unless a row says 1.0.
    const uint32_t maxLod2 = 128u << 10, maxLod1 = 64u << 10;
    const struct {
        uint32_t mip;
        uint32_t word1;
        float lod, value;
    } levels[] = {
        {1, maxLod2, 1.2f, 306},  // nearest level 1
        {1, maxLod2, 1.6f, 333},  // nearest level 2
        {1, maxLod1, 1.6f, 306},  // clamped to 1.0
        {2, maxLod2, 1.25f, 312.75f},  // 306 x 0.75 + 333 x 0.25
        {2, maxLod2, 2.0f, 333},
        {0, maxLod2, 1.6f, 196},  // mip code 0: the base level, texel (4, 12)
    };
    for (const auto& row : levels) {
        Result r;
        sample({texture(14, 2), sampler(0, 0, row.mip << 17, 0, row.word1), &memory}, 17, true, 0.3f, 0.8f, 0, &r, row.lod);
        ASSERT_TRUE(r.ok) << r.why;
        EXPECT_EQ(Reg(r, 0, 1, 0), Bits(row.value)) << "mip code " << row.mip << ", level of detail " << row.lod;
    }
    {
        // The size query of level 0 (every coordinate channel 0): 16 x 16, depth 1, three levels.
        Result r;
        sample({texture(14, 2), point, &memory}, 4, false, 0.0f, 0.0f, 0, &r, 0.0f);
        ASSERT_TRUE(r.ok) << r.why;
        EXPECT_EQ(Reg(r, 0, 1, 0), 16u);
        EXPECT_EQ(Reg(r, 0, 1, 1), 16u);
        EXPECT_EQ(Reg(r, 0, 1, 2), 1u);
        EXPECT_EQ(Reg(r, 0, 1, 3), 3u);
    }
    const struct {
        std::array<uint32_t, 7> resource;
        std::array<uint32_t, 3> sampler;
        uint32_t inst;
        float x, y;
        uint32_t offset;
        const char* reason;
        float lod = 1.5f;
    } refusals[] = {
        {texture(14, 2), point, 4, 0.5f, 0.5f, 0, "name different levels"},
        // Level 2 takes 64 bytes from 0x10500: level 3 would start at 0x10540.
        {texture(14, 3), sampler(0, 0, 1u << 17, 0, 192u << 10), 17, 0.5f, 0.5f, 0, "not on a 256-byte boundary", 3.0f},
        {texture(14, 2), sampler(0, 0, 2u << 17, 1u << 15, maxLod2), 17, 0.5f, 0.5f, 0, "mip-blend field 1"},
        {texture(14), {}, 16, 0.5f, 0.5f, 0, "sampler 2 is not bound"},
        {texture(14), sampler(2, 2), 16, 0.5f, 0.5f, 0, "filter codes 2 and 2"},
        {texture(14), sampler(0, 0, 1u << 19), 16, 0.5f, 0.5f, 0, "anisotropic"},
        {texture(14), sampler(0, 0, 3u << 26), 16, 0.5f, 0.5f, 0, "depth compare"},
        {texture(14), sampler(0, 0, 0, 1u << 26), 16, 0.5f, 0.5f, 0, "gather"},
        {texture(14, 1), sampler(0, 0, 1u << 17), 16, 0.5f, 0.5f, 0, "derivatives"},
        {texture(14), sampler(0, 1), 16, 0.5f, 0.5f, 0, "derivatives"},
        {texture(13), bilinear, 16, 0.5f, 0.5f, 0, "no float components"},
        {texture(14), bilinear, 16, 0.01f, 0.5f, 0, "reaches past its edge in x, where wrap mode 2"},
        {texture(14), point, 16, 0.5f, 1.0f, 0, "reaches past its edge in y"},
        {texture(14), point, 16, 0.5f, 0.5f, 1, "texel offsets"},
        {texture(14), point, 20, 0.5f, 0.5f, 0, "gradients that no set-up fetch gave"},
    };
    for (const auto& f : refusals) {
        Result r;
        sample({f.resource, f.sampler, &memory}, f.inst, true, f.x, f.y, f.offset, &r, f.lod);
        EXPECT_FALSE(r.ok) << f.reason;
        EXPECT_NE(r.why.find(f.reason), std::string::npos) << r.why;
    }
}

// A quad of pixels (lanes 0 top left, 1 right of it, 2 below it, 3 bottom right) at normalised
// coordinates T0 (0.25, 0.25), T1 (0.28125, 0.25), T2 (0.25, 0.28125), T3 (0.375, 0.375) of the
// linear 16 x 16 texture whose texel (x, y) holds x + 16 y, with levels 1 (8 x 8, word 256 + 8 y + x)
// and 2 (4 x 4, word 320 + 4 y + x). Horizontal gradients are the row's right lane less its left:
// lanes 0, 1 T1 - T0 = (0.03125, 0), lanes 2, 3 T3 - T2 = (0.125, 0.09375); vertical ones the
// column's lower lane less its upper: lanes 0, 2 T2 - T0 = (0, 0.03125), lanes 1, 3 T3 - T1 =
// (0.09375, 0.125). In texels (x 16) their squared lengths are 0.25 (0.5 squared) and, for
// (2, 1.5) or (1.5, 2), 6.25. Level of detail: lane 0 half of log2 0.25 = -1, so level 0, texel
// (4, 4) = 68; lanes 1-3 half of log2 6.25 = 1.32, nearest level 1: lane 1 (2.25, 2) -> 274, lane 2
// (2, 2.25) -> 274, lane 3 (3, 3) -> 283. Lanes 1 and 3 are helpers: they run, their exports are
// dropped.
TEST(GpuCore, QuadsGiveGradientsAndTheLevelOfDetailOfSamples) {
    HwlTilingConfig tiling;
    hwlDefaultTilingConfig(&tiling, 5);
    struct Run {
        std::array<uint32_t, 7> resource{1u | 1u << 8 | 15u << 19, 15u | 14u << 26, 0x10000 >> 8, 0x10400 >> 8,
                                         0u | 4u << 19 | 4u << 22 | 5u << 25, 2, 0x80000000u};
        // Point filter, nearest level (mip code 1), levels of detail 0 to 2.0 (128 / 64).
        std::array<uint32_t, 3> sampler{2u | 2u << 3 | 2u << 6 | 1u << 17, 128u << 10, 0};
        std::vector<uint32_t> memory;
        Result result;
        std::map<uint32_t, uint32_t> exported;
        float scale = 1.0f;  // 16: the coordinates in texels
    } run;
    for (uint32_t i = 0; i < 512; ++i) run.memory.push_back(Bits(static_cast<float>(i)));
    Program p(ISA_FIELDS_GEN1B);
    // The sample reads its coordinate before it writes the result over it.
    p.FetchClause(1, {p.TexSample(7, 2, 3, 2, 1, true), p.TexSample(8, 3, 3, 2, 1, true), p.TexSample(16, 1, 3, 2, 1, true)});
    p.Export(40, 1);
    p.EndOfProgram();
    sim::gpu::CodeImage image{p.Image().data(), static_cast<uint32_t>(p.Image().size())};
    const uint8_t helpers[4] = {0, 1, 0, 1};
    sim::gpu::ComputeDispatch d = DispatchOf(&image, 4);
    d.quads = true;
    d.helper = helpers;
    d.resource = [](void* user, uint32_t n) -> const uint32_t* { return n == 3 ? static_cast<Run*>(user)->resource.data() : nullptr; };
    d.resourceUser = &run;
    d.sampler = [](void* user, uint32_t n) -> const uint32_t* { return n == 2 ? static_cast<Run*>(user)->sampler.data() : nullptr; };
    d.samplerUser = &run;
    d.tiling = &tiling;
    d.read = [](void* user, uint64_t at, void* data, uint32_t bytes) {
        const auto& m = static_cast<Run*>(user)->memory;
        if (at < 0x10000 || at + bytes > 0x10000 + 4 * m.size()) return false;
        std::memcpy(data, m.data() + (at - 0x10000) / 4, bytes);
        return true;
    };
    d.memoryUser = &run;
    d.hookUser = &run;
    d.onThreadStart = [](void* user, uint32_t, uint32_t thread, uint32_t* gpr) {
        const float u[4] = {0.25f, 0.28125f, 0.25f, 0.375f}, v[4] = {0.25f, 0.25f, 0.28125f, 0.375f};
        const float scale = static_cast<Run*>(user)->scale;
        gpr[4] = Bits(u[thread] * scale);
        gpr[5] = Bits(v[thread] * scale);
    };
    d.onThreadEnd = [](void* user, uint32_t group, uint32_t thread, const uint32_t* gpr) {
        Collect(&static_cast<Run*>(user)->result, group, thread, gpr);
    };
    d.onExport = [](void* user, uint32_t, uint32_t, uint32_t, uint32_t thread, const uint32_t* v, uint32_t) {
        static_cast<Run*>(user)->exported[thread] = v[0];
    };
    Result& r = run.result;
    r.ok = sim::gpu::RunCompute(d, &r.why);
    ASSERT_TRUE(r.ok) << r.why;
    const float dx[4][2] = {{0.03125f, 0}, {0.03125f, 0}, {0.125f, 0.09375f}, {0.125f, 0.09375f}};
    const float dy[4][2] = {{0, 0.03125f}, {0.09375f, 0.125f}, {0, 0.03125f}, {0.09375f, 0.125f}};
    const float sampled[4] = {68, 274, 274, 283};
    for (uint32_t lane = 0; lane < 4; ++lane) {
        EXPECT_EQ(Reg(r, lane, 2, 0), Bits(dx[lane][0])) << lane;
        EXPECT_EQ(Reg(r, lane, 2, 1), Bits(dx[lane][1])) << lane;
        EXPECT_EQ(Reg(r, lane, 2, 2), 0u) << lane;
        EXPECT_EQ(Reg(r, lane, 3, 0), Bits(dy[lane][0])) << lane;
        EXPECT_EQ(Reg(r, lane, 3, 1), Bits(dy[lane][1])) << lane;
        EXPECT_EQ(Reg(r, lane, 1, 0), Bits(sampled[lane])) << lane;
    }
    EXPECT_EQ(run.exported, (std::map<uint32_t, uint32_t>{{0, Bits(68)}, {2, Bits(274)}}));
    {
        // The same quad in texels (x 16): the derivatives are already in texels, so the levels are
        // the same, and each level is addressed in its own texels: lane 1 (4.5, 4) of level 1 ->
        // 256 + 8 x 4 + 4 = 292, lane 2 (4, 4.5) -> 292, lane 3 (6, 6) -> 256 + 48 + 6 = 310.
        Program t(ISA_FIELDS_GEN1B);
        t.FetchClause(1, {t.TexSample(16, 1, 3, 2, 1, false)});
        t.Export(40, 1);
        t.EndOfProgram();
        sim::gpu::CodeImage texels{t.Image().data(), static_cast<uint32_t>(t.Image().size())};
        d.codeUser = &texels;
        run.scale = 16.0f;
        r.ok = sim::gpu::RunCompute(d, &r.why);
        ASSERT_TRUE(r.ok) << r.why;
        const float inTexels[4] = {68, 292, 292, 310};
        for (uint32_t lane = 0; lane < 4; ++lane) EXPECT_EQ(Reg(r, lane, 1, 0), Bits(inTexels[lane])) << lane;
        d.codeUser = &image;
        run.scale = 1.0f;
    }
    // Without quads there is nothing to take gradients across; a quad needs four threads.
    d.quads = false;
    EXPECT_FALSE(sim::gpu::RunCompute(d, &r.why));
    EXPECT_NE(r.why.find("without pixel quads"), std::string::npos) << r.why;
    d.quads = true;
    d.threadsPerGroup = 2;
    EXPECT_FALSE(sim::gpu::RunCompute(d, &r.why));
    EXPECT_NE(r.why.find("not a multiple of 4"), std::string::npos) << r.why;
    // A quad half of whose lanes a branch turned off (lanes 0 and 1 take it: 2 > t): a clause
    // written without valid-pixel mode reads the coordinates lanes 2 and 3 hold, so the horizontal
    // gradients of lanes 0 and 1 are those of the whole quad above (x: 0.03125 each), and lanes 2
    // and 3 write nothing; with valid-pixel mode the inactive lanes give no coordinates.
    d.threadsPerGroup = 4;
    const uint32_t wholeQuad[2] = {Bits(dx[0][0]), Bits(dx[1][0])};
    for (bool validPixel : {false, true}) {
        Program q(ISA_FIELDS_GEN1B);
        Program::Op2Opts pred;
        pred.write = false;
        pred.pred = true;
        q.Clause(ALU_PUSH_BEFORE);
        q.Op2(PRED_SETGT_INT, 0, 0, Lit(0), R(0, 0), true, pred);
        q.Literals(2, 0);
        q.EndClause();
        const uint32_t fetch = q.FetchClause(1, {q.TexSample(7, 2, 3, 2, 1, true)});
        if (validPixel) q.ValidPixel(fetch);
        q.Cf(POP, 0, 1);
        q.EndOfProgram();
        sim::gpu::CodeImage branched{q.Image().data(), static_cast<uint32_t>(q.Image().size())};
        d.codeUser = &branched;
        r.ok = sim::gpu::RunCompute(d, &r.why);
        if (validPixel) {
            EXPECT_FALSE(r.ok);
            EXPECT_NE(r.why.find("lanes 0-3, not all of which are active"), std::string::npos) << r.why;
            continue;
        }
        ASSERT_TRUE(r.ok) << r.why;
        EXPECT_EQ(Reg(r, 0, 2, 0), wholeQuad[0]);
        EXPECT_EQ(Reg(r, 1, 2, 0), wholeQuad[1]);
        EXPECT_EQ(Reg(r, 2, 2, 0), 0u);
        EXPECT_EQ(Reg(r, 3, 2, 0), 0u);
    }
}

// Relative operands through the address register, words worked by hand (revision B): MOVA_INT
// loads AR.x from R0.x = t (w0 0x801F0000, w1 opcode 24 << 7); MOV R1[AR.x].y := R0.x writes
// register 1 + t (w1 = write 0x10 | opcode 0xC80 | R1 0x200000 | relative 0x10000000 | channel y
// 0x20000000); MOV R2.z := R1[AR.x].y reads it back (w0 = R1 | relative 0x200 | channel y 0x400 |
// 248 << 13 | last; w1 = 0x10 | 0xC80 | R2 0x400000 | channel z 0x40000000). Thread 3 writes R4,
// past the registers handed back, and reads it into R2.z.
TEST(GpuCore, RelativeOperandsAddTheAddressRegister) {
    Program p(ISA_FIELDS_GEN1B);
    p.Clause(ALU);
    p.RawAlu(0x801F0000u, 24u << 7);
    p.RawAlu(0x801F0000u, 0x30200C90u);
    p.RawAlu(0x801F0601u, 0x40400C90u);
    p.EndClause();
    p.EndOfProgram();
    const Result run = Execute(p, 4);
    ASSERT_TRUE(run.ok) << run.why;
    EXPECT_EQ(Reg(run, 1, 2, 1), 1u) << "thread 1 wrote R2.y";
    EXPECT_EQ(Reg(run, 2, 3, 1), 2u) << "thread 2 wrote R3.y";
    EXPECT_EQ(Reg(run, 2, 1, 1), 0u) << "and not R1.y";
    for (uint32_t t = 1; t < 4; ++t) EXPECT_EQ(Reg(run, t, 2, 2), t) << "read back through the index";
}

// Constant-file reads relative to the address register add its channel to the entry the select
// names: MOVA_INT loads AR.x from R0.x = t (as above); MOV R2.z := C3[AR.x].y reads constant 3 + t
// (w0 = select 259 | relative 0x200 | channel y 0x400 | 248 << 13 | last; w1 = 0x10 | 0xC80 | R2
// 0x400000 | channel z 0x40000000). Constant n holds 100 n + c in channel c: thread t reads
// 100 (3 + t) + 1. Thread 3 reaches constant 6, past the five bound, and ends the run.
TEST(GpuCore, ConstantsRelativeToTheAddressRegisterAddIt) {
    Program p(ISA_FIELDS_GEN1B);
    p.Clause(ALU);
    p.RawAlu(0x801F0000u, 24u << 7);
    p.RawAlu(0x801F0703u, 0x40400C90u);
    p.EndClause();
    p.EndOfProgram();
    uint32_t consts[7 * 4];
    for (uint32_t n = 0; n < 7; ++n)
        for (uint32_t c = 0; c < 4; ++c) consts[n * 4 + c] = 100 * n + c;
    const Result run = Execute(p, 3, 1, consts, 7);
    ASSERT_TRUE(run.ok) << run.why;
    for (uint32_t t = 0; t < 3; ++t) EXPECT_EQ(Reg(run, t, 2, 2), 100 * (3 + t) + 1) << "thread " << t;
    const Result past = Execute(p, 4, 1, consts, 6);
    EXPECT_FALSE(past.ok);
    EXPECT_NE(past.why.find("constant 3 + index 3 is not bound"), std::string::npos) << past.why;
}

// Operands relative to the loop index (index mode 4) add the innermost loop's index, which starts
// at the loop constant's bits 12-23 and moves by its signed step in bits 24-31 each trip. A first
// clause sets R6.x, R7.x, R8.x = 1.0, 10.0, 100.0 (MOV: w1 0x10 | 25 << 7 | register << 21, a
// literal); the loop body is ADD R1.x := R1.x + R4[loop index].x (w0 = R1 | R4 << 13 0x8000 |
// relative 0x400000 | index mode 4 << 26 0x10000000 | last; w1 = 0x10 | R1 0x200000). Three trips
// from 2 by 1 read R6, R7, R8; three from 4 by -1 read R8, R7, R6: R1.x = 111.0 (0x42DE0000)
// either way. A loop without a constant has no index.
TEST(GpuCore, OperandsRelativeToTheLoopIndexAddTheTripsIndex) {
    const struct {
        uint32_t constant;
        bool bound;
        const char* reason;
    } rows[] = {
        {3u | 2u << 12 | 1u << 24, true, nullptr},
        {3u | 4u << 12 | 0xFFu << 24, true, nullptr},
        {0, false, "a loop without a loop constant"},
    };
    for (const auto& row : rows) {
        Program p(ISA_FIELDS_GEN1B);
        p.Clause(ALU);
        const uint32_t values[3] = {0x3F800000u, 0x41200000u, 0x42C80000u};
        for (uint32_t k = 0; k < 3; ++k) {
            p.RawAlu(0x801F00FDu, 0x10u | 25u << 7 | (6u + k) << 21);
            p.Literals(values[k], 0);
        }
        p.EndClause();
        p.CfCond(LOOP_START_DEFAULT, 4, 0, 0);
        p.Clause(ALU);
        p.RawAlu(0x90408001u, 0x00200010u);
        p.EndClause();
        p.CfCond(LOOP_END, 2, 0, 0);
        p.EndOfProgram();
        sim::gpu::CodeImage image{p.Image().data(), static_cast<uint32_t>(p.Image().size())};
        const uint32_t loops[1] = {row.constant};
        Result r;
        sim::gpu::ComputeDispatch d = DispatchOf(&image, 2);
        if (row.bound) {
            d.loopConsts = loops;
            d.loopConstEntries = 1;
        }
        d.onThreadEnd = Collect;
        d.hookUser = &r;
        r.ok = sim::gpu::RunCompute(d, &r.why);
        if (row.reason) {
            EXPECT_FALSE(r.ok);
            EXPECT_NE(r.why.find(row.reason), std::string::npos) << r.why;
            continue;
        }
        ASSERT_TRUE(r.ok) << r.why;
        for (uint32_t t = 0; t < 2; ++t) EXPECT_EQ(Reg(r, t, 1, 0), 0x42DE0000u) << std::hex << row.constant;
    }
}

TEST(GpuCore, WhatCannotRunEndsTheRunWithTheReason) {
    struct Case {
        const char* reason;
        std::function<void(Program&)> build;
    } cases[] = {
        {"outside the program", [](Program& p) { p.Cf(NOP); }},  // no end of program: runs off the image
        {"outside the program", [](Program& p) { p.Cf(CALL, 500); p.EndOfProgram(); }},
        {"two-source ALU opcode 7", [](Program& p) { p.Clause(ALU); p.RawAlu(0x80000000u, 7u << 7); p.EndClause(); p.EndOfProgram(); }},
        {"constant-cache bank 0 is not locked",
         [](Program& p) { p.Clause(ALU); p.Op2(MOV, 1, 0, Src{128}, kZero, true); p.EndClause(); p.EndOfProgram(); }},
        {"constant-cache reads are not bound",
         [](Program& p) { p.Clause(ALU); p.Op2(MOV, 1, 0, Src{128}, kZero, true); p.Kcache(0, 1, 1, 0); p.EndClause(); p.EndOfProgram(); }},
        {"boolean constants are not bound", [](Program& p) { p.CfCond(JUMP, 1, 2, 0); p.EndOfProgram(); }},
        {"constant 5 is not bound",
         [](Program& p) { p.Clause(ALU); p.Op2(MOV, 1, 0, Src{256 + 5}, kZero, true); p.EndClause(); p.EndOfProgram(); }},
        {"PV.y was not produced",
         [](Program& p) { p.Clause(ALU); p.Op2(MOV, 1, 0, PV(1), kZero, true); p.EndClause(); p.EndOfProgram(); }},
        {"the clause ends inside a group",
         [](Program& p) { p.Clause(ALU); p.Op2(MOV, 1, 0, kZero, kZero, false); p.EndClause(); p.EndOfProgram(); }},
        {"goes round",
         [](Program& p) { p.Cf(LOOP_START_DEFAULT, 2); p.Cf(LOOP_END, 1); p.EndOfProgram(); }},
        {"no slot is free",
         [](Program& p) {
             p.Clause(ALU);
             p.Op2(MULLO_INT, 1, 0, R(0, 0), R(0, 0), false);
             p.Op2(MULLO_INT, 1, 1, R(0, 0), R(0, 0), true);
             p.EndClause();
             p.EndOfProgram();
         }},
        {"pops more than its region pushed", [](Program& p) { p.Cf(POP, 1, 1); p.EndOfProgram(); }},
        // MOV R1[AR.x].x := R0.x before any MOVA_INT; then after one that loads 200 (a literal).
        {"address register channel x, which no group loaded",
         [](Program& p) { p.Clause(ALU); p.RawAlu(0x801F0000u, 0x10200C90u); p.EndClause(); p.EndOfProgram(); }},
        {"register 1 + index 200 is outside the register file",
         [](Program& p) {
             p.Clause(ALU);
             p.RawAlu(0x801F00FDu, 24u << 7);
             p.Literals(200, 0);
             p.RawAlu(0x801F0000u, 0x10200C90u);
             p.EndClause();
             p.EndOfProgram();
         }},
        {"nothing receives exports", [](Program& p) { p.Export(39, 1); p.EndOfProgram(); }},
        // A vertex clause over the control-flow words themselves: no fetch padding there.
        {"fetch word 0: the fourth word is not the fetch padding", [](Program& p) { p.Cf(2, 0); p.EndOfProgram(); }},
    };
    for (const Case& c : cases) {
        Program p(ISA_FIELDS_GEN1B);
        c.build(p);
        const Result run = Execute(p, 1);
        EXPECT_FALSE(run.ok) << c.reason;
        EXPECT_NE(run.why.find(c.reason), std::string::npos) << run.why;
        EXPECT_TRUE(run.regs.empty()) << "a failed wavefront hands back no registers";
    }
}

}  // namespace
