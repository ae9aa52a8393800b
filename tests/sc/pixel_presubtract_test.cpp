// Presubtract sources of the older pixel unit: which definitions become one, how the consumer reads
// it, and what is refused.
#include <gtest/gtest.h>

#include <string>

#include "pixel_ir_fixture.h"
#include "sc/target/pixel_presubtract.h"

namespace {

using namespace pixel_ir;

using PresubTest = PixelIrTest;

TEST_F(PresubTest, DefinitionShapes) {
    struct Row {
        const char* what;
        int32_t defOpcode;
        bool negX;
        uint32_t literal;  // source 2 (0: a register y)
        bool negY;
        int32_t shift;     // of the definition
        int32_t presub;    // -1: refused
        bool readNegated;
        int32_t consumerShift;
    };
    const Row rows[] = {
        {"0.5 - x", OP_ADD_V, true, kHalf, false, 0, OP_IR_PRESUB_BX2NEG, false, -1},
        {"x - 0.5", OP_ADD_V, false, kMinusHalf, false, 0, OP_IR_PRESUB_BX2NEG, true, -1},
        {"1 - x", OP_ADD_V, true, kOne, false, 0, OP_IR_PRESUB_INVERT, false, 0},
        {"x - 1", OP_ADD_V, false, kMinusOne, false, 0, OP_IR_PRESUB_INVERT, true, 0},
        {"x + 1", OP_ADD_V, false, kOne, false, 0, -1, false, 0},
        {"x - y", OP_ADD_V, false, 0, true, 0, OP_IR_PRESUB_SUB, false, 0},
        {"x + y", OP_ADD_V, false, 0, false, 0, OP_IR_PRESUB_ADD, false, 0},
        {"-x - y", OP_ADD_V, true, 0, true, 0, OP_IR_PRESUB_ADD, true, 0},
        {"(x + y) * 2", OP_ADD_V, false, 0, false, 1, -1, false, 0},
        {"2x", OP_MOV_V, false, 0, false, 1, OP_IR_PRESUB_ADD, false, 0},
        {"x", OP_MOV_V, false, 0, false, 0, -1, false, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        SetUp();
        IRInst* x = Value();
        IRInst* y = r.literal ? Literal(r.literal) : Value();
        IRInst* d = r.defOpcode == OP_MOV_V ? Op(OP_MOV_V, {{x, r.negX}}) : Op(OP_ADD_V, {{x, r.negX}, {y, r.negY}});
        d->outputShift = r.shift;
        IRInst* other = Value();
        IRInst* u = Op(OP_MUL_V, {{d, false}, {other, false}});
        Use(u);
        IRInst* p = nullptr;
        const bool formed = scPixelFormPresubtract(u, 1, d, cfg, true, true, &p);
        ASSERT_EQ(formed, r.presub >= 0);
        if (!formed) {
            EXPECT_EQ(u->SourceDef(1), d);
            EXPECT_EQ(u->outputShift, 0);
            ExpectSound();
            continue;
        }
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->Opcode(), r.presub);
        EXPECT_EQ(u->SourceDef(1), p);
        EXPECT_EQ(p->NextInst(), u) << "linked just before its consumer";
        EXPECT_EQ(p->SourceDef(1), x);
        EXPECT_EQ(u->SourceNeg(1), r.readNegated);
        EXPECT_EQ(u->outputShift, r.consumerShift);
        EXPECT_FALSE(d->IsLive()) << "the definition lost its only reader";
        ExpectSound();
    }
}

TEST_F(PresubTest, HalfScaleNeedsRoomInTheConsumersShift) {
    // At shift -3 the consumer cannot take the half scale of BX2NEG, and a literal is no register
    // for the general rule: refused, nothing changes.
    IRInst* x = Value();
    IRInst* d = Op(OP_ADD_V, {{x, true}, {Literal(kHalf), false}});
    IRInst* u = Op(OP_MUL_V, {{d, false}, {Value(), false}});
    u->outputShift = -3;
    Use(u);
    EXPECT_FALSE(scPixelFormPresubtract(u, 1, d, cfg, true, true, nullptr));
    EXPECT_EQ(u->SourceDef(1), d);
    EXPECT_EQ(u->outputShift, -3);
    ExpectSound();
}

TEST_F(PresubTest, RefusedConsumersAndSwizzles) {
    IRInst* x = Value();
    IRInst* y = Value();
    // Sources read through .xxxx and .yyyy cannot share one presubtract swizzle.
    IRInst* d = Op(OP_ADD_V, {{x, false}, {y, true}});
    d->SetSwizzle(1, SC_SWIZZLE_XXXX);
    d->SetSwizzle(2, SC_SWIZZLE_YYYY);
    IRInst* u = Op(OP_MUL_V, {{d, false}, {Value(), false}});
    Use(u);
    EXPECT_FALSE(scPixelFormPresubtract(u, 1, d, cfg, true, true, nullptr));
    // A plain move consumer, or a saturated definition, refuses.
    IRInst* d2 = Op(OP_ADD_V, {{x, false}, {y, true}});
    IRInst* mov = Op(OP_MOV_V, {{d2, false}});
    Use(mov);
    EXPECT_FALSE(scPixelFormPresubtract(mov, 1, d2, cfg, true, true, nullptr));
    d2->saturate = 1;
    IRInst* u2 = Op(OP_MUL_V, {{d2, false}, {Value(), false}});
    Use(u2);
    EXPECT_FALSE(scPixelFormPresubtract(u2, 1, d2, cfg, true, true, nullptr));
    // A consumer already reading three other vector values has no room (the presubtract counts
    // for its two inputs in slots 0 and 1).
    IRInst* d3 = Op(OP_ADD_V, {{x, false}, {y, true}});
    IRInst* u3 = Op(OP_MULADD_V, {{d3, false}, {Value(), false}, {Value(), false}});
    Use(u3);
    EXPECT_FALSE(scPixelFormPresubtract(u3, 1, d3, cfg, true, true, nullptr));
    EXPECT_EQ(u3->SourceDef(1), d3);
    EXPECT_TRUE(scPixelFormPresubtract(u3, 1, d3, cfg, true, false, nullptr)) << "without the slot check";
    ExpectSound();
}

// A partial write is judged with the write its previous value comes from merged in. d = x + y into
// z over P = x + y into x and y: the consumer reading x, y and z reads x + y in each, so the
// presubtract ADD(x, y) stands for both writes. A previous write of other sources, or one that has
// a previous value of its own (the merge would still leave one), refuses, and nothing changes;
// with and without user lists (the stand-in's reads are counted and given back either way).
TEST_F(PresubTest, APartialWriteIsJudgedWithItsPreviousWriteMergedIn) {
    constexpr uint32_t kXY = Sw(0, 0, 1, 1), kZ = Sw(1, 1, 0, 1), kW = Sw(1, 1, 1, 0);
    constexpr uint32_t kReadXYZ = Sw(0, 1, 2, 4);
    const struct {
        const char* what;
        bool sameSources;
        bool deeper;  // P itself writes over an earlier value
        bool formed;
    } rows[] = {
        {"equal writes", true, false, true},
        {"other sources", false, false, false},
        {"three writes", true, true, false},
    };
    for (bool lists : {true, false})
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.what) + (lists ? ", user lists" : ", use counts only"));
        SetUp();
        IRInst* x = Value();
        IRInst* y = Value();
        IRInst* q = r.deeper ? Op(OP_ADD_V, {x, y}, kW) : nullptr;
        IRInst* prev = Op(OP_ADD_V, {x, r.sameSources ? y : x}, kXY);
        if (q) {
            prev->SetPreviousValue(q, true, tc.compiler());
            prev->SetSwizzle(prev->srcCount, SC_SWIZZLE_IDENTITY);
        }
        IRInst* d = Op(OP_ADD_V, {x, y}, kZ);
        d->SetPreviousValue(prev, true, tc.compiler());
        d->SetSwizzle(d->srcCount, SC_SWIZZLE_IDENTITY);
        IRInst* u = Op(OP_MUL_V, {d, Value()}, kXYZ, kReadXYZ);
        Use(u);
        if (!lists) cfg->flags &= ~CFG_USER_LISTS;
        const std::string before = scDumpBlock(block);
        IRInst* p = nullptr;
        ASSERT_EQ(scPixelFormPresubtract(u, 1, d, cfg, true, true, &p), r.formed);
        ExpectSound();
        if (!r.formed) {
            EXPECT_EQ(scDumpBlock(block), before) << "the stand-in went, nothing else changed";
            continue;
        }
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->Opcode(), OP_IR_PRESUB_ADD);
        EXPECT_EQ(p->SourceDef(1), x);
        EXPECT_EQ(p->SourceDef(2), y);
        EXPECT_EQ(p->Operand(0).select, kXYZ) << "the presubtract computes every channel u reads";
        EXPECT_EQ(u->SourceDef(1), p);
        EXPECT_EQ(u->Swizzle(1), kReadXYZ);
        EXPECT_FALSE(d->IsLive()) << "d lost its only reader";
        for (IRInst* i = block->FirstInst(); i; i = i->NextInst()) EXPECT_NE(i->id, d->id) << "the stand-in stayed";
    }
}

}  // namespace
