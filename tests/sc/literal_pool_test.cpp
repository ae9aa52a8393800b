// Literal loads: sharing through the pools, literal sources, lookups and queries.
#include <gtest/gtest.h>

#include <string>

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/support/hash_table.h"
#include "sc/ir/channel_words.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/literal_pool.h"
#include "sc/ir/vreg.h"
#include "support/ir_dump.h"
#include "support/ir_test_compiler.h"
#include "support/ir_verify.h"

namespace {

// Checks how constants reach instruction sources and how later requests find a load that already
// holds the values. The parameterised tests set literals on a fresh ADD_V, follow the operand back
// to its load, and compare the load's channels with the source's swizzle. The other fixture calls
// the register table directly, or builds loads by hand and queries them. Swizzles pack one byte
// per channel with x lowest, so 0x01000100 is .xyxy, and a selector of 4 takes no value. The last
// test covers the word hash and the float comparison on their own.
constexpr uint32_t kOne = 0x3f800000u;
constexpr uint32_t kTwo = 0x40000000u;
// Only the sign bit is set: as a float it equals 0, as a word it does not, which the tests of zero
// handling rely on.
constexpr uint32_t kNegZero = 0x80000000u;

class LiteralPoolTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { cfg = tc.BeginShader(GetParam() ? uint32_t{CFG_SSA} : 0u); }
    bool Ssa() const { return GetParam(); }
    // A placed ADD_V whose sources read nothing yet.
    IRInst* Reader() {
        IRInst* add = tc.NewInst(OP_ADD_V);
        // Both sources start from identity, so the swizzle seen after a literal is set is the
        // result of that call alone.
        add->SetSwizzle(1, SC_SWIZZLE_IDENTITY);
        add->SetSwizzle(2, SC_SWIZZLE_IDENTITY);
        cfg->entryBlock->Append(add);
        return add;
    }
    // The load source i reads.
    IRInst* LoadOf(IRInst* inst, int32_t i) {
        const IROperand& op = inst->Operand(i);
        // In SSA form the operand points at its definition; in register form the load is the first
        // definition of the operand's register, and null comes back when no register is attached.
        return Ssa() ? op.def : (op.reg ? op.reg->FirstDef() : nullptr);
    }
    void ExpectSound() {
        IRVerifyOptions options;
        options.allowExtraUses = true;  // literal loads count uses without a reader in the dump
        auto faults = scVerifyIR(cfg, options);
        EXPECT_TRUE(faults.empty()) << scJoinMessages(faults);
    }

    IrTestCompiler tc;
    CFG* cfg = nullptr;
};

TEST_P(LiteralPoolTest, EqualValuesShareOneSortedLoad) {
    IRInst* a = Reader();
    // Four channels ask for two distinct values. The larger goes first, so 1.0 lands in x and 0 in
    // y, and the request (1, 0, 1, 0) reads back as .xyxy.
    a->SetSourceFloatLiteral(cfg, 1, kOne, 0, kOne, 0);
    IRInst* load = LoadOf(a, 1);
    ASSERT_NE(load, nullptr);
    EXPECT_EQ(load->DestKind(), RK_K);
    EXPECT_EQ(load->LiteralPresentBits(), 0x3u) << "two distinct values";
    EXPECT_EQ(load->LiteralValue(0), kOne);
    EXPECT_EQ(load->LiteralValue(1), 0u);
    EXPECT_EQ(scChannelText(a->Swizzle(1), false), "xyxy");

    IRInst* b = Reader();
    b->SetSourceFloatLiteral(cfg, 1, 0, kOne, 0, 0);
    EXPECT_EQ(LoadOf(b, 1), load) << "the same values in another order";
    EXPECT_EQ(scChannelText(b->Swizzle(1), false), "yxyy");

    // A subset of the values is found too; new values make a new load.
    IRInst* d = Reader();
    d->SetSourceFloatLiteral(cfg, 2, 0, 0, 0, 0);
    EXPECT_EQ(LoadOf(d, 2), load);
    EXPECT_EQ(scChannelText(d->Swizzle(2), false), "yyyy");
    d->SetSourceFloatLiteral(cfg, 1, kTwo, kTwo, kTwo, kTwo);
    EXPECT_NE(LoadOf(d, 1), load);
    ExpectSound();
}

