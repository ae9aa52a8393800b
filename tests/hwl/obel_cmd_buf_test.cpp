// OBEL-class command-buffer entries: the bind with its reserve and marker list, the content test,
// detach, capture start, and the words, relocations and submissions of the small packet groups.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "hwl/chip_identity.h"
#include "hwl/obel/cmd_buf_entries.h"
#include "hwl/obel/context.h"
#include "hwl/obel/reg_shadow.h"
#include "hwl/obel/startup.h"
#include "hwl/runtime_config.h"
#include "hwl/select.h"

namespace {

using Words = std::vector<uint32_t>;

// A context on chip type 0 with a bound and attached buffer; the submit callback keeps what was
// submitted and binds and attaches fresh storage as the graphics-service layer does.
class ObelCmdBuf : public ::testing::Test {
protected:
    // Small on purpose: 1024 bytes are 256 words, so a test reaches the limit after a few groups.
    // The reserve is added on top when the storage is allocated.
    static constexpr uint32_t kUsableBytes = 1024;
    static constexpr uint32_t kUsableRelocs = 8;

    // The start-up state and gslActiveConfig are global, so they are cleared here as well as in
    // TearDown(); otherwise a test could inherit settings such as GSRC_NO_GPU_SYNC from an earlier
    // one.
    void SetUp() override {
        hwlObelStartupReset();
        std::memset(&gslActiveConfig, 0, sizeof gslActiveConfig);
        HwlChipIdentity id{};
        // Display addresses are written relative to this base, so it shows up in the expected
        // values of the display tests.
        id.configRegisters[OBEL_CONFIG_MEMORY_BASE] = 0x100000;
        hwlObelStartUp(0, &id);
        context_ = hwlObelCreateContext(0, &id, 1, 0);
        c_ = hwlObelContext(context_);
        buf_ = hwlCmdBufCreate();
        BindAndAttach();
        hwlCmdBufSetAutoFlush(buf_, 1);
    }
    void TearDown() override {
        hwlCmdBufDestroy(buf_);
        hwlObelDestroyContext(context_);
        hwlObelStartupReset();
        std::memset(&gslActiveConfig, 0, sizeof gslActiveConfig);
    }

    void BindAndAttach() {
        // Each bind gets new arrays and the old ones stay owned until the fixture ends. Growing
        // the vector moves the owners and not the arrays, so pointers into earlier storage remain
        // valid.
        storage_.push_back(std::make_unique<uint32_t[]>((kUsableBytes + OBEL_CMDBUF_RESERVE_BYTES) / 4));
        relocs_.push_back(std::make_unique<HwlReloc[]>(kUsableRelocs + OBEL_CMDBUF_RESERVE_RELOCS));
        hwlObelCmdBufBind(buf_, storage_.back().get(), kUsableBytes + OBEL_CMDBUF_RESERVE_BYTES, relocs_.back().get(),
                          kUsableRelocs + OBEL_CMDBUF_RESERVE_RELOCS);
        // What the attach does to record and buffer: callback, state, the shadow stream.
        buf_->submitCallback = &ObelCmdBuf::Submit;
        buf_->submitArg = this;
        buf_->state = HWL_CMDBUF_ATTACHED;
        c_->cmdBuf = buf_;
        for (uint32_t i = 0; i < hwlObelRegShadow.length; ++i) *buf_->write++ = c_->shadowCopy[i];
        // Set after the shadow words, so Emitted() starts at the first word a test causes.
        mark_ = buf_->write;
    }
    static void Submit(void* arg) {
        auto* self = static_cast<ObelCmdBuf*>(arg);
        HwlCmdBuf* b = self->buf_;
        // Off while the buffer is finished and bound again, so that the closing words, which may
        // land past the limit, cannot start another submission from inside this one.
        hwlCmdBufSetAutoFlush(b, 0);
        uint32_t bytes = 0, relocs = 0;
        hwlCmdBufFinish(b, &bytes, &relocs);
        // Copied before the bind below, which points `begin` at other storage. The finish reports
        // bytes, hence the division by 4.
        self->submitted_.emplace_back(b->begin, b->begin + bytes / 4);
        self->BindAndAttach();
        hwlCmdBufSetAutoFlush(b, 1);
    }
    // Words written since the attach content.
    Words Emitted() const { return Words(mark_, buf_->write); }
    // Counts from the start of the list and not from a mark; this works because the attach content
    // above adds words but no relocations.
    std::vector<HwlReloc> Relocs() const { return std::vector<HwlReloc>(buf_->relocBegin, buf_->relocWrite); }

