// Progress of the build: the global tick counter, the step of each depth, the printed ticks.
#include "BVHProgress.h"

#include "BVH.h"

// On a cache line of its own: every thread adds to it, and nothing read per node may share it.
alignas(64) std::atomic<int32_t> g_buildProgressCounter{0};

namespace {

float ComputeProgressStep(int depth) {
    float power = 1.f, base = 3.f;
    for (unsigned e = (unsigned)depth; e; e >>= 1) {
        if (e & 1u) power *= base;
        base *= base;
    }
    return (float)(11.0 / (double)power);
}

// The steps of the depths every real tree stays within, computed once: every node asks.
struct alignas(64) ProgressSteps {  // not on the progress counter's cache line
    float step[64];
    ProgressSteps() {
        for (int depth = 0; depth < 64; ++depth) step[depth] = ComputeProgressStep(depth);
    }
};
const ProgressSteps g_progressSteps;

}  // namespace

float BVHProgressStep(int depth) {
    return depth >= 0 && depth < 64 ? g_progressSteps.step[depth] : ComputeProgressStep(depth);
}

namespace bvhbuild {

int32_t CountCandidateTicks(const AxisPlan plan[3]) {
    int32_t total = 0;
    for (int axis = 0; axis < 3; ++axis) total += plan[axis].active ? plan[axis].count : 0;
    return total;
}

int32_t CandidateTicks(ProgressPrinter& printer, const AxisPlan plan[3], int extraTicks) {
    const int32_t total = CountCandidateTicks(plan);
    if (total + extraTicks == 0) return 0;
    uint32_t counter = (uint32_t)printer.TakeTicks(total + extraTicks);
    for (int axis = 0; axis < 3; ++axis) {
        const AxisPlan& p = plan[axis];
        if (!p.active) continue;
        const uint32_t first = (0u - counter) & 1023u;  // first plane whose tick is printed
        const float increment = first < (uint32_t)p.count ? ProgressIncrement(p) : 0.f;
        float progress = p.progress0;
        uint32_t k = 0;
        for (uint32_t target = first; target < (uint32_t)p.count; target += 1024) {
            for (; k < target; ++k) progress += increment;
            printer.Print("\b\b\b%02d%%", progress);
        }
        counter += (uint32_t)p.count;
    }
    return (int32_t)counter;
}

namespace {

// Ticks a thread gathers before it adds them to the counter: some hundreds of nodes' worth, as
// fifteen threads adding every few nodes queue on the counter's cache line.
constexpr int32_t TICK_BATCH = 1 << 16;

struct TickBatch {
    int32_t ticks = 0;
    float progress = 0.f;  // of the node whose ticks came last
};
thread_local TickBatch t_batch;

}  // namespace

void FlushBatchedTicks(ProgressPrinter& printer) {
    TickBatch& b = t_batch;
    if (b.ticks == 0) return;
    const uint32_t first = (uint32_t)g_buildProgressCounter.fetch_add(b.ticks, std::memory_order_relaxed);
    // A multiple of 1024 in [first, first + ticks)?
    if (((0u - first) & 1023u) < (uint32_t)b.ticks) printer.Print("\b\b\b%02d%%", b.progress);
    b.ticks = 0;
}

void TakeBatchedTicks(ProgressPrinter& printer, int32_t ticks, float progress) {
    TickBatch& b = t_batch;
    b.ticks += ticks;
    b.progress = progress;
    if (b.ticks >= TICK_BATCH) FlushBatchedTicks(printer);
}

void ChildTick(ProgressPrinter& printer, int32_t counter, float progress) {
    if ((counter & 1023) == 0) printer.Print("\b\b\b%2d%%", progress);
}

}  // namespace bvhbuild
