// Packing of exported channels into fewer output registers, and the export ordering helpers.
#include <gtest/gtest.h>

#include <vector>

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/channel_words.h"
#include "sc/support/grow_array.h"
#include "sc/ir/ir_inst.h"
#include "sc/cfg/output_packing.h"
#include "sc/ir/vreg.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/opt/value_record.h"
#include "support/ir_test_compiler.h"

namespace {

// Export() tags its records with this class by default, and the tests pass the same number to the
// functions they call.
constexpr int32_t kClass = 1;
constexpr int32_t kKindINC0 = 25, kKindINC1 = 26;

class OutputPackingTest : public ::testing::Test {
protected:
    // The list, the channel list and the records come from the shader arena by placement new, so
    // the fixture deletes nothing.
    void SetUp() override {
        cfg = tc.BeginShader(CFG_VERTEX);
        Arena* arena = tc.IrShaderArena();
        list = new (arena) GrowArray(arena, 4);
        cfg->exportChannels = new (arena) GrowArray(arena, 8);
    }
    // An export to register reg writing the given channel values (0: channel not written), read
    // with the identity swizzle, with one channel record per written channel.
    ExportRecord* Export(int32_t reg, std::initializer_list<int32_t> values, int32_t kind = 31, int32_t cls = kClass) {
        Arena* arena = tc.IrShaderArena();
        IRInst* e = tc.NewInst(OP_EXPORT_V);
        e->SetOperandRegNumber(0, reg, kind);
        // A select word has one byte per channel, x lowest, and a zero byte means written.
        // Starting from none written, {1, 2} clears bytes 0 and 1 and gives 0x01010000.
        uint32_t mask = SC_MASK_NONE;
        auto* r = new (arena->Alloc(sizeof(ExportRecord))) ExportRecord{};
        r->exportInst = e;
        r->kindClass = cls;
        int32_t c = 0;
        for (int32_t v : values) {
            // Zero marks a gap, so tests number their values from 1. The channel index still
            // advances over a gap: {0, 3} writes value 3 in y and leaves x unwritten.
            if (v) {
                mask &= ~(0xFFu << (8 * c));
                r->channelValues[c] = v;
                ++r->writtenCount;
                // Register and channel are stored twice, as the original place and the current
                // one. They start equal, and a move changes the current pair while the original
                // stays.
                auto* ch = new (arena->Alloc(sizeof(ExportChannelRecord))) ExportChannelRecord{};
                *ch = ExportChannelRecord{v, 0, 0, reg, c, reg, c, cls, 0};
                cfg->exportChannels->Push(reinterpret_cast<uintptr_t>(ch));
            }
            ++c;
        }
        e->Operand(0).select = mask;
        e->SetSwizzle(1, SC_SWIZZLE_IDENTITY);
        cfg->exitBlock->Append(e);
        cfg->AddFixedRegInstr(e);
        // Records join the list in call order, so a test sets up an unsorted list by the order of
        // its Export() calls.
        list->Push(reinterpret_cast<uintptr_t>(r));
        return r;
    }
    // Returns the first record with this value, or null when there is none. It can tell channels
    // apart only while value numbers are unique within a test.
    const ExportChannelRecord* ChannelOf(int32_t value) const {
        for (uint32_t i = 0; i < cfg->exportChannels->Count(); ++i) {
            auto* ch = cfg->exportChannels->PtrAt<ExportChannelRecord>(i);
            if (ch->value == value) return ch;
        }
        return nullptr;
    }
    // Reads the number from the instruction itself, so a test sees whether the export was really
    // rewritten and not just its record.
    int32_t Reg(const ExportRecord* r) const { return r->exportInst->ops[0].number; }

