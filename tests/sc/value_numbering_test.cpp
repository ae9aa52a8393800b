// Value numbering: the numbers and literal records, the removal of equal computations, and the
// division rules the readiness hooks apply, judged by the sequences they leave and by what the
// program computes before and after.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/channel_words.h"
#include "sc/ir/literal_pool.h"
#include "sc/opt/simplify_vn_div.h"
#include "sc/opt/value_numbering.h"
#include "sc/opt/value_record.h"
#include "support/ir_dump.h"
#include "support/ir_gen.h"
#include "support/ir_harness.h"
#include "support/ir_interp.h"
#include "support/ir_test_compiler.h"
#include "support/ir_verify.h"

namespace {

class ValueNumberingTest : public ::testing::Test {
protected:
    void SetUp() override {
        tc.options.set(11);  // the simplifier
        tc.options.set(18);  // division by literals
    }
    void Number(IrBuilder& b) {
        b.Finish();
        scNumberValues(b.cfg, tc.compiler());
        EXPECT_EQ(scJoinMessages(scVerifyIR(b.cfg)), "");
    }
    IrTestCompiler tc;
};

TEST_F(ValueNumberingTest, FirstValueIsFiveAndFirstLiteralMinusThree) {
    IrBuilder b(tc, true);
    ValueNumbers* n = scBeginValueNumbering(tc.compiler());
    EXPECT_EQ(n->NewChannelValue(nullptr, 0)->number, 5);
    EXPECT_EQ(n->Literal(0x3f800000u)->number, -3);
    EXPECT_EQ(n->NewChannelValue(nullptr, 0)->number, 6);
    EXPECT_EQ(n->Literal(0x80000000u)->number, -4);
    // One record per word: 1.0 again is -3, and -0.0 is not 0.0.
    EXPECT_EQ(n->Literal(0x3f800000u)->number, -3);
    EXPECT_EQ(n->Literal(0u)->number, -5);
    EXPECT_EQ(n->LiteralByNumber(-4)->bits, 0x80000000u);
    EXPECT_EQ(n->LiteralByNumber(-6), nullptr);
    // The reserved numbers have their records; a new value is none of them.
    for (int32_t r = VN_UNDEFINED; r <= VN_WILDCARD; ++r) EXPECT_NE(n->FindValueInfo(r), nullptr) << r;
    // Records exist for 1-3, 5 and 6 only: no value, 4, literals and numbers not made yet have none.
    for (int32_t none : {VN_NONE, 4, 7, 1000, -3, -5}) EXPECT_EQ(n->FindValueInfo(none), nullptr) << none;
    EXPECT_EQ(n->FindValueInfo(6)->number, 6);
    n->ResetValueNumbers();
    ChannelValueInfo* again = n->NewChannelValue(nullptr, 0);
    EXPECT_EQ(again->number, 5);
    EXPECT_EQ(n->FindValueInfo(5), again) << "a number made again names its newer record";
}

// A key holds an instruction's payload words as one number: equal words share it, words that
// differ anywhere (the first word, one in the middle, the last half-word of a fetch's state
// record) do not, and all-zero words are 0. Numbers count from 1 in the order first seen, and the
// value counters' reset leaves them as they were.
TEST_F(ValueNumberingTest, PayloadNumbersTellWordsApartExactly) {
    IrBuilder b(tc, true);
    ValueNumbers* n = scBeginValueNumbering(tc.compiler());
    using Words = std::array<uint32_t, VN_PAYLOAD_KEY_WORDS>;
    Words zero = {}, a = {}, firstWord = {}, middle = {}, last = {};
    a[3] = 7;
    firstWord = a;
    firstWord[0] = 1;
    middle = a;
    middle[10] = 0x80000000u;
    last = a;
    last[VN_PAYLOAD_KEY_WORDS - 1] = 0x10000u;  // the high half of the state record's last field pair
    struct Case {
        const Words* words;
        uint32_t number;
    };
    const Case cases[] = {{&zero, 0}, {&a, 1}, {&firstWord, 2}, {&a, 1}, {&middle, 3}, {&last, 4}, {&zero, 0}};
    for (const Case& k : cases) EXPECT_EQ(n->PayloadNumber(k.words->data()), k.number) << (&k - cases);
    n->ResetValueNumbers();
    Words copy = last;  // equal words at another address
    EXPECT_EQ(n->PayloadNumber(copy.data()), 4u);
    EXPECT_EQ(n->PayloadNumber(middle.data()), 3u);
}

// Renaming a chain of regions deepens the dominator tree by a level or two per region, and each
// level gets its tables. The arrays of tables per depth grow by doubling: stepped by 16 levels,
// they were copied every 16 levels, 3 x 4 x 16 x (4096 / 16)^2 / 2 bytes = 6.3 MB for 4,096 levels,
// about 1,500 bytes a level. A level's own table is 64 bucket words (256 bytes) and a 28-byte
// record; doubled arrays add about 3 x 4 x 4 bytes a level (the last array and the ones before it),
// and chunk ends left unused the rest: well under 500.
TEST_F(ValueNumberingTest, DepthTablesCostABoundedSizePerLevel) {
    IrBuilder b(tc, true);
    ValueNumbers* n = scBeginValueNumbering(tc.compiler());
    const uint64_t before = tc.chunkBytes;
    constexpr int32_t LEVELS = 4096;
    for (int32_t depth = 0; depth < LEVELS; ++depth) ASSERT_NE(n->ExactTable(depth), nullptr);
    const uint64_t perLevel = (tc.chunkBytes - before) / LEVELS;
    EXPECT_LE(perLevel, 500u) << "bytes of arena per depth level";
    EXPECT_EQ(n->TableIfMade(ValueNumbers::EXACT, LEVELS - 1), n->ExactTable(LEVELS - 1));
}

// Whether some live results record equals a probe: every channel alike where neither holds the
// wildcard, the destination and identity alike. Many records leave x unwritten (number 2), so they
// share x; records deeper than a cleared depth are no longer live; and the answers stay right once
// a live record itself holds a wildcard.
TEST_F(ValueNumberingTest, LiveResultsRecordsAreFoundByEveryChannel) {
    IrBuilder b(tc, true);
    ValueNumbers* n = scBeginValueNumbering(tc.compiler());
    Arena* arena = tc.IrPassArena();
    auto record = [&](std::array<int32_t, 4> numbers, int32_t destNumber = 0) {
        auto* r = new (arena) ValueRecord();
        for (int32_t c = 0; c < 4; ++c) r->results.number[c] = numbers[c];
        r->key.destNumber = destNumber;
        return r;
    };
    const int32_t U = VN_UNWRITTEN, W = VN_WILDCARD;
    for (int32_t k = 0; k < 40; ++k) n->InsertAt(ValueNumbers::RESULTS, 1, record({U, 100 + k, 200 + k, 300 + k}));
    n->InsertAt(ValueNumbers::RESULTS, 2, record({U, 7, 8, 9}));
    n->InsertAt(ValueNumbers::RESULTS, 2, record({5, 6, 7, 8}, 4));
    struct Row {
        std::array<int32_t, 4> probe;
        int32_t destNumber;
        bool before, afterClear;
    };
    const Row rows[] = {
        {{U, 7, 8, 9}, 0, true, false},      // depth 2
        {{U, 139, 239, 339}, 0, true, true}, // depth 1, the oldest of the forty
        {{U, 139, 239, 338}, 0, false, false},
        {{U, W, 8, 9}, 0, true, false},      // the wildcard matches 7
        {{U, 110, W, 310}, 0, true, true},
        {{5, 6, 7, 8}, 4, true, false},
        {{5, 6, 7, 8}, 0, false, false},     // another destination
    };
    auto check = [&](bool afterClear) {
        for (const Row& row : rows) {
            SCOPED_TRACE(testing::PrintToString(row.probe) + " dest " + std::to_string(row.destNumber));
            EXPECT_EQ(n->MayHold(ValueNumbers::RESULTS, record(row.probe, row.destNumber)),
                      afterClear ? row.afterClear : row.before);
        }
    };
    check(false);
    n->ClearTablesFrom(2);
    check(true);
    // A live record with a wildcard in y matches any y.
    n->InsertAt(ValueNumbers::RESULTS, 1, record({U, W, 50, 60}));
    EXPECT_TRUE(n->MayHold(ValueNumbers::RESULTS, record({U, 12345, 50, 60})));
    EXPECT_FALSE(n->MayHold(ValueNumbers::RESULTS, record({U, 12345, 50, 61})));
    check(true);
}

// A channel computed as one already numbered (same opcode, output controls, destination, and per
// source the channel's number, modifiers and index) takes that number, whichever channel of its
// own record it is; a difference in any of these makes a new number. The first record is sealed
// (its numbering ended) before each lookup, as when a later instruction is numbered, or not.
TEST_F(ValueNumberingTest, ChannelComputedAlikeTakesTheNumberOfTheFirst) {
    IrBuilder b(tc, true);
    IRInst* x = b.Input(0);
    IRInst* add = b.Op(OP_ADD_V, {x, x});
    Arena* arena = tc.IrPassArena();
    // add channel c: source 1 has number 10 + c, source 2 number 20 + c.
    auto record = [&](int32_t channel) {
        auto* r = new (arena) ValueRecord();
        r->Reset(add, tc.compiler());
        r->key.opcode = OP_ADD_V;
        r->key.v[1][channel] = 10;
        r->key.v[2][channel] = 20;
        return r;
    };
    struct Case {
        const char* what;
        int32_t channel;
        void (*change)(ValueRecord*, int32_t channel);
        bool same;
    };
    const Case cases[] = {
        {"the same channel", 0, [](ValueRecord*, int32_t) {}, true},
        {"another channel of the probe", 2, [](ValueRecord*, int32_t) {}, true},
        {"another source number", 0, [](ValueRecord* r, int32_t c) { r->key.v[2][c] = 21; }, false},
        {"a third source", 1, [](ValueRecord* r, int32_t c) { r->key.v[3][c] = 30; }, false},
        {"another opcode", 0, [](ValueRecord* r, int32_t) { r->key.opcode = OP_MUL_V; }, false},
        {"saturated", 0, [](ValueRecord* r, int32_t) { r->key.saturate = 1; }, false},
        {"an output shift", 3, [](ValueRecord* r, int32_t) { r->key.shift = 1; }, false},
        {"a negated source", 0, [](ValueRecord* r, int32_t c) { r->key.modifiers[0][c] = 1; }, false},
        {"an indexed source", 0, [](ValueRecord* r, int32_t) { r->key.index[1] = r->inst; }, false},
        {"another destination", 0, [](ValueRecord* r, int32_t) { r->key.destNumber = 7; }, false},
    };
    for (const bool sealed : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (sealed ? ", first sealed" : ", first not sealed"));
            ValueNumbers* n = scBeginValueNumbering(tc.compiler());
            const int32_t first = n->NewChannelValue(record(0), 0)->number;
            if (sealed) n->SealChannelValues();
            ValueRecord* probe = record(c.channel);
            c.change(probe, c.channel);
            const int32_t found = n->NewChannelValue(probe, c.channel)->number;
            if (c.same) {
                EXPECT_EQ(found, first);
            } else {
                EXPECT_EQ(found, first + 1) << "a new number";
            }
        }
    }
}

