// Submission of the main buffer (accepted, and refused until the bounded attempts run out), the
// re-patching callbacks, and DMA stamping.
#include <algorithm>
#include <thread>

#include "gsl_fixture.h"
#include "kmd/os_fullscreen.h"
#include "platform/window.h"

namespace {

class Submit : public GslTest {
protected:
    gsCtx* Open() {
        if (!OpenAdaptor()) return nullptr;
        return NewContext();
    }
    // Makes the DMA buffer in use with a harmless fence write of 0 into the ring.
    void UseDmaBuffer(gsCtx* c) { hwlDmaEmitFence(c->dmaStream.hwl, &adaptor->dmaRing.descriptor, 0); }
};

// The DMA buffer is unused here, so FlushWithDma is expected to make one submission, not two. A
// NOP of 3 has a header and three words, hence at least four words.
TEST_F(Submit, MainBufferReachesTheKernelAndBringsFreshStorage) {
    gsCtx* c = Open();
    ASSERT_NE(c, nullptr);
    PutNop(c, 3);
    const size_t before = sim::Submissions().size();
    c->FlushWithDma();
    ASSERT_EQ(sim::Submissions().size(), before + 1);
    const sim::Submission& s = sim::Submissions().back();
    EXPECT_EQ(s.node, 0u);
    ASSERT_GE(s.words.size(), 4u);
    EXPECT_EQ(s.words[0], pm4Type3Header(PM4_NOP, 3));
    EXPECT_NE(c->lastFence, 0u);
    EXPECT_EQ(c->lostSubmissions, 0u);
    // The stream must already point into the storage that came back, otherwise later writes would
    // go to the buffer just handed over.
    EXPECT_EQ(c->mainStream.hwl->begin, c->mainStream.storage.buffer);
    EXPECT_EQ(c->mainStream.hwl->write, c->mainStream.hwl->begin) << "the next buffer starts empty";
}

TEST_F(Submit, RefusedBufferIsGivenUpAfterBoundedAttempts) {
    gsCtx* c = Open();
    ASSERT_NE(c, nullptr);
    PutNop(c);
    c->FlushWithDma();
    // A first accepted flush gives a nonzero fence, so the check after the refusal can tell
    // "unchanged" from "never set".
    const uint64_t fence = c->lastFence;
    ASSERT_NE(fence, 0u);

    PutNop(c);
    // Counted as a difference, because the first flush has already called the same entry.
    const uint32_t renders = sim::CallCountOf(plat::KMT_Render);
    sim::FailEntry(plat::KMT_Render, plat::STATUS_NO_MEMORY);
    c->FlushWithDma();
    sim::ClearEntryFailures();
    EXPECT_EQ(sim::CallCountOf(plat::KMT_Render) - renders, GS_SUBMIT_ATTEMPTS);
    EXPECT_EQ(c->lostSubmissions, 1u);
    EXPECT_EQ(c->lastFence, fence) << "a refused submission brings no fence";
    sim::TakeCommandErrors();

    // The context goes on working once the kernel accepts buffers again.
    PutNop(c);
    c->FlushAndWait();
    EXPECT_NE(c->lastFence, fence);
    EXPECT_EQ(c->lostSubmissions, 1u);
}

// The stamp is taken before submission, so a refusal must undo it in the context. If
// `lastDmaStamp` stayed 1, the wait at the end would be for a stamp that no engine will write. The
// ring's own counter is not turned back.
TEST_F(Submit, RefusedDmaBufferTakesBackItsStamp) {
    gsCtx* c = Open();
    ASSERT_NE(c, nullptr);
    UseDmaBuffer(c);
    sim::FailEntry(plat::KMT_Render, plat::STATUS_NO_MEMORY);
    c->FlushWithDma();
    sim::ClearEntryFailures();
    sim::TakeCommandErrors();
    EXPECT_EQ(c->lostSubmissions, 1u);
    EXPECT_EQ(c->lastDmaStamp, 0u) << "the stamp of a buffer that never ran is not waited for";
    EXPECT_EQ(adaptor->dmaRing.stampCounter, 1u);
    c->FlushAndWait();  // returns: nothing waits for the lost stamp
}

// The kernel-mode submission of the DMA buffer never answers status 3 itself; a double of its table
// slot does, twice, before it lets the real one take the buffer.
uint32_t gDmaRefusals = 0;
// Holds the real table slot while the double is installed, both for forwarding and for putting it
// back.
uint32_t (*gRealSubmitEx)(OsContext*, const OsSubmitExRequest*, OsSubmitExResult*);
uint32_t RemapTwiceSubmitEx(OsContext* c, const OsSubmitExRequest* request, OsSubmitExResult* result) {
    if (gDmaRefusals > 0) {
        --gDmaRefusals;
        // The refusal is carried by the status in the result; the return value stays 0.
        result->status = 3;
        return 0;
    }
    return gRealSubmitEx(c, request, result);
}

TEST_F(Submit, DmaBufferIsRepatchedOnEveryStatusThreeBeforeTheNextAttempt) {
    gsCtx* c = Open();
    ASSERT_NE(c, nullptr);
    OsFunctionTable* table = c->dmaContext->adapter->table;
    gRealSubmitEx = table->osSubmitEx;
    table->osSubmitEx = RemapTwiceSubmitEx;
    gDmaRefusals = 2;
    UseDmaBuffer(c);
    // Forget earlier calls, so that the count below belongs to this flush alone.
    repatches.clear();
    c->FlushWithDma();
    table->osSubmitEx = gRealSubmitEx;
    // Two refusals give two re-patches, and the third attempt is accepted.
    ASSERT_EQ(repatches.size(), 2u);
    for (const RepatchCall& r : repatches) {
        EXPECT_EQ(r.reasons, 0x25u);
        EXPECT_EQ(r.display, 0u);
        EXPECT_TRUE(r.dmaBuffer);
    }
    EXPECT_EQ(c->lostSubmissions, 0u);
    // Three attempts still use one stamp: a retry sends the same buffer and does not count up
    // again.
    EXPECT_EQ(c->lastDmaStamp, 1u);
    c->FlushAndWait();
}

// One flush becomes one submission per display. The buffer goes to display 0 as it is, and only
// display 1 needs the resize re-patch, so two submissions come with a single callback.
TEST_F(Submit, OnScreenTargetGoesToEveryDisplayReshapedForTheLaterOnes) {
    gsCtx* c = Open();
    ASSERT_NE(c, nullptr);
    c->mainStream.onScreen = 1;
    c->displayCount = 2;
    PutNop(c);
    const size_t before = MainSubmissions();
    c->FlushWithDma();
    ASSERT_EQ(MainSubmissions(), before + 2);
    const auto& subs = sim::Submissions();
    for (size_t i = subs.size() - 2; i < subs.size(); ++i) {
        ASSERT_GE(subs[i].words.size(), 2u);
        EXPECT_EQ(subs[i].words[0], pm4Type3Header(PM4_NOP, 1)) << "display " << i << " gets the same buffer";
    }
    ASSERT_EQ(repatches.size(), 1u);
    EXPECT_EQ(repatches[0].reasons, GS_REPATCH_RESIZE);
    EXPECT_EQ(repatches[0].display, 1u);
    EXPECT_FALSE(repatches[0].dmaBuffer);
    c->mainStream.onScreen = 0;
}

// Kernel answers before the buffer is taken: each scripted status comes with no fence.
std::vector<uint32_t> gScript;
void (*gRealSubmit)(OsContext*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, OsSubmitResult*);
void ScriptedSubmit(OsContext* c, uint32_t bytes, uint32_t relocs, uint32_t flags, uint32_t a, uint32_t b, uint32_t d,
                    OsSubmitResult* r) {
    // Each call uses up one status and returns without writing a fence. Once the script is empty
    // the real function takes the buffer, so every row ends in an accepted submission.
    if (!gScript.empty()) {
        r->status = gScript.front();
        gScript.erase(gScript.begin());
        return;
    }
    gRealSubmit(c, bytes, relocs, flags, a, b, d, r);
}

// Each row scripts the kernel's answers, then compares the status bits and the re-patch calls.
// SubmitMainBuffer is called directly, because a flush would not hand the status byte to the test.
TEST_F(Submit, StatusesOfRefusedSubmissionsSetBitsAndRepatch) {
    struct Row {
        std::vector<uint32_t> statuses;
        bool onScreen;
        uint8_t bits;                  // left in the caller's status byte
        std::vector<uint32_t> repatchReasons;
        bool window = false;           // the context has a window whose client area can be read
    };
    // The same status can lead to different results: 5 re-patches only for an on-screen target,
    // and 1 reads the client area when a window is bound but gives the buffer up as lost when none
    // is.
    const Row rows[] = {
        {{4, 7, 0}, false, 0, {}},  // retried unchanged
        {{3}, false, 0, {GS_REPATCH_ADDRESSES}},
        {{6}, false, 0, {GS_REPATCH_MARK}},
        {{2}, false, GS_STATUS_LOST, {GS_REPATCH_ADDRESSES | GS_REPATCH_NOP_DRAWS}},
        {{5}, true, GS_STATUS_DISPLAYS, {GS_REPATCH_PLACEHOLDERS}},
        {{5}, false, GS_STATUS_DISPLAYS, {}},  // off-screen targets have no per-display placeholders
        {{1}, false, GS_STATUS_WINDOW, {}, true},
        // The window is gone: it is unbound, and the re-patch turns the draws into NOPs.
        {{1}, true, GS_STATUS_WINDOW | GS_STATUS_LOST, {GS_REPATCH_ADDRESSES | GS_REPATCH_NOP_DRAWS}},
        {{3, 3}, false, 0, {GS_REPATCH_ADDRESSES, GS_REPATCH_ADDRESSES}},
    };
    machine.windows.push_back(plat::MachineWindow{});  // client {4, 24, 636, 476} in {0, 0, 640, 480}
    gsCtx* c = Open();
    ASSERT_NE(c, nullptr);
    gRealSubmit = osFunctions.osSubmit;
    osFunctions.osSubmit = ScriptedSubmit;
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.statuses));
        gScript = r.statuses;
        repatches.clear();
        c->mainStream.onScreen = r.onScreen;
        // Bound anew for every row, since a row with status 1 may have left the context without a
        // window.
        osSetWindow(c->queue->context, 0, r.window ? plat::WindowHandle(0) : nullptr);
        PutNop(c);
        uint32_t bytes = 0, relocs = 0;
        // Automatic flushing is off while the test finishes and submits the buffer by hand, and
        // comes back on at the end of the row.
        c->funcs.cmdBuf.hwlCmdBufSetAutoFlush(c->mainStream.hwl, 0);
        c->funcs.cmdBuf.hwlCmdBufFinish(c->mainStream.hwl, &bytes, &relocs);
        uint8_t status = 0;
        gsCmdStorage next{};
        const uint64_t fence = c->lastFence;
        EXPECT_TRUE(c->SubmitMainBuffer(0, bytes, relocs, &next, &status, true));
        // A new fence shows that the buffer was accepted after the scripted refusals.
        EXPECT_NE(c->lastFence, fence);
        EXPECT_EQ(status, r.bits);
        ASSERT_EQ(repatches.size(), r.repatchReasons.size());
        for (size_t i = 0; i < repatches.size(); ++i) EXPECT_EQ(repatches[i].reasons, r.repatchReasons[i]);
        if (r.window) {
            // The client area relative to the window: (4, 24), 632 x 452.
            const int32_t rect[4] = {4, 24, 632, 452};
            EXPECT_EQ(std::memcmp(c->clientRect, rect, sizeof rect), 0);
        } else if (!r.statuses.empty() && r.statuses[0] == 1) {
            EXPECT_EQ(c->queue->context->window, nullptr);
        }
        // The fresh storage comes back through `next`; it has to be installed and prepared before
        // the next row writes its NOP.
        c->mainStream.storage = next;
        c->PrepareCommandBuffer();
        c->funcs.cmdBuf.hwlCmdBufSetAutoFlush(c->mainStream.hwl, 1);
    }
    c->mainStream.onScreen = 0;
    // The function table is global, so the double must not outlive this test.
    osFunctions.osSubmit = gRealSubmit;
}

