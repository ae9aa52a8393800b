// OBEL-class memory copies and the prepared-stream append, carried out by the simulated command
// processor: the bytes arrive (also from addresses inside a 1024-byte row, and across several command
// buffers), and a scissor group made live by index is the one whose write reaches the register file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "hwl/chip_identity.h"
#include "hwl/obel/context.h"
#include "hwl/obel/render_setters.h"
#include "hwl/obel/startup.h"
#include "hwl/obel/stream_append.h"
#include "hwl/obel/surface_entries.h"
#include "sim/obel_submit_fixture.h"

namespace {

class ObelSurfaceSim : public ObelSubmitTest {
protected:
    void SetUp() override {
        hwlObelStartupReset();
        hwlObelStartUp(0, &id);
        ObelSubmitTest::SetUp();
        context = hwlObelCreateContext(0, &id, 1, 0);
        ASSERT_NE(context, nullptr);
        c = hwlObelContext(context);
        Attach();
    }
    void TearDown() override {
        hwlObelDestroyContext(context);
        hwlObelStartupReset();
        ObelSubmitTest::TearDown();
    }
    // Small buffers when asked, so that long copies need several.
    void Bind() override {
        hwlObelCmdBufBind(&buf, storage, small ? std::min(storageSize, 4640u + 1024u) : storageSize, relocs, room);
    }
    void Attach() {
        c->cmdBuf = &buf;
        buf.state = HWL_CMDBUF_ATTACHED;
        buf.submitCallback = &ObelSurfaceSim::Resubmit;
        buf.submitArg = this;
    }
    static void Resubmit(void* arg) {
        auto* self = static_cast<ObelSurfaceSim*>(arg);
        hwlCmdBufSetAutoFlush(&self->buf, 0);
        EXPECT_NE(self->Submit(), 0u);
        ++self->submissions;
        self->Attach();
        hwlCmdBufSetAutoFlush(&self->buf, 1);
    }
    HwlMemRef Ref(OsAllocation* a, uint32_t offset) {
        HwlMemRef r{};
        r.allocation = Handle(a);
        r.base = Gpu(a);
        r.offset = offset;
        return r;
    }
    // Copies `bytes` from offset `from` of a fresh allocation to offset `to` of another and checks
    // every byte, and the bytes just outside the destination range.
    void CopyAndCheck(uint32_t bytes, uint32_t from, uint32_t to) {
        OsAllocation* a = Allocation(bytes + from + 4096);
        OsAllocation* b = Allocation(bytes + to + 4096);
        ASSERT_TRUE(a && b);
        uint8_t* src = Memory(a);
        for (uint32_t i = 0; i < bytes + from; ++i) src[i] = static_cast<uint8_t>(i * 13 + (i >> 12));
        const HwlMemRef s = Ref(a, from), d = Ref(b, to);
        hwlObelCopyMemory(context, bytes, 0, &s, &d);
        ASSERT_NE(Submit(), 0u);
        Attach();
        EXPECT_EQ(std::memcmp(Memory(b) + to, src + from, bytes), 0) << bytes << " bytes";
        EXPECT_EQ(Memory(b)[to - 1], 0);
        EXPECT_EQ(Memory(b)[to + bytes], 0);
    }

    HwlChipIdentity id{};
    HwlContext* context = nullptr;
    ObelContext* c = nullptr;
    bool small = false;
    uint32_t submissions = 0;
};

TEST_F(ObelSurfaceSim, CopiesArrive) {
    CopyAndCheck(1500, 0x10, 0x404);  // one row of 1024 and one of 476, inside their rows
    CopyAndCheck(0x100400, 0, 0x400);  // 1024 rows of 1024, then one row
}

TEST_F(ObelSurfaceSim, ALongCopySpansSeveralBuffers) {
    small = true;
    Submit();  // rebinds with the small size
    Attach();
    hwlCmdBufSetAutoFlush(&buf, 1);
    constexpr uint32_t kBytes = 64u << 20;
    OsAllocation* a = Allocation(kBytes);
    OsAllocation* b = Allocation(kBytes);
    ASSERT_TRUE(a && b);
    uint32_t* src = reinterpret_cast<uint32_t*>(Memory(a));
    for (uint32_t i = 0; i < kBytes / 4; ++i) src[i] = i * 2654435761u;
    const HwlMemRef s = Ref(a, 0), d = Ref(b, 0);
    hwlObelCopyMemory(context, kBytes, 0, &s, &d);
    ASSERT_NE(Submit(), 0u);
    EXPECT_GT(submissions, 1u);
    EXPECT_EQ(std::memcmp(Memory(b), Memory(a), kBytes), 0);
}

uint32_t IndexOf(void* arg) { return *static_cast<uint32_t*>(arg); }
uint32_t Translate(void*, HwlMemRef*) { return 1; }
void Source(void*, uint32_t*) {}

TEST_F(ObelSurfaceSim, AppendByIndexMakesTheSecondScissorLive) {
    // Items (-10, -10, 100, 50) and (5, 6, 10, 10) at offset 1440.
    uint32_t items[2][20] = {};
    const int32_t r0[4] = {-10, -10, 100, 50}, r1[4] = {5, 6, 10, 10};
    std::memcpy(items[0] + 10, r0, 16);
    std::memcpy(items[1] + 10, r1, 16);
    uint32_t* first = buf.write;
    hwlObelSetScissors(context, 2, items);
    EXPECT_EQ(first[0], 0xC0161000u);
    EXPECT_EQ(first[27], 0xC0191000u);
    uint32_t index = 1;
    void* const callbacks[OBEL_APPEND_CB_COUNT] = {reinterpret_cast<void*>(&Translate), reinterpret_cast<void*>(&Source),
                                                   reinterpret_cast<void*>(&Source), reinterpret_cast<void*>(&IndexOf)};
    hwlObelAppendCmdStream(&index, context, callbacks, &buf, OBEL_APPEND_BY_INDEX);
    EXPECT_EQ(first[0], 0xC0191000u);
    EXPECT_EQ(first[27], 0xC0161000u);
    ASSERT_NE(Submit(), 0u);
    // 1446 << 13 | 1445 and 1455 << 13 | 1454.
    EXPECT_EQ(Reg(0x10F8), 0xB4C5A5u);
    EXPECT_EQ(Reg(0x10F9), 0xB5E5AEu);
}

}  // namespace
