// The library's own start: what its load makes (the stand-ins' registrations, the simulated
// driver's state, the machine record read at load) and the first calls after it, with one
// allocation failing at a time. The suite's linked copy of the system has long started, so each
// child loads a fresh copy of the shared library; its allocations go through this executable's hook.
// The load and the calls must answer (an error code is right), never abort or crash. Two endings
// are not the system's and are counted apart: a library loaded after the program started gets its
// thread-local storage from the heap on first use, and the C library ends the process when that
// fails (a program linked with the library has that storage from its start); and in a sanitized
// build the sanitizer stops the process when its own start of a new thread cannot allocate.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "alloc_hook.h"
#include "kiv/kiv.h"

namespace {

constexpr int kNotFired = 10;

// 0 (or kNotFired when the path made fewer allocation calls than n) when every call answered.
int LoadAndOpen(uint64_t n) {
    failhook::Restart();
    failhook::FailNth(n);
    void* lib = dlopen(KIV_LIB_PATH, RTLD_NOW | RTLD_LOCAL);
    if (lib) {
        using Call = KIVResultCode (*)();
        using Count = KIVResultCode (*)(KIVuint*);
        using Open = KIVResultCode (*)(KIVDeviceHandle*, KIVuint);
        using Close = KIVResultCode (*)(KIVDeviceHandle);
        auto init = reinterpret_cast<Call>(dlsym(lib, "kivInit"));
        auto shutdown = reinterpret_cast<Call>(dlsym(lib, "kivShutdown"));
        auto count = reinterpret_cast<Count>(dlsym(lib, "kivDeviceGetCount"));
        auto open = reinterpret_cast<Open>(dlsym(lib, "kivDeviceOpen"));
        auto close = reinterpret_cast<Close>(dlsym(lib, "kivDeviceClose"));
        if (!init || !shutdown || !count || !open || !close) return 3;
        if (init() == KIV_RESULT_NO_ERROR) {
            KIVuint devices = 0;
            KIVDeviceHandle device = 0;
            if (count(&devices) == KIV_RESULT_NO_ERROR && devices > 0 && open(&device, 0) == KIV_RESULT_NO_ERROR) close(device);
            shutdown();
        }
    }
    return failhook::Fired() ? 0 : kNotFired;
}

// What the child wrote on standard error.
std::string ReadAll(int fd) {
    std::string text;
    char buf[512];
    for (ssize_t got; (got = read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(got));
    return text;
}

TEST(LibraryLoad, EachAllocationOfTheLoadAndFirstCallsFailingOnce) {
    uint64_t swept = 0, threadStorage = 0, sanitizerThreadStart = 0;
    std::vector<std::string> faults;
    // The load's own allocations come first and are all swept; after them every 20th (about 300
    // children), or every one with KIV_FULL_SWEEP=1.
    const char* full = std::getenv("KIV_FULL_SWEEP");
    const uint64_t stride = full && *full == '1' ? 1 : 20;
    for (uint64_t n = 1; n < 20000; n += (n < 800 ? 1 : stride), ++swept) {
        int err[2];
        ASSERT_EQ(pipe(err), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(err[0]);
            dup2(err[1], 2);
            alarm(30);
            _exit(LoadAndOpen(n));
        }
        close(err[1]);
        const std::string said = ReadAll(err[0]);
        close(err[0]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (WIFEXITED(status) && WEXITSTATUS(status) == kNotFired) break;  // past the path's last allocation
        if (WIFEXITED(status) && WEXITSTATUS(status) == 127 &&
            said.find("cannot allocate memory for thread-local data") != std::string::npos) {
            ++threadStorage;
            continue;
        }
        // The address sanitizer's own start of a new thread asks the C library for the thread's
        // attributes, which allocate, and it stops the process when that fails (sanitized builds only).
        if (WIFEXITED(status) && WEXITSTATUS(status) == 1 &&
            said.find("CHECK failed") != std::string::npos && said.find("pthread_getattr_np") != std::string::npos) {
            ++sanitizerThreadStart;
            continue;
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            faults.push_back("n " + std::to_string(n) + ": " +
                             (WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                                  : "exit " + std::to_string(WEXITSTATUS(status))) +
                             (said.empty() ? "" : "\n" + said.substr(said.size() > 2000 ? said.size() - 2000 : 0)));
    }
    std::printf("library load and first calls: %llu allocation calls swept, %llu ended by the C library's "
                "thread-local storage, %llu by the sanitizer's thread start, %zu faults\n",
                static_cast<unsigned long long>(swept), static_cast<unsigned long long>(threadStorage),
                static_cast<unsigned long long>(sanitizerThreadStart), faults.size());
    EXPECT_GT(swept, 50u);
    for (const std::string& f : faults) ADD_FAILURE() << f;
}

}  // namespace