TEST_F(Submit, ResolveAddressFindsTheHoldingAllocation) {
    gsCtx* c = Open();
    ASSERT_NE(c, nullptr);
    const uint32_t domain = 1;
    OsTrackerNode* a = c->AllocateWithRetry(8192, 0, 256, &domain);
    ASSERT_NE(a, nullptr);
    OsAllocInfo info{};
    osAllocGetInfo(c->queue, a, &info);
    const uint64_t gpu = info.gpuAddressWord;  // the tracker answers the allocation's address word and offset
    gsWalkerRecord walker{c->queue, 0, {}, 0};

    gsAddressRecord zero{0, 0};
    // The null walker shows that the answer for address 0 is given before any walker is used.
    EXPECT_EQ(gsResolveAddress(nullptr, &zero), 1u) << "address 0 needs no lookup";
    // An address 100 bytes into the allocation is split into the allocation's base and the offset
    // 100.
    gsAddressRecord inside{a->gpuAddress + 100, 0};
    EXPECT_EQ(gsResolveAddress(&walker, &inside), 1u);
    EXPECT_EQ(inside.base, gpu);
    EXPECT_EQ(inside.offset, 100u);
    gsAddressRecord outside{0xF0000000ull << 4, 0};
    EXPECT_EQ(gsResolveAddress(&walker, &outside), 0u);
    EXPECT_EQ(outside.base, 0xF0000000ull << 4) << "left as it was";
    c->DeferFree(a);
}