    IrTestCompiler tc;
    CFG* cfg = nullptr;
    GrowArray* list = nullptr;
};

TEST_F(OutputPackingTest, OneAndThreeChannelsShareARegister) {
    ExportRecord* one = Export(0, {1});
    ExportRecord* three = Export(1, {2, 3, 4});
    EXPECT_EQ(cfg->PackOutputChannels(kClass, list), 4);
    // Register 1 has w free: the single channel moves there, reading its value through w.
    EXPECT_EQ(Reg(one), 1);
    EXPECT_EQ(Reg(three), 1);
    EXPECT_EQ(one->exportInst->Operand(0).select, SC_MASK_W);
    EXPECT_EQ(one->exportInst->SwizzleByte(1, 3), 0);
    // The value number moves along with its channel, from entry 0 to entry 3, so that the record
    // keeps agreeing with the instruction's mask.
    EXPECT_EQ(one->channelValues[3], 1);
    const ExportChannelRecord* ch = ChannelOf(1);
    EXPECT_EQ(ch->currentReg, 1);
    EXPECT_EQ(ch->currentChannel, 3);
    EXPECT_EQ(ch->reg, 0) << "the original register stays on record";
    // Sharing a register does not fuse the exports: both stay listed and in the exit block, one
    // writing w and the other x, y and z.
    EXPECT_EQ(list->Count(), 2u);
    EXPECT_EQ(one->exportInst->block, cfg->exitBlock);
    EXPECT_EQ(three->exportInst->block, cfg->exitBlock);
}

TEST_F(OutputPackingTest, TwoAndThreeChannelsKeepTheirRegisters) {
    // Five values need two registers, as many as they use: nothing to gain.
    ExportRecord* two = Export(0, {1, 2});
    ExportRecord* three = Export(1, {3, 4, 5});
    cfg->PackOutputChannels(kClass, list);
    EXPECT_EQ(Reg(two), 0);
    EXPECT_EQ(Reg(three), 1);
    EXPECT_EQ(two->exportInst->Operand(0).select, 0x01010000u);
}

TEST_F(OutputPackingTest, OneValueExportedTwiceEndsInOneRegister) {
    ExportRecord* a = Export(0, {7});
    ExportRecord* b = Export(1, {7});
    cfg->PackOutputChannels(kClass, list);
    // Stops the test here on a wrong count, since the lines below read entry 0.
    ASSERT_EQ(list->Count(), 1u);
    EXPECT_EQ(cfg->removedExportCount, 1);
    const ExportRecord* kept = list->PtrAt<ExportRecord>(0);
    // Either export may survive, so the checks below compare with the kept one's register instead
    // of a fixed number.
    EXPECT_TRUE(kept == a || kept == b);
    // Both exports made a channel record for value 7, so ChannelOf(7) would show just the first.
    // The loop checks that no record still points at the dropped export's register.
    for (uint32_t i = 0; i < cfg->exportChannels->Count(); ++i) {
        EXPECT_EQ(cfg->exportChannels->PtrAt<ExportChannelRecord>(i)->currentReg, Reg(kept));
    }
}

TEST_F(OutputPackingTest, RegistersPastTheBinsLeaveTheLayoutAlone) {
    // One value beside three is the shape that shares a register in the first test. Here the
    // register number 12 alone keeps the two apart.
    ExportRecord* high = Export(12, {1});
    ExportRecord* three = Export(1, {2, 3, 4});
    cfg->PackOutputChannels(kClass, list);
    EXPECT_EQ(Reg(high), 12);
    EXPECT_EQ(Reg(three), 1);
    EXPECT_EQ(high->exportInst->Operand(0).select, SC_MASK_X);
}

TEST_F(OutputPackingTest, ExportsSortByIndexBothWaysAndByInterpolantKey) {
    Export(3, {1});
    Export(0, {2});
    Export(2, {3});
    // Walks the list anew at each call, so it shows the order the in-place sorts leave behind.
    auto numbers = [&] {
        std::vector<int32_t> out;
        for (uint32_t i = 0; i < list->Count(); ++i) out.push_back(Reg(list->PtrAt<ExportRecord>(i)));
        return out;
    };
    scSortExportsByIndex(list);
    EXPECT_EQ(numbers(), (std::vector<int32_t>{0, 2, 3}));
    // Registers 0, 2 and 3 leave a gap at 1.
    EXPECT_FALSE(scExportsConsecutive(list));
    scSortExportsByIndexDesc(list);
    EXPECT_EQ(numbers(), (std::vector<int32_t>{3, 2, 0}));
    EXPECT_TRUE(scExportsUseUpperSlots(list));

    // The two INC kinds interleave: the key is 2 x index, plus 1 for INC1, so INC1 with index 1
    // gives 3. Kind 31 keeps its index, 5.
    struct Key {
        int32_t kind, index, key;
    } keys[] = {{kKindINC0, 0, 0}, {kKindINC1, 0, 1}, {kKindINC0, 1, 2}, {kKindINC1, 1, 3}, {31, 5, 5}};
    for (const Key& k : keys) EXPECT_EQ(scExportOrderKey(k.kind, k.index), k.key) << k.kind << " " << k.index;
    EXPECT_EQ(scInterleavedIndex(7, 3), 6);  // ES: 2 x index
    EXPECT_EQ(scInterleavedIndex(8, 3), 7);  // EZ: 2 x index + 1
    EXPECT_EQ(scInterleavedIndex(31, 3), 3);
}

}  // namespace

