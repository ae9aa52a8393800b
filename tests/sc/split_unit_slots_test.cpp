// The vertex and pixel units of the split generations: literal forms and short floats, negated and
// shifted literals, compares, the vertex read-port limit, the first-generation pixel swizzle table
// and the per-kind register counts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "sc/compiler_test_client.h"
#include "sc/ir/cfg.h"
#include "sc/ir/compare_kind.h"
#include "sc/compiler.h"
#include "sc/compiler_handle.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/literal_pool.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/opt/value_numbering.h"
#include "sc/target/pixel_sched_model.h"
#include "sc/target/pixel_swizzle_split.h"
#include "sc/target/target_set.h"
#include "sc/target/unit_targets.h"
#include "support/ir_test_compiler.h"
#include "sc/opt/partial_write_merges.h"
#include "sc/simplify_fixture.h"

namespace {

// Literals are compared as IEEE-754 single bit patterns rather than as floats, so a sign flip
// shows as the top bit alone: -1.0 is 0xBF800000, which is 1.0 (0x3F800000) with bit 31 set.
constexpr uint32_t kZero = 0x00000000, kHalf = 0x3F000000, kOne = 0x3F800000, kMinusOne = 0xBF800000;
constexpr uint32_t kThree = 0x40400000, kTwo = 0x40000000;
// Packs one select per channel, x in the lowest byte. 0 to 3 pick the source's x to w and 4 marks
// a channel that is not read, so Sw(0, 1, 3, 4) is 0x04030100.
constexpr uint32_t Sw(uint32_t x, uint32_t y, uint32_t z, uint32_t w) { return x | y << 8 | z << 16 | w << 24; }
constexpr uint32_t kAllUsed = 0x03020100;

// Copies the bytes instead of casting the pointer, which would break the aliasing rules. Needed
// for values such as 3.1f that have no named pattern above.
uint32_t Bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

// Gives every case one SSA shader and the three split units built on the same compiler. Cases that
// go through code which asks the compiler for its current unit set tc.target themselves.
class SplitSlotsTest : public ::testing::Test {
protected:
    void SetUp() override { cfg = tc.BeginShader(CFG_SSA); }

    // Takes bit patterns, not floats. The load writes the RK_K register numbered by its own id, so
    // two calls do not share a register, and it goes into the entry block at once.
    IRInst* FloatLiteral(uint32_t x, uint32_t y, uint32_t z, uint32_t w) {
        IRInst* load = tc.NewInst(OP_IR_LOAD_CONST);
        load->SetOperandRegNumber(0, load->id, RK_K);
        const uint32_t v[4] = {x, y, z, w};
        for (int32_t c = 0; c < 4; ++c) load->SetLiteralChannel(c, SC_LIT_FLOAT, v[c]);
        cfg->entryBlock->AddInitialDef(load);
        return load;
    }
    // An unplaced move whose source 1 reads register (kind, number) with the given swizzle and NEG.
    IRInst* Operand(int32_t kind, int32_t number, uint32_t swizzle, bool neg = false) {
        IRInst* m = tc.NewInst(OP_MOV_V);
        m->SetOperandRegNumber(1, number, kind);
        m->SetSwizzle(1, swizzle);
        m->SetSourceNeg(1, neg);
        return m;
    }