// The turned row shows the order of steps: the move gives (15, 16) with 100 x 20, then on the 200
// x 100 surface the turn gives x = 100 - 16 - 20 = 64 and y = 15, with width and height swapped.
TEST_F(Submit, RemapRectangleFollowsTheWindow) {
    struct Row {
        const char* what;
        gsWindowRecord window;
        gsRectRecord in;
        int32_t out[4];
    };
    // Fields: origin x/y, last dx/dy/w/h, x, y, w, h, out x4, active, clamp, surface w/h, rotate, angle.
    const Row rows[] = {
        {"empty rectangle takes the window", {0, 10, 20, 100, 50},
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0}, {10, 20, 100, 50}},
        {"unmoved, clamped to the surface", {0, 0, 0, 0, 0},
         {0, 0, 0, 0, 0, 0, -5, 3, 20, 10, 0, 0, 0, 0, 0, 1, 12, 8, 0, 0}, {0, 3, 12, 5}},
        {"moved window shifts it", {0, 5, 6, 100, 50},
         {0, 0, 0, 0, 100, 50, 10, 10, 100, 20, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0}, {15, 16, 100, 20}},
        {"moved window, flipped", {1, 5, 6, 100, 50},
         {0, 0, 0, 0, 100, 50, 10, 5, 100, 20, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0}, {15, 11, 100, 20}},
        {"moved, clamped and turned by 90", {0, 5, 6, 100, 50},
         {0, 0, 0, 0, 100, 50, 10, 10, 100, 20, 0, 0, 0, 0, 1, 1, 200, 100, 1, 90}, {64, 15, 20, 100}},
        {"beyond the surface", {0, 0, 0, 0, 0},
         {0, 0, 0, 0, 0, 0, 30, 2, 5, 4, 0, 0, 0, 0, 0, 1, 12, 8, 0, 0}, {11, 2, 0, 4}},
    };
    // Clamping cuts at both edges: x -5 with width 20 reaches to 15, so on a surface 12 wide it
    // becomes 0 with width 12. A rectangle wholly beyond the edge, x 30, ends at the last column,
    // 11, with width 0.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        gsRectRecord rect = r.in;
        gsRemapRect(&r.window, &rect);
        EXPECT_EQ(rect.outX, r.out[0]);
        EXPECT_EQ(rect.outY, r.out[1]);
        EXPECT_EQ(rect.outWidth, r.out[2]);
        EXPECT_EQ(rect.outHeight, r.out[3]);
        // An active rectangle remembers the window it was placed for, so that a later call can
        // tell whether the window has moved.
        if (r.in.active) {
            EXPECT_EQ(rect.lastDx, r.window.x - r.in.originX);
            EXPECT_EQ(rect.lastHeight, r.window.height);
        }
    }
}