TEST_F(ValueNumberingTest, CommutedAddIsRemovedAndItsReaderTakesTheFirst) {
    IrBuilder b(tc, true);
    IRInst* a = b.Input(0);
    IRInst* c = b.Input(1);
    IRInst* first = b.Op(OP_ADD_V, {a, c});
    IRInst* second = b.Op(OP_ADD_V, {c, a});
    IRInst* exp = b.Export(second, 1);
    b.Export(first, 0);
    Number(b);
    EXPECT_FALSE(second->IsLive());
    EXPECT_EQ(exp->SourceDef(1), first);
    EXPECT_EQ(tc.cfg()->valueNumbers->stats.merges, 1);
    const ValueRecord* r = scInstValueRecord(first);
    for (int32_t ch = 0; ch < 4; ++ch) EXPECT_GE(r->results.number[ch], 5);
}

// What keeps two computations apart: a modifier, a swizzle, another opcode, an instruction whose
// identity is its own.
TEST_F(ValueNumberingTest, DifferentComputationsStay) {
    struct Case {
        const char* name;
        void (*edit)(IRInst* second);
        int32_t firstOpcode, secondOpcode;
    };
    const Case cases[] = {
        {"negated source", [](IRInst* s) { s->SetSourceNeg(2, true); }, OP_ADD_V, OP_ADD_V},
        {"other swizzle", [](IRInst* s) { s->SetSwizzle(1, SC_SWIZZLE_XXXX); }, OP_ADD_V, OP_ADD_V},
        {"saturated", [](IRInst* s) { s->saturate = 1; }, OP_ADD_V, OP_ADD_V},
        {"output shift", [](IRInst* s) { s->outputShift = 1; }, OP_ADD_V, OP_ADD_V},
        {"other opcode", [](IRInst*) {}, OP_ADD_V, OP_MUL_V},
        {"non-commutative order", [](IRInst*) {}, OP_SUBi, OP_SUBi},
        // max(a, b) and max(b, a) differ at (+0.0, -0.0) and where one is NaN.
        {"maximum in the other order", [](IRInst*) {}, OP_MAX_V, OP_MAX_V},
        {"minimum in the other order", [](IRInst*) {}, OP_MIN_V, OP_MIN_V},
    };
    for (const Case& k : cases) {
        IrTestCompiler local;
        local.options.set(11);
        IrBuilder b(local, true);
        IRInst* a = b.Input(0);
        IRInst* c = b.Input(1);
        IRInst* first = b.Op(k.firstOpcode, {a, c});
        IRInst* second = b.Op(k.secondOpcode, {c, a});
        k.edit(second);
        b.Export(first, 0);
        b.Export(second, 1);
        b.Finish();
        scNumberValues(b.cfg, local.compiler());
        EXPECT_TRUE(second->IsLive()) << k.name;
        EXPECT_EQ(scJoinMessages(scVerifyIR(b.cfg)), "") << k.name;
    }
}

