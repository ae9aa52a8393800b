// Window and display queries, full-screen ownership through the exclusive-mode mutexes and the
// video-present source, and presentation by blit, flip and the window path.
#include <gtest/gtest.h>

#include <vector>

#include "kmd/kmd_fixture.h"
#include "kmd/os_context.h"
#include "kmd/os_fullscreen.h"
#include "platform/d3dkmt_display_args.h"
#include "platform/window.h"

namespace {

// What the faked display thunks saw, and what they answer.
struct DisplayKernel {
    // Refused calls are recorded too, and a count of 0 is the hand-back of the source.
    std::vector<uint32_t> ownerCounts;  // VidPnSourceCount of every owner call
    plat::NTSTATUS ownerStatus = 0;
    std::vector<plat::NTSTATUS> modeAnswers;  // answered in turn; then success
    // One entry per mode call, so its size is also the call counter that picks the next of
    // modeAnswers.
    std::vector<uint32_t> modeOrderings;
    uint32_t formatCalls = 0;
    std::vector<plat::D3DKMT_PRESENT> presents;
    // Holds the first source rectangle of each present by value, because the argument block only
    // points at the caller's rectangles.
    std::vector<plat::RECT> presentRects;
    // Indexed by the number of presents since the kernel was reset, not since the list was
    // assigned. A list set after two presents therefore needs two filler entries in front.
    std::vector<plat::NTSTATUS> presentAnswers;
    std::vector<uint32_t> stateTypes;
    uint32_t orientation = 0;
    plat::KmtEntryPoint query = nullptr;  // the simulation's, for the other query types
};
// The thunks are plain functions that receive only the argument block, so they reach the running
// test's state through this pointer. It must be set before any fake entry can be called.
DisplayKernel* gKernel;

plat::NTSTATUS FakeOwner(void* a) {
    auto* args = static_cast<plat::D3DKMT_SETVIDPNSOURCEOWNER*>(a);
    // A release passes a count of 0 and needs no type array, so pType is read only when a source
    // is being taken.
    if (args->VidPnSourceCount) {
        EXPECT_EQ(*args->pType, plat::D3DKMT_VIDPNSOURCEOWNER_EXCLUSIVE);
    }
    gKernel->ownerCounts.push_back(args->VidPnSourceCount);
    return gKernel->ownerStatus;
}
plat::NTSTATUS FakeMode(void* a) {
    auto* args = static_cast<plat::D3DKMT_SETDISPLAYMODE*>(a);
    gKernel->modeOrderings.push_back(args->ScanLineOrdering);
    // The ordering is already pushed, so size minus one is the index of this call; the first call
    // reads answer 0.
    const size_t n = gKernel->modeOrderings.size() - 1;
    // Written on refusals as well. FakeFormat expects the same value, which proves that the
    // attribute from the mode answer is carried into the private format call.
    args->PrivateDriverFormatAttribute = 0x77;
    return n < gKernel->modeAnswers.size() ? gKernel->modeAnswers[n] : 0;
}
plat::NTSTATUS FakeFormat(void* a) {
    EXPECT_EQ(static_cast<plat::D3DKMT_SETDISPLAYPRIVATEDRIVERFORMAT*>(a)->PrivateDriverFormatAttribute, 0x77u);
    ++gKernel->formatCalls;
    return 0;
}
plat::NTSTATUS FakePresent(void* a) {
    auto* p = static_cast<plat::D3DKMT_PRESENT*>(a);
    // A shallow copy: the pointers inside it may be dead once the call returns, so tests look only
    // at its plain fields.
    gKernel->presents.push_back(*p);
    // The -1 rectangle marks a present without any sub-rectangle, which keeps it distinct from an
    // empty rectangle with a right edge of 0.
    gKernel->presentRects.push_back(p->SubRectCount ? p->pSrcSubRects[0] : plat::RECT{-1, -1, -1, -1});
    const size_t n = gKernel->presents.size() - 1;
    return n < gKernel->presentAnswers.size() ? gKernel->presentAnswers[n] : 0;
}
plat::NTSTATUS FakeState(void* a) {
    gKernel->stateTypes.push_back(static_cast<plat::D3DKMT_GETDEVICESTATE*>(a)->StateType);
    return 0;
}
plat::NTSTATUS FakeQuery(void* a) {
    auto* q = static_cast<plat::D3DKMT_QUERYADAPTERINFO*>(a);
    // Everything except the display mode query goes on to the simulation's own entry, so the rest
    // of the adapter still answers normally.
    if (q->Type != plat::KMTQAITYPE_GETCURRENTDISPLAYMODE) return gKernel->query(a);
    // A block of another size is refused before the write below, which assumes the full mode
    // structure.
    if (q->PrivateDriverDataSize != 48) return plat::STATUS_INVALID_PARAMETER;
    static_cast<plat::D3DKMT_CURRENTDISPLAYMODE*>(q->pPrivateDriverData)->DisplayOrientation = gKernel->orientation;
    return 0;
}

// Global for the same reason as gKernel: the window path calls a bare function pointer that
// carries no test state.
std::vector<OsWindowPresentRecord> gWindowPresents;
void RecordWindowPresent(plat::HWND, const OsWindowPresentRecord* r) { gWindowPresents.push_back(*r); }

// Sets up a machine with three windows, opens it through the real loader, and only then swaps the
// display entries for the fakes. Teardown runs in the opposite order, so the fakes never outlive
// the state they write to.
class FullscreenTest : public KmdTest {
protected:
    void SetUp() override {
        KmdTest::SetUp();
        gKernel = &kernel;
        gWindowPresents.clear();
        osWindowPresent = &RecordWindowPresent;
        plat::ResetCursor();
        machine.realSleep = false;
        // Window 0 covers the desktop exactly, with outer and client rectangles alike, and is the
        // one that can go full screen.
        plat::MachineWindow full;
        full.rect[2] = full.client[2] = static_cast<int32_t>(machine.desktopWidth);
        full.rect[3] = full.client[3] = static_cast<int32_t>(machine.desktopHeight);
        full.client[0] = full.client[1] = 0;
        // Window 1 has a frame: outer 100,100 to 740,580 and client 104,124 to 736,576, which
        // leaves a client area of 632 by 452.
        plat::MachineWindow framed;
        framed.rect[0] = framed.rect[1] = 100;
        framed.rect[2] = 740;
        framed.rect[3] = 580;
        framed.client[0] = 104;
        framed.client[1] = 124;
        framed.client[2] = 736;
        framed.client[3] = 576;
        // Window 2 has equal left and right and equal top and bottom edges, so its client area is
        // zero in both directions.
        plat::MachineWindow empty;
        empty.client[0] = empty.client[2] = 10;
        empty.client[1] = empty.client[3] = 20;
        // The position in this list is the index that WindowHandle and foregroundWindow use.
        machine.windows = {full, framed, empty};
        machine.foregroundWindow = 0;
        Open(machine);
        // Has to be saved after Open has loaded the entries and before FakeQuery replaces this
        // one; saved later, FakeQuery would forward to itself without end.
        kernel.query = kmtEntries.entries[plat::KMT_QueryAdapterInfo];
        kmtEntries.entries[plat::KMT_SetVidPnSourceOwner] = &FakeOwner;
        kmtEntries.entries[plat::KMT_SetDisplayMode] = &FakeMode;
        kmtEntries.entries[plat::KMT_SetDisplayPrivateDriverFormat] = &FakeFormat;
        kmtEntries.entries[plat::KMT_Present] = &FakePresent;
        kmtEntries.entries[plat::KMT_GetDeviceState] = &FakeState;
        kmtEntries.entries[plat::KMT_QueryAdapterInfo] = &FakeQuery;
        // Created after the swap, so whatever display calls the context makes from here on reach
        // the fakes.
        ctx = osCreateContext(adapter, nullptr, nullptr, nullptr, nullptr, 0);
        ASSERT_NE(ctx, nullptr);
        surface.handle = 0x4242;
        surface.width = machine.desktopWidth;
        surface.height = machine.desktopHeight;
        // Full screen is granted only to a primary surface; tests that need a refusal clear this
        // in a copy.
        surface.primary = 1;
    }
    void TearDown() override {
        // Comes first because destroying a context that still owns the display calls the owner
        // entry, which needs the fake and gKernel in place. A test that destroys the context
        // itself sets ctx to null.
        if (ctx) osDestroyContext(ctx);
        osResetKmtEntries();  // the faked entries go; the fixture reloads nothing after this
        osLoadKmtEntries();
        osWindowPresent = nullptr;
        // Cleared only after the fake entries are gone, since each of them dereferences it.
        gKernel = nullptr;
        KmdTest::TearDown();
    }
    void SetForeground(int32_t index) {
        // Changes the running machine. The fixture's own machine member is only what was handed to
        // Open, so tests make later changes through GetMachine.
        plat::GetMachine().foregroundWindow = index;
    }
    uint32_t ExclusiveHeld() const { return plat::MutexHeldCount(osExclusiveModeMutexes.exclusive); }
    // Binds the desktop-sized window and asks for ownership. The result is 1 only if that window
    // is also in the foreground and nothing on the way refuses.
    uint32_t Enter() {
        osSetWindow(ctx, 0, plat::WindowHandle(0));
        return osSetFullscreen(ctx, 1, &surface, 0, 0);
    }

