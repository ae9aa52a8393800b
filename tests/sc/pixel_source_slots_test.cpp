// Read slots of the older pixel unit: the two banks of three, values read through both banks,
// fixed registers, presubtract inputs and derivatives.
#include <gtest/gtest.h>

#include "sc/ir/cfg.h"
#include "sc/ir/channel_words.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/target/pixel_source_slots.h"
#include "support/ir_test_compiler.h"

namespace {

constexpr uint32_t Sw(uint32_t x, uint32_t y, uint32_t z, uint32_t w) { return x | y << 8 | z << 16 | w << 24; }
constexpr uint32_t kX = Sw(0, 0, 0, 0), kY = Sw(1, 1, 1, 1), kW = Sw(3, 3, 3, 3), kXYZW = Sw(0, 1, 2, 3);

class PixelSlotsTest : public ::testing::Test {
protected:
    void SetUp() override { tc.BeginShader(CFG_SSA); }
    IRInst* Value() {
        IRInst* v = tc.NewInst(OP_MOV_V);
        v->SetOperandRegNumber(0, v->id, RK_R);
        v->Operand(0).select = SC_MASK_ALL;
        return v;
    }
    // An instruction writing mask whose sources read the given values and swizzles.
    IRInst* Reader(int32_t opcode, std::initializer_list<std::pair<IRInst*, uint32_t>> srcs,
                   uint32_t mask = SC_MASK_ALL) {
        IRInst* r = tc.NewInst(opcode);
        r->SetOperandRegNumber(0, r->id, RK_R);
        r->Operand(0).select = mask;
        int32_t i = 1;
        for (const auto& s : srcs) {
            r->StoreSourceDef(i, s.first, tc.compiler());
            r->SetSwizzle(i++, s.second);
        }
        if (opcode == OP_MULADD_V || opcode == OP_CNDGE_V) r->srcCount = 3;
        return r;
    }
    IrTestCompiler tc;
};

TEST_F(PixelSlotsTest, BankLimits) {
    IRInst* a = Value();
    IRInst* b = Value();
    IRInst* c = Value();
    IRInst* d = Value();
    // Three values through x fill the vector bank; a fourth through y refuses.
    SourceSlots s;
    s.Reset();
    EXPECT_TRUE(s.TryAdd(a, SourceSlots::VECTOR));
    EXPECT_TRUE(s.TryAdd(b, SourceSlots::VECTOR));
    EXPECT_TRUE(s.TryAdd(c, SourceSlots::VECTOR));
    EXPECT_TRUE(s.TryAdd(a, SourceSlots::VECTOR)) << "a value already held";
    EXPECT_FALSE(s.TryAdd(d, SourceSlots::VECTOR));
    EXPECT_TRUE(scPixelSourcesFit(Reader(OP_MULADD_V, {{a, kX}, {b, kX}, {c, kX}}), tc.compiler()));
    // .xyzw of one value and .w of two others: one index in both banks, three scalar values.
    IRInst* m = Reader(OP_MULADD_V, {{a, kXYZW}, {b, kW}, {c, kW}});
    EXPECT_TRUE(scPixelSourcesFit(m, tc.compiler()));
    s.Reset();
    int32_t vectorPresub = -1, scalarPresub = -1;
    ASSERT_TRUE(scPixelCollectSources(m, &vectorPresub, &scalarPresub, &s, tc.compiler()));
    SourceSlotAssignment out;
    ASSERT_TRUE(s.Assign(&out));
    int32_t fv = 0, fs = 0;
    ASSERT_TRUE(s.CountFree(&fv, &fs));
    EXPECT_EQ(fv, 2);
    EXPECT_EQ(fs, 0);
    int32_t both = -1;
    for (int32_t j = 0; j < 3; ++j) {
        if (out.slot[j] == a) both = j;
    }
    ASSERT_GE(both, 0);
    EXPECT_EQ(out.slot[3 + both], a) << "one slot index in both banks";
    // Four through both banks cannot fit.
    s.Reset();
    EXPECT_TRUE(s.TryAddPair(a, a));
    EXPECT_TRUE(s.TryAddPair(b, b));
    EXPECT_TRUE(s.TryAddPair(c, c));
    EXPECT_TRUE(s.TryAddPair(b, b));
    EXPECT_FALSE(s.TryAddPair(d, d));
}

TEST_F(PixelSlotsTest, APairDisplacesSinglesThatMoveOn) {
    IRInst* a = Value();
    IRInst* b = Value();
    IRInst* c = Value();
    SourceSlots s;
    s.Reset();
    ASSERT_TRUE(s.TryAdd(b, SourceSlots::VECTOR));
    ASSERT_TRUE(s.TryAdd(c, SourceSlots::SCALAR));
    ASSERT_TRUE(s.TryAdd(a, SourceSlots::VECTOR));
    // The pair takes index 0; the single a at index 1 is the pair's own value and is dropped, and
    // the displaced b and c take the first free entries of their banks (index 1).
    ASSERT_TRUE(s.TryAddPair(a, a));
    EXPECT_EQ(s.bank[0][0], a);
    EXPECT_EQ(s.bank[1][0], a);
    EXPECT_EQ(s.bank[0][1], b);
    EXPECT_EQ(s.bank[1][1], c);
    int32_t fv, fs;
    ASSERT_TRUE(s.CountFree(&fv, &fs));
    EXPECT_EQ(fv, 1);
    EXPECT_EQ(fs, 1);
}

TEST_F(PixelSlotsTest, WritesOfOneFixedRegisterAreOneValue) {
    IRInst* a = Value();
    IRInst* b = Value();
    for (IRInst* v : {a, b}) {
        v->Operand(0).number = 5;
        v->SetFlag(IRF_PHYSICAL_DEST);
    }
    EXPECT_TRUE(SourceSlots::Same(a, b));
    IRInst* c = Value();
    IRInst* d = Value();
    EXPECT_TRUE(scPixelSourcesFit(Reader(OP_MULADD_V, {{a, kX}, {c, kX}, {d, kX}}), tc.compiler()));
    SourceSlots s;
    s.Reset();
    for (IRInst* v : {a, c, d, b}) EXPECT_TRUE(s.TryAdd(v, SourceSlots::VECTOR));
    b->Operand(0).number = 6;
    EXPECT_FALSE(SourceSlots::Same(a, b));
}

TEST_F(PixelSlotsTest, PresubtractInputsAndDerivatives) {
    IRInst* x = Value();
    IRInst* y = Value();
    IRInst* z = Value();
    IRInst* sub = Reader(OP_IR_PRESUB_SUB, {{x, kXYZW}, {y, kXYZW}});
    IRInst* add = Reader(OP_IR_PRESUB_ADD, {{x, kXYZW}, {z, kXYZW}});
    // A SUB read through x and w: its inputs in slots 0 and 1 of both banks.
    IRInst* m = Reader(OP_MUL_V, {{sub, Sw(0, 0, 0, 3)}, {z, kX}});
    SourceSlots s;
    s.Reset();
    int32_t vp = -1, sp = -1;
    ASSERT_TRUE(scPixelCollectSources(m, &vp, &sp, &s, tc.compiler()));
    EXPECT_EQ(vp, OP_IR_PRESUB_SUB);
    EXPECT_EQ(sp, OP_IR_PRESUB_SUB);
    SourceSlotAssignment out;
    ASSERT_TRUE(s.Assign(&out));
    for (int32_t b = 0; b < 2; ++b) {
        EXPECT_TRUE((out.slot[3 * b] == x && out.slot[3 * b + 1] == y) ||
                    (out.slot[3 * b] == y && out.slot[3 * b + 1] == x)) << b;
    }
    EXPECT_EQ(out.slot[2], z);
    // A second presubtract of another opcode, or of other inputs, refuses.
    EXPECT_FALSE(scPixelSourcesFit(Reader(OP_MUL_V, {{sub, kX}, {add, kY}}), tc.compiler()));
    IRInst* sub2 = Reader(OP_IR_PRESUB_SUB, {{x, kXYZW}, {z, kXYZW}});
    EXPECT_FALSE(scPixelSourcesFit(Reader(OP_MUL_V, {{sub, kX}, {sub2, kY}}), tc.compiler()));
    EXPECT_TRUE(scPixelSourcesFit(Reader(OP_MUL_V, {{sub, kX}, {sub2, kW}}), tc.compiler()));
    // A derivative reads its input at slot 0 of each bank it writes; a presubtract input refuses.
    IRInst* dsx = Reader(OP_DSX_V, {{x, kXYZW}});
    s.Reset();
    vp = sp = -1;
    ASSERT_TRUE(scPixelCollectSources(dsx, &vp, &sp, &s, tc.compiler()));
    ASSERT_TRUE(s.Assign(&out));
    EXPECT_EQ(out.slot[0], x);
    EXPECT_EQ(out.slot[3], x);
    EXPECT_FALSE(scPixelSourcesFit(Reader(OP_DSX_V, {{sub, kXYZW}}), tc.compiler()));
}

}  // namespace
