// The loader's worker pool: every part of every step runs once, the same threads serve step after
// step (also in a child process after fork), errors in a worker reach the caller, and a step
// asked for inside a step runs.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <set>
#include <thread>
#include <vector>

#include "LoaderTestUtil.h"

namespace {

using loadertest::LoaderTest;

// A number per thread, new for every thread that ever asks (unlike thread ids, never reused).
std::atomic<int> g_threadsSeen{0};
int ThreadNumber() {
    thread_local const int number = g_threadsSeen++;
    return number;
}

// Runs `steps` steps of `parts` parts, each part waiting until all the step's parts are running
// at once, so that each step needs `parts` threads; the numbers of the threads that ran them.
// False when a step's parts never all ran at once.
bool RunConcurrentSteps(unsigned parts, int steps, std::set<int>& threads) {
    std::mutex lock;
    bool together = true;
    for (int step = 0; step < steps; ++step) {
        std::atomic<unsigned> arrived{0};
        ParallelFor(parts, [&](unsigned) {
            ++arrived;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (arrived.load() < parts && std::chrono::steady_clock::now() < until) std::this_thread::yield();
            std::lock_guard<std::mutex> hold(lock);
            together &= arrived.load() >= parts;
            threads.insert(ThreadNumber());
        });
    }
    return together;
}

TEST_F(LoaderTest, ThePoolThreadsServeEveryStep) {
    std::set<int> threads;
    ASSERT_TRUE(RunConcurrentSteps(4, 10, threads));
    // The caller and three workers, the same ones for all ten steps.
    EXPECT_EQ(threads.size(), 4u);
    threads.clear();
    ASSERT_TRUE(RunConcurrentSteps(6, 3, threads));  // a wider step adds workers
    EXPECT_EQ(threads.size(), 6u);
}

TEST_F(LoaderTest, EveryPartRunsOnceInEveryStep) {
    for (unsigned parts : {1u, 2u, 7u, 16u, 40u}) {
        for (int step = 0; step < 50; ++step) {
            std::vector<std::atomic<int>> runs(parts);
            ParallelFor(parts, [&](unsigned part) { ++runs[part]; });
            for (unsigned i = 0; i < parts; ++i) ASSERT_EQ(runs[i].load(), 1) << parts << " parts, part " << i;
        }
    }
    // Ranges cover [0, count) exactly, whatever the thread count.
    for (unsigned threads : {1u, 3u, 16u}) {
        g_loaderThreads = threads;
        const uint64_t count = 100003;
        std::vector<std::atomic<int>> covered(count);
        ParallelRanges(count, 1000, [&](uint64_t first, uint64_t last) {
            for (uint64_t i = first; i < last; ++i) ++covered[i];
        });
        for (uint64_t i = 0; i < count; ++i) ASSERT_EQ(covered[i].load(), 1) << threads << " threads, record " << i;
    }
}

// Parts beyond the thread count go to the threads there are: never more threads than the
// loader may use, every part once, and balanced ranges that cover [0, count) exactly.
TEST_F(LoaderTest, ManyPartsRunOnTheLoaderThreadsOnly) {
    for (unsigned threads : {1u, 2u, 3u}) {
        g_loaderThreads = threads;
        std::mutex lock;
        std::set<int> seen;
        std::vector<std::atomic<int>> runs(40);
        ParallelParts(40, [&](unsigned part) {
            ++runs[part];
            std::this_thread::sleep_for(std::chrono::milliseconds(1));  // long enough for every thread to join
            std::lock_guard<std::mutex> hold(lock);
            seen.insert(ThreadNumber());
        });
        EXPECT_LE(seen.size(), threads);
        for (unsigned i = 0; i < 40; ++i) ASSERT_EQ(runs[i].load(), 1) << threads << " threads, part " << i;
        const uint64_t count = 100003;
        std::vector<std::atomic<int>> covered(count);
        ParallelRangesBalanced(count, 1000, [&](uint64_t first, uint64_t last) {
            for (uint64_t i = first; i < last; ++i) ++covered[i];
        });
        for (uint64_t i = 0; i < count; ++i) ASSERT_EQ(covered[i].load(), 1) << threads << " threads, record " << i;
    }
}

TEST_F(LoaderTest, AWorkerErrorReachesTheCallerAndThePoolGoesOn) {
    std::atomic<int> finished{0};
    EXPECT_THROW(ParallelFor(8,
                             [&](unsigned part) {
                                 if (part == 5) throw std::bad_alloc();
                                 ++finished;
                             }),
                 std::bad_alloc);
    EXPECT_EQ(finished.load(), 7);  // the other parts still ran
    std::atomic<int> runs{0};
    ParallelFor(8, [&](unsigned) { ++runs; });
    EXPECT_EQ(runs.load(), 8);
}

TEST_F(LoaderTest, AStepInsideAStepRuns) {
    std::atomic<int> inner{0};
    ParallelFor(4, [&](unsigned) { ParallelFor(3, [&](unsigned) { ++inner; }); });
    EXPECT_EQ(inner.load(), 12);
}

TEST_F(LoaderTest, AChildProcessAfterForkStartsAPoolOfItsOwn) {
    std::set<int> threads;
    ASSERT_TRUE(RunConcurrentSteps(3, 1, threads));  // the parent's pool is running
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::set<int> childThreads;
        _exit(RunConcurrentSteps(3, 2, childThreads) && childThreads.size() == 3 ? 0 : 1);
    }
    int status = 0;
    pid_t ended = 0;
    // A child that waits for the parent's threads would hang: give up after twenty seconds.
    for (int waited = 0; waited < 2000 && (ended = waitpid(child, &status, WNOHANG)) == 0; ++waited) usleep(10000);
    if (ended == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the child's step never finished";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
