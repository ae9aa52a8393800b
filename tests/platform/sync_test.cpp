// Critical sections, events, named mutexes, thread ids and sleep of the stand-in platform.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/machine.h"
#include "platform/sync.h"

namespace {

class SyncTest : public ::testing::Test {
protected:
    void SetUp() override { handlesBefore = plat::OpenHandleCount(); }
    void TearDown() override {
        plat::SetSleepHook(nullptr, nullptr);
        plat::ResetSleepCounters();
        plat::ResetMachine();
        EXPECT_EQ(plat::OpenHandleCount(), handlesBefore) << "a test left a handle open";
    }
    uint32_t handlesBefore = 0;
};

TEST_F(SyncTest, CriticalSectionIsReentrantAndExcludesOtherThreads) {
    plat::CRITICAL_SECTION cs;
    plat::InitializeCriticalSection(&cs);
    plat::EnterCriticalSection(&cs);
    plat::EnterCriticalSection(&cs);  // the owner re-enters without blocking
    std::atomic<bool> entered{false};
    std::thread other([&] {
        plat::EnterCriticalSection(&cs);
        entered = true;
        plat::LeaveCriticalSection(&cs);
    });
    plat::LeaveCriticalSection(&cs);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(entered) << "entered while the owner still held one level";
    plat::LeaveCriticalSection(&cs);
    other.join();
    EXPECT_TRUE(entered);
    plat::DeleteCriticalSection(&cs);
}

// Four threads, each entering twice per step, add to one plain counter: a lost update or a sleeper
// never woken (the test would hang) shows an exclusion that does not hold under contention.
TEST_F(SyncTest, CriticalSectionExcludesUnderContention) {
    plat::CRITICAL_SECTION cs;
    plat::InitializeCriticalSection(&cs);
    constexpr int kThreads = 4, kSteps = 20000;
    uint32_t counter = 0;
    std::thread threads[kThreads];
    for (auto& t : threads)
        t = std::thread([&] {
            for (int i = 0; i < kSteps; ++i) {
                plat::EnterCriticalSection(&cs);
                plat::EnterCriticalSection(&cs);
                const uint32_t v = counter;
                if (i % 1000 == 0) std::this_thread::yield();  // let the others pile up and sleep
                counter = v + 1;
                plat::LeaveCriticalSection(&cs);
                plat::LeaveCriticalSection(&cs);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, static_cast<uint32_t>(kThreads * kSteps));
    plat::DeleteCriticalSection(&cs);
}

TEST_F(SyncTest, AutoResetEventWakesOneWaitAndResets) {
    plat::HANDLE e = plat::CreateEventA(nullptr, plat::FALSE, plat::FALSE, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(plat::WaitForSingleObject(e, 0), plat::WAIT_TIMEOUT);
    EXPECT_EQ(plat::SetEvent(e), plat::TRUE);
    EXPECT_EQ(plat::WaitForSingleObject(e, 0), plat::WAIT_OBJECT_0);
    EXPECT_EQ(plat::WaitForSingleObject(e, 10), plat::WAIT_TIMEOUT) << "did not reset itself";

    std::thread setter([e] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        plat::SetEvent(e);
    });
    EXPECT_EQ(plat::WaitForSingleObject(e, plat::INFINITE), plat::WAIT_OBJECT_0);
    setter.join();
    EXPECT_EQ(plat::CloseHandle(e), plat::TRUE);
}

TEST_F(SyncTest, ManualResetEventStaysSignalled) {
    plat::HANDLE e = plat::CreateEventA(nullptr, plat::TRUE, plat::TRUE, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(plat::WaitForSingleObject(e, 0), plat::WAIT_OBJECT_0);
    EXPECT_EQ(plat::WaitForSingleObject(e, 0), plat::WAIT_OBJECT_0);
    plat::CloseHandle(e);
}

TEST_F(SyncTest, ClosedOrForeignHandlesAreRefused) {
    plat::HANDLE e = plat::CreateEventA(nullptr, plat::FALSE, plat::FALSE, nullptr);
    EXPECT_EQ(plat::CloseHandle(e), plat::TRUE);
    EXPECT_EQ(plat::CloseHandle(e), plat::FALSE);
    EXPECT_EQ(plat::SetEvent(e), plat::FALSE);
    EXPECT_EQ(plat::WaitForSingleObject(e, 0), plat::WAIT_FAILED);
    int notAHandle = 0;
    EXPECT_EQ(plat::CloseHandle(&notAHandle), plat::FALSE);
    EXPECT_EQ(plat::CreateEventA(nullptr, plat::FALSE, plat::FALSE, "named"), nullptr);
}

TEST_F(SyncTest, NamedMutexesOpenOnlyWhenTheMachineHasThem) {
    plat::Machine m;
    m.mutexes = {{"Local\\__DDrawExclMode__", plat::MutexState::HeldByOther}};
    plat::SetMachine(m);
    plat::HANDLE held = plat::OpenMutexA(0x100001, plat::TRUE, "Local\\__DDrawExclMode__");
    EXPECT_NE(held, nullptr) << "a mutex another program holds can still be opened";
    EXPECT_EQ(plat::OpenMutexA(0x100001, plat::TRUE, "Local\\__DDrawCheckExclMode__"), nullptr);
    EXPECT_EQ(plat::OpenMutexA(0x100001, plat::TRUE, "local\\__ddrawexclmode__"), nullptr);
    EXPECT_EQ(plat::OpenMutexA(0x100001, plat::TRUE, nullptr), nullptr);
    ASSERT_NE(plat::FindMachineMutex("Local\\__DDrawExclMode__"), nullptr);
    EXPECT_EQ(plat::FindMachineMutex("Local\\__DDrawExclMode__")->state, plat::MutexState::HeldByOther);
    EXPECT_EQ(plat::CloseHandle(held), plat::TRUE);
}

TEST_F(SyncTest, MutexWaitsNeverHangOnAMutexAnotherProgramHolds) {
    plat::Machine m;
    m.mutexes = {{"held", plat::MutexState::HeldByOther}, {"free", plat::MutexState::Free},
                 {"abandoned", plat::MutexState::Abandoned}};
    plat::SetMachine(m);
    plat::HANDLE held = plat::OpenMutexA(0x100001, plat::TRUE, "held");
    plat::HANDLE free = plat::OpenMutexA(0x100001, plat::TRUE, "free");
    plat::HANDLE abandoned = plat::OpenMutexA(0x100001, plat::TRUE, "abandoned");
    EXPECT_EQ(plat::WaitForSingleObject(held, plat::INFINITE), plat::WAIT_TIMEOUT) << "answers at once";
    EXPECT_EQ(plat::ReleaseMutex(held), plat::FALSE);
    EXPECT_EQ(plat::WaitForSingleObject(free, 0), plat::WAIT_OBJECT_0);
    EXPECT_EQ(plat::WaitForSingleObject(free, 0), plat::WAIT_OBJECT_0) << "waits of this program nest";
    EXPECT_EQ(plat::MutexHeldCount(free), 2u);
    EXPECT_EQ(plat::ReleaseMutex(free), plat::TRUE);
    EXPECT_EQ(plat::ReleaseMutex(free), plat::TRUE);
    EXPECT_EQ(plat::ReleaseMutex(free), plat::FALSE) << "no longer held";
    EXPECT_EQ(plat::WaitForSingleObject(abandoned, 0), plat::WAIT_ABANDONED);
    EXPECT_EQ(plat::FindMachineMutex("abandoned")->state, plat::MutexState::Free);
    EXPECT_EQ(plat::ReleaseMutex(abandoned), plat::TRUE);
    EXPECT_EQ(plat::WaitForSingleObject(abandoned, 0), plat::WAIT_OBJECT_0);
    for (plat::HANDLE h : {held, free, abandoned}) EXPECT_EQ(plat::CloseHandle(h), plat::TRUE);
}

TEST_F(SyncTest, ThreadIdsDifferBetweenThreadsAndStayPerThread) {
    const plat::DWORD self = plat::GetCurrentThreadId();
    EXPECT_EQ(plat::GetCurrentThreadId(), self);
    plat::DWORD other = 0;
    std::thread t([&] { other = plat::GetCurrentThreadId(); });
    t.join();
    EXPECT_NE(other, 0u);
    EXPECT_NE(other, self);
}

// The id is kept per thread after the first ask; a forked child is another thread and must not
// answer with the id its parent's thread had (a lock it takes would look held by itself).
TEST_F(SyncTest, ForkedChildAnswersItsOwnThreadId) {
    const plat::DWORD parent = plat::GetCurrentThreadId();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const bool own = plat::GetCurrentThreadId() == static_cast<plat::DWORD>(syscall(SYS_gettid)) &&
                         plat::GetCurrentThreadId() != parent;
        _exit(own ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child answered its parent's thread id";
    EXPECT_EQ(plat::GetCurrentThreadId(), parent);
}

TEST_F(SyncTest, SleepsAreCountedAndReachTheHookAndCanBeSkipped) {
    plat::Machine m;
    m.realSleep = false;
    plat::SetMachine(m);
    plat::ResetSleepCounters();
    struct Seen {
        uint32_t calls = 0;
        plat::DWORD last = 0;
    } seen;
    plat::SetSleepHook(
        [](plat::DWORD ms, void* user) {
            auto* s = static_cast<Seen*>(user);
            ++s->calls;
            s->last = ms;
        },
        &seen);
    const auto start = std::chrono::steady_clock::now();
    plat::Sleep(1000);
    plat::Sleep(0);
    plat::Sleep(1000);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_EQ(plat::SleepCallCount(), 3u);
    EXPECT_EQ(plat::SleptMilliseconds(), 2000u);
    EXPECT_EQ(seen.calls, 3u);
    EXPECT_EQ(seen.last, 1000u);

    m.realSleep = true;
    plat::SetMachine(m);
    const auto realStart = std::chrono::steady_clock::now();
    plat::Sleep(20);
    EXPECT_GE(std::chrono::steady_clock::now() - realStart, std::chrono::milliseconds(20));
}

namespace yield {
uint32_t calls = 0;
void Count() { ++calls; }
}  // namespace yield

TEST_F(SyncTest, TheYieldHookRunsAtEverySleepBesideTheTestHook) {
    plat::Machine m;
    m.realSleep = false;
    plat::SetMachine(m);
    yield::calls = 0;
    const plat::YieldHook before = plat::SetYieldHook(&yield::Count);
    plat::Sleep(0);
    plat::Sleep(5);
    EXPECT_EQ(plat::SetYieldHook(nullptr), &yield::Count);
    plat::Sleep(0);
    EXPECT_EQ(yield::calls, 2u);
    plat::SetYieldHook(before);
}

}  // namespace