    HwlContext* context_ = nullptr;
    ObelContext* c_ = nullptr;
    HwlCmdBuf* buf_ = nullptr;
    uint32_t* mark_ = nullptr;
    std::vector<Words> submitted_;
    std::vector<std::unique_ptr<uint32_t[]>> storage_;
    std::vector<std::unique_ptr<HwlReloc[]>> relocs_;
};

HwlMemRef Ref(uint32_t allocation, uint64_t base, uint64_t offset) {
    HwlMemRef r{};
    r.allocation = allocation;
    r.base = base;
    r.offset = offset;
    return r;
}

TEST_F(ObelCmdBuf, BindLimitsAndContent) {
    HwlCmdBuf* b = buf_;
    EXPECT_EQ(b->usable, kUsableBytes);
    EXPECT_EQ(b->limit, b->begin + kUsableBytes / 4);
    EXPECT_EQ(b->relocUsable, kUsableRelocs);
    EXPECT_EQ(b->relocLimit, b->relocBegin + kUsableRelocs);
    // The marker list lies behind the limit, inside the reserve, so ordinary packets and markers
    // share one allocation.
    EXPECT_EQ(hwlObelMarkerList(b), b->limit + OBEL_MARKER_OFFSET_BYTES / 4);
    EXPECT_EQ(b->obelWords[1], OBEL_MARKER_CAPACITY);
    EXPECT_EQ(b->nesting, 0);
    // The start-up stream, then 0x13C6 = 3 and the saved 0x13C7 and 0x13C4 values.
    const uint32_t s = hwlObelStartupStream.words;
    EXPECT_EQ(Words(b->begin, b->begin + s), Words(hwlObelStartupStream.stream, hwlObelStartupStream.stream + s));
    EXPECT_EQ(Words(b->begin + s, b->begin + s + 6), (Words{0x13C6, 3, 0x13C7, 0, 0x13C4, 0}));

    // Too little storage: nothing usable, no marker list, no content; relocations without a reserve.
    auto tiny = std::make_unique<uint32_t[]>(4);
    auto few = std::make_unique<HwlReloc[]>(10);
    HwlCmdBuf* t = hwlObelCmdBufCreate();
    // With 0 bytes the result must be nothing usable; taking the reserve off an unsigned 0 would
    // wrap to a huge limit. The record still counts as bound.
    hwlObelCmdBufBind(t, tiny.get(), 0, few.get(), 10);
    EXPECT_EQ(t->usable, 0u);
    EXPECT_EQ(t->limit, t->begin);
    EXPECT_EQ(hwlObelMarkerList(t), nullptr);
    EXPECT_EQ(t->write, t->begin);
    EXPECT_EQ(t->relocUsable, 0u);
    EXPECT_EQ(t->state, static_cast<uint32_t>(HWL_CMDBUF_BOUND));
    hwlCmdBufDestroy(t);
}

TEST_F(ObelCmdBuf, TheLaterCreateHandsItsSaved0x13C7ValueToTheBind) {
    HwlCmdBuf* b = hwlObelCmdBufCreate();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->gpuMask, 0xFFFFFFFFu);
    auto store = std::make_unique<uint32_t[]>((OBEL_CMDBUF_RESERVE_BYTES + 256) / 4);
    hwlObelCmdBufBind(b, store.get(), OBEL_CMDBUF_RESERVE_BYTES + 256, nullptr, 0);
    const uint32_t s = hwlObelStartupStream.words;
    // Behind the start-up stream come 0x13C6 and 3, then 0x13C7 and its value, so the value is at
    // s + 3. A buffer from hwlCmdBufCreate() has 0 there.
    EXPECT_EQ(store[s + 3], 0xC3800u);
    EXPECT_EQ(b->relocLimit, nullptr);
    hwlCmdBufDestroy(b);
}

TEST_F(ObelCmdBuf, ContentTestAndDetach) {
    EXPECT_EQ(hwlObelCmdBufHasContent(context_, buf_), 0u) << "only bind and attach content";
    *buf_->write++ = 0;
    // One word beyond the bind and attach content is enough, even if it is zero.
    EXPECT_EQ(hwlObelCmdBufHasContent(context_, buf_), 1u);
    --buf_->write;
    // A finish not yet cleared counts as content on its own, though no word was added.
    buf_->finishCount = 1;
    EXPECT_EQ(hwlObelCmdBufHasContent(context_, buf_), 1u) << "pending";
    buf_->finishCount = 0;

    c_->savedRegs[0] = 0x11;
    c_->savedRegs[1] = 0x22;
    // Detaching hands the context's two saved values to the buffer record and takes it from
    // attached back to bound. The record outlives its storage, which is how the values reach the
    // next bind.
    hwlObelDetachCmdBuf(context_);
    EXPECT_EQ(c_->cmdBuf, nullptr);
    EXPECT_EQ(buf_->obelSaved[0], 0x11u);
    EXPECT_EQ(buf_->obelSaved[1], 0x22u);
    EXPECT_EQ(buf_->state, static_cast<uint32_t>(HWL_CMDBUF_BOUND));
    // The next bind writes them.
    BindAndAttach();
    const uint32_t s = hwlObelStartupStream.words;
    EXPECT_EQ(Words(buf_->begin + s + 2, buf_->begin + s + 6), (Words{0x13C7, 0x11, 0x13C4, 0x22}));
}

