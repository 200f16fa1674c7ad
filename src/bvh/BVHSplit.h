// The split search of one node: the candidate planes of each axis, the bucket of every item, and
// the sweep that evaluates every candidate's surface-area cost from the bucket totals.
#pragma once

#include <cstring>
#include <vector>

#include "BVHBuildItem.h"

namespace bvhbuild {

// Candidate planes of one axis of one node.
struct AxisPlan {
    bool usable = false;  // the extent allows candidates
    bool active = false;  // usable, and at least one candidate plane
    int count = 0;        // number of candidate planes
    float start = 0.f, stop = 0.f, step = 0.f, invStep = 0.f;
    float progress0 = 0.f;    // of the first candidate's tick
    float progressStep = 0.f;  // the node's; ProgressIncrement gives the increment per candidate
    // The candidate positions, strictly increasing, between two sentinels: planes[-1] is
    // -infinity and planes[count] +infinity, so the neighbours of every bucket can be read.
    const float* planes = nullptr;
};

// The progress added from one candidate's tick to the next, in single precision. Only ticks that
// are printed need it, so it is computed there rather than for every node.
inline float ProgressIncrement(const AxisPlan& p) {
    return p.progressStep / ((p.stop - p.start - 2 * p.step) / p.step);
}

// Per axis: start and stop from the node box, the extent rule, the step and the progress values.
void SetUpAxes(const Box4& box, int depth, float progressStart, float progressStep,
               AxisPlan plan[3]);
// The planes first, first + step, ... (accumulated in single precision, as long as the sum moves)
// that lie below limit, written to the front of planes (grown as needed, never shrunk); returns
// their number.
int AccumulatePlanes(float first, float step, float limit, std::vector<float>& planes);
// The planes of one axis (an accumulated single-precision sum).
void GeneratePlanes(AxisPlan& p, std::vector<float>& planes);
// SetUpAxes, then the three axes' planes side by side.
void PlanAxes(const Box4& box, int depth, float progressStart, float progressStep,
              std::vector<float> planes[3], AxisPlan plan[3]);

// Number of planes at or below center: the item goes left exactly for the planes from this
// index on (center < testSplit), like std::upper_bound. The guess from the even spacing is
// corrected against the actual planes, which are strictly increasing.
inline int Locate(const AxisPlan& p, float center) {
    if (center != center) return p.count;  // NaN is never below a plane: right everywhere
    const float guess = (center - p.start) * p.invStep;
    int j;
    if (!(guess > 0.f))
        j = 0;
    else if (guess >= (float)p.count)
        j = p.count;
    else
        j = (int)guess;
    while (j > 0 && center < p.planes[j - 1]) --j;
    while (j < p.count && !(center < p.planes[j])) ++j;
    return j;
}

#if defined(__AVX2__)
// Eight items at a time where the build may use AVX2 (a build for the machine it runs on).

// The centres of items [0, 8) on lanes 1 to 3 (z, y, x), one vector per lane, element k from
// item k; the same (lo + hi) * 0.5 as CentreOf. centre[0] is left unset.
inline void CentresOf8(const BuildItem* items, __m256 centre[4]) {
    __m256 lo[4], hi[4];  // element pairs: item k in the low half, item k + 4 in the high one
    for (int k = 0; k < 4; ++k) {
        lo[k] = _mm256_set_m128(_mm_load_ps(items[k + 4].lo), _mm_load_ps(items[k].lo));
        hi[k] = _mm256_set_m128(_mm_load_ps(items[k + 4].hi), _mm_load_ps(items[k].hi));
    }
    // A 4 x 4 transpose within each half, without the pad lane (an index, not a coordinate).
    __m256 lane[2][3];
    const __m256* in[2] = {lo, hi};
    for (int s = 0; s < 2; ++s) {
        const __m256* v = in[s];
        const __m256 t0 = _mm256_unpacklo_ps(v[0], v[1]), t1 = _mm256_unpackhi_ps(v[0], v[1]);
        const __m256 t2 = _mm256_unpacklo_ps(v[2], v[3]), t3 = _mm256_unpackhi_ps(v[2], v[3]);
        lane[s][0] = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
        lane[s][1] = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
        lane[s][2] = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
    }
    const __m256 half = _mm256_set1_ps(0.5f);
    for (int l = 1; l < 4; ++l)
        centre[l] = _mm256_mul_ps(_mm256_add_ps(lane[0][l - 1], lane[1][l - 1]), half);
}

// Locate for eight centres at once: Locate's guess, kept wherever the neighbouring planes confirm
// it (planes[j - 1] <= center < planes[j]: a unique j, as the planes rise strictly); the lanes
// they do not confirm, rare, take Locate itself.
inline __m256i Locate8(const AxisPlan& p, __m256 center) {
    const __m256 countF = _mm256_set1_ps((float)p.count);
    const __m256 guess = _mm256_mul_ps(_mm256_sub_ps(center, _mm256_set1_ps(p.start)),
                                       _mm256_set1_ps(p.invStep));
    // Not above zero (or not a number): 0; at or above count: count; else truncated.
    const __m256 positive = _mm256_cmp_ps(guess, _mm256_setzero_ps(), _CMP_GT_OQ);
    __m256i j = _mm256_and_si256(_mm256_cvttps_epi32(_mm256_min_ps(guess, countF)),
                                 _mm256_castps_si256(positive));
    // Both neighbours of a lane (planes[j - 1], planes[j]) in one 64-bit load, in lanes 0, 1, 4, 5
    // and 2, 3, 6, 7 of two vectors, which one shuffle each puts back in order. Plain loads: a
    // gather of the same elements takes longer on the machines this is built for.
    alignas(32) int32_t at[8];
    _mm256_store_si256((__m256i*)at, j);
    const char* pairs = (const char*)(p.planes - 1);
    auto pair = [&](int k) {
        double d;
        memcpy(&d, pairs + 4 * (size_t)at[k], sizeof d);
        return d;
    };
    const __m256 a = _mm256_castpd_ps(_mm256_setr_pd(pair(0), pair(1), pair(4), pair(5)));
    const __m256 b = _mm256_castpd_ps(_mm256_setr_pd(pair(2), pair(3), pair(6), pair(7)));
    const __m256 below = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    const __m256 above = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    const __m256 nan = _mm256_cmp_ps(center, center, _CMP_UNORD_Q);  // right everywhere
    j = _mm256_blendv_epi8(j, _mm256_set1_epi32(p.count), _mm256_castps_si256(nan));
    const __m256 confirmed = _mm256_or_ps(
        nan, _mm256_and_ps(_mm256_cmp_ps(below, center, _CMP_LE_OQ),
                           _mm256_cmp_ps(center, above, _CMP_LT_OQ)));
    const int wrong = ~_mm256_movemask_ps(confirmed) & 0xFF;
    if (__builtin_expect(wrong != 0, 0)) {
        alignas(32) float c[8];
        alignas(32) int32_t out[8];
        _mm256_store_ps(c, center);
        _mm256_store_si256((__m256i*)out, j);
        for (int k = 0; k < 8; ++k)
            if (wrong >> k & 1) out[k] = Locate(p, c[k]);
        j = _mm256_load_si256((const __m256i*)out);
    }
    return j;
}
#endif

// Bucket j of an axis holds the items that go left from plane j on; bucket `count` those that
// never go left.
struct Buckets {
    std::vector<int> counts[3];
    std::vector<Box4> boxes[3];