TEST_P(LiteralPoolTest, EverySubsetOfALoadIsFoundInAnyOrder) {
    IRInst* a = Reader();
    a->SetSourceIntLiteral(cfg, 1, 40, 30, 20, 10);
    IRInst* load = LoadOf(a, 1);
    ASSERT_NE(load, nullptr);
    EXPECT_EQ(scChannelText(a->Swizzle(1), false), "xyzw") << "already in descending order";
    const uint32_t values[4] = {40, 30, 20, 10};
    // Starts at 1 because the empty subset has no value to ask for, and ask[0] below must be
    // filled.
    for (uint32_t subset = 1; subset < 16; ++subset) {
        // Ask for the subset's values, largest last, in every channel.
        uint32_t ask[4];
        int32_t n = 0;
        for (int32_t c = 3; c >= 0; --c) {
            if ((subset >> c) & 1u) ask[n++] = values[c];
        }
        // Padding repeats a value already asked for, so it adds no new one. Subset 5 picks 40 and
        // 20, giving ask = {20, 40, 20, 20}, which the shared load serves from z, x, z, z.
        for (int32_t k = n; k < 4; ++k) ask[k] = ask[0];
        IRInst* r = Reader();
        r->SetSourceIntLiteral(cfg, 1, ask[0], ask[1], ask[2], ask[3]);
        ASSERT_EQ(LoadOf(r, 1), load) << subset;
        for (int32_t c = 0; c < 4; ++c) {
            const uint32_t sel = (r->Swizzle(1) >> (8 * c)) & 0xFF;
            // Stops the test before a selector outside x to w is used as a channel index.
            ASSERT_LT(sel, 4u) << subset;
            EXPECT_EQ(load->LiteralValue(static_cast<int32_t>(sel)), ask[c]) << subset << " channel " << c;
        }
    }
    ExpectSound();
}

TEST_P(LiteralPoolTest, AcceptedFloatsGoToOneEncLoad) {
    tc.ownTarget.acceptsLiterals = true;
    IRInst* a = Reader();
    a->SetSourceFloatLiteral(cfg, 1, kOne, 0, kTwo, kOne);
    IRInst* enc = LoadOf(a, 1);
    ASSERT_NE(enc, nullptr);
    EXPECT_EQ(enc->DestKind(), RK_ENC);
    EXPECT_EQ(enc->payload[PW_LIT_KEY], tc.ownTarget.acceptKey);
    // Unlike the pooled loads, nothing is sorted or merged: 1.0 fills both x and w, so all four
    // channels are present and the identity swizzle still fits.
    EXPECT_EQ(enc->LiteralPresentBits(), 0xFu);
    EXPECT_EQ(a->Swizzle(1), SC_SWIZZLE_IDENTITY) << "the source keeps its swizzle";
    IRInst* b = Reader();
    b->SetSourceFloatLiteral(cfg, 2, kOne, 0, kTwo, kOne);
    EXPECT_EQ(LoadOf(b, 2), enc);
    EXPECT_TRUE(enc->EncLiteralsInlinable(tc.compiler(), 0x04040100)) << "1.0 and 0.0 are inline";
    EXPECT_FALSE(enc->EncLiteralsInlinable(tc.compiler(), 0x04020100)) << "2.0 is not";
    ExpectSound();
}

// Runs each parameterised test twice, in register form and in SSA form, and names the runs
// accordingly.
INSTANTIATE_TEST_SUITE_P(BothForms, LiteralPoolTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Ssa" : "Registers"; });

class LiteralTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        cfg = tc.BeginShader();
        // Taken from the graph after BeginShader, so loads requested here and instructions placed
        // through cfg belong to the same shader.
        table = cfg->registerTable;
    }
    IrTestCompiler tc;
    CFG* cfg = nullptr;
    VRegTable* table = nullptr;
};