namespace {

TEST_F(OutputPackingTest, ExportsOfOneRegisterShareASlotAndChannelRecordsFollow) {
    Export(4, {1});
    Export(9, {2});
    Export(4, {0, 3});
    // The counter goes in as the first free slot and comes out as the next one. Register 4 takes
    // slot 2, register 9 takes 3, and the second export of register 4 reuses 2, which leaves 4.
    int32_t slot = 2;
    scAssignExportSlots(cfg, kClass, list, &slot);
    EXPECT_EQ(slot, 4);
    EXPECT_EQ(Reg(list->PtrAt<ExportRecord>(0)), 2);
    EXPECT_EQ(Reg(list->PtrAt<ExportRecord>(1)), 3);
    EXPECT_EQ(Reg(list->PtrAt<ExportRecord>(2)), 2);
    // The export was built with kind 31, so slot assignment rewrites the register kind as well as
    // the number.
    EXPECT_EQ(list->PtrAt<ExportRecord>(0)->exportInst->DestKind(), 5);
    EXPECT_EQ(ChannelOf(3)->currentReg, 2);
    EXPECT_EQ(ChannelOf(2)->currentReg, 3);
}

TEST_F(OutputPackingTest, MoreThanFortyEightOutputSlotsFailWithCode20) {
    // Values are r + 1 because a value of 0 would leave register 0's export without a written
    // channel.
    for (int32_t r = 0; r < 49; ++r) Export(r, {r + 1});
    int32_t slot = 0;
    EXPECT_EQ(tc.UnderRecovery([&] { scAssignExportSlots(cfg, kClass, list, &slot); }), SC_ERROR_TOO_MANY_OUTPUTS);
    // Slots 0 to 47 were handed out before the 49th register failed, and the failure leaves the
    // counter at 48.
    EXPECT_EQ(slot, 48);
}

TEST_F(OutputPackingTest, IncExportsTakeTheirFourSlotsAndOthersTheSlotsAfter) {
    constexpr int32_t kIncClass = 2;
    // Listed out of order; an ordinary export of index 2 sits at base + 2 beside the INC pairs'
    // slots, one of index 5 takes the first slot past the four.
    ExportRecord* inc1b = Export(1, {1}, kKindINC1, kIncClass);
    ExportRecord* inc0a = Export(0, {2}, kKindINC0, kIncClass);
    ExportRecord* high = Export(5, {3}, 31, kIncClass);
    ExportRecord* inc1a = Export(0, {4}, kKindINC1, kIncClass);
    // With base 3, an INC export lands at 3 plus its order key: keys 0, 1 and 3 give 3, 4 and 6.
    // Slot 5 stays empty because nothing has key 2. Index 5 goes to 3 + 4 = 7, so the next free
    // slot is 8.
    int32_t slot = 3;
    scPlaceOutputs(cfg, list, &slot);
    EXPECT_EQ(Reg(inc0a), 3);
    EXPECT_EQ(Reg(inc1a), 4);
    EXPECT_EQ(Reg(inc1b), 6);
    EXPECT_EQ(Reg(high), 7);
    EXPECT_EQ(slot, 8);
    EXPECT_EQ(high->exportInst->DestKind(), 5);
    EXPECT_EQ(ChannelOf(3)->currentReg, 7);
}

TEST_F(OutputPackingTest, IndexedOutputsSitPastTheIndexedRange) {
    // Indexed outputs from -2: the range before index 0 is two registers long.
    cfg->rangeFlags |= CFG::RANGE_IO_SET;
    cfg->ioRange[0] = -2;
    cfg->ioRange[1] = 5;
    ExportRecord* three = Export(3, {1});
    ExportRecord* one = Export(1, {2});
    scPlaceIndexedOutputs(cfg, kClass, list);
    // Each number grows by the two registers below index 0: 3 becomes 5 and 1 becomes 3.
    EXPECT_EQ(Reg(three), 5);
    EXPECT_EQ(Reg(one), 3);
    EXPECT_EQ(ChannelOf(1)->currentReg, 5);
    EXPECT_EQ(ChannelOf(2)->currentReg, 3);
}

TEST_F(OutputPackingTest, CollectedExportsJoinTheirListWithAChannelRecordPerWrittenChannel) {
    tc.options.set(9);
    // Drops the fixture's channel list, so collection has to create its own before the counts
    // below can be read.
    cfg->exportChannels = nullptr;
    Arena* pass = tc.IrPassArena();
    // An export of kind, register 2, mask, reading values 10 + c in its written channels (kept
    // channels hold the previous value's 20 + c).
    auto collect = [&](int32_t kind, uint32_t mask) {
        IRInst* e = tc.NewInst(OP_EXPORT_V);
        e->SetOperandRegNumber(0, 2, kind);
        e->Operand(0).select = mask;
        for (int32_t c = 0; c < 4; ++c) e->SetInputChannel(c, 7 + static_cast<uint32_t>(c), 1);
        cfg->exitBlock->Append(e);
        cfg->AddFixedRegInstr(e);
        auto* r = new (pass) ValueRecord();
        r->inst = e;
        for (int32_t c = 0; c < 4; ++c) {
            r->key.v[1][c] = 10 + c;
            r->previousNumbers[c] = 20 + c;
        }
        cfg->CollectExport(r);
        return e;
    };
    // Classes by the canonical kind: INC1 counts as INC0.
    struct Row {
        int32_t kind;
        GrowArray* CFG::*list;
        int32_t cls;
    } rows[] = {{kKindINC0, &CFG::incExports, 2}, {kKindINC1, &CFG::incExports, 2}, {27, &CFG::infogExports, 3},
                {31, &CFG::ordinaryExports, 0}};
    // Runs on across the rows, because exports of every class add to the one channel list.
    uint32_t channels = 0;
    for (const Row& row : rows) {
        collect(row.kind, 0x01000100u);  // x and z
        GrowArray* in = cfg->*row.list;
        ASSERT_NE(in, nullptr) << row.kind;
        // Both INC rows fill the same list, so the row's own record is the last one.
        const auto* rec = in->PtrAt<ExportRecord>(in->Count() - 1);
        EXPECT_EQ(rec->kindClass, row.cls) << row.kind;
        EXPECT_EQ(rec->writtenCount, 2) << row.kind;
        EXPECT_EQ(rec->channelValues[0], 10);
        // y is not written, so its entry stays 0 and takes neither the 11 its source reads nor the
        // previous value's 21.
        EXPECT_EQ(rec->channelValues[1], 0);
        EXPECT_EQ(rec->channelValues[2], 12);
        channels += 2;
        ASSERT_EQ(cfg->exportChannels->Count(), channels);
        // Channel records are added in channel order, x before z, so the last one belongs to z.
        const auto* z = cfg->exportChannels->PtrAt<ExportChannelRecord>(channels - 1);
        EXPECT_EQ(z->value, 12);
        // The usage comes from the export's input channel: 7 + 2 for z.
        EXPECT_EQ(z->usage, 9u);
        EXPECT_EQ(z->channel, 2);
        EXPECT_EQ(z->reg, 2);
        EXPECT_EQ(z->kindClass, row.cls);
    }
    EXPECT_EQ(cfg->incExports->Count(), 2u);
    // Nothing written: the export goes and leaves no record; positions are not collected.
    IRInst* none = collect(31, SC_MASK_NONE);
    EXPECT_FALSE(none->IsLive());
    // The one record is from the kind 31 row above; the export without written channels added
    // none.
    EXPECT_EQ(cfg->ordinaryExports->Count(), 1u);
    IRInst* pos = collect(6, SC_MASK_ALL);
    EXPECT_TRUE(pos->IsLive());
    EXPECT_EQ(cfg->exportChannels->Count(), channels);
}

}  // namespace
