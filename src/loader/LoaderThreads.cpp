// Worker threads for the loader's data-parallel steps. Every step split this way computes each
// record exactly as the serial loop would, so the result does not depend on the thread count.
// One pool for every step of every load: its threads start on first use and then wait for the
// next step, so a load with a dozen parallel phases starts its threads once, not once per phase.
// Plain threads rather than OpenMP: an exception in a worker (std::bad_alloc, or a test's throwing
// fatal-error handler) is carried back to the caller, which an OpenMP region cannot do.
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "LoaderInternal.h"

unsigned g_loaderThreads = 0;
uint64_t g_loaderParallelMinBytes = (uint64_t)4 << 20;
uint64_t g_loaderParallelMinRecords = (uint64_t)1 << 16;

unsigned LoaderThreadCount() {
    if (g_loaderThreads) return g_loaderThreads;
    // The processors this process may run on: one when pinned to a core.
    cpu_set_t allowed;
    unsigned count = 1;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) count = (unsigned)CPU_COUNT(&allowed);
    if (count < 1) count = 1;
    return count < MAX_LOADER_THREADS ? count : MAX_LOADER_THREADS;
}

namespace {

// Set on the pool's threads, and on a caller while its step runs: a step asked for from inside a
// step runs on the thread that asks.
thread_local bool t_inStep = false;

// The step being run: its parts are handed out one at a time under the lock, and the caller
// waits until every part handed out has finished. Parts are few (a few per thread), so the lock
// is taken rarely.
class WorkerPool {
public:
    // Runs work(0) .. work(parts - 1), part 0 on the calling thread, the others on whichever
    // thread is free first; returns when all have finished.
    void Run(unsigned parts, const std::function<void(unsigned)>& work) {
        std::lock_guard<std::mutex> oneStepAtATime(m_stepLock);
        std::vector<std::exception_ptr> errors(parts);
        const Part guarded = [&](unsigned part) {
            try {
                work(part);
            } catch (...) {
                errors[part] = std::current_exception();
            }
        };
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_work = &guarded;
            m_parts = parts;
            m_next = 1;
            m_unfinished = parts;
            ++m_step;
            m_published.store(m_step, std::memory_order_release);
            StartWorkers(parts - 1);
        }
        m_wake.notify_all();
        guarded(0);
        std::unique_lock<std::mutex> hold(m_lock);
        --m_unfinished;
        TakeParts(hold);
        // The last parts are most often a moment from done: waiting on the lock without sleeping
        // spares the wake-up, which on a busy machine is a scheduler's time slice away.
        const auto until = std::chrono::steady_clock::now() + SPIN;
        while (m_unfinished != 0 && std::chrono::steady_clock::now() < until) {
            hold.unlock();
            std::this_thread::yield();
            hold.lock();
        }
        m_done.wait(hold, [this] { return m_unfinished == 0; });
        m_work = nullptr;
        hold.unlock();
        for (const std::exception_ptr& error : errors)
            if (error) std::rethrow_exception(error);
    }

private:
    using Part = std::function<void(unsigned)>;
    // While parts are left: one is taken, run without the lock, and counted off. The lock is held
    // on entry and on return.
    void TakeParts(std::unique_lock<std::mutex>& hold) {
        while (m_next < m_parts) {
            const unsigned part = m_next++;
            const auto* work = m_work;
            hold.unlock();
            (*work)(part);  // guarded: never throws
            hold.lock();
            if (--m_unfinished == 0) m_done.notify_all();
        }
    }
    // A worker started for a step joins that step: `seen` is the step before it. Between steps
    // a worker first waits awake for a while (a load runs its steps back to back), then sleeps.
    void WorkerLoop(uint64_t seen) {
        t_inStep = true;
        std::unique_lock<std::mutex> hold(m_lock);
        for (;;) {
            hold.unlock();
            const auto until = std::chrono::steady_clock::now() + SPIN;
            while (m_published.load(std::memory_order_acquire) == seen && std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
            hold.lock();
            m_wake.wait(hold, [&] { return m_step != seen; });
            seen = m_step;
            TakeParts(hold);
        }
    }
    // Up to `wanted` workers in all (the lock held). A thread that cannot be started leaves its
    // share to the others and the caller.
    void StartWorkers(unsigned wanted) {
        if (wanted > MAX_LOADER_THREADS - 1) wanted = MAX_LOADER_THREADS - 1;
        for (; m_workers < wanted; ++m_workers) {
            try {
                std::thread(&WorkerPool::WorkerLoop, this, m_step - 1).detach();
            } catch (...) {
                return;
            }
        }
    }

    std::mutex m_stepLock;  // one step at a time, whichever thread asks
    std::mutex m_lock;
    std::condition_variable m_wake, m_done;
    const Part* m_work = nullptr;
    unsigned m_parts = 0, m_next = 0, m_unfinished = 0, m_workers = 0;
    uint64_t m_step = 0;
    std::atomic<uint64_t> m_published{0};  // m_step, for the workers that wait awake
    // How long a thread waits awake for the next step, or for the last parts of its own step.
    static constexpr std::chrono::microseconds SPIN{1000};
};

// Never destroyed: its threads wait on it until the process ends. A child process after fork has
// none of them, so it starts a pool of its own.
WorkerPool* g_pool = nullptr;

WorkerPool& Pool() {
    static const bool forkHandled = pthread_atfork(nullptr, nullptr, [] { g_pool = nullptr; }) == 0;
    (void)forkHandled;
    if (!g_pool) g_pool = new WorkerPool;
    return *g_pool;
}

}  // namespace

void ParallelFor(unsigned parts, const std::function<void(unsigned)>& work) {
    // One part, or a step inside a step (the pool is busy with the outer one): run here, in order.
    if (parts <= 1 || t_inStep) {
        std::exception_ptr first;
        for (unsigned i = 0; i < parts; ++i) {
            try {
                work(i);
            } catch (...) {
                if (!first) first = std::current_exception();
            }
        }
        if (first) std::rethrow_exception(first);
        return;
    }
    struct InStep {
        InStep() { t_inStep = true; }
        ~InStep() { t_inStep = false; }
    } inStep;
    Pool().Run(parts, work);
}

void ParallelRanges(uint64_t count, uint64_t minimumPerPart, const std::function<void(uint64_t, uint64_t)>& work) {
    unsigned parts = LoaderThreadCount();
    if (minimumPerPart && count / minimumPerPart < parts) parts = (unsigned)(count / minimumPerPart);
    if (parts <= 1) {
        if (count) work(0, count);
        return;
    }
    ParallelFor(parts, [&](unsigned part) { work(count * part / parts, count * (part + 1) / parts); });
}

void ParallelParts(unsigned parts, const std::function<void(unsigned)>& work) {
    const unsigned threads = LoaderThreadCount() < parts ? LoaderThreadCount() : parts;
    std::atomic<unsigned> next{0};
    ParallelFor(threads, [&](unsigned) {
        for (unsigned part; (part = next.fetch_add(1, std::memory_order_relaxed)) < parts;) work(part);
    });
}

void ParallelRangesBalanced(uint64_t count, uint64_t minimumPerPart, const std::function<void(uint64_t, uint64_t)>& work) {
    unsigned parts = BALANCED_PARTS_PER_THREAD * LoaderThreadCount();
    if (minimumPerPart && count / minimumPerPart < parts) parts = (unsigned)(count / minimumPerPart);
    if (parts <= 1 || LoaderThreadCount() == 1) {
        if (count) work(0, count);
        return;
    }
    ParallelParts(parts, [&](unsigned part) { work(count * part / parts, count * (part + 1) / parts); });
}
