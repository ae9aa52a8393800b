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

// The submissions of a history: element 0 those of the set-up, element k those of run k - 1 (from
// the run to its last poll), the last those of the shutdown.
using Slices = std::vector<std::vector<Taken>>;

// An input of the runs that a history changes for runs 3 and 4 (counted from 0) and then changes back.
enum Change {
    NONE,
    BUFFER,         // the compute program's global buffer: another memory object
    PROGRAM,        // another module's compute program, of the same image
    GROUPS,         // five groups instead of ten
    PIXEL_OUTPUT,   // the pixel program's output: another memory object (the frame buffer)
    PIXEL_INPUT,    // the pixel program's input: another memory object (a texture)
};

constexpr uint32_t kRuns = 7;
bool Changed(uint32_t run) { return run == 3 || run == 4; }

class GridRunStream : public ApiTest {
protected:
    // Set-up and kRuns runs, each flushed and polled to done: grid runs of the demo program over a
    // buffer of 640 elements, 64 threads a group, or (`pixel`) runs of a pixel program with one input
    // and one output over 64 x 64 elements. Two modules of the demo image are loaded and two memory
    // objects made for each binding; the runs use the first of each but where `change` says.
    Slices History(bool pixel, Change change) {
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
        auto mem = [&](bool twoD) {
            KIVResourceHandle r = 0;
            KIVMemHandle m = 0;
            if (twoD) {
                EXPECT_EQ(kivResAllocLocal2D(&r, device, 64, 64, 11, 0), KIV_RESULT_NO_ERROR);
            } else {
                EXPECT_EQ(kivResAllocLocal1D(&r, device, 640, 11, 0), KIV_RESULT_NO_ERROR);
            }
            EXPECT_EQ(kivCtxGetMem(&m, ctx, r), KIV_RESULT_NO_ERROR);
            return m;
        };
        auto load = [&](const std::vector<uint8_t>& bytes, KIVModuleHandle* module, KIVFuncHandle* function) {
            KIVImageHandle image = nullptr;
            EXPECT_EQ(kivImageRead(&image, bytes.data(), static_cast<KIVuint>(bytes.size())), KIV_RESULT_NO_ERROR);
            EXPECT_EQ(kivModuleLoad(module, ctx, image), KIV_RESULT_NO_ERROR);
            EXPECT_EQ(kivModuleGetEntry(function, ctx, *module, "main"), KIV_RESULT_NO_ERROR);
            kivImageFree(image);
        };
        auto bind = [&](KIVModuleHandle module, const char* symbol, KIVMemHandle m) {
            KIVNameHandle name = 0;
            EXPECT_EQ(kivModuleGetName(&name, ctx, module, symbol), KIV_RESULT_NO_ERROR);
            EXPECT_EQ(kivCtxSetMem(ctx, name, m), KIV_RESULT_NO_ERROR);
        };
        KIVModuleHandle modules[2] = {};
        KIVFuncHandle functions[2] = {};
        KIVMemHandle first[2] = {}, second[2] = {};  // {global buffer or input, output}
        if (pixel) {
            ImageDesc d;
            d.inputs = {0};
            d.outputs = {0};
            d.symbols = {{"a", 0, NOTE_INPUTS}, {"o", 0, NOTE_OUTPUTS}};
            load(MachineCodeImage(d), &modules[0], &functions[0]);
            for (KIVMemHandle* m : {&first[0], &first[1], &second[0], &second[1]}) *m = mem(true);
            bind(modules[0], "a", first[0]);
            bind(modules[0], "o", first[1]);
        } else {
            for (uint32_t k = 0; k < 2; ++k) load(DemoProgramImage(), &modules[k], &functions[k]);
            first[0] = mem(false);
            second[0] = mem(false);
            for (KIVModuleHandle m : modules) bind(m, "g", first[0]);
        }
        cut();
        for (uint32_t run = 0; run < kRuns; ++run) {
            const bool changed = change != NONE && Changed(run);
            if (run == 3 || run == 5) {
                const bool on = run == 3;
                if (change == BUFFER) bind(modules[0], "g", on ? second[0] : first[0]);
                if (change == PIXEL_INPUT) bind(modules[0], "a", on ? second[0] : first[0]);
                if (change == PIXEL_OUTPUT) bind(modules[0], "o", on ? second[1] : first[1]);
            }
            KIVEventHandle event = 0;
            if (pixel) {
                const KIVRect rect = {0, 0, 64, 64};
                EXPECT_EQ(kivCtxRunProgram(&event, ctx, functions[0], &rect), KIV_RESULT_NO_ERROR);
            } else {
                const KIVGridRun grid{functions[change == PROGRAM && changed ? 1 : 0], {64, 1, 1},
                                      {change == GROUPS && changed ? 5u : 10u, 1, 1}, 0};
                EXPECT_EQ(kivCtxRunProgramGrid(&event, ctx, &grid), KIV_RESULT_NO_ERROR);
            }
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
    for (const bool pixel : {false, true}) {
        const Slices a = History(pixel, NONE);
        const Slices b = History(pixel, NONE);
        ASSERT_EQ(a.size(), kRuns + 2);
        ASSERT_EQ(b.size(), kRuns + 2);
        for (size_t k = 0; k < a.size(); ++k) {
            // The set-up and each run submit work.
            EXPECT_FALSE(k <= kRuns && a[k].empty()) << "pixel " << pixel << ", slice " << k;
            EXPECT_TRUE(Same(a[k], b[k])) << "pixel " << pixel << ", slice " << k;
        }
    }
}

// Runs 3 and 4 submit other buffers than the unchanged history's, and the runs after them submit the
// unchanged history's buffers again: nothing validated for runs 3 and 4 lingers into the runs that
// follow. Each is compared with an unchanged history of its own kind of run.
TEST_F(GridRunStream, RunsFollowAnInputChangedAndRestored) {
    const Slices plain[2] = {History(false, NONE), History(true, NONE)};
    for (const Change change : {BUFFER, PROGRAM, GROUPS, PIXEL_OUTPUT, PIXEL_INPUT}) {
        const bool pixel = change >= PIXEL_OUTPUT;
        const Slices a = History(pixel, change);
        ASSERT_EQ(a.size(), plain[pixel].size());
        for (size_t k = 0; k < a.size(); ++k) {
            const bool changed = k >= 1 && k <= kRuns && Changed(static_cast<uint32_t>(k - 1));
            EXPECT_EQ(Same(a[k], plain[pixel][k]), !changed) << "change " << change << ", slice " << k;
        }
    }
}

}  // namespace