    // Has to stay the first member: the units below are constructed from tc.compiler(), and
    // members are built in declaration order and destroyed in reverse.
    IrTestCompiler tc;
    CFG* cfg = nullptr;
    VertexTargetGen1 vertex{tc.compiler()};
    PixelTargetGen1 pixel1{tc.compiler()};
    PixelTargetGen2 pixel2{tc.compiler()};
};

// AcceptLiteral both answers and rewrites: 0 means the unit can encode the channels in use, -1
// that it cannot, and an accepted vector comes back with its unused channels filled to suit the
// encoding.
TEST_F(SplitSlotsTest, LiteralAcceptanceAndCodes) {
    struct Row {
        const char* what;
        Target* target;
        bool option58;
        uint32_t values[4];
        uint32_t selects;
        int32_t result;
        // -1 stands both for a refused literal and for a pixel2 literal that is accepted without a
        // code, so it has to be read together with result.
        int32_t code;
        uint32_t after[4];
    };
    // Units fill unused channels differently. The vertex unit and the pixel2 inline form set them
    // to 0.0, while a replicated form copies the value in use: "pixel1 1.0 in z" reads z alone, so
    // (3, 3, 1, 3) becomes 1.0 in all four channels.
    const Row rows[] = {
        // 27 * 1 + 9 * 0 + 3 * -1 + 40 * 1 = 64.
        {"vertex 1,0,-1,1", &vertex, false, {kOne, kZero, kMinusOne, kOne}, kAllUsed, 0, 64, {kOne, kZero, kMinusOne, kOne}},
        {"vertex 0.5", &vertex, false, {kHalf, kZero, kZero, kZero}, kAllUsed, -1, -1, {kHalf, kZero, kZero, kZero}},
        // Only y used: the others read 0.0; the code is 9 * 1.
        {"vertex y only", &vertex, false, {kHalf, kOne, kThree, kHalf}, Sw(4, 1, 4, 4), 0, 9, {kZero, kOne, kZero, kZero}},
        {"pixel1 0.5", &pixel1, false, {kHalf, kHalf, kHalf, kHalf}, kAllUsed, 0, 2, {kHalf, kHalf, kHalf, kHalf}},
        {"pixel1 mixed", &pixel1, false, {kHalf, kOne, kHalf, kHalf}, kAllUsed, -1, -1, {kHalf, kOne, kHalf, kHalf}},
        {"pixel1 1.0 in z", &pixel1, false, {kThree, kThree, kOne, kThree}, Sw(4, 4, 2, 4), 0, 1, {kOne, kOne, kOne, kOne}},
        {"pixel1 2.0", &pixel1, false, {kTwo, kTwo, kTwo, kTwo}, kAllUsed, -1, -1, {kTwo, kTwo, kTwo, kTwo}},
        {"pixel2 inline", &pixel2, false, {kZero, kHalf, kOne, kZero}, kAllUsed, 0, -1, {kZero, kHalf, kOne, kZero}},
        {"pixel2 unused to 0", &pixel2, false, {kHalf, kThree, kOne, kThree}, Sw(0, 4, 2, 4), 0, -1, {kHalf, kZero, kOne, kZero}},
        {"pixel2 3.0 no option", &pixel2, false, {kThree, kThree, kThree, kThree}, kAllUsed, -1, -1, {kThree, kThree, kThree, kThree}},
        {"pixel2 3.0 option 58", &pixel2, true, {kThree, kThree, kThree, kThree}, kAllUsed, 0, 3, {kThree, kThree, kThree, kThree}},
        {"pixel2 3.0 in x", &pixel2, true, {kThree, kOne, kOne, kOne}, Sw(0, 4, 4, 4), 0, 3, {kThree, kThree, kThree, kThree}},
        {"pixel2 3.1", &pixel2, true, {Bits(3.1f), Bits(3.1f), Bits(3.1f), Bits(3.1f)}, kAllUsed, -1, -1,
         {Bits(3.1f), Bits(3.1f), Bits(3.1f), Bits(3.1f)}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Set for every row, also when false, because the options belong to the shared compiler
        // and the value from an earlier row would otherwise still hold.
        tc.options.set(58, r.option58);
        // A copy, since AcceptLiteral writes into the array it is given and the rows are const.
        uint32_t values[4] = {r.values[0], r.values[1], r.values[2], r.values[3]};
        // 12345 is no expected code, so the rows that want -1 prove that the call stored it, also
        // when it refuses.
        uint32_t code = 12345, selects = r.selects;
        EXPECT_EQ(r.target->AcceptLiteral(values, &code, &selects, tc.compiler()), r.result);
        EXPECT_EQ(static_cast<int32_t>(code), r.code);
        // For refused rows, after equals the input: a refusal must leave the caller's values as
        // they were.
        for (int32_t c = 0; c < 4; ++c) EXPECT_EQ(values[c], r.after[c]) << c;
    }
}

// A short float is a scale row and a three-bit code. Rows 1 to 15 mean 2^(scale - 7) * (1 +
// code/8); row 0 has no implied one and means 2^-6 * code/8. So 3.0 = 2 * 1.5 gives scale 8, code
// 4. Zero and negative values have no encoding here.
TEST_F(SplitSlotsTest, ShortFloatEncoding) {
    struct Row {
        float value;
        bool encodable;
        int32_t code, scale;
    };
    const Row rows[] = {
        {3.0f, true, 4, 8},          // 2^(8 - 7) * (1 + 4/8)
        {1.0f, true, 0, 7},          // 2^0 * 1
        {480.0f, true, 7, 15},       // 2^8 * (1 + 7/8), the largest
        {960.0f, false, 0, 0},       // exponent 136
        {1.0f / 64.0f, true, 0, 1},  // 2^-6, the smallest of row 1
        {0.0078125f, true, 4, 0},    // 2^-7 = 2^-6 * 4/8, exponent field 120
        {0.01171875f, true, 6, 0},   // 2^-6 * 6/8
        {3.1f, false, 0, 0},         // more than three mantissa bits
        {-3.0f, false, 0, 0},
        {0.0f, false, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.value);
        int32_t code = -1, scale = -1;
        EXPECT_EQ(pixel2.EncodeShortFloat(Bits(r.value), &code, &scale), r.encodable);
        // The form without outputs has to agree with the full encoder on every row.
        EXPECT_EQ(pixel2.EncodeSmallFloat(Bits(r.value)), r.encodable);
        // A refused row's code and scale are fillers in the table, so they are not compared.
        if (!r.encodable) continue;
        EXPECT_EQ(code, r.code);
        EXPECT_EQ(scale, r.scale);
    }
    // The table is indexed [scale][code]. Entry [0][0] holds 2^-10 and not the 0.0 that the row 0
    // formula would give for code 0. Both values here are exact powers or sums of powers of two,
    // so plain equality holds.
    EXPECT_EQ(pixel2.shortFloats[0][0], std::ldexp(1.0f, -10));
    EXPECT_EQ(pixel2.shortFloats[15][7], 480.0f);
}

// Source 1 stays on register A while source 2 would change to register B. Two different constants
// or two different inputs are refused, the same constant twice is allowed, and temporaries are
// free. RK_C 3 with RK_K 3 is refused although the numbers match, because the kinds differ.
TEST_F(SplitSlotsTest, VertexReadsOneConstantAndOneInputRegister) {
    struct Row {
        int32_t kindA, numberA, kindB, numberB;
        bool allowed;
    };
    const Row rows[] = {
        {RK_C, 3, RK_C, 4, false}, {RK_C, 3, RK_C, 3, true},  {RK_C, 3, RK_K, 3, false},
        {RK_C, 3, RK_V, 1, true},  {RK_V, 1, RK_V, 2, false}, {RK_R, 1, RK_R, 2, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.kindA << " " << r.numberA << " / " << r.kindB << " " << r.numberB);
        IRInst* add = tc.NewInst(OP_ADD_V);
        add->SetOperandRegNumber(1, r.numberA, r.kindA);
        // A temporary, which puts no load on the constant or input port before the replacement.
        add->SetOperandRegNumber(2, 7, RK_R);
        // Source 2 is replaced by a definition of (kindB, numberB).
        IRInst* def = tc.NewInst(OP_MOV_V);
        // Operand 0 is the destination: the register that source 2 of the add would read if the
        // replacement went through.
        def->SetOperandRegNumber(0, r.numberB, r.kindB);
        EXPECT_EQ(vertex.AllowsSourceReplacement(add, 2, def, tc.compiler()), r.allowed);
    }
}

TEST_F(SplitSlotsTest, VertexCompareIsASetTestedByCmp1d) {
    // Codes 0 (a != b) and 1 (a == b) test SETE_V and SETNE_V for zero (6); codes 2 to 5 (a >= b,
    // a > b, a <= b, a < b) test the relation's own set for non-zero (7), so that a NaN operand,
    // for which every ordered relation is false, leaves the then side. 4 and 5 exchange the
    // operands; the IL modifiers travel with them (b is c2 negated).
    const struct {
        int32_t cond, set;
        bool swapped;
        int32_t kind;
    } rows[] = {
        {0, OP_SETE_V, false, CMP_INT_EQ},  {1, OP_SETNE_V, false, CMP_INT_EQ}, {2, OP_SETGE_V, false, CMP_INT_NE},
        {3, OP_SETGT_V, false, CMP_INT_NE}, {4, OP_SETGE_V, true, CMP_INT_NE},  {5, OP_SETGT_V, true, CMP_INT_NE},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.cond);
        IRInst* a = Operand(RK_R, 1, SC_SWIZZLE_XXXX);
        IRInst* b = Operand(RK_C, 2, SC_SWIZZLE_YYYY, true);
        // MakeCompare returns the CMP1D, and the set instruction it builds hangs off source 1. For
        // code 5, a < b becomes SETGT_V of (b, a) tested for non-zero.
        IRInst* cmp = vertex.MakeCompare(r.cond, a, b, tc.compiler());
        ASSERT_EQ(cmp->Opcode(), OP_IR_CMP1D);
        EXPECT_EQ(scCompareKind(cmp), r.kind);
        EXPECT_EQ(cmp->Swizzle(1), SC_SWIZZLE_WWWW);
        IRInst* set = cmp->Operand(1).def;
        ASSERT_NE(set, nullptr);
        EXPECT_EQ(set->Opcode(), r.set);
        // a is an RK_R register and b an RK_C register, so the operand kind alone shows whether
        // the two were exchanged.
        EXPECT_EQ(set->Operand(1).kind, r.swapped ? RK_C : RK_R);
        // NEG was given to b alone. It must turn up on source 1 exactly when the operands were
        // exchanged; left behind, it would negate a instead.
        EXPECT_EQ(set->SourceNeg(1), r.swapped);
        EXPECT_EQ(set->Operand(2).kind, r.swapped ? RK_R : RK_C);
        EXPECT_EQ(set->SourceNeg(2), !r.swapped);
    }
}

TEST_F(SplitSlotsTest, PixelCompareCodesAndTheSignTest) {
    tc.target = &pixel1;
    // Each expected kind is the condition code with its lowest bit flipped: 0 gives 1, 3 gives 2,
    // 4 gives 5.
    const int32_t codes[6] = {1, 0, 3, 2, 5, 4};
    for (int32_t cond = 0; cond < 6; ++cond) {
        IRInst* cmp = pixel1.MakeCompare(cond, Operand(RK_R, 1, SC_SWIZZLE_XXXX), Operand(RK_R, 2, SC_SWIZZLE_XXXX),
                                         tc.compiler());
        EXPECT_EQ(cmp->Opcode(), OP_IR_CMP2);
        EXPECT_EQ(scCompareKind(cmp), codes[cond]) << cond;
        // Unlike the vertex unit, no condition exchanges the operands here: register 2 stays in
        // source 2 for all six.
        EXPECT_EQ(cmp->Operand(2).number, 2);
    }
    // x against -x compares x with 0.0.
    IRInst* cmp = pixel1.MakeCompare(4, Operand(RK_R, 1, SC_SWIZZLE_XXXX), Operand(RK_R, 1, SC_SWIZZLE_XXXX, true),
                                     tc.compiler());
    // The kind is the same as for an ordinary compare with code 4; just source 2 changes. This is
    // sound because x <= -x means 2x <= 0, which holds exactly where x <= 0.0 does.
    EXPECT_EQ(scCompareKind(cmp), 5);
    IRInst* zero = cmp->SourceDef(2);
    ASSERT_NE(zero, nullptr);
    EXPECT_TRUE(zero->IsLiteralLoad());
    EXPECT_EQ(zero->LiteralValue(0), kZero);
    // The NEG belonged to the replaced -x operand and must not remain on the literal.
    EXPECT_FALSE(cmp->SourceNeg(2));
    // -x against x: the negation is dropped and greater becomes less (code 5 read as 3).
    cmp = pixel1.MakeCompare(4, Operand(RK_R, 1, SC_SWIZZLE_XXXX, true), Operand(RK_R, 1, SC_SWIZZLE_XXXX),
                             tc.compiler());
    // Taking the NEG off x mirrors the relation against 0.0, since -x <= x holds where x >= 0.
    // Dropping the modifier without changing the kind would invert the test.
    EXPECT_EQ(scCompareKind(cmp), 3);
    EXPECT_FALSE(cmp->SourceNeg(1));
    // Other swizzles are different values.
    cmp = pixel1.MakeCompare(4, Operand(RK_R, 1, SC_SWIZZLE_XXXX), Operand(RK_R, 1, SC_SWIZZLE_YYYY, true),
                             tc.compiler());
    // Source 2 is still register 1 and not a literal zero: r1.x against -r1.y says nothing about
    // the sign of one value.
    EXPECT_EQ(cmp->Operand(2).number, 1);
}

TEST_F(SplitSlotsTest, NegatedAndShiftedLiteralsReadAsMovesOfTheBase) {
    tc.target = &pixel1;
    // Has to come before the built-ins are registered: RegisterBuiltinLiterals receives the
    // compiler and not n, so the numbering it adds to must already exist there.
    ValueNumbers* n = scBeginValueNumbering(tc.compiler());
    pixel1.RegisterBuiltinLiterals(cfg, tc.compiler());
    // 0xBF000000 is -0.5, the pattern of the built-in 0.5 with the sign bit set.
    const LiteralValue* minusHalf = n->Literal(0xBF000000u);
    EXPECT_EQ(minusHalf->flags, LITERAL_FLAG_NEGATED);
    EXPECT_EQ(minusHalf->negate, 1);
    // 2.0 is 1.0 shifted by 1 (2.0 is also 0.5 shifted by 2; 1.0 came first).
    const LiteralValue* two = n->Literal(kTwo);
    EXPECT_EQ(two->flags, LITERAL_FLAG_SHIFTED);
    EXPECT_EQ(two->baseBits, kOne);
    EXPECT_EQ(two->shift, 1);
    // 0xC1000000 is -8.0 = -(1.0 * 2^3), so one record carries both a shift of 3 and the negation.
    const LiteralValue* minusEight = n->Literal(0xC1000000u);
    EXPECT_EQ(minusEight->flags, LITERAL_FLAG_NEGATED | LITERAL_FLAG_SHIFTED);
    EXPECT_EQ(minusEight->shift, 3);
    EXPECT_EQ(minusEight->negate, 1);
    // 0.5 keeps its own definition; 0.25 is 0.5 shifted down (0.25 = 1.0 >> 2 was offered first).
    EXPECT_EQ(n->Literal(kHalf)->flags, 0);
    EXPECT_EQ(n->Literal(0x3E800000u)->flags, LITERAL_FLAG_SHIFTED);
    EXPECT_EQ(n->Literal(0x3E800000u)->baseBits, kOne);
    // A negative shift divides: 1.0 * 2^-2 = 0.25. With 0.5 as the base it would have been -1, so
    // the value depends on the order in which the bases are offered.
    EXPECT_EQ(n->Literal(0x3E800000u)->shift, -2);
    // 16.0 is beyond the shifts.
    EXPECT_EQ(n->Literal(0x41800000u)->kind, 0);
    // 16.0 would need a shift of 4, one more than the 3 that serves 8.0. The lookup still returns
    // a record that can be read; kind 0 and flags 0 show that nothing defines the value.
    EXPECT_EQ(n->Literal(0x41800000u)->flags, 0);

    // The vertex unit only shares negations.
    tc.target = &vertex;
    // A second compiler with its own numbering, so that the shifted literals registered for the
    // pixel unit cannot answer the vertex lookups.
    IrTestCompiler tv;
    tv.BeginShader(CFG_SSA);
    VertexTargetGen1 vt{tv.compiler()};
    tv.target = &vt;
    ValueNumbers* nv = scBeginValueNumbering(tv.compiler());
    vt.RegisterBuiltinLiterals(tv.cfg(), tv.compiler());
    EXPECT_EQ(nv->Literal(kMinusOne)->flags, LITERAL_FLAG_NEGATED);
    EXPECT_EQ(nv->Literal(kTwo)->kind, 0);
}

TEST_F(SplitSlotsTest, FirstGenerationSwizzleTable) {
    // Sizes of the generated table.
    int32_t byCount[4] = {};
    // The three counts add up to 625 = 5^4, one record for each way to choose four selects from 0
    // to 4. The 225 direct ones are 45 colour triples times the 5 free w selects.
    for (const PixelSwizzleSplit& r : kPixelSwizzleSplit) ++byCount[r.count];
    EXPECT_EQ(byCount[1], 225);
    EXPECT_EQ(byCount[2], 350);
    EXPECT_EQ(byCount[3], 50);
    // The encoder's colour forms (xyz, the replicates, yzx, zxy, wzy) with any w select.
    struct Row {
        uint32_t swizzle;
        uint32_t parts;
    };
    const Row rows[] = {
        {Sw(0, 1, 2, 3), 1}, {Sw(0, 0, 0, 0), 1}, {Sw(0, 1, 2, 0), 1}, {Sw(3, 2, 1, 0), 1},
        {Sw(1, 2, 0, 3), 1}, {Sw(4, 4, 4, 4), 1}, {Sw(1, 0, 2, 3), 3}, {Sw(0, 1, 3, 4), 2},
        {Sw(2, 4, 0, 1), 2}, {Sw(4, 0, 2, 4), 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.swizzle);
        EXPECT_EQ(scPixelSwizzleSplit(r.swizzle).count, r.parts);
        // For the first generation, encodable means exactly that the table needs one part. The
        // second generation takes every row as it is.
        EXPECT_EQ(pixel1.SwizzleEncodable(r.swizzle), r.parts == 1);
        EXPECT_TRUE(pixel2.SwizzleEncodable(r.swizzle));
    }
    const PixelSwizzleSplit& yxzw = scPixelSwizzleSplit(Sw(1, 0, 2, 3));
    // The parts of yxzw read from x up: (4, 4, 2, 3) passes z and w, (4, 0, 4, 4) puts x into y,
    // and (1, 4, 4, 4) puts y into x. Together they give (1, 0, 2, 3).
    EXPECT_EQ(yxzw.parts[0], 0x03020404u);
    EXPECT_EQ(yxzw.parts[1], 0x04040004u);
    EXPECT_EQ(yxzw.parts[2], 0x04040401u);
    // Every part of a split is itself direct, and the parts deliver each used channel exactly once.
    for (uint32_t index = 0; index < PIXEL_SWIZZLE_SPLIT_RECORDS; ++index) {
        // Rebuilds the swizzle from the record index, a base-5 number with x as the highest digit:
        // Sw(1, 0, 2, 3) is 125 + 0 + 10 + 3 = 138. A table generated in another order would fail
        // here.
        const uint32_t s = Sw(index / 125 % 5, index / 25 % 5, index / 5 % 5, index % 5);
        const PixelSwizzleSplit& r = kPixelSwizzleSplit[index];
        if (r.count == 1) {
            EXPECT_EQ(r.parts[0], s) << index;
            continue;
        }
        // Starts with every channel unread and collects what the parts write.
        uint32_t delivered = 0x04040404;
        for (uint32_t p = 0; p < r.count; ++p) {
            EXPECT_TRUE(scPixelSwizzleDirect(r.parts[p])) << index;
            for (uint32_t c = 0; c < 4; ++c) {
                const uint32_t sel = scByte(r.parts[p], c);
                if (sel == 4) continue;
                // The channel must still be unread, otherwise two parts would write it.
                EXPECT_EQ(scByte(delivered, c), 4u) << index;
                delivered = scWithByte(delivered, c, sel);
            }
        }
        // Equality also catches a channel that no part delivers, and one that is delivered
        // although the swizzle leaves it unread.
        EXPECT_EQ(delivered, s) << index;
    }
}

TEST_F(SplitSlotsTest, PixelSourceSwizzleAndPresubtractReads) {
    // x, y, w of an interpolant is the projective read the preparation serves.
    IRInst* interp = tc.NewInst(OP_IR_LOAD_INTERP);
    IRInst* other = tc.NewInst(OP_MOV_V);
    IRInst* reader = tc.NewInst(OP_ADD_V);
    reader->StoreSourceDef(1, interp, tc.compiler());
    // Both sources get the same swizzle, one that needs two parts in the split table, so the
    // different answers below come from the defining instruction alone.
    reader->SetSwizzle(1, Sw(0, 1, 3, 4));
    reader->StoreSourceDef(2, other, tc.compiler());
    reader->SetSwizzle(2, Sw(0, 1, 3, 4));
    EXPECT_TRUE(pixel1.CheckSourceSwizzle(reader, 1));
    EXPECT_FALSE(pixel1.CheckSourceSwizzle(reader, 2));
    EXPECT_TRUE(pixel2.CheckSourceSwizzle(reader, 2));
    // Presubtract results read through xyz or a replicate, w free; the rotations are not among them.
    EXPECT_TRUE(pixel1.PresubSwizzleEncodable(Sw(0, 1, 2, 0)));
    EXPECT_TRUE(pixel1.PresubSwizzleEncodable(Sw(3, 3, 4, 1)));
    // The presubtract rule is narrower than the one for ordinary sources: yzxw is a direct,
    // one-part swizzle in the table but is refused here.
    EXPECT_FALSE(pixel1.PresubSwizzleEncodable(Sw(1, 2, 0, 3)));
    EXPECT_TRUE(pixel2.PresubSwizzleEncodable(Sw(1, 2, 0, 3)));
}

TEST_F(SplitSlotsTest, VertexFoldsALiteralSourceOfZeroOneAndMinusOne) {
    tc.target = &vertex;
    IRInst* lit = FloatLiteral(kMinusOne, kOne, kHalf, kZero);
    IRInst* add = tc.NewInst(OP_ADD_V);
    // In a destination select, 0 marks a written channel and 1 an unwritten one, so z is left out.
    // This matters because z is the channel that would read 0.5.
    add->Operand(0).select = Sw(0, 0, 1, 0);  // x, y, w written
    add->StoreSourceDef(1, lit, tc.compiler());
    // Through this swizzle x reads 1.0, y reads -1.0, z reads 0.5 and w reads 0.0.
    add->SetSwizzle(1, Sw(1, 0, 2, 3));
    ASSERT_TRUE(vertex.FoldLiteralSource(add, 1, add->Operand(0).select, tc.compiler()));
    IRInst* folded = add->SourceDef(1);
    ASSERT_NE(folded, nullptr);
    EXPECT_EQ(folded->DestKind(), RK_ENC);
    // Folding builds a new literal already in reading order, (1.0, -1.0, unused, 0.0). The old
    // permutation must therefore go: each channel now reads itself, and the unwritten z becomes 4.
    EXPECT_EQ(add->Swizzle(1), Sw(0, 1, 4, 3));
    EXPECT_EQ(folded->LiteralValue(0), kOne);
    EXPECT_EQ(folded->LiteralValue(1), kMinusOne);
    EXPECT_EQ(folded->LiteralValue(3), kZero);
    // A written channel reading 0.5 cannot be folded.
    IRInst* add2 = tc.NewInst(OP_ADD_V);
    add2->StoreSourceDef(1, lit, tc.compiler());
    add2->SetSwizzle(1, kAllUsed);
    EXPECT_FALSE(vertex.FoldLiteralSource(add2, 1, add2->Operand(0).select, tc.compiler()));
}

TEST_F(SplitSlotsTest, InputAndOutputRecords) {
    // Zeroed first, so the channels outside the mask (y and w) start with semantic and select 0,
    // which makes any rewriting of them visible.
    TargetIoRecord r{};
    r.kind = 4;
    r.mask = 0x5;  // x and z
    r.semantic[0] = 7;
    r.semantic[2] = 9;
    r.selects[0] = 1;
    r.selects[2] = 0;
    // The same record goes through three paths. The vertex unit files both of its own under
    // outputs, while the pixel unit files its one under inputs.
    vertex.AddIoRecord(r, tc.compiler());
    vertex.AddChannelOutputRecord(r, tc.compiler());
    pixel1.AddIoRecord(r, tc.compiler());
    ASSERT_EQ(vertex.outputCount, 2u);
    const TargetIoRecord& io = vertex.outputs[0];
    EXPECT_EQ(io.valid, 1);
    for (int32_t c = 0; c < 4; ++c) {
        // Semantic 7 from channel x is spread over all four channels, and the 9 given for z is
        // dropped. The per-channel record below keeps it.
        EXPECT_EQ(io.semantic[c], 7) << c;
        EXPECT_EQ(io.selects[c], 3) << "kind 4 reads w";
    }
    const TargetIoRecord& ch = vertex.outputs[1];
    EXPECT_EQ(ch.semantic[2], 9);
    EXPECT_EQ(ch.selects[0], 1);
    // 8, not the 4 of a swizzle, marks an unused channel in these records.
    EXPECT_EQ(ch.selects[1], 8) << "a channel outside the mask is unused";
    EXPECT_EQ(ch.semantic[3], 0);
    ASSERT_EQ(pixel1.inputCount, 1u);
    EXPECT_EQ(pixel1.inputs[0].selects[0], 1) << "no kind-4 rule on the pixel units";
    EXPECT_EQ(pixel1.outputCount, 0u);
    // Slot 148 and 147: a fetch record keeps its input number.
    vertex.AddFetchRecord(2, 5);
    ASSERT_EQ(vertex.inputCount, 1u);
    EXPECT_EQ(vertex.inputs[0].kind, 6);
    // The second argument, 5, comes back as the semantic, read through w (select 3) with all four
    // channels in the mask.
    EXPECT_EQ(vertex.inputs[0].semantic[3], 5);
    EXPECT_EQ(vertex.inputs[0].selects[3], 3);
    EXPECT_EQ(vertex.inputs[0].mask, 15u);
}

// Folding needs an operand that the unit can name directly, with NEG at most. That is stricter
// than value numbering, where 2.0 is shared as a shifted 1.0.
TEST_F(SplitSlotsTest, PixelFoldsBuiltInLiteralsAndTheirNegations) {
    tc.target = &pixel1;
    struct Row {
        uint32_t value;
        bool folded;
        uint32_t reads;
        bool neg;
    };
    // 0.5 is a built-in vector; -1.0 is 1.0 read negated; 2.0 is neither.
    const Row rows[] = {{kHalf, true, kHalf, false}, {kMinusOne, true, kOne, true}, {kTwo, false, 0, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.value);
        IRInst* lit = FloatLiteral(r.value, r.value, r.value, r.value);
        IRInst* mul = tc.NewInst(OP_MUL_V);
        mul->StoreSourceDef(1, lit, tc.compiler());
        mul->SetSwizzle(1, kAllUsed);
        EXPECT_EQ(pixel1.FoldLiteralSource(mul, 1, mul->Operand(0).select, tc.compiler()), r.folded);
        if (!r.folded) continue;
        // For -1.0 the source now loads 1.0 and the sign has moved to NEG. Checking one without
        // the other would miss a lost or doubled sign.
        EXPECT_EQ(mul->SourceDef(1)->LiteralValue(0), r.reads);
        EXPECT_EQ(mul->SourceNeg(1), r.neg);
    }
    // Under ABS a negated built-in needs no NEG.
    IRInst* lit = FloatLiteral(kMinusOne, kMinusOne, kMinusOne, kMinusOne);
    IRInst* mul = tc.NewInst(OP_MUL_V);
    mul->StoreSourceDef(1, lit, tc.compiler());
    mul->SetSwizzle(1, kAllUsed);
    mul->SetSourceAbs(1, true);
    ASSERT_TRUE(pixel1.FoldLiteralSource(mul, 1, mul->Operand(0).select, tc.compiler()));
    // ABS takes the sign away, so 1.0 alone gives the same value as -1.0.
    EXPECT_FALSE(mul->SourceNeg(1));
}

// The vertex unit keeps the one-operand test that its MakeCompare produces, and pixel2 keeps the
// two-operand compare. pixel1 refuses CMP2 as a loop exit although its own MakeCompare builds that
// opcode.
TEST_F(SplitSlotsTest, WhichCompareABranchKeeps) {
    IRInst* cmp2 = tc.NewInst(OP_IR_CMP2);
    IRInst* cmp1 = tc.NewInst(OP_IR_CMP1D);
    EXPECT_TRUE(pixel2.AcceptsLoopExitTest(cmp2, cfg));
    EXPECT_FALSE(pixel2.AcceptsLoopExitTest(cmp1, cfg));
    EXPECT_FALSE(pixel1.AcceptsLoopExitTest(cmp2, cfg));
    EXPECT_TRUE(vertex.AcceptsLoopExitTest(cmp1, cfg));
    EXPECT_FALSE(vertex.AcceptsLoopExitTest(cmp2, cfg));
}

TEST_F(SplitSlotsTest, MakingALiteral) {
    tc.target = &vertex;
    const uint32_t ones[4] = {kOne, kOne, kOne, kOne};
    EXPECT_EQ(vertex.MakeLiteral(ones, SC_SWIZZLE_NONE, tc.compiler()), nullptr) << "no channel used";
    // One value in the used channels is looked up replicated: both requests get one load.
    const uint32_t mixed[4] = {kThree, kOne, kHalf, kOne};
    IRInst* a = vertex.MakeLiteral(ones, SC_SWIZZLE_IDENTITY, tc.compiler());
    // This swizzle reads y and w, both 1.0. The 3.0 and 0.5 sit in unread channels and must not
    // keep the request from matching the all-ones load.
    IRInst* b = vertex.MakeLiteral(mixed, Sw(4, 1, 4, 3), tc.compiler());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->DestKind(), RK_ENC);
    // 0.5 is no vertex literal, and no load holds it.
    const uint32_t halves[4] = {kHalf, kHalf, kHalf, kHalf};
    // Has to run before the load below is recorded, because the same request succeeds afterwards.
    EXPECT_EQ(vertex.MakeLiteral(halves, SC_SWIZZLE_IDENTITY, tc.compiler()), nullptr);
    // A load that holds exactly the values serves.
    IRInst* held = FloatLiteral(kHalf, kHalf, kHalf, kHalf);
    // FloatLiteral merely places the load in the entry block. This enters it in the register table
    // with its four values, which is how MakeLiteral can find it.
    cfg->registerTable->RecordLiteralLoad(held, 4, halves);
    EXPECT_EQ(vertex.MakeLiteral(halves, SC_SWIZZLE_IDENTITY, tc.compiler()), held);
}