TEST_F(Submit, RemapViewportOnlyWhenTheWindowMoved) {
    for (uint32_t flip : {0u, 1u}) {
        SCOPED_TRACE(flip);
        const gsWindowRecord w{flip, 5, 6, 100, 50};
        gsViewportRecord v{0, 0, 0, 0, 100, 50, 10.0f, 10.0f, 100.0f, flip ? -20.0f : 20.0f};
        // A flipped viewport has a negative height and starts at its far edge: y 40 with height
        // -20 covers 20 to 40. The move by 6 gives 46 and leaves the sign alone.
        if (flip) v.y = 40.0f;
        gsRemapViewport(&w, &v);
        EXPECT_FLOAT_EQ(v.x, 15.0f);
        EXPECT_FLOAT_EQ(v.y, flip ? 46.0f : 16.0f);
        EXPECT_FLOAT_EQ(v.height, flip ? -20.0f : 20.0f);
        EXPECT_FLOAT_EQ(v.width, 100.0f);
        EXPECT_EQ(v.lastDx, 5);
        EXPECT_EQ(v.lastDy, 6);
        const gsViewportRecord once = v;
        // The shift must not add up: without the remembered position a second call would move x
        // from 15 to 20.
        gsRemapViewport(&w, &v);
        EXPECT_EQ(std::memcmp(&once, &v, sizeof v), 0) << "the same window changes nothing";
    }
    const uint32_t rec[2] = {7, 9};
    EXPECT_EQ(gsRecordType(rec), 7u);
}