// The canonical order must not swap the sources of a maximum or minimum: with source 2 numbered
// before source 1 the swap would be taken, and max(b, a) = a when a >= b, else b gives
// max(-0.0, +0.0) = -0.0 but max(+0.0, -0.0) = +0.0, and max(1.0, NaN) = NaN but max(NaN, 1.0) = 1.0.
TEST_F(ValueNumberingTest, MaximumAndMinimumKeepTheirSourceOrder) {
    struct Lane {
        uint32_t first, second, max, min;  // source 1, source 2 and the results worked from the definition
    };
    const Lane lanes[] = {
        {0x80000000u, 0x00000000u, 0x80000000u, 0x80000000u},  // -0.0 >= +0.0 and -0.0 <= +0.0: source 1
        {0x00000000u, 0x80000000u, 0x00000000u, 0x00000000u},
        {0x3f800000u, 0x7fc00000u, 0x7fc00000u, 0x7fc00000u},  // NaN in source 2: source 2
        {0x7fc00000u, 0x3f800000u, 0x3f800000u, 0x3f800000u},  // NaN in source 1: source 2
    };
    for (int32_t opcode : {OP_MAX_V, OP_MIN_V}) {
        IrTestCompiler local;
        local.options.set(11);
        IrBuilder b(local, true);
        IRInst* a = b.Input(0);
        IRInst* c = b.Input(1);
        IRInst* op = b.Op(opcode, {c, a});
        b.Export(op, 0);
        b.Finish();
        scNumberValues(b.cfg, local.compiler());
        EXPECT_EQ(scJoinMessages(scVerifyIR(b.cfg)), "");
        for (const Lane& l : lanes) {
            InterpRegisters in;
            in[{IR_GEN_INPUT_KIND, 0}] = InterpVec::Splat(l.second);
            in[{IR_GEN_INPUT_KIND, 1}] = InterpVec::Splat(l.first);
            InterpRun run = scInterpret(b.cfg, in);
            ASSERT_EQ(run.status, InterpStatus::Ok) << run.message;
            ASSERT_EQ(run.exports.size(), 1u);
            EXPECT_EQ(run.exports[0].value.c[0].bits, opcode == OP_MAX_V ? l.max : l.min)
                << (opcode == OP_MAX_V ? "max(" : "min(") << std::hex << l.first << ", " << l.second << ")";
        }
    }
}

// A MIX computes only what it writes, and the key has no write mask. A MIX writing w, then the same
// MIX writing x, y, z over it: the second must not take the first one's numbers ("not written" in
// x, y, z), which would make its result the first one's and remove it.
TEST_F(ValueNumberingTest, MixWritingOtherChannelsOfTheSameSourcesKeepsItsValues) {
    IrBuilder b(tc, true);
    IRInst* x = b.Input(0);
    IRInst* k = b.Literal(0x3f800000u, 0x40000000u, 0x40400000u, 0x40800000u);  // 1, 2, 3, 4
    auto mix = [&]() {
        IRInst* m = b.Op(OP_MIX, {k, x});
        b.Source(m, 1, k, 0x02030200u);  // xzwz
        b.Source(m, 2, x, SC_SWIZZLE_NONE);
        return m;
    };
    IRInst* w = mix();
    w->Operand(0).select = SC_MASK_W;
    IRInst* rest = mix();
    b.PartialWrite(rest, 0x01000000u, w);  // xyz over w
    b.Export(rest, 0);
    Number(b);
    EXPECT_TRUE(rest->IsLive());
    InterpRegisters in;
    in[{IR_GEN_INPUT_KIND, 0}] = InterpVec::Splat(0x41000000u);
    InterpRun run = scInterpret(b.cfg, in);
    ASSERT_EQ(run.status, InterpStatus::Ok) << run.message;
    ASSERT_EQ(run.exports.size(), 1u);
    // x, y, z, w = k.x, k.z, k.w, k.z = 1, 3, 4, 3.
    const uint32_t expected[4] = {0x3f800000u, 0x40400000u, 0x40800000u, 0x40400000u};
    for (int32_t c = 0; c < 4; ++c) EXPECT_EQ(run.exports[0].value.c[c].bits, expected[c]) << c;
}

// A move into x over a previous value: y, z and w of the result are the previous value's, so their
// numbers are that value's numbers channel for channel, and x is the number of the input's x (a
// move passes it on). Two such moves over different previous values agree in x only, and both stay.
TEST_F(ValueNumberingTest, UnwrittenChannelsCarryThePreviousValuesNumbers) {
    IrBuilder b(tc, true);
    IRInst* a = b.Input(0);
    IRInst* c = b.Input(1);
    IRInst* sum = b.Op(OP_ADD_V, {a, c});
    IRInst* product = b.Op(OP_MUL_V, {a, c});
    IRInst* overSum = b.Op(OP_MOV_V, {a});
    b.PartialWrite(overSum, 0x01010100u, sum);  // x over sum
    IRInst* overProduct = b.Op(OP_MOV_V, {a});
    b.PartialWrite(overProduct, 0x01010100u, product);
    b.Export(overSum, 0);
    b.Export(overProduct, 1);
    Number(b);
    ASSERT_TRUE(overSum->IsLive() && overProduct->IsLive()) << scDumpCFG(b.cfg);
    const ValueRecord* input = scInstValueRecord(a);
    const ValueRecord* s = scInstValueRecord(sum);
    const ValueRecord* p = scInstValueRecord(product);
    const ValueRecord* first = scInstValueRecord(overSum);
    const ValueRecord* second = scInstValueRecord(overProduct);
    ASSERT_TRUE(input && s && p && first && second);
    EXPECT_EQ(first->results.number[0], input->results.number[0]);
    EXPECT_EQ(second->results.number[0], input->results.number[0]);
    for (int32_t ch = 1; ch < 4; ++ch) {
        EXPECT_TRUE(scIsComputedNumber(s->results.number[ch])) << ch;
        EXPECT_NE(s->results.number[ch], p->results.number[ch]) << ch;
        EXPECT_EQ(first->results.number[ch], s->results.number[ch]) << ch;
        EXPECT_EQ(second->results.number[ch], p->results.number[ch]) << ch;
    }
}

