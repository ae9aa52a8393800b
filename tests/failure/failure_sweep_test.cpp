// One failure injected into the demo's path at a time, each in a child process: every allocation
// call failing once (the hook of this executable), and every kernel call of the session failing
// once (the simulated driver's switch). Each run must end with the right result or with a call
// answering a result code and a clean shutdown: never a crash, an abort, a hang, an event that
// stays pending, or success with a wrong buffer.
//
// The allocation calls are many (about 10,000): CI sweeps each of the first 64 and then every
// stride-th one, about 600 children in all; KIV_FULL_SWEEP=1 sweeps every one. The kernel calls
// are few (about 250) and always swept in full. The simulated kernel's own allocations (kernel
// memory, about 400 in its entry points) and the simulated GPU's (the memory its engines work in)
// are swept in full too, each domain on its own count: the entry point answers that it is out of
// memory, or the engine faults the work.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "alloc_hook.h"
#include "demo_path.h"
#include "platform/machine.h"
#include "platform/module.h"
#include "sim/driver.h"
#include "support/demo_program.h"

namespace {

constexpr unsigned kChildSeconds = 60;
// Children swept in CI at most (each a whole path; the sanitizer build runs about 10 a second).
constexpr uint64_t kCiChildren = 600;

constexpr int kEscapedException = 9;

struct Tally {
    uint64_t right = 0, errors = 0, notFired = 0;
    std::vector<std::string> faults;
};

struct Child {
    const std::vector<uint8_t>* image;
    uint64_t n;
    bool kernel;  // fail the nth kernel call instead of the nth allocation
    failhook::Domain domain;  // the allocations counted, when not a kernel call
};

int ChildBody(void* user) {
    const auto* c = static_cast<const Child*>(user);
    std::string where;
    if (c->kernel) {
        sim::FailNthCall(static_cast<uint32_t>(c->n));
    } else {
        failhook::FailNth(c->n, c->domain);
    }
    PathOutcome o;
    try {
        o = RunDemoPath(*c->image, &where);
    } catch (...) {
        // An exception (std::bad_alloc of a throwing allocation) went through code built without
        // them: that code's clean-ups never ran.
        return kEscapedException;
    }
    const bool fired = c->kernel ? true : failhook::Fired();
    failhook::FailNth(0, c->domain);
    if (o == PathOutcome::Wrong || o == PathOutcome::Pending) std::fprintf(stderr, "n %llu: %s\n",
                                                                          static_cast<unsigned long long>(c->n), where.c_str());
    // 10 + outcome when the failure was never given out (the path made fewer calls).
    return (fired ? 0 : 10) + static_cast<int>(o);
}

void Sweep(const std::vector<uint8_t>& image, bool kernel, uint64_t n, Tally* t,
           failhook::Domain domain = failhook::Domain::Process) {
    Child c{&image, n, kernel, domain};
    int code = 0;
    std::string how;
    if (!RunInChild(ChildBody, &c, kChildSeconds, &code, &how)) {
        t->faults.push_back("n " + std::to_string(n) + ": " + how);
        return;
    }
    if (code == kEscapedException) {
        t->faults.push_back("n " + std::to_string(n) + ": std::bad_alloc went through the system's code");
        return;
    }
    const bool fired = code < 10;
    const auto o = static_cast<PathOutcome>(code % 10);
    if (!fired) ++t->notFired;
    switch (o) {
    case PathOutcome::Right: ++t->right; break;
    case PathOutcome::ErrorCode:
        if (fired) {
            ++t->errors;
        } else {
            t->faults.push_back("n " + std::to_string(n) + ": a call failed with no failure injected");
        }
        break;
    case PathOutcome::Wrong: t->faults.push_back("n " + std::to_string(n) + ": success with a wrong buffer"); break;
    case PathOutcome::Pending: t->faults.push_back("n " + std::to_string(n) + ": an event stayed pending"); break;
    default: t->faults.push_back("n " + std::to_string(n) + ": exit code " + std::to_string(code)); break;
    }
}

class FailureSweep : public ::testing::Test {
protected:
    void SetUp() override {
        plat::Machine m;
        m.realSleep = false;
        plat::SetMachine(m);
        image = DemoIlProgramImage();
        ASSERT_FALSE(image.empty());
        // One clean path first: the lazily made process-wide state is then in place before the
        // counted path, as in every child forked after it.
        std::string where;
        ASSERT_EQ(RunDemoPath(image, &where), PathOutcome::Right) << where;
    }
    void Report(const char* what, uint64_t total, uint64_t swept, const Tally& t) {
        std::printf("%s: %llu calls, %llu swept: %llu right, %llu error codes, %llu beyond the path, %zu faults\n", what,
                    static_cast<unsigned long long>(total), static_cast<unsigned long long>(swept),
                    static_cast<unsigned long long>(t.right), static_cast<unsigned long long>(t.errors),
                    static_cast<unsigned long long>(t.notFired), t.faults.size());
        for (const std::string& f : t.faults) ADD_FAILURE() << what << ", " << f;
    }
    std::vector<uint8_t> image;
};

TEST_F(FailureSweep, EachAllocationOfTheDemoPathFailingOnce) {
    const uint64_t before = failhook::Calls();
    std::string where;
    ASSERT_EQ(RunDemoPath(image, &where), PathOutcome::Right) << where;
    const uint64_t total = failhook::Calls() - before;
    ASSERT_GT(total, 100u);
    const char* full = std::getenv("KIV_FULL_SWEEP");
    const uint64_t stride = (full && *full == '1') || total <= kCiChildren ? 1 : (total + kCiChildren - 1) / kCiChildren;
    Tally t;
    uint64_t swept = 0;
    // A few calls past the end: a path that allocates more than the counted one must still pass.
    for (uint64_t n = 1; n <= total + 8; n += (n <= 64 ? 1 : stride), ++swept) Sweep(image, false, n, &t);
    Report("allocation calls", total, swept, t);
}

// The kernel's memory and the engines' memory running short, one allocation at a time: the entry
// point answers STATUS_NO_MEMORY and changes nothing, or the engine faults the work (its event
// answers 1); the runtime turns either into a result code.
TEST_F(FailureSweep, EachKernelAndEngineAllocationOfTheDemoPathFailingOnce) {
    const struct {
        const char* what;
        failhook::Domain domain;
    } domains[] = {{"kernel entry-point allocations", failhook::Domain::KernelEntry},
                   {"engine allocations", failhook::Domain::GpuThread}};
    for (const auto& d : domains) {
        const uint64_t before = failhook::Calls(d.domain);
        std::string where;
        ASSERT_EQ(RunDemoPath(image, &where), PathOutcome::Right) << where;
        // A wait for the GPU's work is part of the path, so its allocations are all counted here.
        const uint64_t total = failhook::Calls(d.domain) - before;
        Tally t;
        for (uint64_t n = 1; n <= total + 4; ++n) Sweep(image, false, n, &t, d.domain);
        Report(d.what, total, total + 4, t);
        if (d.domain == failhook::Domain::KernelEntry) {
            EXPECT_GT(total, 100u);
        }
    }
}

TEST_F(FailureSweep, EachKernelCallOfTheDemoPathFailingOnce) {
    const uint32_t before = sim::CallCount();
    std::string where;
    ASSERT_EQ(RunDemoPath(image, &where), PathOutcome::Right) << where;
    const uint64_t total = sim::CallCount() - before;
    ASSERT_GT(total, 10u);
    Tally t;
    for (uint64_t n = 1; n <= total + 4; ++n) Sweep(image, true, n, &t);
    Report("kernel calls", total, total + 4, t);
}

}  // namespace

namespace {

plat::FARPROC Probe() { return nullptr; }

// The platform stand-in short of memory answers as the services it stands for do: the loader a
// library it cannot load, then loads it once memory is back.
TEST(StandInShortOfMemory, LoaderAnswersNoLibraryThenLoads) {
    const plat::ModuleExport exports[] = {{"Probe", reinterpret_cast<plat::FARPROC>(&Probe)}};
    plat::RegisterModule("shortofmemory.dll", exports, 1);
    failhook::FailNth(1);
    EXPECT_EQ(plat::LoadLibraryA("shortofmemory.dll"), nullptr);
    EXPECT_TRUE(failhook::Fired());
    failhook::FailNth(0);
    plat::HMODULE m = plat::LoadLibraryA("shortofmemory.dll");
    ASSERT_NE(m, nullptr);
    EXPECT_NE(plat::GetProcAddress(m, "Probe"), nullptr);
    EXPECT_TRUE(plat::FreeLibrary(m));
    EXPECT_TRUE(plat::RemoveModule("shortofmemory.dll"));
}

}  // namespace
