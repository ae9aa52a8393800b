// Frame-buffer binds and dummy draws of the IXAR-class layers run by the simulated command processor:
// the registers a bind leaves, the hidden second block, the multisample state of chip type 13, and the
// one-vertex, colour-operation and triangle draws.
#include <gtest/gtest.h>

#include "hwl/func_table.h"
#include "hwl/hwl_caps.h"
#include "hwl/ixar/dummy_draws.h"
#include "hwl/ixar/frame_buffer.h"
#include "hwl/ixar/sync_emit.h"
#include "hwl/ixar12_fixture.h"
#include "kmd/submit_fixture.h"

namespace {

// Runs frame-buffer binds and dummy draws through the simulated command processor and checks the
// registers and draws they leave. A test first calls startY or startX, which create the context
// and attach the command buffer. In the bind tests, describe then builds the records, the function
// table binds them, and run detaches and submits. Only after run does reg have results to read
// from the kernel context. Records stay alive across the submission and are released by
// freeBlocks.
class HwlFrameBufferRun : public SubmitTest {
protected:
    void SetUp() override {
        SubmitTest::SetUp();
        ixar12ProcessReset();
        setConfigValue(&identity, 0x2254, 0x0000F000);
        setConfigValue(&identity, 0x2255, 0xFFFC0000);
        identity.privateAdapterWord = 4;
    }
    void TearDown() override {
        // The context stays null until a start function has created it, so a test that stops
        // earlier has nothing to destroy here.
        if (context) hwlIxar3DestroyContext(context);
        ixar12ProcessReset();
        SubmitTest::TearDown();
    }
    void startY(uint32_t chip) {
        identity.chipRevision = 5;
        ASSERT_EQ(hwlIxar12Check(chip, &identity), 1u);
        context = hwlIxar12CreateContext(chip, &identity, 1, 0);
        ASSERT_NE(context, nullptr);
        // Fills the table that describe, the binds and freeBlocks call through, so it has to run
        // before them.
        hwlIxar12FillFrameBufferFuncs(&funcs, &caps, chip);
        hwlIxar12AttachCmdBuf(context, &buf, nullptr, nullptr, nullptr);
    }
    // Leaves the function table empty: describe and freeBlocks need startY instead.
    void startX() {
        ASSERT_EQ(hwlIxar3Check(CHIP_IXAR_3A, &identity), 1u);
        context = hwlIxar3CreateContext(CHIP_IXAR_3A, &identity, 1, 0);
        ASSERT_NE(context, nullptr);
        hwlIxar3AttachCmdBuf(context, &buf, nullptr, nullptr, nullptr);
    }
    // As the graphics-service layer hands them: a kernel allocation's address word is 0, and the
    // engine patches its address into the base registers.
    HwlMemRef Ref(OsAllocation* a) { return HwlMemRef{Handle(a), 0, 0, 0, 0, 0}; }
    // Detaches, submits and answers the register the kernel context's engine left.
    void run() {
        context->syncPending = 0;
        hwlDetachCmdBuf(context);
        ASSERT_NE(Submit(), 0u);
        EXPECT_TRUE(sim::TakeCommandErrors().empty());
    }
    uint32_t reg(uint32_t r) {
        // The preset value keeps a failed read from passing as a register that holds 0.
        uint32_t v = 0xBAD0BAD0;
        EXPECT_TRUE(sim::ReadContextRegister(ctx->gpus[0].kernelContext, r, &v)) << std::hex << r;
        return v;
    }
    // One block per target set: its records, described.
    struct Block {
        void* items[HWL_FB_ITEM_RECORDS];
    };
    // Item 0 is the depth record, item 1 the colour record and item 2 a third record that is
    // created but not described; the last two stay null. The depth calls get a zeroed attachment,
    // so the block names no depth surface.
    Block describe(const HwlFbTargetSet& set) {
        Block b{{funcs.hwlFbCreateRecordB(), funcs.hwlFbCreate(), funcs.hwlFbCreateRecordC(), nullptr, nullptr}};
        funcs.hwlFbDescribeColorTargets(context, &set, b.items[1]);
        funcs.hwlFbDescribeTargetMemoryA(context, &set, b.items[1]);
        funcs.hwlFbDescribeTargetMemoryB(context, &set, b.items[1]);
        const HwlFbAttachment none{};
        funcs.hwlFbDescribeDepthMemory(context, &none, b.items[0]);
        funcs.hwlFbDescribeDepthTarget(context, &none, b.items[0]);
        // The list takes over the records. The returned copy holds the same pointers, which are
        // dead once freeBlocks has run.
        blocks.push_back(b);
        return b;
    }
    // Each item goes back through the free function of its own kind. Clearing the list keeps a
    // second call, as in the multisample loop, from freeing the same records twice.
    void freeBlocks() {
        for (Block& b : blocks) {
            funcs.hwlFbFreeRecordB(b.items[0]);
            funcs.hwlFbFreeRecordA(b.items[1]);
            funcs.hwlFbFreeRecordC(b.items[2]);
        }
        blocks.clear();
    }
    static HwlFbTargetSet oneTarget(const HwlMemRef& surface, uint32_t samples) {
        HwlFbTargetSet set{};
        set.count = 1;
        set.sampleCount = samples;
        set.targets[0].desc = surface;
        set.targets[0].pitch = 256;
        set.targets[0].height = 64;
        set.targets[0].sampleCount = samples;
        return set;
    }