    plat::Machine machine;
    DisplayKernel kernel;
    OsContext* ctx = nullptr;
    OsAllocation surface{};
};

TEST_F(FullscreenTest, ClientRectangleWindowStateAndResize) {
    OsClientRect r{};
    EXPECT_EQ(osSetWindow(ctx, 0, plat::WindowHandle(1)), 1u);
    ASSERT_EQ(osGetClientRect(ctx, &r), 1u);
    // The position is relative to the window's outer corner: 104 - 100 = 4 and 124 - 100 = 24.
    EXPECT_EQ(r.x, 4);
    EXPECT_EQ(r.y, 24);
    EXPECT_EQ(r.width, 632);
    EXPECT_EQ(r.height, 452);
    OsWindowState ws{};
    ASSERT_EQ(osGetWindowState(ctx, &ws), 1u);
    EXPECT_EQ(ws.foreground, 0u);
    EXPECT_EQ(ws.width, 632);

    // A start value that is neither 0 nor 1 shows that the check writes its answer.
    uint32_t changed = 9;
    osCheckWindowResize(ctx, 0, &changed);
    EXPECT_EQ(changed, 1u) << "the first check after osSetWindow";
    osCheckWindowResize(ctx, 0, &changed);
    EXPECT_EQ(changed, 0u);
    // Moves the right client edge from 736 to 700, so the width becomes 700 - 104 = 596.
    plat::GetMachine().windows[1].client[2] = 700;
    osCheckWindowResize(ctx, 0, &changed);
    EXPECT_EQ(changed, 1u);
    // The third element holds the width, 596, and not the right edge, 700.
    EXPECT_EQ(ctx->clientRect[2], 596);
    // Binding the same handle again is enough; the reset does not depend on the window being a
    // different one.
    osSetWindow(ctx, 0, plat::WindowHandle(1));
    osCheckWindowResize(ctx, 0, &changed);
    EXPECT_EQ(changed, 1u) << "a new binding forgets the geometry";

    osSetWindow(ctx, 0, plat::WindowHandle(2));
    ASSERT_EQ(osGetClientRect(ctx, &r), 1u);
    EXPECT_EQ(r.width, 1) << "an empty client area reports 1 by 1";
    EXPECT_EQ(r.height, 1);

    // Without a window both queries fail, while the resize check still writes an answer: changed
    // was 1 and becomes 0.
    osSetWindow(ctx, 0, nullptr);
    EXPECT_EQ(osGetClientRect(ctx, &r), 0u);
    EXPECT_EQ(osGetWindowState(ctx, &ws), 0u);
    osCheckWindowResize(ctx, 0, &changed);
    EXPECT_EQ(changed, 0u);
    osSetWindow(ctx, 0, plat::WindowHandle(0));
    ASSERT_EQ(osGetWindowState(ctx, &ws), 1u);
    EXPECT_EQ(ws.foreground, 1u);
}

TEST_F(FullscreenTest, FullscreenWindowDisplaysAndRotation) {
    osSetWindow(ctx, 0, plat::WindowHandle(0));
    EXPECT_EQ(osIsWindowFullscreen(ctx), 1u);
    SetForeground(1);
    EXPECT_EQ(osIsWindowFullscreen(ctx), 0u) << "not the foreground window";
    // Each condition is restored before the next is broken, so every 0 has a single cause:
    // foreground, visibility or size.
    SetForeground(0);
    plat::GetMachine().windows[0].visible = false;
    EXPECT_EQ(osIsWindowFullscreen(ctx), 0u) << "hidden";
    plat::GetMachine().windows[0].visible = true;
    plat::GetMachine().windows[0].rect[3] -= 1;
    EXPECT_EQ(osIsWindowFullscreen(ctx), 0u) << "one edge short of the desktop";

    // Only the second of the two added displays is counted, which together with the machine's
    // first one gives 2.
    plat::GetMachine().adapters[0].displays.push_back(plat::MachineDisplay{"\\\\.\\DISPLAY2", false, false});
    plat::GetMachine().adapters[0].displays.push_back(plat::MachineDisplay{"\\\\.\\DISPLAY3", false, true});
    EXPECT_EQ(osCountDisplays(ctx), 2u) << "only displays attached to the desktop";

    // Pairs of reported orientation and expected degrees: 1 to 4 give 0, 90, 180 and 270, while 0
    // and 5 lie outside that range and fall back to 0.
    const uint32_t rotations[][2] = {{0, 0}, {1, 0}, {2, 90}, {3, 180}, {4, 270}, {5, 0}};
    for (const auto& k : rotations) {
        kernel.orientation = k[0];
        OsDisplayInfo info{};
        EXPECT_EQ(osGetDisplayInfo(ctx, 0, &info), 0);
        EXPECT_EQ(info.desktopWidth, machine.desktopWidth);
        EXPECT_EQ(info.desktopHeight, machine.desktopHeight);
        EXPECT_EQ(info.rotation, k[1]) << k[0];
    }
    // Puts the simulation's entry back, so that the orientation query no longer reaches the fake.
    kmtEntries.entries[plat::KMT_QueryAdapterInfo] = kernel.query;
    OsDisplayInfo info{};
    osGetDisplayInfo(ctx, 0, &info);
    EXPECT_EQ(info.rotation, 0u) << "a failed or unanswered query leaves rotation 0";
}

TEST_F(FullscreenTest, EnterHoldsTheMutexAndLeaveGivesEverythingBack) {
    ASSERT_EQ(Enter(), 1u);
    EXPECT_EQ(ctx->fullscreen, 1u);
    EXPECT_EQ(ExclusiveHeld(), 1u);
    EXPECT_EQ(plat::MutexHeldCount(osExclusiveModeMutexes.check), 0u) << "the check mutex is released";
    EXPECT_EQ(Device()->ownerFlags[1], 1u);
    EXPECT_EQ(kernel.ownerCounts, std::vector<uint32_t>{1});
    // A single mode call with ordering 1, progressive; ordering 2 is tried only after a refusal.
    EXPECT_EQ(kernel.modeOrderings, std::vector<uint32_t>{1});
    // Read before the test calls ShowCursor itself, which would add to the count.
    EXPECT_EQ(plat::ShowCursorCallCount(), 2u);
    // ShowCursor returns the new display counter. A result of -1 means that it stood at 0, so
    // entering left it balanced.
    EXPECT_EQ(plat::ShowCursor(plat::FALSE), -1) << "hidden once and shown once";
    // Takes back the decrement made by the line above.
    plat::ShowCursor(plat::TRUE);

    EXPECT_EQ(osSetFullscreen(ctx, 1, &surface, 0, 0), 1u) << "already owning";
    // Asking again while owning makes no second kernel call, so one hand-back is enough later.
    EXPECT_EQ(kernel.ownerCounts.size(), 1u);
    // The return value is the ownership after the call, not success: 1 here because the display is
    // still owned.
    EXPECT_EQ(osSetFullscreen(ctx, 7, &surface, 0, 0), 1u) << "another value does nothing";

    OsAllocation plain = surface;
    plain.primary = 0;
    EXPECT_EQ(osSetFullscreen(ctx, 1, &plain, 0, 0), 0u) << "a non-primary surface while owning gives it up";
    // The second owner call has a count of 0, which is the release.
    EXPECT_EQ(kernel.ownerCounts, (std::vector<uint32_t>{1, 0}));
    EXPECT_EQ(ExclusiveHeld(), 0u);
    EXPECT_EQ(Device()->ownerFlags[1], 0u);
    EXPECT_EQ(Device()->ownerFlags[0], 1u);

    // A refused hand-back keeps the ownership and the mutex.
    ASSERT_EQ(Enter(), 1u);
    kernel.ownerStatus = plat::STATUS_INVALID_PARAMETER;
    // Leaving answers 1 because the kernel refused the release and the context still owns the
    // display. Dropping the mutex at this point would let another program in while the source is
    // still taken.
    EXPECT_EQ(osSetFullscreen(ctx, 0, nullptr, 0, 0), 1u);
    EXPECT_EQ(ExclusiveHeld(), 1u);
    // Must be accepted again before the context is destroyed, or the hand-back checked below could
    // not succeed.
    kernel.ownerStatus = 0;
    // Destroying the context hands the display back.
    osDestroyContext(ctx);
    // Keeps TearDown from destroying the same context twice.
    ctx = nullptr;
    EXPECT_EQ(kernel.ownerCounts.back(), 0u);
    EXPECT_EQ(ExclusiveHeld(), 0u);
}

TEST_F(FullscreenTest, EnterFailuresLeaveNothingTaken) {
    struct Case {
        const char* what;
        plat::MutexState check, exclusive;
        plat::NTSTATUS owner;
        std::vector<plat::NTSTATUS> modes;
        // One number serves as return value, ctx->fullscreen, mutex hold count and owner flag,
        // since all four must agree after each attempt.
        uint32_t expected;
        // Also tells the cases apart below: 2 means the interlaced retry and 12 the retry limit.
        size_t modeCalls;
    };
    // This answer asks for the private format to be set and the mode to be tried again. Two such
    // answers therefore lead to three mode calls, the last one accepted.
    const plat::NTSTATUS needsFormat = plat::STATUS_GRAPHICS_MODE_NEEDS_PRIVATE_FORMAT;
    const plat::NTSTATUS ordering = plat::STATUS_GRAPHICS_SCANLINE_ORDERING_REFUSED;
    const std::vector<Case> cases = {
        {"exclusive mutex held by another program", plat::MutexState::Free, plat::MutexState::HeldByOther, 0, {}, 0, 0},
        {"check mutex held: the wait answers at once", plat::MutexState::HeldByOther, plat::MutexState::Free, 0, {}, 0,
         0},
        {"abandoned exclusive mutex is taken", plat::MutexState::Free, plat::MutexState::Abandoned, 0, {}, 1, 1},
        {"source ownership refused", plat::MutexState::Free, plat::MutexState::Free, plat::STATUS_INVALID_PARAMETER,
         {}, 0, 0},
        {"mode refused", plat::MutexState::Free, plat::MutexState::Free, 0, {plat::STATUS_INVALID_PARAMETER}, 0, 1},
        {"private format, then accepted", plat::MutexState::Free, plat::MutexState::Free, 0,
         {needsFormat, needsFormat}, 1, 3},
        {"private format for ever", plat::MutexState::Free, plat::MutexState::Free, 0,
         std::vector<plat::NTSTATUS>(20, needsFormat), 0, 12},
        {"interlaced after progressive is refused", plat::MutexState::Free, plat::MutexState::Free, 0, {ordering}, 1,
         2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Both mutexes are set anew for each case, so no state is left over from the case before.
        plat::FindMachineMutex("Local\\__DDrawCheckExclMode__")->state = k.check;
        plat::FindMachineMutex("Local\\__DDrawExclMode__")->state = k.exclusive;
        // The reset below would clear the saved entry, and FakeQuery would then call a null
        // pointer.
        const plat::KmtEntryPoint query = kernel.query;
        // Assigns into the same object, so gKernel stays valid while the recorded calls and
        // counters start again from empty.
        kernel = DisplayKernel{};
        kernel.query = query;
        kernel.ownerStatus = k.owner;
        kernel.modeAnswers = k.modes;
        EXPECT_EQ(Enter(), k.expected);
        EXPECT_EQ(ctx->fullscreen, k.expected);
        EXPECT_EQ(kernel.modeOrderings.size(), k.modeCalls);
        EXPECT_EQ(ExclusiveHeld(), k.expected);
        EXPECT_EQ(Device()->ownerFlags[1], k.expected);
        // Reaching the mode step means that the source was already taken, so a failure there has
        // to release it. When ownership itself is refused there are no mode calls and nothing to
        // release.
        if (!k.expected && k.modeCalls) {
            EXPECT_EQ(kernel.ownerCounts.back(), 0u) << "the source is given back";
        }
        if (k.modeCalls == 2) {
            EXPECT_EQ(kernel.modeOrderings[1], 2u);
        }
        // A format call sits between two mode attempts, so 12 attempts have 11 of them. The case
        // supplies 20 refusals, more than are used, so it is the retry limit that ends the loop.
        if (k.modeCalls == 12) {
            EXPECT_EQ(kernel.formatCalls, 11u);
        }
        // Leaves full screen after the cases that entered it, so that the next case starts without
        // ownership.
        osSetFullscreen(ctx, 0, nullptr, 0, 0);
        EXPECT_EQ(ExclusiveHeld(), 0u);
    }

    const OsExclusiveModeMutexes saved = osExclusiveModeMutexes;
    osExclusiveModeMutexes = OsExclusiveModeMutexes{};
    // Both mutexes are free in the machine, so the refusal can only come from the emptied handles.
    plat::FindMachineMutex("Local\\__DDrawCheckExclMode__")->state = plat::MutexState::Free;
    plat::FindMachineMutex("Local\\__DDrawExclMode__")->state = plat::MutexState::Free;
    EXPECT_EQ(Enter(), 0u) << "without the mutexes full screen is never taken";
    // Restored at once, because the attempts below must fail for their own reasons and not for
    // lack of the mutexes.
    osExclusiveModeMutexes = saved;
    OsAllocation plain = surface;
    plain.primary = 0;
    osSetWindow(ctx, 0, plat::WindowHandle(0));
    EXPECT_EQ(osSetFullscreen(ctx, 1, &plain, 0, 0), 0u);
    SetForeground(1);
    EXPECT_EQ(Enter(), 0u) << "a window that is not full screen";
}

TEST_F(FullscreenTest, PresentByBlitAndItsStatuses) {
    osSetWindow(ctx, 0, plat::WindowHandle(1));
    EXPECT_EQ(osPresent(ctx, &surface, nullptr), 0u);
    ASSERT_EQ(kernel.presents.size(), 1u);
    // A context that does not own the display presents by blit into its bound window.
    EXPECT_EQ(kernel.presents[0].Flags, plat::D3DKMT_PRESENT_BLT_SUBRECT);
    EXPECT_EQ(kernel.presents[0].hSource, surface.handle);
    EXPECT_EQ(kernel.presents[0].hWindow, plat::WindowHandle(1));
    EXPECT_EQ(kernel.presents[0].hContext, osCurrentKernelContext(ctx));
    // With no request given, the source rectangle spans the whole surface.
    EXPECT_EQ(kernel.presentRects[0].right, static_cast<int32_t>(surface.width));
    EXPECT_EQ(kernel.presentRects[0].bottom, static_cast<int32_t>(surface.height));
    ctx->nullRendering = 1;
    osPresent(ctx, &surface, nullptr);
    // The right edge is 0 and not -1, so a sub-rectangle is still passed, only an empty one.
    EXPECT_EQ(kernel.presentRects[1].right, 0) << "after a null rendering the rectangle is empty";
    ctx->nullRendering = 0;

    // The first two entries stand for the presents already made; the third answers the next call.
    kernel.presentAnswers = {0, 0, static_cast<plat::NTSTATUS>(0xC01E0342u), static_cast<plat::NTSTATUS>(0xC01E0005u),
                             plat::STATUS_INVALID_PARAMETER};
    osPresent(ctx, &surface, nullptr);
    EXPECT_TRUE(kernel.stateTypes.empty()) << "0xC01E0342 is ignored";
    osPresent(ctx, &surface, nullptr);
    EXPECT_EQ(kernel.stateTypes, (std::vector<uint32_t>{1, 2, 3})) << "0xC01E0005 while not owning polls";
    osPresent(ctx, &surface, nullptr);
    // An ordinary failure polls the same three state types again, so the total goes from 3 to 6.
    EXPECT_EQ(kernel.stateTypes.size(), 6u);
    EXPECT_EQ(osPresent(ctx, nullptr, nullptr), 0u);
    // Five presents were made before, so the call without a surface never reached the kernel even
    // though it returned 0.
    EXPECT_EQ(kernel.presents.size(), 5u) << "no surface, no present";
}

TEST_F(FullscreenTest, PresentFlipsWhileOwningAndFallsBackToTheWindow) {
    ASSERT_EQ(Enter(), 1u);
    OsPresentRequest r{};
    r.fullscreenRequest = 1;
    r.flipOnVblank = 1;
    osPresent(ctx, &surface, &r);
    ASSERT_EQ(kernel.presents.size(), 1u);
    EXPECT_EQ(kernel.presents[0].Flags, plat::D3DKMT_PRESENT_FLIP);
    // The interval follows flipOnVblank; without a request, as in the next present, it is 0.
    EXPECT_EQ(kernel.presents[0].FlipInterval, 1u);
    osPresent(ctx, &surface, nullptr);
    EXPECT_EQ(kernel.presents[1].FlipInterval, 0u);

    // Lost while owning: full screen is left and the request goes to the window path.
    kernel.presentAnswers = {0, 0, static_cast<plat::NTSTATUS>(0xC01E0000u)};
    EXPECT_EQ(osPresent(ctx, &surface, &r), 0u);
    EXPECT_EQ(ctx->fullscreen, 0u);
    EXPECT_EQ(ExclusiveHeld(), 0u);
    // Cleared in the caller's own structure, so presenting again with the same request does not
    // ask for full screen until the caller sets it again.
    EXPECT_EQ(r.fullscreenRequest, 0u);
    ASSERT_EQ(gWindowPresents.size(), 1u);
    const uint32_t* w = gWindowPresents[0].words;
    EXPECT_EQ(w[0], 2u);
    EXPECT_EQ(w[1], 1u);
    EXPECT_EQ(w[2], Device()->adapterLuid.LowPart);
    // Only the low 32 bits of the context's address fit into the word, hence the narrowing cast.
    EXPECT_EQ(w[4], static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ctx)));
    EXPECT_EQ(w[7], 0x2000u);
    EXPECT_EQ(w[8], 0x2000u);
    // The context must not keep a pointer to the request, which belongs to the caller and may be
    // gone after the call.
    EXPECT_EQ(ctx->presentRequest, nullptr);