TEST_F(ValueNumberingTest, IdentityOpcodesNeverMerge) {
    for (int32_t opcode : {OP_SCATTER, OP_COLOR_FOG}) {
        IrTestCompiler local;
        local.options.set(11);
        IrBuilder b(local, true);
        IRInst* a = b.Input(0);
        IRInst* first = b.Op(opcode, {a});
        IRInst* second = b.Op(opcode, {a});
        b.Export(first, 0);
        b.Export(second, 1);
        b.Finish();
        scNumberValues(b.cfg, local.compiler());
        EXPECT_TRUE(second->IsLive()) << opcode;
    }
}

TEST_F(ValueNumberingTest, MoveOfALiteralTakesTheLiteralNumber) {
    IrBuilder b(tc, true);
    IRInst* lit = b.Literal(0x3f400000u);  // 0.75
    IRInst* one = b.Literal(0x3f800000u);
    IRInst* mov = b.Op(OP_MOV_V, {lit});
    mov->saturate = 1;
    mov->outputShift = 1;  // 1.5, clamped to 1.0
    IRInst* plain = b.Op(OP_MOV_V, {b.Input(0)});
    b.Export(mov, 0);
    b.Export(plain, 1);
    Number(b);
    const int32_t oneNumber = scInstValueRecord(one)->results.number[0];
    EXPECT_LT(oneNumber, 0);
    for (int32_t c = 0; c < 4; ++c) EXPECT_EQ(scInstValueRecord(mov)->results.number[c], oneNumber) << c;
}

// x - 5 is recorded as x + (-5): the literal of the fact is the two's-complement negation 0xfffffffb.
TEST_F(ValueNumberingTest, SubtractAndAddRecordAdditiveFacts) {
    IrBuilder b(tc, true);
    IRInst* x = b.Input(0);
    IRInst* sub = b.Op(OP_SUBi, {x, b.Literal(5, SC_LIT_INT)});
    IRInst* add = b.Op(OP_ADDi, {b.Literal(3, SC_LIT_INT), x});
    b.Export(sub, 0);
    b.Export(add, 1);
    Number(b);
    ValueNumbers* n = tc.cfg()->valueNumbers;
    const int32_t xNumber = scInstValueRecord(x)->results.number[0];
    for (int32_t c = 0; c < 4; ++c) {
        const ChannelValueInfo* s = n->FindValueInfo(scInstValueRecord(sub)->results.number[c]);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->factKind, 1);
        EXPECT_EQ(s->factLiteral, n->Literal(0xfffffffbu)->number);
        EXPECT_EQ(s->factOther, scInstValueRecord(x)->results.number[c]);
        EXPECT_EQ(s->factSource, 1);
        const ChannelValueInfo* a = n->FindValueInfo(scInstValueRecord(add)->results.number[c]);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->factLiteral, n->Literal(3)->number);
        EXPECT_EQ(a->factOther, scInstValueRecord(x)->results.number[c]);
    }
    EXPECT_GE(xNumber, 5);
}

// In register form, through the renaming: a product by 1.0 the simplifier leaves as a plain move
// is gone as a copy, its reader reading the moved value; a product by -1.0 leaves a negated move,
// which stays.
TEST(ValueNumberingInRenaming, PlainMoveTheRulesLeaveIsPropagated) {
    HarnessCompiler tc;
    for (uint32_t n : {7u, 9u, 11u}) tc.options.set(n);
    tc.options.reset(59);  // whole vectors: the w split has its own case
    IrBuilder b(tc, false);
    IRInst* x = b.Input(0);
    IRInst* y = b.Op(OP_ADD_V, {x, b.Input(1)});
    IRInst* same = b.Op(OP_MUL_V, {y, b.Literal(0x3f800000u)});
    IRInst* negated = b.Op(OP_MUL_V, {y, b.Literal(0xbf800000u)});
    IRInst* reader = b.Op(OP_ADD_V, {same, negated});
    IRInst* exp = b.Export(reader, 0);
    b.Export(same, 1);
    b.Finish();
    scBindRegisters(b.cfg);
    InterpRegisters lane;
    lane[{IR_GEN_INPUT_KIND, 0}] = InterpVec::Splat(0x40000000u);  // 2.0
    lane[{IR_GEN_INPUT_KIND, 1}] = InterpVec::Splat(0x3f800000u);  // 1.0
    InterpOptions regs;
    regs.mode = InterpMode::Register;
    const InterpRun before = scInterpret(b.cfg, lane, regs);
    b.cfg->BuildSsa();
    EXPECT_EQ(scJoinMessages(scVerifyIR(b.cfg)), "");
    EXPECT_FALSE(same->IsLive());
    ASSERT_TRUE(negated->IsLive());
    EXPECT_EQ(negated->Opcode(), OP_MOV_V);
    EXPECT_TRUE(negated->SourceNeg(1));
    IRInst* sum = exp->SourceDef(1);
    ASSERT_NE(sum, nullptr);
    EXPECT_TRUE(sum->SourceDef(1) == y || sum->SourceDef(2) == y);
    // Taken as a copy (the two inputs' moves and the product), not found equal to y afterwards,
    // which would search every reader.
    EXPECT_EQ(b.cfg->copyPropagationCount, 3);
    // y = 3.0: the sum reads 3.0 + -3.0 = 0.0, and the second export 3.0.
    const InterpRun after = scInterpret(b.cfg, lane);
    ASSERT_EQ(before.status, InterpStatus::Ok) << before.message;
    ASSERT_EQ(after.status, InterpStatus::Ok) << after.message;
    ASSERT_EQ(after.exports.size(), 2u);
    EXPECT_EQ(after.exports[0].value.c[0].bits, 0u);
    EXPECT_EQ(after.exports[1].value.c[0].bits, 0x40400000u);
    EXPECT_EQ(before.exports[1].value.c[0].bits, 0x40400000u);
}

