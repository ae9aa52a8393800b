// What a run of grids hands the kernel depends only on the calls made: two processes' worth of the
// same history (set-up, then grid runs, each flushed and polled to done) submit the same buffers, word
// for word, with the same allocation and patch lists. A word taken from memory the runtime never wrote,
// or from a host address, shows up as a difference between the two histories.
#include <cstring>
#include <vector>

#include "api_fixture.h"
#include "support/demo_program.h"

namespace {

// One submission as the kernel took it: engine node, flags, words, allocation list, patch list.
struct Taken {
    uint32_t node, flags;
    std::vector<uint32_t> words;
    std::vector<uint32_t> allocations;  // handle, flags
    std::vector<uint32_t> patches;      // the six words of each entry
    bool operator==(const Taken& o) const {
        return node == o.node && flags == o.flags && words == o.words && allocations == o.allocations &&
               patches == o.patches;
    }
};

std::vector<Taken> TakeSubmissions(size_t from) {
    std::vector<Taken> out;
    const std::vector<sim::Submission>& all = sim::Submissions();
    for (size_t i = from; i < all.size(); ++i) {
        const sim::Submission& s = all[i];
        Taken t{s.node, s.flags, s.words, {}, {}};
        for (const plat::D3DDDI_ALLOCATIONLIST& a : s.allocations) t.allocations.insert(t.allocations.end(), {a.hAllocation, a.Flags});
        for (const plat::D3DDDI_PATCHLOCATIONLIST& p : s.patches)
            t.patches.insert(t.patches.end(),
                             {p.AllocationIndex, p.SlotId, p.DriverId, p.AllocationOffset, p.PatchOffset, p.SplitOffset});
        out.push_back(std::move(t));
    }
    return out;
}

// The submissions of a history: element 0 those of the set-up, element k those of run k (from the run
// to its last poll), the last those of the shutdown.
using Slices = std::vector<std::vector<Taken>>;

class GridRunStream : public ApiTest {
protected:
    // An input of the runs that a history changes for runs `from` to `to` - 1.
    enum Change { NONE, BUFFER, PROGRAM };

    // Set-up and `runs` grid runs of the demo program over a buffer of 640 elements, 64 threads a group,
    // each flushed and polled to done. Two modules of the same image are loaded and two buffers made;
    // the runs use the first of each but where `change` says.
    Slices History(uint32_t runs, Change change = NONE, uint32_t from = 0, uint32_t to = 0) {
        // Each history starts on a fresh driver, as a new process would (handles counted from the start).
        sim::Reset();
        Slices slices;
        size_t mark = sim::Submissions().size();
        auto cut = [&] {
            slices.push_back(TakeSubmissions(mark));
            mark = sim::Submissions().size();
        };
        const KIVDeviceHandle device = InitAndOpen();
        KIVContextHandle ctx = 0;
        EXPECT_EQ(kivCtxCreate(&ctx, device), KIV_RESULT_NO_ERROR);
        KIVResourceHandle buffers[2] = {};
        KIVMemHandle mems[2] = {};
        for (uint32_t k = 0; k < 2; ++k) {
            EXPECT_EQ(kivResAllocLocal1D(&buffers[k], device, 640, 11, 0), KIV_RESULT_NO_ERROR);
            EXPECT_EQ(kivCtxGetMem(&mems[k], ctx, buffers[k]), KIV_RESULT_NO_ERROR);
        }
        KIVFuncHandle functions[2] = {};
        KIVNameHandle names[2] = {};
        for (uint32_t k = 0; k < 2; ++k) {
            const std::vector<uint8_t> bytes = DemoProgramImage();
            KIVImageHandle image = nullptr;
            KIVModuleHandle module = 0;
            EXPECT_EQ(kivImageRead(&image, bytes.data(), static_cast<KIVuint>(bytes.size())), KIV_RESULT_NO_ERROR);
            EXPECT_EQ(kivModuleLoad(&module, ctx, image), KIV_RESULT_NO_ERROR);
            EXPECT_EQ(kivModuleGetEntry(&functions[k], ctx, module, "main"), KIV_RESULT_NO_ERROR);
            EXPECT_EQ(kivModuleGetName(&names[k], ctx, module, "g"), KIV_RESULT_NO_ERROR);
            EXPECT_EQ(kivCtxSetMem(ctx, names[k], mems[0]), KIV_RESULT_NO_ERROR);
            kivImageFree(image);
        }
        cut();
        for (uint32_t run = 0; run < runs; ++run) {
            const bool changed = run >= from && run < to;
            if (change == BUFFER && (run == from || run == to)) {
                EXPECT_EQ(kivCtxSetMem(ctx, names[0], mems[changed ? 1 : 0]), KIV_RESULT_NO_ERROR);
            }
            KIVGridRun grid{functions[change == PROGRAM && changed ? 1 : 0], {64, 1, 1}, {10, 1, 1}, 0};
            KIVEventHandle event = 0;
            EXPECT_EQ(kivCtxRunProgramGrid(&event, ctx, &grid), KIV_RESULT_NO_ERROR);
            EXPECT_EQ(kivCtxFlush(ctx), KIV_RESULT_NO_ERROR);
            KIVResultCode r;
            do r = kivCtxIsEventDone(ctx, event);
            while (r == KIV_RESULT_STILL_PENDING);
            EXPECT_EQ(r, KIV_RESULT_NO_ERROR);
            cut();
        }
        EXPECT_EQ(kivShutdown(), KIV_RESULT_NO_ERROR);
        cut();
        ixar12ProcessReset();
        sim::Reset();
        return slices;
    }
};

bool Same(const std::vector<Taken>& a, const std::vector<Taken>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i])) return false;
    return true;
}

TEST_F(GridRunStream, SameHistorySameSubmissions) {
    const Slices a = History(6);
    const Slices b = History(6);
    ASSERT_EQ(a.size(), 8u);
    ASSERT_EQ(b.size(), 8u);
    for (size_t k = 0; k < a.size(); ++k) {
        EXPECT_FALSE(k != 7 && a[k].empty()) << "slice " << k;  // each run submits its work
        EXPECT_TRUE(Same(a[k], b[k])) << "slice " << k;
    }
}

// An input changed for runs 3 and 4 (counted from 0) and then changed back: those two runs submit other
// buffers than the unchanged history's, and the runs after them submit the unchanged history's buffers
// again: nothing validated for runs 3 and 4 lingers into the runs that follow.
TEST_F(GridRunStream, RunsFollowAnInputChangedAndRestored) {
    const Slices plain = History(6);
    for (const Change change : {BUFFER, PROGRAM}) {
        const Slices a = History(6, change, 3, 5);
        ASSERT_EQ(a.size(), plain.size());
        for (size_t k = 0; k < a.size(); ++k) {
            const bool changed = k == 4 || k == 5;  // runs 3 and 4: slices 4 and 5
            EXPECT_EQ(Same(a[k], plain[k]), !changed) << "change " << change << ", slice " << k;
        }
    }
}

}  // namespace