// Builds a whole compiler for each target kind through scCreateCompiler, so it also checks which
// units a kind selects. Kinds 1 and 2 differ here in pixel temporaries alone; kind 3 brings the
// second-generation answers.
TEST(SplitUnitCounts, RegistersAndGenerationAnswersPerKind) {
    struct Row {
        int32_t kind;
        int32_t pixelTemps;
        bool gen2;
    };
    const Row rows[] = {{1, 32, false}, {2, 64, false}, {3, 128, true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.kind);
        TestCompilerClient client;
        CompilerCreateInfo info = client.Info(-1, 0);
        info.explicitTargetKind = r.kind;
        CompilerCreateOut out{};
        CompilerHandle* handle = scCreateCompiler(&info, &out, SC_INTERFACE_VERSION);
        ASSERT_NE(handle, nullptr);
        TargetSet* set = handle->compiler->GetTargetSet();
        Compiler* c = handle->compiler;
        EXPECT_EQ(set->pixel->TempRegisterCount(c), r.pixelTemps);
        // Filled with -1 so that an entry the unit does not write cannot pass for a real size or
        // start.
        int32_t sizes[4] = {-1, -1, -1, -1}, starts[2] = {-1, -1};
        set->vertex->RegisterClassSizes(sizes, c);
        set->vertex->RegisterClassStarts(starts, c);
        EXPECT_EQ(sizes[0], 32);
        EXPECT_EQ(sizes[1], 20);
        // The second class starts at 32, right behind the 32 registers of the first. Changing
        // sizes[0] means moving this start as well.
        EXPECT_EQ(starts[1], 32);
        EXPECT_EQ(set->vertex->HasSaturateModifier(), r.gen2);
        EXPECT_EQ(set->vertex->HasConditionalMove(), r.gen2);
        EXPECT_FALSE(set->vertex->HasAbsModifier());
        EXPECT_EQ(set->vertex->maxInstructions, r.gen2 ? 1024u : 256u);
        EXPECT_EQ(set->vertex->unitNumbers[2], r.gen2 ? 128 : 72);
        EXPECT_EQ((set->vertex->flags & 0x40000u) != 0, !r.gen2);
        // Compares against the whole mask because both bits have to be set; a test for non-zero
        // would accept either one.
        EXPECT_EQ((set->vertex->flags & 0x10100u) == 0x10100u, r.gen2);
        EXPECT_EQ(set->pixel->SupportsCondition(2), !r.gen2);
        // Goes with the line above: where condition 2 is supported the 3 passed in comes back
        // unchanged, and where it is not, the answer is 1.
        EXPECT_EQ(set->pixel->MapCondition(2, 3), r.gen2 ? 1 : 3);
        // Each pixel generation makes its own model, handed out in mode 2.
        set->pixel->CreateSchedModel(c);
        SchedModel* model = set->pixel->GetSchedModel();
        ASSERT_NE(model, nullptr);
        EXPECT_EQ(model->mode, 2);
        EXPECT_EQ(dynamic_cast<PixelSchedModelGen2*>(model) != nullptr, r.gen2);
        // Holds for all three kinds, so the second-generation model also has to be a
        // PixelSchedModel.
        EXPECT_NE(dynamic_cast<PixelSchedModel*>(model), nullptr);
        // Comes last in the loop body: set, c and model were all reached through the handle and
        // must not be used after this.
        EXPECT_EQ(scDestroyCompiler(handle), 0);
    }
}