// In register form, with known channels split off (option 61): a partial write whose x is known
// and y is not computes x into a temporary, and a clone writes y over it. The clone's previous
// value is that temporary, not the register the instruction kept: with the input 5.0,
// x = 1.0 + 2.0 = 3.0, y = 2.0 + 5.0 = 7.0, z and w the register's earlier 5.0.
TEST(ValueNumberingInRenaming, SplitPartialWriteKeepsTheSplitChannel) {
    HarnessCompiler tc;
    for (uint32_t n : {7u, 9u, 11u, 61u}) tc.options.set(n);
    IrBuilder b(tc, false);
    IRInst* in = b.Input(0);
    IRInst* r = b.Op(OP_MOV_V, {in});
    IRInst* two = b.Literal(0x40000000u);
    IRInst* mix = b.Op(OP_MIX, {two, in});
    b.Source(mix, 1, two, 0x04040400u);  // x from the literal 2.0
    b.Source(mix, 2, in, 0x04040104u);   // y from the input
    IRInst* sum = b.Op(OP_ADD_V, {b.Literal(0x3f800000u, 0x40000000u, 0, 0), mix});
    b.PartialWrite(sum, 0x01010000u, r);  // xy
    b.Export(sum, 0);
    b.Finish();
    scBindRegisters(b.cfg);
    InterpRegisters lane;
    lane[{IR_GEN_INPUT_KIND, 0}] = InterpVec::Splat(0x40a00000u);
    b.cfg->BuildSsa();
    EXPECT_EQ(scJoinMessages(scVerifyIR(b.cfg)), "");
    const InterpRun after = scInterpret(b.cfg, lane);
    ASSERT_EQ(after.status, InterpStatus::Ok) << after.message;
    ASSERT_EQ(after.exports.size(), 1u);
    const uint32_t expected[4] = {0x40400000u, 0x40e00000u, 0x40a00000u, 0x40a00000u};
    for (int32_t c = 0; c < 4; ++c) EXPECT_EQ(after.exports[0].value.c[c].bits, expected[c]) << c;
}

// With options 11 and 59 a component-wise instruction writing w with other channels computes w
// alone into a temporary, and a clone computes x, y, z over it; a write of x, y, z only, a dot
// product (not component-wise) and, without option 59, any instruction stay whole. a = (1, 2, 3, 4),
// b = (10, 20, 30, 40): the sum is (11, 22, 33, 44) either way, the dot 10 + 40 + 90 + 160 = 300.
TEST(ValueNumberingInRenaming, WIsSplitOffComponentWiseInstructions) {
    struct Case {
        const char* name;
        int32_t opcode;
        uint32_t mask;
        bool isolateW, split;
        uint32_t expected[4];
    };
    const uint32_t SUM[4] = {0x41300000u, 0x41b00000u, 0x42040000u, 0x42300000u};
    const Case cases[] = {
        {"sum of four channels", OP_ADD_V, SC_MASK_ALL, true, true, {SUM[0], SUM[1], SUM[2], SUM[3]}},
        {"without the option", OP_ADD_V, SC_MASK_ALL, false, false, {SUM[0], SUM[1], SUM[2], SUM[3]}},
        {"x, y, z only", OP_ADD_V, 0x01000000u, true, false, {SUM[0], SUM[1], SUM[2], 0x40800000u}},
        {"dot product", OP_DOT4_V, SC_MASK_ALL, true, false, {0x43960000u, 0x43960000u, 0x43960000u, 0x43960000u}},
    };
    for (const Case& k : cases) {
        HarnessCompiler tc;
        for (uint32_t n : {7u, 9u, 11u}) tc.options.set(n);
        tc.options.set(59, k.isolateW);
        IrBuilder b(tc, false);
        IRInst* a = b.Op(OP_MOV_V, {b.Input(0)});
        IRInst* v = b.Op(k.opcode, {a, b.Input(1)});
        if (k.mask != SC_MASK_ALL) b.PartialWrite(v, k.mask, a);
        IRInst* exp = b.Export(v, 0);
        b.Finish();
        scBindRegisters(b.cfg);
        b.cfg->BuildSsa();
        EXPECT_EQ(scJoinMessages(scVerifyIR(b.cfg)), "") << k.name;
        IRInst* read = exp->SourceDef(1);
        ASSERT_NE(read, nullptr) << k.name;
        EXPECT_EQ(read->Opcode(), k.opcode) << k.name;
        if (k.split) {
            EXPECT_EQ(read->ops[0].select, 0x01000000u) << k.name;
            IRInst* w = read->PreviousValueDef();
            ASSERT_NE(w, nullptr) << k.name;
            EXPECT_EQ(w->Opcode(), k.opcode) << k.name;
            EXPECT_EQ(w->ops[0].select, SC_MASK_W) << k.name;
        } else {
            EXPECT_EQ(read->ops[0].select, k.mask) << k.name;
        }
        InterpRegisters in;
        in[{IR_GEN_INPUT_KIND, 0}] = InterpVec::Of(0x3f800000u, 0x40000000u, 0x40400000u, 0x40800000u);
        in[{IR_GEN_INPUT_KIND, 1}] = InterpVec::Of(0x41200000u, 0x41a00000u, 0x41f00000u, 0x42200000u);
        const InterpRun run = scInterpret(b.cfg, in);
        ASSERT_EQ(run.status, InterpStatus::Ok) << k.name << run.message;
        ASSERT_EQ(run.exports.size(), 1u) << k.name;
        for (int32_t c = 0; c < 4; ++c) EXPECT_EQ(run.exports[0].value.c[c].bits, k.expected[c]) << k.name << " " << c;
    }
}