    // Lost while owning without a request: presents again by blit.
    ASSERT_EQ(Enter(), 1u);
    // Three presents and three answers so far, so the new entry meets the next flip. The blit
    // after it lies past the end of the list and succeeds.
    kernel.presentAnswers.push_back(static_cast<plat::NTSTATUS>(0xC01E0005u));
    osPresent(ctx, &surface, nullptr);
    EXPECT_EQ(kernel.presents.back().Flags, plat::D3DKMT_PRESENT_BLT_SUBRECT);
    EXPECT_EQ(ctx->fullscreen, 0u);

    // A lost present whose hand-back is refused does not present again for ever.
    ASSERT_EQ(Enter(), 1u);
    const size_t before = kernel.presents.size();
    // Five presents have been made but the list has four entries. Padding it with a success up to
    // the current count makes the status pushed next answer the coming present.
    kernel.presentAnswers.resize(before);
    kernel.presentAnswers.push_back(static_cast<plat::NTSTATUS>(0xC01E0005u));
    // With the release refused the context goes on owning, so presenting again would flip and
    // could be lost again; exactly one present is expected.
    kernel.ownerStatus = plat::STATUS_INVALID_PARAMETER;
    osPresent(ctx, &surface, nullptr);
    EXPECT_EQ(kernel.presents.size(), before + 1);
    EXPECT_EQ(ctx->fullscreen, 1u);
    // Lets the last step release the display, which is still owned at this point.
    kernel.ownerStatus = 0;

    // A full-screen request from a window that is not in the foreground takes the window path
    // and gives up the display.
    SetForeground(1);
    // The request was cleared by the earlier fallback, so it has to be set again.
    r.fullscreenRequest = 1;
    osPresent(ctx, &surface, &r);
    EXPECT_EQ(r.fullscreenRequest, 0u);
    EXPECT_EQ(gWindowPresents.size(), 2u);
    EXPECT_EQ(ctx->fullscreen, 0u);
    // The window path replaces the kernel present completely: a second window record appears and
    // the present count stays the same.
    EXPECT_EQ(kernel.presents.size(), before + 1);
}

}  // namespace
