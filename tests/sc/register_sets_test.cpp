// The flow graph's free and reserved register sets and the per-class counts.
#include <gtest/gtest.h>

#include "sc/ir/register_sets.h"
#include "sc/test_arena_owner.h"

namespace {

class RegisterSetsTest : public ::testing::Test {
protected:
    void SetUp() override { sets.Init(70, &arena, &cfgFlags); }

    TestArenaOwner owner;
    Arena arena{&owner};
    uint32_t cfgFlags = 0;
    RegisterSets sets;
};

TEST_F(RegisterSetsTest, TakeAndFree) {
    EXPECT_TRUE(sets.IsRegFree(0));
    EXPECT_TRUE(sets.IsRegFree(69));
    EXPECT_EQ(sets.TakenRegCount(), 0u);
    sets.TakeReg(33);
    EXPECT_FALSE(sets.IsRegFree(33));
    EXPECT_EQ(cfgFlags, CFG_FLAG_REGISTERS_CHANGED);
    cfgFlags = 0;
    sets.TakeReg(33);
    EXPECT_EQ(cfgFlags, CFG_FLAG_REGISTERS_CHANGED) << "taking a taken register still marks the change";
    sets.TakeReg(69);
    EXPECT_EQ(sets.TakenRegCount(), 2u);
    sets.FreeReg(33);
    EXPECT_TRUE(sets.IsRegFree(33));
    EXPECT_EQ(sets.TakenRegCount(), 1u);
}

TEST_F(RegisterSetsTest, ReservedSetIsSeparate) {
    EXPECT_FALSE(sets.IsRegReserved(5));
    sets.SetRegReserved(5);
    EXPECT_TRUE(sets.IsRegReserved(5));
    EXPECT_TRUE(sets.IsRegFree(5));
    sets.ClearRegReserved(5);
    EXPECT_FALSE(sets.IsRegReserved(5));
    EXPECT_EQ(cfgFlags, 0u);
}

TEST_F(RegisterSetsTest, PerClassCounts) {
    sets.SetClassRange(0, 0, 64);
    sets.SetClassRange(1, 64, 70);
    sets.SetClassRange(2, 70, 70);
    EXPECT_EQ(sets.HighestTakenRegInClass(0), -1);
    EXPECT_EQ(sets.TakenRegCountInClass(2), 0u) << "empty range";
    EXPECT_EQ(sets.HighestTakenRegInClass(2), -1);
    sets.TakeReg(3);
    sets.TakeReg(17);
    sets.TakeReg(65);
    EXPECT_EQ(sets.HighestTakenRegInClass(0), 17);
    EXPECT_EQ(sets.TakenRegCountInClass(0), 2u);
    EXPECT_EQ(sets.HighestTakenRegInClass(1), 1) << "relative to the class start";
    EXPECT_EQ(sets.TakenRegCountInClass(1), 1u);
    EXPECT_EQ(sets.TakenRegCount(), 3u);
}

TEST_F(RegisterSetsTest, ReserveAllCoversExactlyTheFile) {
    sets.ReserveAll();
    for (uint32_t r : {0u, 31u, 32u, 63u, 64u, 69u}) EXPECT_TRUE(sets.IsRegReserved(r)) << r;
    EXPECT_EQ(sets.TakenRegCount(), 0u) << "reserving takes nothing";
    EXPECT_EQ(cfgFlags, 0u);
}

// Save, restore and take-what-the-colouring-used over a 70-register file (three words): registers
// on both sides of word boundaries (31/32, 63/64) and the last one.
TEST_F(RegisterSetsTest, SavedSetsCopyRestoreAndTakeWholeWords) {
    sets.TakeReg(31);
    sets.TakeReg(64);
    sets.SetRegReserved(32);
    sets.SetRegReserved(69);
    BitVector* free = scNewBitVector(70, &arena);
    BitVector* reserved = scNewBitVector(70, &arena);
    sets.CopyTo(free, reserved);
    for (uint32_t r = 0; r < 70; ++r) {
        EXPECT_EQ(free->TestBit(r), r != 31 && r != 64) << r;
        EXPECT_EQ(reserved->TestBit(r), r == 32 || r == 69) << r;
    }

    // Restoring frees what was free then (31 and 64 stay taken, 5 comes back) and makes the
    // reserved set exactly the saved one (0 cleared, 32 and 69 set again).
    sets.TakeReg(5);
    sets.SetRegReserved(0);
    sets.ClearRegReserved(69);
    cfgFlags = 0;
    sets.RestoreFrom(*free, *reserved);
    for (uint32_t r = 0; r < 70; ++r) {
        EXPECT_EQ(sets.IsRegFree(r), r != 31 && r != 64) << r;
        EXPECT_EQ(sets.IsRegReserved(r), r == 32 || r == 69) << r;
    }
    EXPECT_EQ(cfgFlags, 0u) << "freeing is no taking";

    // A colouring that used 0, 33, 64 (already taken) and 69 leaves them clear in its free set:
    // the free ones among them are taken, the others stay as they were.
    for (uint32_t r : {0u, 33u, 64u, 69u}) free->ClearBit(r);
    sets.TakeRegsNotIn(*free);
    for (uint32_t r = 0; r < 70; ++r) {
        EXPECT_EQ(sets.IsRegFree(r), r != 0 && r != 31 && r != 33 && r != 64 && r != 69) << r;
    }
    EXPECT_EQ(sets.TakenRegCount(), 5u);
    EXPECT_EQ(cfgFlags, CFG_FLAG_REGISTERS_CHANGED);
    cfgFlags = 0;
    sets.TakeRegsNotIn(*free);
    EXPECT_EQ(cfgFlags, 0u) << "nothing left to take";
}

// Class ranges that start and end inside words and cross word boundaries, over a 100-register file
// (four words, the last one partly used). Registers are taken on both sides of each range's ends, so a
// query that reads a neighbour's bits or drops its own first or last bit gets a different answer.
TEST(RegisterSetClasses, CountsAndHighestAcrossWords) {
    TestArenaOwner owner;
    Arena arena(&owner);
    uint32_t flags = 0;
    RegisterSets sets;
    sets.Init(100, &arena, &flags);
    sets.SetClassRange(0, 0, 31);
    sets.SetClassRange(1, 31, 65);
    sets.SetClassRange(2, 65, 100);
    sets.SetClassRange(3, 40, 40);
    for (uint32_t r : {0u, 30u, 31u, 32u, 63u, 64u, 65u, 99u}) sets.TakeReg(r);
    struct Row {
        uint32_t cls;
        uint32_t count;
        int32_t highest;  // relative to the class start
    };
    // 0..30: 0 and 30; 31..64: 31, 32, 63, 64 (64 is 33 past 31); 65..99: 65 and 99 (34 past 65).
    for (const Row& r : {Row{0, 2, 30}, Row{1, 4, 33}, Row{2, 2, 34}, Row{3, 0, -1}}) {
        EXPECT_EQ(sets.TakenRegCountInClass(r.cls), r.count) << "class " << r.cls;
        EXPECT_EQ(sets.HighestTakenRegInClass(r.cls), r.highest) << "class " << r.cls;
    }
    EXPECT_EQ(sets.TakenRegCount(), 8u);
    // With each range's last taken register freed, the highest is the one before: 0 (0 is the
    // class start), 63 - 31 = 32, 65 - 65 = 0.
    for (uint32_t r : {30u, 64u, 99u}) sets.FreeReg(r);
    for (const Row& r : {Row{0, 1, 0}, Row{1, 3, 32}, Row{2, 1, 0}}) {
        EXPECT_EQ(sets.TakenRegCountInClass(r.cls), r.count) << "class " << r.cls;
        EXPECT_EQ(sets.HighestTakenRegInClass(r.cls), r.highest) << "class " << r.cls;
    }
    EXPECT_EQ(sets.TakenRegCount(), 5u);
    for (uint32_t r : {0u, 31u, 32u, 63u, 65u}) sets.FreeReg(r);
    for (uint32_t c = 0; c < 4; ++c) EXPECT_EQ(sets.HighestTakenRegInClass(c), -1) << "class " << c;
    EXPECT_EQ(sets.TakenRegCount(), 0u);
}

// Bits 0 to n - 1 set on a 70-bit vector (three words) that already holds bit 40; the words are
// worked by hand: bit 40 is bit 8 of word 1, and the 6 bits past 64 are 0x3F of word 2.
TEST(RegisterSetBits, SetFirstSetsTheLowBitsOnly) {
    struct Row {
        uint32_t n;
        uint32_t words[3];
    };
    const Row rows[] = {
        {0, {0, 0x100, 0}},
        {5, {0x1F, 0x100, 0}},
        {32, {0xFFFFFFFF, 0x100, 0}},
        {33, {0xFFFFFFFF, 0x101, 0}},
        {64, {0xFFFFFFFF, 0xFFFFFFFF, 0}},
        {70, {0xFFFFFFFF, 0xFFFFFFFF, 0x3F}},
    };
    TestArenaOwner owner;
    Arena arena(&owner);
    for (const Row& r : rows) {
        BitVector* v = scNewBitVector(70, &arena);
        v->SetBit(40);
        v->SetFirst(r.n);
        for (uint32_t w = 0; w < 3; ++w) EXPECT_EQ(v->words[w], r.words[w]) << "n " << r.n << " word " << w;
    }
}

TEST(RegisterSetBits, FirstSetAndLastClear) {
    TestArenaOwner owner;
    Arena arena(&owner);
    BitVector* v = scNewBitVector(40, &arena);
    EXPECT_EQ(scFirstSetBit(*v), -1);
    EXPECT_EQ(scLastClearBit(*v), 39);
    v->SetBit(35);
    v->SetBit(39);
    EXPECT_EQ(scFirstSetBit(*v), 35);
    EXPECT_EQ(scLastClearBit(*v), 38);
    for (uint32_t i = 0; i < 40; ++i) v->SetBit(i);
    EXPECT_EQ(scLastClearBit(*v), -1);
    EXPECT_EQ(scFirstSetBit(*v), 0);
    BitVector* empty = scNewBitVector(0, &arena);
    EXPECT_EQ(scFirstSetBit(*empty), -1);
    EXPECT_EQ(scLastClearBit(*empty), -1);
}

}  // namespace