// A read through an index projection whose index is a literal reads the register the index names
// (option 13): CBI the constant file, TBI the physical temporaries. Index, flags and base of each
// read, and the register worked by hand: the float 2.6 rounded down is 2, to nearest 3; the integer
// 3 is its bits; a number past the 256 constants reads C0; an index from the input stays a read
// through the projection. TBI's indexing code names the input range, which starts 2 registers in
// (registers 0 and 1 of the interface range come first).
TEST(ValueNumberingInRenaming, LiteralIndicesReadTheRegisterTheyName) {
    struct Read {
        int32_t kind;
        uint32_t index, flags;  // payload byte 0: to nearest; byte 1: an integer index
        int32_t base;
        int32_t reachedKind, reachedNumber;  // -1: stays indexed
    };
    const Read reads[] = {
        {RK_CBI, 0x40266666u, 0, 1, RK_C, 3},        // floor(2.6) + 1
        {RK_CBI, 0x40266666u, 0x1, 1, RK_C, 4},      // floor(3.1) + 1
        {RK_CBI, 3, 0x100, 2, RK_C, 5},              // 3 + 2
        {RK_CBI, 300, 0x100, 0, RK_C, 0},            // past the constant file
        {RK_TBI, 3, 0x100, 2, RK_PHYSICAL, 7},       // 3 + 2 + the input range's 2: the P7 write
        {RK_TBI, 0x40266666u, 0x1, 2, RK_PHYSICAL, 7},  // floor(3.1) + 2 + 2
        {RK_CBI, 0, 0x100, 1, -1, -1},               // the index is the input: not known
    };
    HarnessCompiler tc;
    for (uint32_t n : {9u, 11u, 13u}) tc.options.set(n);
    tc.options.reset(7);   // the readers stay to be looked at
    tc.options.reset(59);
    IrBuilder b(tc, false);
    IRInst* input = b.Input(0);
    IRInst* p7 = b.Op(OP_MOV_V, {b.Input(1)});
    p7->SetOperandRegNumber(0, 7, RK_PHYSICAL);
    std::vector<IRInst*> readers;
    int32_t next = 0;
    for (const Read& r : reads) {
        IRInst* index = r.reachedKind < 0 ? input : b.Literal(r.index, r.flags ? SC_LIT_INT : SC_LIT_FLOAT);
        IRInst* p = b.Op(OP_IR_PROJECTION, {index});
        p->SetOperandRegNumber(0, next++, r.kind);
        p->SetSwizzle(1, SC_SWIZZLE_XXXX);
        p->payload[0] = r.flags;
        p->indexBase = r.base;
        readers.push_back(b.Op(OP_MOV_V, {p}));
        b.Export(readers.back(), 0);
    }
    b.Finish();
    scBindRegisters(b.cfg);
    b.cfg->rangeFlags |= CFG::RANGE_IO_SET;
    b.cfg->ioRange[0] = 0;
    b.cfg->ioRange[1] = 1;
    b.cfg->inputRange[0] = 0;
    ASSERT_EQ(b.cfg->IndexedRangeSize(scRegKindIndexingCode(RK_TBI)), 2);
    InterpRegisters lane;
    lane[{IR_GEN_INPUT_KIND, 0}] = InterpVec::Splat(2);
    lane[{IR_GEN_INPUT_KIND, 1}] = InterpVec::Of(0x71, 0x72, 0x73, 0x74);
    for (int32_t n = 0; n < 6; ++n) {
        const uint32_t k = 0x10u * static_cast<uint32_t>(n);
        lane[{RK_C, n}] = InterpVec::Of(k + 1, k + 2, k + 3, k + 4);
    }
    InterpOptions regs;
    regs.mode = InterpMode::Register;
    const InterpRun before = scInterpret(b.cfg, lane, regs);
    b.cfg->BuildSsa();
    EXPECT_EQ(scJoinMessages(scVerifyIR(b.cfg)), "");
    for (size_t i = 0; i < readers.size(); ++i) {
        const IRInst* d = readers[i]->SourceDef(1);
        ASSERT_NE(d, nullptr) << "read " << i;
        if (reads[i].reachedKind < 0) {
            EXPECT_TRUE(d->IsIndexProjection()) << "read " << i;
            continue;
        }
        if (reads[i].reachedKind == RK_PHYSICAL) {
            EXPECT_EQ(d, p7) << "read " << i;
            continue;
        }
        EXPECT_EQ(d->DestKind(), reads[i].reachedKind) << "read " << i;
        EXPECT_EQ(d->ops[0].number, reads[i].reachedNumber) << "read " << i;
    }
    const InterpRun after = scInterpret(b.cfg, lane);
    ASSERT_EQ(before.status, InterpStatus::Ok) << before.message;
    ASSERT_EQ(after.status, InterpStatus::Ok) << after.message;
    EXPECT_EQ(scCompareRuns(before, after, InterpTolerance::Exact), "");
    // Every read but the one past the constant file (C0, which the lane gives as well) is defined
    // before: the comparison is not vacuous.
    ASSERT_EQ(before.exports.size(), readers.size());
    EXPECT_EQ(before.exports[0].value.c[0].bits, 0x31u);
    EXPECT_EQ(before.exports[4].value.c[0].bits, 0x71u);
    EXPECT_EQ(after.exports[3].value.c[0].bits, 0x01u);
    EXPECT_EQ(after.exports[6].value.c[0].bits, 0x31u);  // 2 + 1: C3 through the projection
}

// A fixed write to a scratch-memory register goes once no load can read memory: with a load of
// the memory left it stays.
TEST(ValueNumberingInRenaming, FixedScratchWritesGoWhenNothingReadsMemory) {
    for (bool withLoad : {false, true}) {
        HarnessCompiler tc;
        for (uint32_t n : {9u, 11u}) tc.options.set(n);
        IrBuilder b(tc, false);
        IRInst* store = b.Store(b.Input(0), b.Literal(1, SC_LIT_INT), nullptr);
        store->SetOperandRegNumber(0, 0, RK_SMB);
        store->SetFlag(IRF_FIXED_DEST);
        store->SetFlag(IRF_KEPT);
        b.cfg->AddFixedRegInstr(store);
        if (withLoad) b.Export(b.Load(nullptr, b.Literal(2, SC_LIT_INT)), 0);
        b.Export(b.Input(1), 1);
        b.Finish();
        scBindRegisters(b.cfg);
        b.cfg->BuildSsa();
        EXPECT_EQ(scJoinMessages(scVerifyIR(b.cfg)), "") << withLoad;
        EXPECT_EQ(store->IsLive(), withLoad);
        bool listed = false;
        for (uint32_t k = 0; k < b.cfg->fixedRegInstrs->Count(); ++k) listed |= b.cfg->fixedRegInstrs->PtrAt<IRInst>(k) == store;
        EXPECT_EQ(listed, withLoad);
    }
}

// Numbering during the renaming of random register-form programs, with copies propagated and
// literal channels read through MIXes, then SSA destruction: every value computed before still is
// (finite lanes, as the simplifier's rules hold for them).
TEST(ValueNumberingInRenaming, RandomProgramsKeepTheirResults) {
    for (int32_t variant = 0; variant < 3; ++variant) {
        const bool mixes = variant == 1, permuted = variant == 2;
        HarnessCase c;
        c.name = mixes ? "renaming with literal MIXes" : permuted ? "renaming with permuted reuse" : "renaming with numbering";
        c.ssa = false;
        c.after = HarnessCase::After::Register;
        c.keepsDefined = true;
        c.tolerance = InterpTolerance::Finite;
        c.build = [](IrBuilder& b, std::mt19937& rng) -> IRInst* {
            IrGenOptions o;
            o.integers = false;
            scGenerateInto(b, rng(), o);
            scBindRegisters(b.cfg);
            return nullptr;
        };
        c.transform = [mixes, permuted](IRInst*, CFG* cfg, Compiler* compiler) {
            auto* tc = static_cast<IrTestCompiler*>(scIRContext(compiler));
            for (uint32_t n : {7u, 8u, 9u, 11u, 16u, 19u}) tc->options.set(n);
            tc->options.set(14, mixes);
            tc->options.set(69, mixes);
            tc->options.set(10, permuted);
            cfg->BuildSsa();
            EXPECT_TRUE(cfg->PhiReplace());
            scNameSourcesByDefinition(cfg);
            return true;
        };
        HarnessReport r = scRunHarness(c, 1, 300);
        EXPECT_EQ(r.failure, "") << c.name;
        EXPECT_GT(r.lanesCompared, 0) << c.name;
    }
}

