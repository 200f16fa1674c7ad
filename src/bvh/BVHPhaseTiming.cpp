#include "BVHPhaseTiming.h"

namespace bvhbuild {
// Read by every build step, written only by benchmarks: kept off the cache lines that threads
// write during a build (the phase sums, the progress counter).
alignas(64) std::atomic<bool> g_phaseTimingOn{false};
alignas(64) std::atomic<uint64_t> g_phaseNanoseconds[BVH_BUILD_PHASES];
}  // namespace bvhbuild

void EnableBVHBuildPhaseTiming(bool on) { bvhbuild::g_phaseTimingOn.store(on); }

void TakeBVHBuildPhaseTimes(double seconds[BVH_BUILD_PHASES]) {
    for (int p = 0; p < BVH_BUILD_PHASES; ++p)
        seconds[p] = (double)bvhbuild::g_phaseNanoseconds[p].exchange(0) / 1e9;
}

const char* BVHBuildPhaseName(BVHBuildPhase phase) {
    static const char* const names[BVH_BUILD_PHASES] = {
        "gathering", "candidate planes", "item placement", "bucket sweep", "partition", "leaves",
        "flattening"};
    return names[phase];
}