// The stamps come from one counter in the adaptor's ring, so they follow the order of the flushes
// across contexts.
TEST_F(Submit, TwoContextsGetConsecutiveDistinctStamps) {
    ASSERT_NE(OpenAdaptor(), nullptr);
    gsCtx* a = NewContext();
    gsCtx* b = NewContext();
    ASSERT_TRUE(a && b);
    UseDmaBuffer(a);
    UseDmaBuffer(b);
    a->FlushWithDma();
    b->FlushWithDma();
    EXPECT_EQ(a->lastDmaStamp, 1u);
    EXPECT_EQ(b->lastDmaStamp, 2u);
    b->WaitDmaStamp(2, 0);
    EXPECT_EQ(*adaptor->dmaRing.stampWord, 2u) << "the DMA engine wrote the stamps";
    // The stamp word now holds 2, so the lower stamp of the other context counts as retired too.
    EXPECT_EQ(a->IsDmaStampRetired(1, 0), 1u);
}

TEST_F(Submit, StampingFromTwoThreadsGivesEveryBufferItsOwnStamp) {
    ASSERT_NE(OpenAdaptor(), nullptr);
    gsCtx* a = NewContext();
    gsCtx* b = NewContext();
    ASSERT_TRUE(a && b);
    constexpr int kRounds = 50;
    std::vector<uint32_t> stampsA, stampsB;
    auto run = [](gsCtx* c, std::vector<uint32_t>* out) {
        for (int i = 0; i < kRounds; ++i) {
            c->SubmitDmaBuffer();
            // Read from the thread's own context, so the other thread cannot change it between the
            // submission and this line.
            out->push_back(static_cast<uint32_t>(c->lastDmaStamp));
        }
    };
    std::thread ta(run, a, &stampsA), tb(run, b, &stampsB);
    ta.join();
    tb.join();
    std::vector<uint32_t> all = stampsA;
    all.insert(all.end(), stampsB.begin(), stampsB.end());
    std::sort(all.begin(), all.end());
    // Sorted, the stamps must be exactly 1 to 100. If two buffers shared stamp 7, the second 7
    // would stand where 8 is expected.
    for (int i = 0; i < 2 * kRounds; ++i) ASSERT_EQ(all[static_cast<size_t>(i)], static_cast<uint32_t>(i + 1));
    EXPECT_TRUE(std::is_sorted(stampsA.begin(), stampsA.end()));
    // Both contexts must be idle before the stamp word is compared with the counter, or the engine
    // might still have stamps to write.
    a->FlushAndWait();
    b->FlushAndWait();
    EXPECT_EQ(*adaptor->dmaRing.stampWord, adaptor->dmaRing.stampCounter);
}

}  // namespace