// ---- division by literals ----

constexpr uint32_t NO_LITERAL = 0xdeadu;

// Opcode and second-source literal of each live instruction in the body after the inputs,
// consecutive repeats (one per written channel) shown once.
std::vector<std::pair<int32_t, uint32_t>> Sequence(const IRInst* from) {
    std::vector<std::pair<int32_t, uint32_t>> out;
    for (const IRInst* i = from; i; i = i->NextInst()) {
        if (!i->IsLive() || i->Opcode() == OP_IR_EXIT || i->Opcode() == OP_EXPORT_V) continue;
        // Canonical order may have put the literal first.
        uint32_t v = NO_LITERAL;
        for (int32_t s = 1; s <= 2 && s <= i->srcCount; ++s) {
            const IRInst* lit = i->SourceDef(s);
            if (lit && lit->IsLiteralLoad()) v = lit->LiteralValue(0);
        }
        std::pair<int32_t, uint32_t> item{i->Opcode(), v};
        if (out.empty() || out.back() != item) out.push_back(item);
    }
    return out;
}

struct DivisionProgram {
    IRInst* marker;
    IRInst* x;
};

// x / d (or x % d) by a marker whose source 3 is the general operation.
DivisionProgram BuildDivision(IrBuilder& b, bool remainder, const uint32_t d[4], uint32_t mask = SC_MASK_ALL,
                              uint32_t xSwizzle = SC_SWIZZLE_IDENTITY) {
    IRInst* x = b.Input(0);
    IRInst* kept = b.Input(1);
    IRInst* div = b.Literal(d[0], d[1], d[2], d[3], SC_LIT_INT);
    IRInst* general = b.Op(remainder ? OP_UMOD : OP_UDIV, {x, div});
    IRInst* marker = b.Op(remainder ? OP_UMOD_PREVN : OP_UDIV_PREVN, {x, div, general});
    marker->SetSwizzle(1, xSwizzle);
    if (mask != SC_MASK_ALL) b.PartialWrite(marker, mask, kept);
    b.Export(marker, 0);
    return {marker, x};
}

std::vector<std::pair<int32_t, uint32_t>> DivisionSequence(bool remainder, uint32_t d) {
    IrTestCompiler tc;
    tc.options.set(11);
    tc.options.set(18);
    IrBuilder b(tc, true);
    const uint32_t all[4] = {d, d, d, d};
    DivisionProgram p = BuildDivision(b, remainder, all);
    b.Finish();
    scNumberValues(b.cfg, tc.compiler());
    EXPECT_EQ(scJoinMessages(scVerifyIR(b.cfg)), "");
    return Sequence(p.marker);
}

// A divisor per channel splits the division channel by channel while renaming: each split-off
// channel goes to a temporary, and the register keeps the value that writes the rest over it. x is
// divided in place, so that the rest reads x's register after a channel was split off.
TEST(DivisionRules, PerChannelDivisorsWhileRenamingKeepTheQuotients) {
    for (bool remainder : {false, true}) {
        HarnessCompiler tc;
        for (uint32_t n : {7u, 9u, 11u, 18u}) tc.options.set(n);
        IrBuilder b(tc, false);
        const uint32_t d[4] = {3, 7, 8, 14};
        IRInst* x = b.Input(0);
        IRInst* div = b.Literal(d[0], d[1], d[2], d[3], SC_LIT_INT);
        IRInst* general = b.Op(remainder ? OP_UMOD : OP_UDIV, {x, div});
        IRInst* marker = b.Op(remainder ? OP_UMOD_PREVN : OP_UDIV_PREVN, {x, div, general});
        b.SetRegister(marker, x->ops[0].number);
        b.Export(marker, 0);
        b.Finish();
        scBindRegisters(b.cfg);
        b.cfg->BuildSsa();
        EXPECT_EQ(scJoinMessages(scVerifyIR(b.cfg)), "");
        InterpRegisters lane;
        lane[{IR_GEN_INPUT_KIND, 0}] = InterpVec::Splat(100u);
        const InterpRun run = scInterpret(b.cfg, lane);
        ASSERT_EQ(run.status, InterpStatus::Ok) << run.message;
        ASSERT_EQ(run.exports.size(), 1u);
        // 100 / (3, 7, 8, 14) = (33, 14, 12, 7); 100 % (3, 7, 8, 14) = (1, 2, 4, 2).
        const uint32_t quotients[4] = {33, 14, 12, 7}, remainders[4] = {1, 2, 4, 2};
        for (int32_t c = 0; c < 4; ++c) {
            EXPECT_EQ(run.exports[0].value.c[c].bits, remainder ? remainders[c] : quotients[c]) << remainder << c;
        }
    }
}

TEST(DivisionMagic, MultipliersOfTheWorkedDivisors) {
    // 3: 2^34 / 3 = 0x155555555, halved once to 0xaaaaaaab with shift 1.
    DivisionMagic m3 = scDivisionMagic(3, 32);
    EXPECT_EQ(m3.m, 0xaaaaaaabu);
    EXPECT_EQ(m3.postShift, 1);
    // 7: (2^35 + 2^3) / 7 = 0x124924925, no halving possible: 33 bits, shift 3.
    DivisionMagic m7 = scDivisionMagic(7, 32);
    EXPECT_EQ(m7.m, 0x124924925ull);
    EXPECT_EQ(m7.postShift, 3);
    // 7 at precision 31 (14 after one pre-shift): (2^35 + 2^4) / 7 = 0x124924926, halved to 0x92492493.
    DivisionMagic m7p = scDivisionMagic(7, 31);
    EXPECT_EQ(m7p.m, 0x92492493u);
    EXPECT_EQ(m7p.postShift, 2);
    EXPECT_TRUE(scDivisionMagic(16, 32).powerOfTwo);
    EXPECT_EQ(scDivisionMagic(16, 32).l, 4);
    EXPECT_EQ(scCeilLog2(0x80000001u), 32);
    EXPECT_EQ(scCeilLog2(1), 0);
}

