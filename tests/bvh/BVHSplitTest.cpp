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

#if defined(__AVX2__)
// Locate8 against Locate on every plane of a node's axis, the floats either side of each, the
// ends, points beyond them and the non-finite values, in lanes of eight.
TEST(CandidatePlanes, EightAtOnceLandInLocatesBuckets) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Node {
        float start, stop;
        int depth;
    } nodes[] = {{-1.2f, 1.2f, 0}, {-3e-4f, 2e-4f, 3}, {0.1f, 0.1001f, 9}, {0.5f, 1.f, 30},
                 {1e6f, 1e6f + 0.1875f, 2}};
    for (const Node& n : nodes) {
        alignas(16) float lo[4] = {0.f, 0.f, 0.f, n.start}, hi[4] = {0.f, 0.f, 0.f, n.stop};
        const bvhbuild::Box4 box = {_mm_load_ps(lo), _mm_load_ps(hi)};
        std::vector<float> planes[3];
        bvhbuild::AxisPlan plan[3];
        bvhbuild::PlanAxes(box, n.depth, 0.f, 1.f, planes, plan);
        const bvhbuild::AxisPlan& p = plan[0];  // x
        ASSERT_TRUE(p.active) << n.start;
        std::vector<float> centres = {n.start, n.stop, -inf, inf, nan, n.start - 1.f, n.stop + 1.f,
                                      -nan, 0.f, -0.f};
        for (int j = 0; j < p.count; ++j)
            for (float c : {p.planes[j], std::nextafter(p.planes[j], -inf), std::nextafter(p.planes[j], inf)})
                centres.push_back(c);
        while (centres.size() % 8) centres.push_back(n.stop);
        for (size_t i = 0; i < centres.size(); i += 8) {
            alignas(32) int32_t got[8];
            _mm256_store_si256((__m256i*)got, bvhbuild::Locate8(p, _mm256_loadu_ps(&centres[i])));
            for (int k = 0; k < 8; ++k)
                ASSERT_EQ(got[k], bvhbuild::Locate(p, centres[i + k]))
                    << "centre " << centres[i + k] << " of " << n.start << " " << n.stop;
        }
    }
}

TEST(CandidatePlanes, EightCentresAreCentreOf) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> coordinate(-1.2f, 1.2f);
    alignas(32) bvhbuild::BuildItem items[8];
    for (int k = 0; k < 8; ++k) {
        const __m128 a = _mm_set_ps(coordinate(rng), coordinate(rng), coordinate(rng), 0.f);
        const __m128 b = _mm_set_ps(coordinate(rng), coordinate(rng), coordinate(rng), 0.f);
        bvhbuild::StoreBuildItem(items[k], _mm_min_ps(a, b), _mm_max_ps(a, b), (uint32_t)k * 977u);
    }
    __m256 centre[4];
    bvhbuild::CentresOf8(items, centre);
    for (int lane = 1; lane < 4; ++lane) {
        alignas(32) float got[8];
        _mm256_store_ps(got, centre[lane]);
        for (int k = 0; k < 8; ++k)
            EXPECT_EQ(Bits(got[k]), Bits(bvhbuild::CentreOf(items[k], lane))) << "lane " << lane << " item " << k;
    }
}
#endif

}  // namespace
