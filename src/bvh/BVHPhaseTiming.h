// Where a build spends its time, for benchmarks: while enabled, every call of a build step adds
// its duration to its phase (summed over threads). Disabled, a step pays one relaxed load.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "BVH.h"

namespace bvhbuild {

extern std::atomic<bool> g_phaseTimingOn;
extern std::atomic<uint64_t> g_phaseNanoseconds[BVH_BUILD_PHASES];

// Adds the lifetime of the object to its phase when timing is on.
class PhaseTimer {
public:
    explicit PhaseTimer(BVHBuildPhase phase)
        : m_phase(phase), m_on(g_phaseTimingOn.load(std::memory_order_relaxed)) {
        if (m_on) m_start = std::chrono::steady_clock::now();
    }
    ~PhaseTimer() {
        if (!m_on) return;
        const auto elapsed = std::chrono::steady_clock::now() - m_start;
        g_phaseNanoseconds[m_phase].fetch_add(
            (uint64_t)std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count(),
            std::memory_order_relaxed);
    }
    PhaseTimer(const PhaseTimer&) = delete;
    PhaseTimer& operator=(const PhaseTimer&) = delete;

private:
    BVHBuildPhase m_phase;
    bool m_on;
    std::chrono::steady_clock::time_point m_start;
};

}  // namespace bvhbuild