TEST_F(LiteralTableTest, AppendableLoadsGrowButNeverForAReference) {
    tc.ownTarget.flags |= 0x1;
    uint32_t remap = 0;
    const LiteralChannel five[1] = {{SC_LIT_INT, 5}};
    VReg* first = table->GetLiteralRegister(1, &remap, five);
    IRInst* load = first->FirstDef();
    const LiteralChannel seven[1] = {{SC_LIT_INT, 7}};
    // The load of 5 has a free channel, so 7 is written into y of the same register. The remap's
    // low byte becomes 1, and the present bits go from 0x1 to 0x3.
    EXPECT_EQ(table->GetLiteralRegister(1, &remap, seven), first) << "7 joins the load of 5";
    EXPECT_EQ(remap & 0xFF, 1u);
    EXPECT_EQ(load->LiteralPresentBits(), 0x3u);
    EXPECT_EQ(load->LiteralValue(1), 7u);
    const LiteralChannel ref[1] = {{SC_LIT_REF, 9}};
    VReg* other = table->GetLiteralRegister(1, &remap, ref);
    EXPECT_NE(other, first);
    // Unchanged bits show that the reference was not appended to the integer load; it got a
    // register of its own, with the remap reset to identity.
    EXPECT_EQ(load->LiteralPresentBits(), 0x3u);
    EXPECT_EQ(remap, SC_SWIZZLE_IDENTITY);
}

TEST_F(LiteralTableTest, RemovedLoadLeavesItsPool) {
    uint32_t remap = 0;
    const LiteralChannel pair[2] = {{SC_LIT_FLOAT, kOne}, {SC_LIT_FLOAT, kTwo}};
    IRInst* load = table->GetLiteralLoad(2, &remap, pair);
    // Counts entries rather than testing for presence, because one load can be listed in a pool
    // several times under different values.
    auto held = [](const HashTable* pool, const IRInst* inst) {
        int32_t n = 0;
        for (HashTableIter it(pool); it.Current(); it.Next()) n += it.Current() == inst;
        return n;
    };
    // Pools are indexed by channel count less one: the pair sits in pool 1, and each of its values
    // is also listed by itself in pool 0.
    ASSERT_EQ(held(table->literalPools[1], load), 1);
    ASSERT_EQ(held(table->literalPools[0], load), 2);  // x and y alone
    load->Remove(false, tc.compiler());
    EXPECT_FALSE(load->IsLive());
    // Only the entry under its own channel count (xy) goes; a new request makes a new load.
    EXPECT_EQ(held(table->literalPools[1], load), 0);
    EXPECT_EQ(held(table->literalPools[0], load), 2);
    EXPECT_EQ(table->FindInPool(2, pair), nullptr);
    IRInst* again = table->GetLiteralLoad(2, &remap, pair);
    EXPECT_NE(again, load);
    EXPECT_TRUE(again->IsLive());
}