TEST(DivisionRules, SequencesOfTheWorkedDivisors) {
    using S = std::vector<std::pair<int32_t, uint32_t>>;
    // The marker stays (nothing reads it) with its general operation before it.
    EXPECT_EQ(DivisionSequence(false, 3), (S{{OP_UDIV_PREVN, 3}, {OP_MULHI_UINT, 0xaaaaaaabu}, {OP_LSHR_INT, 1}}));
    // Long form: t1 = mulhi(x, low word of m), t2 = x - t1, t3 = (t2 >> 1) + t1, result t3 >> 2.
    EXPECT_EQ(DivisionSequence(false, 7),
              (S{{OP_UDIV_PREVN, 7}, {OP_MULHI_UINT, 0x24924925u}, {OP_SUBi, NO_LITERAL}, {OP_LSHR_INT, 1},
                 {OP_ADDi, NO_LITERAL}, {OP_LSHR_INT, 2}}));
    EXPECT_EQ(DivisionSequence(false, 14),
              (S{{OP_UDIV_PREVN, 14}, {OP_LSHR_INT, 1}, {OP_MULHI_UINT, 0x92492493u}, {OP_LSHR_INT, 2}}));
    EXPECT_EQ(DivisionSequence(false, 16), (S{{OP_UDIV_PREVN, 16}, {OP_LSHR_INT, 4}}));
    // x % 8 is x & 7 in place of the marker.
    EXPECT_EQ(DivisionSequence(true, 8), (S{{OP_ANDi, 7}}));
    // x / 0 is all ones, x / 1 is x: a move in place of the marker.
    EXPECT_EQ(DivisionSequence(false, 0), (S{{OP_MOV_V, 0xffffffffu}}));
    // x / 1 is a move of x, which then has x's numbers and goes: the export reads x.
    EXPECT_EQ(DivisionSequence(false, 1), S{});
    // x % 5: a quotient marker of its own (then simplified), times 5, subtracted from x.
    S mod5 = DivisionSequence(true, 5);
    ASSERT_GE(mod5.size(), 4u);
    EXPECT_EQ(mod5.front(), (std::pair<int32_t, uint32_t>{OP_UMOD_PREVN, 5}));
    EXPECT_EQ(mod5[mod5.size() - 2], (std::pair<int32_t, uint32_t>{OP_MULLO_UINT, 5}));
    EXPECT_EQ(mod5.back(), (std::pair<int32_t, uint32_t>{OP_SUBi, NO_LITERAL}));
}

TEST(DivisionRules, WithoutTheOptionTheMarkerBecomesAMoveOfItsSequence) {
    IrTestCompiler tc;
    tc.options.set(11);
    IrBuilder b(tc, true);
    const uint32_t zero[4] = {0, 0, 0, 0};
    DivisionProgram p = BuildDivision(b, false, zero);
    IRInst* general = p.marker->SourceDef(3);
    b.Finish();
    scNumberValues(b.cfg, tc.compiler());
    EXPECT_EQ(p.marker->Opcode(), OP_MOV_V);
    EXPECT_EQ(p.marker->SourceDef(1), general);
    EXPECT_EQ(scJoinMessages(scVerifyIR(b.cfg)), "");
}

// Runs the program on x in channels x..w and returns export 0.
InterpVec RunLane(const CFG* cfg, const uint32_t x[4], uint32_t other = 0x12345678u) {
    InterpRegisters in;
    in[{IR_GEN_INPUT_KIND, 0}] = InterpVec::Of(x[0], x[1], x[2], x[3]);
    in[{IR_GEN_INPUT_KIND, 1}] = InterpVec::Splat(other);
    InterpRun run = scInterpret(cfg, in);
    EXPECT_EQ(run.status, InterpStatus::Ok) << run.message;
    return run.exports.empty() ? InterpVec{} : run.exports[0].value;
}

uint32_t Expected(bool remainder, uint32_t x, uint32_t d) {
    if (d == 0) return 0xffffffffu;
    return remainder ? x % d : x / d;
}

// Every divisor form (one literal, one per channel, partial writes, swizzled dividends) computes
// x / d and x % d exactly after the rules, on the edge dividends and on seeded ones.
TEST(DivisionRules, InterpretedQuotientsAndRemaindersAreExact) {
    std::mt19937 rng(2024);
    const uint32_t fixed[] = {3, 7, 14, 8, 16, 0, 1, 5, 641, 0x80000001u, 0xffffffffu, 0x7fffffffu, 6, 10, 1000};
    const uint32_t masks[] = {SC_MASK_ALL, SC_MASK_X, 0x01000100u, SC_MASK_W};
    const uint32_t swizzles[] = {SC_SWIZZLE_IDENTITY, 0x00010203u, SC_SWIZZLE_YYYY};

    for (int32_t seed = 0; seed < 240; ++seed) {
        const bool remainder = seed % 2 == 1;
        uint32_t d[4];
        const bool uniform = seed % 3 != 2;
        for (uint32_t& v : d) {
            v = seed < 30 ? fixed[seed % 15] : rng() >> (rng() % 32);
            if (!uniform) v = rng() % 4 == 0 ? fixed[rng() % 15] : rng() >> (rng() % 32);
        }
        if (uniform) d[1] = d[2] = d[3] = d[0];
        const uint32_t mask = masks[(seed / 2) % 4];
        const uint32_t swizzle = swizzles[(seed / 8) % 3];
        IrTestCompiler tc;
        tc.options.set(11);
        tc.options.set(18);
        IrBuilder b(tc, true);
        BuildDivision(b, remainder, d, mask, swizzle);
        b.Finish();
        scNumberValues(b.cfg, tc.compiler());
        ASSERT_EQ(scJoinMessages(scVerifyIR(b.cfg)), "") << "seed " << seed;
        std::vector<std::array<uint32_t, 4>> inputs;
        for (uint32_t k : {0u, 1u, 2u, 3u}) {
            // Each channel's edge dividends: 0, 1, d - 1, d, 2^32 - 1.
            const uint32_t edge[5] = {0, 1, d[k] - 1, d[k], 0xffffffffu};
            for (uint32_t e : edge) inputs.push_back({e, e, e, e});
        }
        for (int32_t i = 0; i < 420; ++i) inputs.push_back({rng(), rng(), rng() >> (rng() % 32), rng()});
        for (const auto& x : inputs) {
            InterpVec out = RunLane(b.cfg, x.data());
            for (uint32_t c = 0; c < 4; ++c) {
                if (scByte(mask, c) != 0) {
                    ASSERT_EQ(out.c[c].bits, 0x12345678u) << "kept channel " << c;
                    continue;
                }
                const uint32_t xc = x[scByte(swizzle, c)];
                ASSERT_TRUE(out.c[c].defined) << "seed " << seed << " channel " << c;
                ASSERT_EQ(out.c[c].bits, Expected(remainder, xc, d[c]))
                    << "seed " << seed << (remainder ? " x % " : " x / ") << d[c] << " x=" << xc << " channel "
                    << c << "\n"
                    << scDumpCFG(b.cfg);
            }
        }
    }
}

}  // namespace
