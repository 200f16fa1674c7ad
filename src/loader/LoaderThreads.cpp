// Worker threads for the loader's data-parallel steps. Every step split this way computes each
// record exactly as the serial loop would, so the result does not depend on the thread count.
// Plain threads rather than OpenMP: an exception in a worker (std::bad_alloc, or a test's throwing
// fatal-error handler) is carried back to the caller, which an OpenMP region cannot do.
#include <sched.h>

#include <exception>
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

void ParallelFor(unsigned parts, const std::function<void(unsigned)>& work) {
    // An exception in a worker (only std::bad_alloc can occur) is handed to the calling thread.
    std::vector<std::exception_ptr> errors(parts);
    const auto guarded = [&](unsigned part) {
        try {
            work(part);
        } catch (...) {
            errors[part] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(parts);
    unsigned inlineFrom = parts;
    for (unsigned i = 1; i < parts; ++i) {
        try {
            threads.emplace_back(guarded, i);
        } catch (...) {  // no more threads: the rest runs here
            inlineFrom = i;
            break;
        }
    }
    if (parts) guarded(0);
    for (unsigned i = inlineFrom; i < parts; ++i) guarded(i);
    for (std::thread& t : threads) t.join();
    for (const std::exception_ptr& error : errors)
        if (error) std::rethrow_exception(error);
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
