// The split search's candidate planes against the accumulated sum they stand for.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "BVHSplit.h"

namespace {

// The sum as the sequential sweep takes it, one addition at a time.
std::vector<float> SummedPlanes(float first, float step, float limit) {
    std::vector<float> planes;
    for (float t = first; t < limit;) {
        planes.push_back(t);
        const float next = t + step;
        if (!(next > t)) break;
        t = next;
    }
    return planes;
}

uint32_t Bits(float f) {
    uint32_t u;
    memcpy(&u, &f, sizeof u);
    return u;
}

void ExpectSamePlanes(float start, float stop, int depth) {
    const float step = (float)((double)(stop - start) / (1024.0 / (depth + 1.0)));
    const std::vector<float> expected = SummedPlanes(start + step, step, stop - step);
    std::vector<float> planes;
    const int n = bvhbuild::AccumulatePlanes(start + step, step, stop - step, planes);
    ASSERT_EQ((size_t)n, expected.size()) << start << " " << stop << " depth " << depth;
    for (int i = 0; i < n; ++i)
        ASSERT_EQ(Bits(planes[(size_t)i]), Bits(expected[(size_t)i]))
            << "plane " << i << " of " << start << " " << stop << " depth " << depth;
}

TEST(CandidatePlanes, AreTheAccumulatedSum) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Range {
        float start, stop;
    } ranges[] = {
        {-1.2f, 1.2f},          // the prepared cube: crosses zero and many powers of two
        {-1.f, 1.f},            // a step that is a power of two
        {0.f, 1.f},             // starts at zero
        {0.5f, 1.f},            // ends on a power of two
        {-0.75f, -0.25f},       // negative only, magnitudes falling through powers of two
        {-3e-4f, 2e-4f},        // tiny extent around zero
        {0.1f, 0.1001f},        // about the smallest extent a node searches
        {1e6f, 1e6f + 0.1875f}, // the sum stops moving (unprepared coordinates)
        {-inf, 1.f},
        {0.f, inf},
        {nan, 1.f},
    };
    for (const Range& r : ranges)
        for (int depth : {0, 1, 2, 5, 13, 31}) ExpectSamePlanes(r.start, r.stop, depth);

    std::mt19937 rng(77);
    std::uniform_real_distribution<float> coordinate(-1.2f, 1.2f);
    std::uniform_real_distribution<float> exponent(-13.f, 1.f);
    for (int i = 0; i < 20000; ++i) {
        const float a = coordinate(rng), extent = std::pow(2.f, exponent(rng));
        ExpectSamePlanes(a, a + extent, (int)(rng() % 40));
    }
}

}  // namespace
