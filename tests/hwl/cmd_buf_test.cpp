// The command-buffer record: binds, the packet-group protocol that decides when a full buffer goes,
// capture hand-off, relocation entries, finish and content, and that writing packets allocates nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fake_gsl.h"
#include "hwl/cmd_buf.h"
#include "hwl/ixar/ixar_cmd_buf.h"
#include "hwl/ixar/pm4.h"
#include "hwl/ixar/relocs.h"
#include "support/alloc_counter.h"
#include "support/pm4_decoder.h"

namespace {

// Passed to hwlRelocKindWord by the test emitters. The decoder prints the pair as "RW" in the
// expected texts below.
constexpr uint32_t kRW = RELOC_READ | RELOC_WRITE;

// A reference whose address has a high dword: base 0x2_0000_0000, offset 0x1000, flag bit set.
HwlMemRef testRef(uint32_t allocation = 7) {
    // Value-initialised so that fields not set here are zero. The resulting address is
    // 0x2_0000_1000, which is why decoded packets show the words 0x1000 and 0x2.
    HwlMemRef r{};
    r.allocation = allocation;
    r.base = 0x200000000ull;
    r.offset = 0x1000;
    r.flags = 1;
    return r;
}

// A PM4_MEM_WRITE of `data` to the reference, relocated like the emitters do (kind 0x41).
void emitMemWrite(HwlCmdBuf* b, const HwlMemRef& ref, uint32_t data) {
    // The packet is built through a local pointer and b->write moves only at the end. The
    // relocation takes the addresses of w[1] and w[2] inside the buffer, since its patch offset is
    // derived from where the address words lie. The packet is five dwords long: a header and four
    // body words.
    uint32_t* w = b->write;
    const uint64_t a = hwlMemRefAddress(ref);
    w[0] = pm4Type3Header(PM4_MEM_WRITE, 4);
    w[1] = static_cast<uint32_t>(a);
    w[2] = static_cast<uint32_t>(a >> 32);
    w[3] = data;
    w[4] = 0;
    hwlCmdBufRelocate(b, ref, hwlRelocKindWord(0x41, 0, kRW), &w[1], &w[2]);
    b->write = w + 5;
}

// Moves the write pointer by n dwords without adding a relocation, so a test can place the end of
// a buffer exactly. It opens no group, so nothing here can trigger a submission.
void emitFiller(HwlCmdBuf* b, uint32_t n) {
    hwlFillPadding(b->write, n);
    b->write += n;
}

// The offset is relative to the context register space: 0x104 is decoded as register 0xA104. The
// packet takes three dwords.
void emitContextReg(HwlCmdBuf* b, uint32_t offset, uint32_t value) {
    uint32_t* w = b->write;
    w[0] = pm4Type3Header(PM4_SET_CONTEXT_REG, 2);
    w[1] = offset;
    w[2] = value;
    b->write = w + 3;
}

// The high-kind table is a global. Tests that read it or emit wide relocations use this fixture,
// which fills the table before each test and returns it to unset afterwards, so no rows leak into
// tests that run without the fixture.
class RelocKinds : public ::testing::Test {
protected:
    void SetUp() override { hwlRelocHighKindInit(true); }
    void TearDown() override { hwlRelocHighKind.fill(HWL_RELOC_KIND_UNSET); }
};

// --- Create, destroy, bind ---

TEST(CmdBufRecord, CreateGivesZeroedRecordWithFullGpuMask) {
    HwlCmdBuf* b = hwlCmdBufCreate();
    ASSERT_NE(b, nullptr);
    // The expected record is cleared with memset rather than an initialiser because memcmp below
    // also compares padding bytes.
    HwlCmdBuf expect;
    std::memset(&expect, 0, sizeof expect);
    expect.gpuMask = 0xFFFFFFFFu;
    EXPECT_EQ(std::memcmp(b, &expect, sizeof expect), 0);
    hwlCmdBufDestroy(b);
    hwlCmdBufDestroy(nullptr);  // nothing for null
}

// Bind tests look only at whether these pointers are kept or cleared; neither function is called.
void dummyCapture(void*, uint32_t*, uint32_t, HwlReloc*, uint32_t) {}
void dummySubmit(void*) {}

// One row per bind entry point and storage shape. The five function pointers share a signature, so
// one loop can drive them all.
struct BindCase {
    const char* name;
    void (*bind)(HwlCmdBuf*, void*, uint32_t, HwlReloc*, uint32_t);
    uint32_t size;
    bool relocList;
    uint32_t relocCapacity;
    // Expected results: usable and writtenBytes are in bytes, relocUsable is in entries, and wide
    // is the value of wideRelocs. writtenBytes is what the bind itself has put in the buffer.
    uint32_t usable, relocUsable, writtenBytes, wide;
};

TEST(CmdBufRecord, BindSetsLimitsAndReserves) {
    // The usable part is the capacity less a reserve, in which a group may still finish after
    // passing the limit. 65536 bytes give 61440, a reserve of 4096. 1000 relocations give 552 for
    // the graphics forms (448 held back) and 936 for DMA (64 held back). A list of 100 is below
    // 448 and gives 0, and a missing list gives 0 whatever its stated capacity.
    const BindCase cases[] = {
        {"Y form", hwlCmdBufBind, 65536, true, 1000, 61440, 552, 8, 0},
        {"wide form", hwlIxarBindWide, 65536, true, 1000, 61440, 552, 0, 1},
        {"DMA", hwlDmaBufBind, 65536, true, 1000, 61440, 936, 0, 0},
        {"DMA wide", hwlDmaBufBindWide, 65536, true, 1000, 61440, 936, 0, 1},
        {"no storage", hwlIxarBindWide, 0, true, 1000, 0, 552, 0, 1},
        {"no storage, Y form: no start packet", hwlCmdBufBind, 0, true, 1000, 0, 552, 0, 0},
        {"no relocation list", hwlIxarBindWide, 65536, false, 1000, 61440, 0, 0, 1},
        // Storage smaller than its reserve leaves nothing usable rather than a limit before the start.
        {"storage below reserve", hwlIxarBindWide, 1024, true, 100, 0, 0, 0, 1},
    };
    std::vector<uint32_t> storage(65536 / 4);
    std::vector<HwlReloc> relocs(1000);
    for (const BindCase& c : cases) {
        // The record is filled with non-default values first, so that a field the bind should
        // clear cannot pass merely because creation zeroed it.
        SCOPED_TRACE(c.name);
        HwlCmdBuf* b = hwlCmdBufCreate();
        // Fields a bind must keep or clear.
        b->autoFlush = 0;
        b->captureCallback = dummyCapture;
        b->submitCallback = dummySubmit;
        b->nesting = 3;
        b->obelWords[1] = 5;
        HwlReloc* list = c.relocList ? relocs.data() : nullptr;
        c.bind(b, storage.data(), c.size, list, c.relocCapacity);
        EXPECT_EQ(b->begin, storage.data());
        EXPECT_EQ(b->segmentStart, b->begin);
        EXPECT_EQ(b->size, c.size);
        EXPECT_EQ(b->usable, c.usable);
        // Both pointers are cast to bytes because they point to dwords, and a plain subtraction
        // would give a quarter of the expected figure.
        EXPECT_EQ(reinterpret_cast<uint8_t*>(b->limit) - reinterpret_cast<uint8_t*>(b->begin), c.usable);
        // The 8 bytes of the Y form are its two-dword start packet. With a size of 0 that packet
        // is left out, so nothing is written through the pointer.
        EXPECT_EQ(reinterpret_cast<uint8_t*>(b->write) - reinterpret_cast<uint8_t*>(b->begin), c.writtenBytes);
        EXPECT_EQ(b->relocBegin, list);
        EXPECT_EQ(b->relocWrite, list);
        EXPECT_EQ(b->relocCapacity, c.relocCapacity);
        EXPECT_EQ(b->relocUsable, c.relocUsable);
        // For a null list relocUsable is 0, so this adds zero to null and expects a null limit.
        EXPECT_EQ(b->relocLimit, list + c.relocUsable);
        EXPECT_EQ(b->wideRelocs, c.wide);
        EXPECT_EQ(b->state, HWL_CMDBUF_BOUND);
        EXPECT_EQ(b->nesting, 0);
        EXPECT_EQ(b->submitCallback, nullptr);
        EXPECT_EQ(b->obelWords[1], 0u);
        EXPECT_NE(b->captureCallback, nullptr);  // capture survives binds
        hwlCmdBufDestroy(b);
    }
}

TEST(CmdBufRecord, YFormBindStartsWithCmdBufStart) {
    std::vector<uint32_t> storage(8192 / 4);
    HwlCmdBuf* b = hwlCmdBufCreate();
    hwlCmdBufBind(b, storage.data(), 8192, nullptr, 0);
    // A type-3 header: type 3 in the top two bits, opcode 0x24 in bits 8 to 15, and a count field
    // of 0, which stands for one body dword. That dword is the 0x0 in the decoded text.
    EXPECT_EQ(storage[0], 0xC0002400u);
    EXPECT_EQ(pm4DecodeBuffer(*b).text(), "PM4_CMDBUF_START 0x0\n");
    hwlCmdBufDestroy(b);
}

TEST(CmdBufRecord, BindWithAutoFlushOnOverTinyStorageDoesNotSubmit) {
    // The bind has just cleared the submit callback; its own group close must not try to submit.
    std::vector<uint32_t> storage(4);
    HwlCmdBuf* b = hwlCmdBufCreate();
    b->autoFlush = 1;
    hwlCmdBufBind(b, storage.data(), 16, nullptr, 0);
    // The start packet is still written, since the storage size is not zero, and the record stays
    // bound to the same storage.
    EXPECT_EQ(b->write, b->begin + 2);
    EXPECT_EQ(b->nesting, 0);
    hwlCmdBufSetAutoFlush(b, 1);  // likewise no callback to call
    EXPECT_EQ(b->autoFlush, 1u);
    hwlCmdBufDestroy(b);
}

TEST(CmdBufRecord, RoomIsSignedBytesToLimit) {
    FakeGsl g(BindForm::kWide, 64, 0);
    // The 12 bytes are the three-dword preamble written on attach; the wide form has no start
    // packet.
    EXPECT_EQ(hwlCmdBufRoom(g.buf), 64 - 12);
    emitFiller(g.buf, 20);
    // Twenty dwords take 80 bytes, so the room becomes 64 - 12 - 80 = -28. Callers must treat the
    // result as signed, because a group may run past the limit into the reserve.
    EXPECT_EQ(hwlCmdBufRoom(g.buf), 64 - 12 - 80);
}

// --- Packet groups ---

struct CloseCase {
    const char* name;
    uint32_t usableBytes, usableRelocs;
    uint32_t relocPackets;  // MEM_WRITE packets, one relocation each
    uint32_t dwords;        // total dwords the group writes
    bool nested;            // the group is inside another one
    uint32_t autoFlush;
    size_t submits;         // at the close of the group
};

TEST(CmdBufGroups, OutermostCloseSubmitsExactlyWhenALimitIsPassed) {
    // After bind and attach the Y-form buffer holds 5 dwords (start packet and preamble).
    const CloseCase cases[] = {
        {"ends one dword before the limit", 64, 8, 0, 10, false, 1, 0},
        {"ends exactly at the limit", 64, 8, 0, 11, false, 1, 1},
        {"ends past the limit", 64, 8, 0, 40, false, 1, 1},
        {"relocations fill the list to its limit", 1024, 2, 2, 10, false, 1, 0},
        {"one relocation beyond the limit", 1024, 2, 3, 15, false, 1, 1},
        {"inner group past the limit", 64, 8, 0, 40, true, 1, 0},
        {"auto-flush off past the limit", 64, 8, 0, 40, false, 0, 0},
        {"auto-flush mode 2 past the limit", 64, 8, 0, 40, false, 2, 0},
    };
    for (const CloseCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeGsl g(BindForm::kY, c.usableBytes, c.usableRelocs);
        g.buf->autoFlush = c.autoFlush;
        // With this outer group open, the close under test takes the nesting from 2 to 1, not to
        // 0, and must leave the full buffer alone.
        if (c.nested) hwlCmdBufOpenGroup(g.buf);
        hwlCmdBufOpenGroup(g.buf);
        for (uint32_t i = 0; i < c.relocPackets; ++i) emitMemWrite(g.buf, testRef(), i);
        // The filler makes up what the MEM_WRITE packets have not used. The subtraction is
        // unsigned, so a row needs dwords of at least five times relocPackets; the relocation rows
        // use exactly that and add no filler.
        emitFiller(g.buf, c.dwords - 5 * c.relocPackets);
        hwlCmdBufCloseGroup(g.buf);
        EXPECT_EQ(g.submitted.size(), c.submits);
        if (c.submits) {
            // The submission holds the whole buffer, including the 5 dwords that were there before
            // the group.
            EXPECT_EQ(g.submitted[0].words.size(), 5 + c.dwords);
            EXPECT_EQ(g.submitted[0].relocs.size(), c.relocPackets);
            // The nesting count has already dropped to zero when the callback runs, so the
            // callback sees a buffer with no open group.
            EXPECT_EQ(g.nestingAtSubmit[0], 0u);
            // The callback left fresh storage, attached, with its preamble.
            EXPECT_EQ(g.used(), 5u);
            EXPECT_EQ(g.buf->state, HWL_CMDBUF_ATTACHED);
        }
        if (c.nested) {
            hwlCmdBufCloseGroup(g.buf);  // the outermost close does submit
            EXPECT_EQ(g.submitted.size(), 1u);
        }
        EXPECT_EQ(g.buf->nesting, 0);
    }
}

TEST(CmdBufGroups, EmptyBufferIsNeverSubmitted) {
    // A static can be used by the lambda without a capture, which keeps the lambda convertible to
    // the plain function pointer of submitCallback. It is reset separately so that a repeated run
    // of the test starts from zero.
    static int calls;
    calls = 0;
    HwlCmdBuf* b = hwlCmdBufCreate();
    // With everything null the write pointer sits exactly at the limit, which for a non-empty
    // buffer means a submission at close. Only the check for an empty buffer prevents it here.
    hwlIxarBindWide(b, nullptr, 0, nullptr, 0);  // limit == begin == write
    b->submitCallback = [](void*) { ++calls; };
    b->autoFlush = 1;
    hwlCmdBufOpenGroup(b);
    hwlCmdBufCloseGroup(b);
    HwlContext ctx{};
    ctx.cmdBuf = b;
    // A hundred dwords cannot fit a buffer of size zero, so this reaches the same check through
    // the reserve path. Submitting would not help, as there is nothing to hand over.
    hwlCmdBufEnsureRoom(&ctx, 100);
    EXPECT_EQ(calls, 0);
    hwlCmdBufDestroy(b);
}

TEST(CmdBufGroups, AnOperationsPacketsAreNeverSplit) {
    FakeGsl g(BindForm::kY, 64, 8);
    const HwlMemRef ref = testRef();
    hwlCmdBufOpenGroup(g.buf);
    emitContextReg(g.buf, 0x104, 1);  // dwords 5-7 of 16 usable
    emitMemWrite(g.buf, ref, 2);      // 8-12
    emitMemWrite(g.buf, ref, 3);      // 13-17: across the limit
    // The group ends at 21 dwords, 5 beyond the limit. Writers do not test the limit per packet;
    // they rely on the reserve being large enough for the rest of the group.
    emitContextReg(g.buf, 0x10E, 4);  // in the reserve
    EXPECT_TRUE(g.submitted.empty());
    hwlCmdBufCloseGroup(g.buf);
    ASSERT_EQ(g.submitted.size(), 1u);
    // The relocations are passed with the words so that the decoder can annotate the address
    // words. The text shows all four packets of the group in one submission, in the order they
    // were written.
    EXPECT_EQ(pm4DecodeWords(g.submitted[0].words, g.submitted[0].relocs).text(),
              "PM4_CMDBUF_START 0x0\n"
              "PM4_SET_CONTEXT_REG 0xA203=0x7\n"
              "PM4_SET_CONTEXT_REG 0xA104=0x1\n"
              "PM4_MEM_WRITE 0x1000[0x41 RW M a=0x7 o=0x1000] 0x2 0x2 0x0\n"
              "PM4_MEM_WRITE 0x1000[0x41 RW M a=0x7 o=0x1000] 0x2 0x3 0x0\n"
              "PM4_SET_CONTEXT_REG 0xA10E=0x4\n");
    EXPECT_EQ(pm4DecodeBuffer(*g.buf).text(), "PM4_CMDBUF_START 0x0\nPM4_SET_CONTEXT_REG 0xA203=0x7\n");
}

TEST(CmdBufGroups, ReserveSubmitsBeforeTheGroupAndKeepsItsNesting) {
    FakeGsl g(BindForm::kY, 64, 8);
    hwlCmdBufOpenGroup(g.buf);
    hwlCmdBufOpenGroup(g.buf);
    emitContextReg(g.buf, 0x104, 1);        // 8 dwords used of 16
    // Reserve takes bytes: 32 used plus 32 asked for equals the 64 usable. Ending exactly at the
    // limit counts as fitting here, although a close at that position would submit.
    hwlCmdBufReserve(g.buf, 32);            // fits exactly: nothing happens
    EXPECT_TRUE(g.submitted.empty());
    hwlCmdBufReserve(g.buf, 36);            // does not fit
    ASSERT_EQ(g.submitted.size(), 1u);
    // What was written earlier in the open groups goes out now: 5 dwords of start and preamble and
    // the 3 of the register packet.
    EXPECT_EQ(g.submitted[0].words.size(), 8u);
    // A bind sets the nesting to 0, so the depth has to survive the change of storage. Otherwise
    // the two closes below would no longer match their opens.
    EXPECT_EQ(g.buf->nesting, 2);
    emitContextReg(g.buf, 0x10E, 3);        // lands in the fresh storage
    hwlCmdBufCloseGroup(g.buf);
    hwlCmdBufCloseGroup(g.buf);
    // The fresh storage holds 5 + 3 = 8 of 16 dwords, so the outermost close finds no limit
    // reached.
    EXPECT_EQ(g.submitted.size(), 1u);
    EXPECT_EQ(pm4DecodeBuffer(*g.buf).lines().back(), "PM4_SET_CONTEXT_REG 0xA10E=0x3");
}

TEST(CmdBufGroups, ReserveSubmitsWhenTheRelocationLimitIsPassed) {
    FakeGsl g(BindForm::kY, 1024, 1);
    hwlCmdBufOpenGroup(g.buf);
    emitMemWrite(g.buf, testRef(), 1);
    hwlCmdBufReserve(g.buf, 4);  // at the relocation limit: still room
    EXPECT_TRUE(g.submitted.empty());
    emitMemWrite(g.buf, testRef(), 2);
    // Four bytes would easily fit the 1024 usable ones. The submission comes from the relocation
    // list alone, which now holds 2 entries with a limit of 1.
    hwlCmdBufReserve(g.buf, 4);
    EXPECT_EQ(g.submitted.size(), 1u);
    EXPECT_EQ(g.buf->nesting, 1);
    hwlCmdBufCloseGroup(g.buf);
}

TEST(CmdBufGroups, EnsureRoomIsOneGroupAroundTheReserve) {
    FakeGsl g(BindForm::kY, 64, 8);
    // EnsureRoom counts in dwords, whereas hwlCmdBufReserve counts in bytes. It writes no packets,
    // so the second call starts from the same 5 dwords, and 5 + 12 = 17 no longer fits.
    hwlCmdBufEnsureRoom(&g.context, 11);  // 5 + 11 dwords fit the 16 usable
    EXPECT_TRUE(g.submitted.empty());
    hwlCmdBufEnsureRoom(&g.context, 12);
    EXPECT_EQ(g.submitted.size(), 1u);
    // The group it opens is closed again before it returns, so a caller outside any group stays
    // outside.
    EXPECT_EQ(g.buf->nesting, 0);
}

TEST(CmdBufGroups, AutoFlushOnOverAFullBufferSubmitsAtOnce) {
    FakeGsl g(BindForm::kY, 64, 8);
    hwlCmdBufSetAutoFlush(g.buf, 0);
    hwlCmdBufOpenGroup(g.buf);
    emitFiller(g.buf, 20);
    hwlCmdBufCloseGroup(g.buf);
    EXPECT_TRUE(g.submitted.empty());
    // Switching auto-flush on checks the limit itself and does not wait for the next group close.
    // The buffer holds 5 + 20 = 25 dwords against 16 usable.
    hwlCmdBufSetAutoFlush(g.buf, 1);
    ASSERT_EQ(g.submitted.size(), 1u);
    EXPECT_EQ(g.submitted[0].words.size(), 25u);
    hwlCmdBufSetAutoFlush(g.buf, 1);  // fresh storage: nothing more
    EXPECT_EQ(g.submitted.size(), 1u);
}

// --- Capture ---

struct CaptureCall {
    // One recorded callback call. The raw pointers let a test check that the range starts at the
    // mark, while the copy keeps the contents for decoding after the buffer has moved to other
    // storage.
    void* arg;
    uint32_t* words;
    uint32_t wordCount;
    HwlReloc* relocs;
    uint32_t relocCount;
    std::vector<uint32_t> copy;
};

// Filled by the free function below, which the capture hook takes as a plain pointer. The fixture
// empties it before each test.
std::vector<CaptureCall> g_captured;

void captureInto(void* arg, uint32_t* words, uint32_t wordCount, HwlReloc* relocs, uint32_t relocCount) {
    g_captured.push_back({arg, words, wordCount, relocs, relocCount, std::vector<uint32_t>(words, words + wordCount)});
}

class CmdBufCapture : public ::testing::Test {
protected:
    void SetUp() override { g_captured.clear(); }
    // Only its address is used, to check that the callback argument is passed through unchanged.
    int arg_ = 0;
};

TEST_F(CmdBufCapture, HandsExactlyWhatWasWrittenAtEnd) {
    FakeGsl g(BindForm::kY, 4096, 16);
    // A non-zero value makes it visible that starting a capture resets this field of the context.
    g.context.lastIndexBase = 9;
    hwlCmdBufBeginCapture(&g.context, captureInto, &arg_);
    EXPECT_EQ(g.context.lastIndexBase, 0u);
    // Taken after the capture has begun, so these are the positions where the captured range must
    // start; the 5 dwords of start packet and preamble lie before them.
    uint32_t* mark = g.buf->write;
    HwlReloc* relocMark = g.buf->relocWrite;
    hwlCmdBufOpenGroup(g.buf);
    emitMemWrite(g.buf, testRef(), 1);
    emitMemWrite(g.buf, testRef(), 2);
    hwlCmdBufCloseGroup(g.buf);
    hwlCmdBufEndCapture(&g.context);
    ASSERT_EQ(g_captured.size(), 1u);
    EXPECT_EQ(g_captured[0].arg, &arg_);
    EXPECT_EQ(g_captured[0].words, mark);
    // Two packets of five dwords. In this form each has a single relocation, which gives the 2
    // entries below.
    EXPECT_EQ(g_captured[0].wordCount, 10u);
    EXPECT_EQ(g_captured[0].relocs, relocMark);
    EXPECT_EQ(g_captured[0].relocCount, 2u);
    // Ending a capture clears the callback, and that is what turns the second call below into a
    // no-op.
    EXPECT_EQ(g.buf->captureCallback, nullptr);
    hwlCmdBufEndCapture(&g.context);  // no capture: nothing
    EXPECT_EQ(g_captured.size(), 1u);
}

TEST_F(CmdBufCapture, NothingWrittenMeansNoCall) {
    FakeGsl g(BindForm::kY, 4096, 16);
    hwlCmdBufBeginCapture(&g.context, captureInto, &arg_);
    hwlCmdBufEndCapture(&g.context);
    EXPECT_TRUE(g_captured.empty());
    // The callback is removed even though it was not called, so an empty capture does not stay
    // active.
    EXPECT_EQ(g.buf->captureCallback, nullptr);
}

TEST_F(CmdBufCapture, FlushHandsCapturedWordsFirstAndMovesTheMarks) {
    FakeGsl g(BindForm::kY, 64, 8);
    hwlCmdBufBeginCapture(&g.context, captureInto, &arg_);
    hwlCmdBufOpenGroup(g.buf);
    emitMemWrite(g.buf, testRef(), 1);
    emitFiller(g.buf, 10);
    // The buffer is at 5 + 15 = 20 of 16 dwords. The hand-off has to precede the submission,
    // because afterwards the write pointer belongs to other storage and the captured range could
    // no longer be measured.
    hwlCmdBufCloseGroup(g.buf);  // past the limit: hand-off, then submit
    ASSERT_EQ(g.submitted.size(), 1u);
    ASSERT_EQ(g_captured.size(), 1u);
    EXPECT_EQ(g_captured[0].wordCount, 15u);
    EXPECT_EQ(g_captured[0].relocCount, 1u);
    // handedAtSubmit records captureHanded as the submit callback saw it. The flag is back to 0
    // once the submission is done, so the next flush can hand over again.
    EXPECT_EQ(g.handedAtSubmit[0], 1u);  // handed before the submission
    EXPECT_EQ(g.buf->captureHanded, 0u);
    EXPECT_EQ(g.buf->captureWordMark, g.buf->write);  // in the fresh storage, after the preamble
    EXPECT_EQ(g.buf->captureRelocMark, g.buf->relocWrite);
    hwlCmdBufOpenGroup(g.buf);
    emitContextReg(g.buf, 0x104, 5);
    hwlCmdBufCloseGroup(g.buf);
    hwlCmdBufEndCapture(&g.context);
    ASSERT_EQ(g_captured.size(), 2u);  // only the words after the submission, none twice
    EXPECT_EQ(pm4DecodeWords(g_captured[1].copy).text(), "PM4_SET_CONTEXT_REG 0xA104=0x5\n");
}

TEST_F(CmdBufCapture, FlushWithNothingNewStillMarksTheHandOff) {
    FakeGsl g(BindForm::kY, 64, 8);
    hwlCmdBufSetAutoFlush(g.buf, 0);
    emitFiller(g.buf, 20);
    hwlCmdBufBeginCapture(&g.context, captureInto, &arg_);
    // Set directly in the record, because hwlCmdBufSetAutoFlush would submit the full buffer at
    // once and leave nothing for the reserve to do.
    g.buf->autoFlush = 1;
    hwlCmdBufOpenGroup(g.buf);
    // The 20 filler dwords were written before the capture began, so the captured range is empty.
    // The callback is skipped, but the submit callback still sees the flag set.
    hwlCmdBufReserve(g.buf, 4);  // a full buffer and nothing captured yet
    hwlCmdBufCloseGroup(g.buf);
    ASSERT_EQ(g.submitted.size(), 1u);
    EXPECT_TRUE(g_captured.empty());
    EXPECT_EQ(g.handedAtSubmit[0], 1u);
    EXPECT_EQ(g.buf->captureHanded, 0u);
}

TEST_F(CmdBufCapture, AutoFlushSubmissionMovesTheMarksWithoutHandOff) {
    FakeGsl g(BindForm::kY, 64, 8);
    hwlCmdBufSetAutoFlush(g.buf, 0);
    hwlCmdBufBeginCapture(&g.context, captureInto, &arg_);
    emitFiller(g.buf, 20);
    // This path differs from a group close or a reserve: the 20 captured dwords go out in the
    // submission without reaching the capture callback.
    hwlCmdBufSetAutoFlush(g.buf, 1);  // submits at once, hands nothing
    ASSERT_EQ(g.submitted.size(), 1u);
    EXPECT_TRUE(g_captured.empty());
    // If the mark still pointed into the old storage, the end of the capture would measure a range
    // between two unrelated buffers.
    EXPECT_EQ(g.buf->captureWordMark, g.buf->write);  // never left behind in the submitted storage
    emitContextReg(g.buf, 0x104, 5);
    hwlCmdBufEndCapture(&g.context);
    ASSERT_EQ(g_captured.size(), 1u);
    EXPECT_EQ(pm4DecodeWords(g_captured[0].copy).text(), "PM4_SET_CONTEXT_REG 0xA104=0x5\n");
}

// --- Relocations ---

TEST_F(RelocKinds, HighKindTableRows) {
    // SetUp has already filled the table for variant Y. Filling it again with false must therefore
    // also remove the rows that exist only there, as the check of row 0x52 shows.
    hwlRelocHighKindInit(false);
    EXPECT_EQ(hwlRelocHighKind[0x04], 0x61u);
    EXPECT_EQ(hwlRelocHighKind[0x3F], 0x67u);
    EXPECT_EQ(hwlRelocHighKind[0x45], 0x6Du);
    EXPECT_EQ(hwlRelocHighKind[0x52], HWL_RELOC_KIND_UNSET);  // variant Y only
    // The companion lookup does more than read the table: where a row is unset it falls back to a
    // fixed kind, so a wide relocation still gets a usable second entry.
    EXPECT_EQ(hwlRelocCompanionKind(0x52), 0x2Du);            // an unset word gives 0x2D
    hwlRelocHighKindInit(true);
    EXPECT_EQ(hwlRelocHighKind[0x52], 0x72u);
    EXPECT_EQ(hwlRelocHighKind[0x5F], 0x77u);
    EXPECT_EQ(hwlRelocHighKind[0x00], HWL_RELOC_KIND_UNSET);
}

TEST_F(RelocKinds, WideRelocationGetsItsCompanion) {
    FakeGsl g(BindForm::kWide, 4096, 16);
    HwlMemRef ref = testRef();
    // Base and offset add up to 0x5_0000_0010. The high words thus differ, 5 for the address and 3
    // for the offset, which lets the checks below tell them apart.
    ref.offset = 0x300000010ull;  // the offset has a high word too
    hwlCmdBufOpenGroup(g.buf);
    uint32_t* w = g.buf->write;
    w[0] = pm4Type3Header(PM4_EVENT_WRITE_EOP, 5);
    w[1] = 0x514;
    w[2] = static_cast<uint32_t>(hwlMemRefAddress(ref));
    // The high address word shares its dword with control bits, here 0x40000000. The same bits go
    // to hwlCmdBufRelocate as its last argument so that the companion entry carries them too.
    w[3] = static_cast<uint32_t>(hwlMemRefAddress(ref) >> 32) | 0x40000000;
    w[4] = 1;
    w[5] = 0;
    hwlCmdBufRelocate(g.buf, ref, hwlRelocKindWord(0x3F, 0, kRW), &w[2], &w[3], 0x40000000);
    g.buf->write = w + 6;
    hwlCmdBufCloseGroup(g.buf);
    ASSERT_EQ(g.buf->relocWrite - g.buf->relocBegin, 2);
    const HwlReloc& lo = g.buf->relocBegin[0];
    const HwlReloc& hi = g.buf->relocBegin[1];
    // The kind sits in the top byte. RELOC_HAS_HIGH marks the first entry as having a companion,
    // and the memory flag comes from ref.flags, which testRef sets to 1.
    EXPECT_EQ(lo.kindWord, 0x3F000000u | kRW | RELOC_HAS_HIGH | RELOC_MEM_FLAG);
    // 0x67 is the table's row for 0x3F. The companion keeps the access bits but not
    // RELOC_HAS_HIGH.
    EXPECT_EQ(hi.kindWord, 0x67000000u | kRW | RELOC_MEM_FLAG);
    EXPECT_EQ(lo.allocOffset, 0x10u);
    // The high word of the offset within the allocation, 3, joined with the control bits. The
    // buffer dword holds 0x40000005 instead, because it contains the full address.
    EXPECT_EQ(hi.allocOffset, 0x40000003u);
    // Patch offsets are in bytes, and the two address words are adjacent dwords.
    EXPECT_EQ(hi.patchOffset, lo.patchOffset + 4);
    EXPECT_EQ(lo.patchOffset, hwlCmdBufPatchOffset(g.buf, &w[2]));
    EXPECT_EQ(pm4DecodeBuffer(*g.buf).lines().back(),
              "PM4_EVENT_WRITE_EOP 0x514 0x10[0x3F RW H M a=0x7 o=0x10] "
              "0x40000005[0x67 RW M a=0x7 o=0x40000003] 0x1 0x0");
}

TEST_F(RelocKinds, CompanionTakesNoIndexAndTheUnsetKind) {
    FakeGsl g(BindForm::kWide, 4096, 16);
    hwlCmdBufOpenGroup(g.buf);
    uint32_t* w = g.buf->write;
    w[0] = pm4Type3Header(PM4_NOP, 2);
    w[1] = w[2] = 0;
    // The pair call takes an allocation handle and two explicit offsets instead of a reference, so
    // no memory flag appears in the expected words.
    hwlCmdBufRelocPair(g.buf, 3, hwlRelocKindWord(0x20, 5, RELOC_READ), 0xAB, &w[1], 0xCD, &w[2]);
    g.buf->write = w + 3;
    hwlCmdBufCloseGroup(g.buf);
    // Index 5 is placed from bit 14 upwards and belongs to the first entry alone. Kind 0x20 has no
    // high-kind row, so its companion gets 0x2D.
    EXPECT_EQ(g.buf->relocBegin[0].kindWord, 0x20000000u | 5u << 14 | RELOC_READ | RELOC_HAS_HIGH);
    EXPECT_EQ(g.buf->relocBegin[1].kindWord, 0x2D000000u | RELOC_READ);
}

TEST_F(RelocKinds, NoRelocationWithoutAListOrAnAllocation) {
    std::vector<uint32_t> storage(8192 / 4);
    HwlCmdBuf* b = hwlCmdBufCreate();
    hwlIxarBindWide(b, storage.data(), 8192, nullptr, 0);
    emitMemWrite(b, testRef(), 1);
    EXPECT_EQ(b->relocWrite, nullptr);
    // The address words are written all the same; the text merely lacks the bracketed relocation
    // notes.
    EXPECT_EQ(pm4DecodeBuffer(*b).text(), "PM4_MEM_WRITE 0x1000 0x2 0x1 0x0\n");
    hwlCmdBufDestroy(b);

    FakeGsl g(BindForm::kWide, 4096, 16);
    emitMemWrite(g.buf, testRef(0), 1);  // allocation handle 0
    // The same rule one level lower: a direct call with zero for the handle adds no entry, even
    // though this buffer has a list with room.
    hwlCmdBufPutReloc(g.buf, hwlRelocKindWord(0x52, 0, kRW), 0, 0, g.buf->write - 1);
    EXPECT_EQ(g.buf->relocWrite, g.buf->relocBegin);
}

// --- Finish and content ---

TEST(CmdBufFinish, ReportsUsedBytesAndRelocationsAndCountsFinishes) {
    FakeGsl g(BindForm::kY, 4096, 16);
    emitMemWrite(g.buf, testRef(), 1);
    uint32_t bytes = 0, relocs = 0;
    hwlCmdBufFinish(g.buf, &bytes, &relocs);
    // Five dwords of start packet and preamble plus the five-dword packet make 40 bytes.
    EXPECT_EQ(bytes, (5u + 5u) * 4);
    EXPECT_EQ(relocs, 1u);
    EXPECT_EQ(g.buf->finishCount, 1u);
    EXPECT_EQ(g.buf->state, HWL_CMDBUF_FINISHED);
    hwlCmdBufFinish(g.buf, &bytes, &relocs);
    EXPECT_EQ(g.buf->finishCount, 2u);
    // Clearing works without a context here, and it drops the whole count, not just one finish.
    hwlCmdBufClearPending(nullptr, g.buf);
    EXPECT_EQ(g.buf->finishCount, 0u);
}

TEST(CmdBufFinish, DmaFinishOfAnUnwrittenBuffer) {
    std::vector<uint32_t> storage(8192 / 4);
    std::vector<HwlReloc> relocs(100);
    HwlCmdBuf* b = hwlCmdBufCreate();
    hwlDmaBufBind(b, storage.data(), 8192, relocs.data(), 100);
    // The outputs start at values other than the expected ones, so a finish that left them
    // untouched would fail.
    uint32_t bytes = 1, count = 1, mask = 0;
    hwlDmaBufFinish(b, &bytes, &count, &mask);
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(count, 0u);
    // The mask reported is the one that hwlCmdBufCreate put in the record.
    EXPECT_EQ(mask, 0xFFFFFFFFu);
    EXPECT_EQ(b->state, HWL_CMDBUF_FINISHED);
    // Unlike hwlCmdBufFinish, the DMA finish does not count itself, though it does set the
    // finished state.
    EXPECT_EQ(b->finishCount, 0u);
    hwlCmdBufDestroy(b);
}

TEST(CmdBufFinish, HasContentComparesWithThePreamblePlusStart) {
    {
        FakeGsl g(BindForm::kY, 4096, 16);
        EXPECT_EQ(hwlCmdBufHasContent(&g.context, g.buf), 0u);  // start packet and preamble only
        uint32_t bytes, relocs;
        hwlCmdBufFinish(g.buf, &bytes, &relocs);
        // Nothing was written since the check above. The pending finish count alone makes the
        // answer 1.
        EXPECT_EQ(hwlCmdBufHasContent(&g.context, g.buf), 1u);  // a finish not cleared
        hwlCmdBufClearPending(&g.context, g.buf);
        EXPECT_EQ(hwlCmdBufHasContent(&g.context, g.buf), 0u);
        emitContextReg(g.buf, 0x104, 1);
        EXPECT_EQ(hwlCmdBufHasContent(&g.context, g.buf), 1u);
    }
    {
        // The wide form writes no start packet, so the bare preamble already counts as content.
        FakeGsl g(BindForm::kWide, 4096, 16);
        // The buffer holds the 3 preamble dwords, which differ from the 5 of preamble plus start
        // packet, so the answer is 1.
        EXPECT_EQ(hwlCmdBufHasContent(&g.context, g.buf), 1u);
    }
}

TEST(CmdBufPadding, FillsFillerWords) {
    uint32_t words[4] = {1, 2, 3, 4};
    hwlFillPadding(words, 0);
    EXPECT_EQ(words[0], 1u);
    hwlFillPadding(words, 3);
    EXPECT_EQ(pm4DecodeWords({words, words + 3}).text(), "PM4_TYPE2_FILLER\nPM4_TYPE2_FILLER\nPM4_TYPE2_FILLER\n");
    // The word after the filled range acts as a guard against writing one too many.
    EXPECT_EQ(words[3], 4u);
}

// --- No allocation on the packet path ---

TEST_F(RelocKinds, WritingPacketsAllocatesNothing) {
    // Sized so that no submission happens inside the measured loop: 200 rounds of 8 dwords take
    // 6400 bytes, and 400 relocations stay below 1024.
    FakeGsl g(BindForm::kWide, 65536, 1024);
    const HwlMemRef ref = testRef();
    size_t allocations = 0;
    {
        AllocCounter counter;
        for (uint32_t i = 0; i < 200; ++i) {
            hwlCmdBufOpenGroup(g.buf);
            hwlCmdBufReserve(g.buf, 64);
            emitContextReg(g.buf, 0x104, i);
            emitMemWrite(g.buf, ref, i);
            hwlCmdBufCloseGroup(g.buf);
            hwlCmdBufEnsureRoom(&g.context, 8);
        }
        // Read inside the scope and checked outside it, so that nothing the test framework
        // allocates is counted.
        allocations = counter.count();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_TRUE(g.submitted.empty());
    // Each round adds one wide relocation, which is two entries with its companion.
    EXPECT_EQ(g.buf->relocWrite - g.buf->relocBegin, 400);

    // The counter does see an allocation.
    void* (*volatile alloc)(size_t) = std::malloc;
    AllocCounter counter;
    // Called through a volatile pointer, since a compiler may otherwise remove an unused malloc
    // and free pair and leave the counter at zero.
    void* p = alloc(16);
    EXPECT_EQ(counter.count(), 1u);
    std::free(p);
}

}  // namespace
