// Worker threads for the loader's data-parallel steps. Every step split this way computes each
// record exactly as the serial loop would, so the result does not depend on the thread count.
#include <sched.h>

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
    std::vector<std::thread> threads;
    threads.reserve(parts);
    unsigned inline_from = parts;
    for (unsigned i = 1; i < parts; ++i) {
        try {
            threads.emplace_back(work, i);
        } catch (...) {  // no more threads: the rest runs here
            inline_from = i;
            break;
        }
    }
    if (parts) work(0);
    for (unsigned i = inline_from; i < parts; ++i) work(i);
    for (std::thread& t : threads) t.join();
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