TEST_F(ObelCmdBuf, SmallPacketGroups) {
    // The call returns 15 while the predicates below carry 3: the result is the mask that was in
    // force before.
    EXPECT_EQ(hwlObelSetDeviceMask(context_, 3), 15u);
    const uint32_t body[2] = {0x1234, 0x5678};
    hwlObelEmitPredicated(context_, body, 2);
    const HwlMemRef ref = Ref(7, 0x20000000, 0x48);
    hwlObelEmitWriteValue(context_, &ref, 0xABCDE);
    hwlObelEmitReg821(context_);
    hwlObelEmitWaitMemory(context_, 5, &ref);
    // A predicate's second word has the mask from bit 24 and the number of words covered:
    // 0x03000002 for the two body words. The wait takes its mask from the argument, hence
    // 0x05000003 and not the context's 3.
    EXPECT_EQ(Emitted(), (Words{0xC0002000, 0x03000002, 0x1234, 0x5678,                        // predicated
                                 0xC0002000, 0x03000003, 0x101CC, 0x20000048, 0xABCDE,           // write value
                                 0x821, 4,                                                       // 0x821
                                 0xC0002000, 0x05000003, 0xC0012300, 0x20000048, 2}));           // wait
    const std::vector<HwlReloc> r = Relocs();
    ASSERT_EQ(r.size(), 1u) << "only the wait relocates";
    EXPECT_EQ(r[0].kindWord, OBEL_RELOC_WAIT);
    EXPECT_EQ(r[0].allocation, 7u);
    EXPECT_EQ(r[0].allocOffset, 0x20000000u);
    // The groups before the wait take 4 + 5 + 2 = 11 words; the address is the fourth word of the
    // wait, index 14. Patch offsets are bytes from the start of the buffer, so the attach content
    // counts too.
    EXPECT_EQ(r[0].patchOffset, static_cast<uint32_t>((mark_ + 14 - buf_->begin) * 4));
    EXPECT_EQ(buf_->nesting, 0);

    hwlObelSetContextWord704(context_, 4);
    EXPECT_EQ(c_->sampleDeviceMode, 4u);
    hwlObelStoreContextWords(c_, 1, 2, 3, 4, 5);
    EXPECT_EQ(c_->storedWords[0], 1u);
    EXPECT_EQ(c_->storedWords[4], 5u);
}

TEST_F(ObelCmdBuf, EndOfPipeWrite) {
    const HwlMemRef ref = Ref(9, 0x3000000C, 0x1234);
    hwlObelEmitEndOfPipeWrite(context_, 2, &ref, 1);
    const Words w = Emitted();
    // The address is base plus offset, 0x3000000C + 0x1234 = 0x30001240. The five register writes
    // that follow the common words have a predicate each for device mask 2, covering two words.
    const Words want = {0x1393, 10, 0x1393, 10, 0x1393, 10, 0x51B, 0x53CC36F2, 0x502, 16, 0x5C0, 0,
                        0xC0002000, 0x02000002, 0x501, 0x30001240,
                        0xC0002000, 0x02000002, 0x50E, 0xC,
                        0xC0002000, 0x02000002, 0x50F, 0x10002,
                        0xC0002000, 0x02000002, 0x5F0, 1,
                        0xC0002000, 0x02000002, 0x5F0, 2,
                        0x5C8, 0x4000, 0xD0B, 5, 0x5C5, 0};
    EXPECT_EQ(w, want);
    const std::vector<HwlReloc> r = Relocs();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].kindWord, OBEL_RELOC_END_OF_PIPE);
    EXPECT_EQ(r[0].patchOffset, static_cast<uint32_t>((mark_ + 15 - buf_->begin) * 4));
    hwlObelEmitEndOfPipeWrite(context_, 2, &ref, 0);
    // 12 common words and three predicated writes of 4 put the first 0x5F0 write at index 24, with
    // its value at 27.
    EXPECT_EQ(Emitted()[want.size() + 27], 0u) << "value other than 1 writes 0x5F0 = 0";
}