    HwlChipIdentity identity{};
    HwlContext* context = nullptr;
    HwlFrameBufferFuncs funcs{};
    HwlCaps caps{};
    std::vector<Block> blocks;
};

TEST_F(HwlFrameBufferRun, BlockZeroProgramsTheTargetAndBlockOneStaysHidden) {
    startY(CHIP_IXAR_1A);
    OsAllocation* first = Allocation(256 * 64 * 4);
    OsAllocation* second = Allocation(256 * 64 * 4);
    Block b0 = describe(oneTarget(Ref(first), 1));
    Block b1 = describe(oneTarget(Ref(second), 1));
    // A bind takes its blocks as one flat array, so the records of block 1 start at index
    // HWL_FB_ITEM_RECORDS.
    void* items[2 * HWL_FB_ITEM_RECORDS];
    std::memcpy(items, b0.items, sizeof b0.items);
    std::memcpy(items + HWL_FB_ITEM_RECORDS, b1.items, sizeof b1.items);
    funcs.hwlFbSetTargetIndices(context, 2, items);
    uint32_t* start = buf.write;
    funcs.hwlFbBind(context, 2, items, 0);
    // The third dword of a block holds the block's length in dwords, so n0 is also the index where
    // block 1 begins. Block 1 must open with a NOP header spanning all of it: the count field is
    // the body length minus one, so a block of 10 dwords has 9 in the body and a count of 8.
    const uint32_t n0 = start[2], n1 = start[n0 + 2];
    EXPECT_EQ(start[n0], ((n1 - 2) << 16) | 0xC0001000u);
    run();
    freeBlocks();
    // The register holds the address in units of 256 bytes. Ref passed 0 as the address, so the
    // value comes from the relocation, and finding the first surface shows that block 1 was
    // skipped.
    EXPECT_EQ(reg(0xA010), static_cast<uint32_t>(sim::FindAllocation(first->handle).gpuAddress >> 8));
    // For the 256 x 64 target, 31 is 256 / 8 - 1 and 255 is 256 * 64 / 64 - 1.
    EXPECT_EQ(reg(0xA018), 0x3FC1Fu);  // (255 << 10) | 31
    EXPECT_EQ(reg(0xA020), 0u);
}

TEST_F(HwlFrameBufferRun, MultisampleStateOfChipType13) {
    startY(CHIP_IXAR_1A);
    // Sized for the larger case, 8 samples of 4 bytes per pixel, so both passes can share it.
    OsAllocation* surface = Allocation(256 * 64 * 4 * 8);
    context->msaaMode = 1;
    const uint32_t old60E = hwlShadowConfigReg(context, 0x60E);
    for (uint32_t samples : {4u, 8u}) {
        SCOPED_TRACE(samples);
        // The first pass ended with run, which detached the buffer, so the second has to attach it
        // again before it can bind.
        if (samples == 8) hwlIxar12AttachCmdBuf(context, &buf, nullptr, nullptr, nullptr);
        Block b = describe(oneTarget(Ref(surface), samples));
        funcs.hwlFbSetTargetIndices(context, 1, b.items);
        funcs.hwlFbBind(context, 1, b.items, 0);
        run();
        freeBlocks();
        EXPECT_EQ(reg(0xA300) >> 9 & 1, 1u);
        EXPECT_EQ(reg(0xA293) & 1, 1u);
        // The bits in 0x0E007800 must survive from the value read before the binds; the others
        // depend on the sample count. The shadow is indexed from 0x2000, so 0x60E there is
        // register 0x260E here.
        EXPECT_EQ(reg(0x260E), (old60E & 0x0E007800u) | (samples == 4 ? 0x01020204u : 0x11FF801Fu));
    }
}

TEST_F(HwlFrameBufferRun, DummyDrawsRun) {
    startX();
    context->fbSpecialOpPending = 1;
    hwlCmdBufOpenGroup(&buf);
    hwlIxarEmitDummyDraws(&buf, context, 0x77);
    hwlIxar3EmitColorOpDraw(context, 1);
    hwlIxar3EmitColorOpDraw(context, 0);
    hwlCmdBufCloseGroup(&buf);
    hwlSyncForms[SYNC_FORM_X].sync(context, 0x4000);
    run();
    const std::vector<sim::DrawRecord>& draws = sim::Draws();
    // Stops the test on a wrong count, before draws[15], the last of the sixteen, is read.
    ASSERT_EQ(draws.size(), 6u + 9u + 1u);
    EXPECT_EQ(draws[0].opcode, PM4_DRAW_INDEX_AUTO);
    EXPECT_EQ(draws[0].count, 1u);
    EXPECT_EQ(draws[15].opcode, PM4_DRAW_INDEX_IMMD);
    EXPECT_EQ(draws[15].primitiveType, 4u);
    EXPECT_EQ(draws[15].count, 3u);
    EXPECT_EQ(reg(0xA028), 0x77u);
}

}  // namespace