// The first pixel generation accepts no (0, 1, 0, 0), which the select merge of two partial moves
// takes as its condition: a flow graph whose translation saw a reflect (flag 0x100) loads it as a
// constant; without the flag, or with only a permuted load of it at hand, the moves stay.
class PixelPartialMovesTest : public SimplifyFixture {
protected:
    PixelTargetGen1 pixel1{tc.compiler()};
};

TEST_F(PixelPartialMovesTest, TheSelectConditionIsLoadedOnReflectGraphs) {
    struct Case {
        const char* what;
        bool reflect, permutedHeld;
        bool merged;
    };
    const Case cases[] = {
        {"reflect graph", true, false, true},
        {"no reflect", false, false, false},
        {"only (0, 0, 1, 0) held", true, true, false},
    };
    tc.target = &pixel1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Called again for each case to begin a new graph. Otherwise the reflect flag and the
        // literals from an earlier case would carry over and change whether the merge happens.
        SetUp();
        if (c.reflect) cfg->flags |= 0x100;
        if (c.permutedHeld) {
            LiteralChannel held[4];
            scFloatLiteral4(held, 0.0f, 0.0f, 1.0f, 0.0f);
            uint32_t remap = 0;
            // Requests the load so that (0, 0, 1, 0) is already in the register table. The needed
            // (0, 1, 0, 0) could then be had by swizzling it, yet the merge is still expected to
            // be refused, even with the reflect flag set.
            cfg->registerTable->GetLiteralLoad(4, &remap, held);
        }
        // MOV_V i.z = a.y over MOV_V p.xy = b.zw.
        IRInst* a = Value("a");
        IRInst* b = Value("b");
        IRInst* p = Op("p", OP_MOV_V, b);
        // Destination select with 0 for written channels: p writes x and y and leaves z and w.
        p->ops[0].select = 0x01010000u;
        // x reads b.z (2) and y reads b.w (3); z and w are unread.
        p->SetSwizzle(1, 0x04040302u);
        IRInst* i = Op("i", OP_MOV_V, a);
        // z alone reads, and takes a.y (select 1).
        i->SetSwizzle(1, 0x04010404u);
        i->ops[0].select = SC_MASK_Z;
        // Makes i a partial write over p: i supplies z, and x and y pass through from p. The merge
        // replaces this chain with one select.
        i->SetPreviousValue(p, true, tc.compiler());
        // The previous value is read channel for channel, so p.x and p.y arrive unpermuted.
        i->SetSwizzle(i->srcCount, SC_SWIZZLE_IDENTITY);
        Keep(i);
        ASSERT_EQ(scPeepMergePartialMoves(i, cfg), c.merged);
        // Checked for both outcomes: a refused merge must leave a valid graph too.
        EXPECT_TRUE(scVerifyIR(cfg).empty()) << scJoinMessages(scVerifyIR(cfg));
        if (!c.merged) {
            EXPECT_EQ(i->PreviousValueDef(), p);
            continue;
        }
        // CNDE_V takes source 2 (P) where the condition reads 0.0 and source 3 (I) where it reads
        // 1.0: the condition must be 1.0 in z only.
        EXPECT_EQ(i->Opcode(), OP_CNDE_V);
        const IRInst* lit = i->SourceDef(1);
        ASSERT_NE(lit, nullptr);
        ASSERT_EQ(lit->Opcode(), OP_IR_LOAD_CONST);
        // Three channels are enough, as neither move writes w.
        const uint32_t expected[3] = {kZero, kZero, kOne};
        for (int32_t ch = 0; ch < 3; ++ch) {
            // The literal is followed through the source swizzle, because the constant may be held
            // in another order. With (0, 1, 0, 0) loaded, z reads 1.0 through select 1.
            const uint32_t d = i->SwizzleByte(1, ch);
            // A select of 4 would be no literal channel, so the index is checked before it is
            // used.
            ASSERT_LT(d, 4u);
            EXPECT_EQ(lit->LiteralValue(static_cast<int32_t>(d)), expected[ch]) << "channel " << ch;
        }
        // The merged instruction reads b and a themselves, so it no longer depends on p.
        EXPECT_EQ(i->SourceDef(2), b);
        EXPECT_EQ(i->SourceDef(3), a);
    }
}

}  // namespace
