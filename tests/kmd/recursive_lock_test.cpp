// The recursive lock: re-entry by the owner, exclusion of other threads, and its event.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "kmd/recursive_lock.h"
#include "platform/sync.h"

namespace {

// Exercises a lock that counts how deeply its owner has entered and uses an event to wake a
// waiting thread. The tests read the lock's fields directly and poll its event with a zero
// timeout, which tells whether it is signalled without blocking. Single-threaded tests fix the
// counting and signalling rules, and threaded ones show that exclusion follows from them.
class RecursiveLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        lock = RecursiveLock::Create();
        ASSERT_NE(lock, nullptr);
    }
    // Runs even when SetUp failed to create the lock; Destroy accepts null.
    void TearDown() override { RecursiveLock::Destroy(lock); }
    RecursiveLock* lock = nullptr;
};

TEST_F(RecursiveLockTest, StartsFreeWithItsEventNotSignalled) {
    EXPECT_EQ(lock->recursionCount, 0);
    EXPECT_EQ(lock->waiterCount, 0);
    EXPECT_EQ(lock->ownerThreadId, 0u);
    EXPECT_EQ(plat::WaitForSingleObject(lock->event, 0), plat::WAIT_TIMEOUT);
}

TEST_F(RecursiveLockTest, OwnerReentersAndOthersWaitForTheLastRelease) {
    RecursiveLock::Acquire(lock);
    RecursiveLock::Acquire(lock);  // does not block
    EXPECT_EQ(lock->recursionCount, 2);
    EXPECT_EQ(lock->ownerThreadId, plat::GetCurrentThreadId());

    std::atomic<bool> got{false};
    std::thread other([&] {
        RecursiveLock::Acquire(lock);
        got = true;
        RecursiveLock::Release(lock);
    });
    while (true) {  // until the other thread is blocked on the event
        // The count is sampled inside the critical section and tested after leaving it, so a
        // thread that needs the section can get in between samples.
        plat::EnterCriticalSection(&lock->criticalSection);
        int32_t waiters = lock->waiterCount;
        plat::LeaveCriticalSection(&lock->criticalSection);
        if (waiters == 1) break;
        std::this_thread::yield();
    }
    // Depth goes from 2 to 1, so this thread still owns the lock. The sleep gives a wrongly woken
    // thread time to set the flag.
    RecursiveLock::Release(lock);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(got) << "another thread got the lock while the owner held one level";
    EXPECT_EQ(lock->recursionCount, 1);
    RecursiveLock::Release(lock);
    // Joined before the final checks, so nothing else touches the lock while its fields are read.
    other.join();
    EXPECT_TRUE(got);
    EXPECT_EQ(lock->recursionCount, 0);
    EXPECT_EQ(lock->waiterCount, 0);
}

TEST_F(RecursiveLockTest, ReleaseThatKeepsOwnershipNeverSignals) {
    RecursiveLock::Acquire(lock);
    RecursiveLock::Acquire(lock);
    lock->waiterCount = 1;  // as if a thread waited: only the release that frees the lock may signal
    RecursiveLock::Release(lock);
    EXPECT_EQ(plat::WaitForSingleObject(lock->event, 0), plat::WAIT_TIMEOUT);
    RecursiveLock::Release(lock);
    EXPECT_EQ(plat::WaitForSingleObject(lock->event, 0), plat::WAIT_OBJECT_0);
    // Put back to the true value, or the next freeing release would signal for a thread that does
    // not exist.
    lock->waiterCount = 0;
    // Without waiters the freeing release does not signal either.
    RecursiveLock::Acquire(lock);
    RecursiveLock::Release(lock);
    EXPECT_EQ(plat::WaitForSingleObject(lock->event, 0), plat::WAIT_TIMEOUT);
}

// Each round reads the counter, sometimes yields, then writes it back. If two threads were ever
// inside together, one increment would be lost and the total would fall short of 6 * 2000 = 12000.
TEST_F(RecursiveLockTest, ManyThreadsExcludeEachOther) {
    constexpr int kThreads = 6, kRounds = 2000;
    int counter = 0;  // touched only under the lock
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                RecursiveLock::Acquire(lock);
                // Entered twice, so the first release of each round must not let another thread
                // in.
                RecursiveLock::Acquire(lock);
                int seen = counter;
                if (i % 64 == 0) std::this_thread::yield();
                counter = seen + 1;
                RecursiveLock::Release(lock);
                RecursiveLock::Release(lock);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, kThreads * kRounds);
    EXPECT_EQ(lock->recursionCount, 0);
    EXPECT_EQ(lock->waiterCount, 0);
}

// Works without the fixture, whose own lock would already hold an event.
TEST(RecursiveLockLifetime, DestroyClosesTheEvent) {
    const uint32_t before = plat::OpenHandleCount();
    RecursiveLock* l = RecursiveLock::Create();
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(plat::OpenHandleCount(), before + 1);
    RecursiveLock::Destroy(l);
    EXPECT_EQ(plat::OpenHandleCount(), before);
    RecursiveLock::Destroy(nullptr);
}

}  // namespace