TEST_F(LiteralTableTest, ScalarAndSignQueries) {
    // x and y are the raw bits in the load, mods the modifiers on the reading source. The field
    // value is compared only when scalar is true.
    struct Case {
        uint32_t x, y;
        uint32_t mods;
        bool scalar;
        uint32_t value;
        bool nonNegative;
    };
    // The scalar query applies NEG to the value it returns, while the sign query looks at the load
    // alone: 1.0 under NEG still counts as non-negative, and -1.0 under ABS does not. ABS does not
    // make -1.0 and 1.0 one scalar either.
    const Case cases[] = {
        {0, kNegZero, 0, true, 0, true},               // zeros of either sign are one value
        {kOne, kOne, MOD_NEG, true, 0xbf800000u, true},  // NEG flips the sign, the load stays positive
        {kOne, kTwo, 0, false, 0, true},
        {0xbf800000u, kOne, MOD_ABS, false, 0, false},
    };
    for (const Case& k : cases) {
        IRInst* load = tc.NewInst(OP_IR_LOAD_CONST);
        load->SetLiteralChannel(0, SC_LIT_FLOAT, k.x);
        load->SetLiteralChannel(1, SC_LIT_FLOAT, k.y);
        cfg->entryBlock->AddInitialDef(load);
        IRInst* mov = tc.NewInst(OP_MOV_V);
        mov->StoreSourceDef(1, load, tc.compiler());
        mov->SetSwizzle(1, 0x01000100);  // .xyxy
        mov->Operand(1).modifiers = k.mods;
        uint32_t type = 0, value = 0;
        EXPECT_EQ(mov->SourceScalarLiteral(1, SC_MASK_ALL, &type, &value), k.scalar) << k.x << " " << k.y;
        if (k.scalar) {
            EXPECT_EQ(type, SC_LIT_FLOAT);
            EXPECT_EQ(value, k.value);
        }
        EXPECT_EQ(mov->SourceIsNonNegativeLiteral(1), k.nonNegative) << k.x << " " << k.y;
        // Follows the .xyxy swizzle with the load's own bits. The match holds in the NEG and ABS
        // cases too, so modifiers play no part in it.
        const uint32_t want[4] = {k.x, k.y, k.x, k.y};
        EXPECT_TRUE(mov->SourceMatchesLiterals(1, SC_MASK_ALL, want));
        uint32_t noneRead = 0;
        EXPECT_FALSE(mov->SourceScalarLiteral(1, SC_MASK_NONE, &noneRead, &noneRead)) << "no channel read";
    }
}

TEST_F(LiteralTableTest, RecordedLoadsAreFoundByValue) {
    IRInst* load = tc.NewInst(OP_IR_LOAD_CONST);
    load->SetLiteralChannel(0, SC_LIT_FLOAT, kOne);
    load->SetLiteralChannel(1, SC_LIT_FLOAT, kTwo);
    cfg->entryBlock->AddInitialDef(load);
    // Clears the destination mask so that the lookup further down can be seen to restore it.
    load->SetSwizzle(0, SC_MASK_NONE);
    const uint32_t values[4] = {kOne, kTwo, 0, 0};
    EXPECT_FALSE(table->RecordLiteralLoad(load, 2, values));
    EXPECT_FALSE(table->RecordLiteralLoad(load, 2, values)) << "listed once";
    const uint32_t changed[4] = {kOne, kOne, 0, 0};
    // True reports that a load already listed came with different values. It is still one entry,
    // so the count stays at 1.
    EXPECT_TRUE(table->RecordLiteralLoad(load, 2, changed));
    EXPECT_EQ(table->literalCount, 1);

    const uint32_t ask[4] = {kTwo, kOne, 0, 0};
    // Channel c wants ask[c] from the load channel its selector names: x takes 2.0 from y, and y
    // takes 1.0 from x. With 0x04040100 x would get 1.0 instead, so nothing is found. The match
    // follows the literals in the load, not the array recorded last.
    EXPECT_EQ(table->FindLiteralLoadExact(ask, 0x04040001), load);
    EXPECT_EQ(load->Swizzle(0), SC_MASK_ALL) << "the found load writes every channel";
    EXPECT_EQ(table->FindLiteralLoadExact(ask, 0x04040100), nullptr);

    uint32_t swizzle = 0x04040000;  // both asked from x: y must move to where 1.0 is
    // Channel x wants 2.0, which the load holds in y, so its selector goes from 0 to 1. Channel y
    // wants 1.0 and already reads it from x.
    EXPECT_EQ(table->FindLiteralLoadAnyOrder(ask, &swizzle), load);
    EXPECT_EQ(swizzle, 0x04040001u);
    tc.ownTarget.refusedSwizzle = 0x04040001;
    // The successful search rewrote the swizzle, so it is put back before asking again.
    swizzle = 0x04040000;
    EXPECT_EQ(table->FindLiteralLoadAnyOrder(ask, &swizzle), nullptr) << "the target refuses the remap";
}