    void Reset(const AxisPlan plan[3]) {
        for (int axis = 0; axis < 3; ++axis) {
            const size_t n = plan[axis].active ? (size_t)plan[axis].count + 1 : 0;
            counts[axis].assign(n, 0);
            boxes[axis].assign(n, EmptyBox4());
        }
    }
    // Scratch buckets stay cleared between nodes (SweepAxis clears the ones it used), so a
    // node only has to make sure there are enough of them.
    void Reserve(const AxisPlan plan[3]) {
        for (int axis = 0; axis < 3; ++axis) {
            const size_t n = plan[axis].active ? (size_t)plan[axis].count + 1 : 0;
            if (counts[axis].size() < n) {
                counts[axis].resize(n, 0);
                boxes[axis].resize(n, EmptyBox4());
            }
        }
    }
};

// Adds items [begin, end) to their buckets on every active axis: axis a's buckets are
// counts[a][0 .. count] and boxes[a][0 .. count] (unread for an inactive axis).
void FillBuckets(const AxisPlan plan[3], const BuildItem* items, int begin, int end,
                 int* const counts[3], Box4* const boxes[3]);
void FillBuckets(const AxisPlan plan[3], const BuildItem* items, int begin, int end,
                 Buckets& b);

struct SplitChoice {
    int axis = -1;
    int plane = 0;
    float split = EMPTY_BOX_LIMIT;
    float cost = 0.f;
    int countLeft = 0, countRight = 0;
    // The boxes of both sides as the bucket sweep merged them (sidesKnown): the boxes the
    // partition folds, up to the sign of a zero bound.
    bool sidesKnown = false;
    Box4 leftBox, rightBox;
};

// Whether the partition can take the sweep's boxes of the sides instead of folding its items:
// every bound (bar the pad lanes) away from zero, where minimum and maximum over the same values
// give the same bits in any order. A zero bound's sign (or a subnormal's value, were subnormals
// read as zero) depends on which item came first, which only the ordered fold keeps.
inline bool SweepBoxesExact(const SplitChoice& best) {
    if (!best.sidesKnown) return false;
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128 least = _mm_set1_ps(1.17549435e-38f);  // the smallest normal float
    __m128 small = _mm_setzero_ps();
    for (const __m128 v : {best.leftBox.bottom, best.leftBox.top, best.rightBox.bottom, best.rightBox.top})
        small = _mm_or_ps(small, _mm_cmplt_ps(_mm_and_ps(v, absMask), least));
    return (_mm_movemask_ps(small) & ~(1 << BVH_LANE_PAD)) == 0;
}

// A node at the deepest level the traversal stack allows stays a leaf whatever its search found.
// The search itself still runs (and ticks), so a tree that never reaches that level splits, and
// reports its progress, exactly as without the limit.
inline void LimitDepth(SplitChoice& best, int depth) {
    if (depth >= BVH_MAX_DEPTH) best.axis = -1;
}

// Every candidate of one axis in ascending order against best (strict comparison); with clear,
// the used buckets are emptied again afterwards.
void SweepAxis(int axis, const AxisPlan& p, int* counts, Box4* boxes, int count,
               std::vector<int>& used, std::vector<Box4>& suffix, SplitChoice& best, bool clear);

// Nodes of at most this many items are searched by sorting their items by bucket instead of
// filling and sweeping every axis's buckets: most of a small node's buckets are empty.
constexpr int SMALL_NODE_ITEMS = 32;
static_assert(SMALL_NODE_ITEMS < 256, "an item's place in a small node fits in a key's low byte");

// The split search of a node of at most SMALL_NODE_ITEMS items on its active axes: the same
// candidates, costs and strict comparisons as FillBuckets and SweepAxis, in the same order.
void SearchSmallNode(const AxisPlan plan[3], const BuildItem* items, int count, SplitChoice& best);

// Scratch of the sequential split search, reused by every node a thread builds sequentially.
struct SweepScratch {
    SweepScratch();
    std::vector<float> planes[3];
    Buckets buckets;
    std::vector<int> used;
    std::vector<Box4> suffix;
    std::vector<BuildItem> items;  // BuilderSplitsNode's copy of its work items
};

// The split search of a node on one thread, against best: by sorting for a small node, by the
// buckets otherwise.
void SearchNode(const AxisPlan plan[3], const BuildItem* items, int count, SweepScratch& s,
                SplitChoice& best);

SweepScratch& ThreadScratch();

}  // namespace bvhbuild
