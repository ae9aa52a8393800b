// Replay of a captured stream run by the simulated command processor: a memory write whose allocation
// has moved reaches the allocation again only once the replay has translated its address, and a replay
// that removes draws leaves a stream of the same size that the engine runs without drawing.
#include <gtest/gtest.h>

#include "hwl/ixar/replay.h"
#include "hwl/ixar3_fixture.h"
#include "kmd/submit_fixture.h"

namespace {

// The allocation's old and new GPU ranges, for the translate callback.
struct Move {
    uint64_t from, to, bytes;
} gMove{};

uint32_t translateMoved(const void*, HwlReplayAddress* a) {
    const uint64_t address = a->base + a->offset;
    if (address < gMove.from || address - gMove.from >= gMove.bytes) return 0;
    a->base = gMove.to;
    a->offset = address - gMove.from;
    return 1;
}
void* const kCallbacks[HWL_REPLAY_CALLBACKS] = {reinterpret_cast<void*>(translateMoved), nullptr, nullptr, nullptr};

class HwlReplayRun : public SubmitTest {
protected:
    void SetUp() override {
        SubmitTest::SetUp();
        ixarProcessReset();
        ASSERT_EQ(hwlIxar3Check(CHIP_IXAR_3A, &identity), 1u);
        context = hwlIxar3CreateContext(CHIP_IXAR_3A, &identity, 1, 0);
        ASSERT_NE(context, nullptr);
    }
    void TearDown() override {
        hwlIxar3DestroyContext(context);
        ixarProcessReset();
        SubmitTest::TearDown();
    }
    // Submits `words` as they stand, without relocations.
    void Resubmit(const std::vector<uint32_t>& words) {
        for (uint32_t w : words) *buf.write++ = w;
        ASSERT_NE(Submit(), 0u);
    }

    HwlChipIdentity identity{};
    HwlContext* context = nullptr;
    uint32_t walker[7] = {};
};

TEST_F(HwlReplayRun, MovedAllocationIsWrittenAtItsNewAddressAfterTranslation) {
    OsAllocation* a = Allocation(4096);
    const uint64_t old = sim::FindAllocation(a->handle).gpuAddress;
    const HwlMemRef target{Handle(a), 0, old, 0x80, 0, 0};
    hwlIxar3AttachCmdBuf(context, &buf, nullptr, nullptr, nullptr);
    const uint32_t* mark = buf.write;
    // A memory write of two dwords at 0x40, and the layer's short write at 0x80.
    PutRelocated({pm4Type3Header(PM4_MEM_WRITE, 4), static_cast<uint32_t>(old + 0x40), static_cast<uint32_t>(old >> 32),
                  0x12345, 0x6789},
                 0, a, 0x40, 0x41);
    hwlEmitWriteValue(context, &target, 0x777);
    const std::vector<uint32_t> captured(mark, static_cast<const uint32_t*>(buf.write));
    context->syncPending = 0;
    hwlDetachCmdBuf(context);
    ASSERT_NE(Submit(), 0u);
    ASSERT_TRUE(sim::TakeCommandErrors().empty());
    EXPECT_EQ(Word(a, 0x40), 0x12345u);
    EXPECT_EQ(Word(a, 0x80), 0x777u);

    gMove = {old, sim::MoveAllocation(a->handle), 4096};
    ASSERT_NE(gMove.to, 0u);
    std::memset(Memory(a), 0, 4096);
    Resubmit(captured);
    EXPECT_FALSE(sim::TakeCommandErrors().empty()) << "the old address names no allocation any more";
    EXPECT_EQ(Word(a, 0x40), 0u);

    std::vector<uint32_t> replay = captured;
    hwlPatchCmdStream(HwlReplayForm{0x6F, false}, walker, kCallbacks, replay.data(),
                      static_cast<uint32_t>(replay.size()), HWL_REPLAY_TRANSLATE);
    EXPECT_EQ(replay.size(), captured.size());
    Resubmit(replay);
    EXPECT_TRUE(sim::TakeCommandErrors().empty());
    EXPECT_EQ(Word(a, 0x40), 0x12345u);
    EXPECT_EQ(Word(a, 0x44), 0x6789u);
    EXPECT_EQ(Word(a, 0x80), 0u) << "the short write was made a no-op";
}

TEST_F(HwlReplayRun, RemovedDrawsRunWithoutDrawing) {
    const uint32_t draw[] = {pm4Type3Header(PM4_SET_CONFIG_REG, 2), 0x256, 4, pm4Type3Header(PM4_INDEX_TYPE, 1), 1,
                             pm4Type3Header(PM4_NUM_INSTANCES, 1), 1, pm4Type3Header(PM4_DRAW_INDEX_AUTO, 2), 3, 2};
    std::vector<uint32_t> stream(std::begin(draw), std::end(draw));
    hwlPatchCmdStream(HwlReplayForm{0x6F, false}, walker, kCallbacks, stream.data(),
                      static_cast<uint32_t>(stream.size()), HWL_REPLAY_NO_DRAWS);
    EXPECT_EQ(stream.size(), std::size(draw));
    const size_t before = sim::Draws().size();
    Resubmit(stream);
    EXPECT_TRUE(sim::TakeCommandErrors().empty());
    EXPECT_EQ(sim::Draws().size(), before);
}

}  // namespace