TEST_F(LiteralTableTest, ConstantRegistersTakeTheTargetsNumbersAfterAllocation) {
    IRInst* k = tc.NewInst(OP_IR_LOAD_CONST);
    k->SetOperandRegNumber(0, -3, RK_K);
    k->SetLiteralChannel(0, SC_LIT_FLOAT, kOne);
    cfg->entryBlock->AddInitialDef(k);
    IRInst* empty = tc.NewInst(OP_IR_LOAD_CONST);
    empty->SetOperandRegNumber(0, -4, RK_K);
    cfg->entryBlock->AddInitialDef(empty);
    cfg->AssignConstRegisters(tc.compiler());
    // The register's negative number is added to the target's base, so -3 ends up three below it.
    EXPECT_EQ(k->Operand(0).number, tc.ownTarget.literalConstBase - 3);
    EXPECT_EQ(empty->Operand(0).number, -4) << "no channel x: left alone";
    EXPECT_EQ(table->ConstRegLoad(RK_C, 4), table->Get(RK_C, 4)->FirstDef());
}

TEST_F(LiteralTableTest, InlineLiteralSourcesOfComponentWiseReaders) {
    // The test target encodes 0.0 and 1.0 inline.
    IRInst* load = tc.NewInst(OP_IR_LOAD_CONST);
    load->SetOperandRegNumber(0, -1, RK_K);
    load->SetLiteralChannel(0, SC_LIT_FLOAT, kOne);
    load->SetLiteralChannel(1, SC_LIT_FLOAT, kTwo);
    cfg->entryBlock->AddInitialDef(load);
    struct Case {
        uint32_t swizzle;
        uint32_t readerMask;
        uint32_t mods;
        bool inlinable;
    };
    // In a reader mask a byte of 0 is a written channel and 1 one left alone, so 0x01010100 writes
    // x only. That x reads 1.0, and the 2.0 selected for the other channels does not matter. Here
    // NEG does count, since the value tested is the one the reader sees.
    const Case cases[] = {
        {0x00000000, SC_MASK_ALL, 0, true},         // reads 1.0 only
        {0x01010100, SC_MASK_ALL, 0, false},        // 2.0 reaches a written channel
        {0x01010100, 0x01010100, 0, true},          // ... but only channels the reader leaves alone
        {0x00000000, SC_MASK_ALL, MOD_NEG, false},  // -1.0 is not inline
    };
    for (const Case& k : cases) {
        IRInst* add = tc.NewInst(OP_ADD_V);
        add->StoreSourceDef(1, load, tc.compiler());
        add->SetSwizzle(1, k.swizzle);
        add->Operand(1).modifiers = k.mods;
        add->SetSwizzle(0, k.readerMask);
        EXPECT_EQ(add->CanInlineLiteralSource(1, add, cfg), k.inlinable) << std::hex << k.swizzle << " " << k.readerMask;
    }
}

// A nonzero word is shifted right past its trailing zeros and XORed with their number. 1.0 has 23
// of them, leaving 0x7f, so the hash is 23 ^ 0x7f = 104. Zero has no set bit to stop at and hashes
// to 0.
TEST(LiteralHash, WordHashShiftsOutTrailingZeros) {
    EXPECT_EQ(scHashWord(0), 0u);
    EXPECT_EQ(scHashWord(1), 1u);
    EXPECT_EQ(scHashWord(0x80000000u), 31u ^ 1u);
    EXPECT_EQ(scHashWord(0x3f800000u), 23u ^ 0x7fu);
    // Zeros of either sign match although their words, and so their hashes, differ.
    EXPECT_TRUE(scFloatBitsMatch(0, kNegZero));
    EXPECT_FALSE(scFloatBitsMatch(kOne, 0xbf800000u));
}

}  // namespace