TEST_F(ObelCmdBuf, NoGpuSyncWritesNothingButStillCloses) {
    gslActiveConfig.words[GSRC_NO_GPU_SYNC] = 1;
    const HwlMemRef ref = Ref(7, 0x1000, 0);
    hwlObelEmitWaitMemory(context_, 1, &ref);
    hwlObelEmitEndOfPipeWrite(context_, 1, &ref, 1);
    EXPECT_TRUE(Emitted().empty());
    EXPECT_TRUE(Relocs().empty());
    // Past the limit (written without a group), the next empty group submits.
    while (buf_->write < buf_->limit) *buf_->write++ = 0x80000000u;
    // The group is opened and closed even when it writes nothing, and it is the close that notices
    // the limit was passed.
    hwlObelEmitWaitMemory(context_, 1, &ref);
    EXPECT_EQ(submitted_.size(), 1u);
}

TEST_F(ObelCmdBuf, GroupsPastTheLimitSubmit) {
    const uint32_t body[16] = {};
    const size_t before = submitted_.size();
    while (submitted_.size() == before) hwlObelEmitPredicated(context_, body, 16);
    // A group of 2 + 16 words is written whole and the limit is looked at afterwards, so a
    // submission holds at least the usable size and the overrun goes into the reserve.
    EXPECT_GE(submitted_[before].size() * 4, kUsableBytes);
    EXPECT_EQ(buf_->nesting, 0);
    EXPECT_EQ(hwlObelCmdBufHasContent(context_, buf_), 1u) << "the submission's finish is pending";
    hwlCmdBufClearPending(context_, buf_);
    EXPECT_EQ(hwlObelCmdBufHasContent(context_, buf_), 0u) << "fresh storage after the submission";
}

TEST_F(ObelCmdBuf, DisplayUpdateBMarkedGroups) {
    HwlMemRef surface = Ref(11, 0x00500000, 0x100);
    // The 3 selects both displays, a group for 0x1864 and one for 0x1A64; the call with 1 further
    // down writes a single group.
    hwlObelEmitDisplayUpdateB(context_, &surface, 0, 3, 0);
    // Relative to the memory base given at start-up: 0x500100 - 0x100000 = 0x400100.
    const uint32_t address = 0x00500100 - 0x100000;
    EXPECT_EQ(Emitted(), (Words{0xC0021000, 0x1337F44D, 8, 0, 0xC0002000, 0x0F000002, 0x1864, address,
                                 0xC0021000, 0x1337F44D, 8, 0, 0xC0002000, 0x0F000002, 0x1A64, address}));
    const uint32_t* markers = hwlObelMarkerList(buf_);
    ASSERT_EQ(buf_->obelWords[2], 2u);
    // A marker is the word index at which its group starts, counted from the start of the buffer.
    // A group has 4 marker words and 4 predicated ones, so the second starts 8 later.
    EXPECT_EQ(markers[0], static_cast<uint32_t>(mark_ - buf_->begin));
    EXPECT_EQ(markers[1], static_cast<uint32_t>(mark_ - buf_->begin) + 8);
    const std::vector<HwlReloc> r = Relocs();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].kindWord, OBEL_RELOC_DISPLAY);
    EXPECT_EQ(r[0].allocOffset, address);
    EXPECT_EQ(r[1].patchOffset, static_cast<uint32_t>((mark_ + 15 - buf_->begin) * 4));

    // A null surface writes nothing; a full marker list only stops the recording.
    const uint32_t* end = buf_->write;
    hwlObelEmitDisplayUpdateB(context_, nullptr, 0, 3, 0);
    EXPECT_EQ(buf_->write, end);
    // Makes the list look full. The next group must still be written in its full 8 words, but
    // neither the count nor the list may grow past the capacity.
    buf_->obelWords[2] = OBEL_MARKER_CAPACITY;
    hwlObelEmitDisplayUpdateB(context_, &surface, 0, 1, 0);
    EXPECT_EQ(buf_->obelWords[2], OBEL_MARKER_CAPACITY);
    EXPECT_EQ(buf_->write, end + 8);
    EXPECT_EQ(end[2], 8u);
}

TEST_F(ObelCmdBuf, BeginCaptureMarksThePositions) {
    uint32_t calls = 0;
    // A lambda without captures, so that it converts to a plain function pointer; the counter
    // comes in through `arg`.
    auto capture = [](void* arg, uint32_t*, uint32_t, HwlReloc*, uint32_t) { ++*static_cast<uint32_t*>(arg); };
    hwlObelCmdBufBeginCapture(context_, capture, &calls);
    EXPECT_EQ(buf_->captureWordMark, buf_->write);
    EXPECT_EQ(buf_->captureRelocMark, buf_->relocWrite);
    const uint32_t body[16] = {};
    while (submitted_.empty()) hwlObelEmitPredicated(context_, body, 16);
    EXPECT_EQ(calls, 1u);
    // `write` already stands behind the fresh attach content here, so the capture goes on with the
    // new words and leaves that content out.
    EXPECT_EQ(buf_->captureWordMark, buf_->write) << "marks move into the fresh storage";
}

}  // namespace
