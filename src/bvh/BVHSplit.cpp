// The split search (BVHSplit.h).
#include "BVHSplit.h"

#include "BVHPhaseTiming.h"

#include "BVH.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace bvhbuild {

// Per axis: start and stop from the node box, the extent rule (compared in double precision),
// step = extent / (1024 / (depth + 1)) in double precision stored as float, and the progress
// of the first candidate in single precision (its increment is ProgressIncrement).
void SetUpAxes(const Box4& box, int depth, float progressStart, float progressStep,
               AxisPlan plan[3]) {
    alignas(16) float bottom[4], top[4];
    _mm_store_ps(bottom, box.bottom);
    _mm_store_ps(top, box.top);
    for (int axis = 0; axis < 3; ++axis) {
        AxisPlan& p = plan[axis];
        p = AxisPlan();
        const float start = bottom[BVHAxisLane(axis)];
        const float stop = top[BVHAxisLane(axis)];
        if ((double)std::fabs(stop - start) < 0.0001) continue;
        const float step = (float)((double)(stop - start) / (1024.0 / (depth + 1.0)));
        p.usable = true;
        p.start = start;
        p.stop = stop;
        p.step = step;
        p.invStep = 1.f / step;
        p.progress0 = (float)axis * progressStep + progressStart;
        p.progressStep = progressStep;
    }
}

// The planes testSplit = start + step, testSplit += step (an accumulated single-precision sum)
// while testSplit < stop - step. The sum can only stop moving with a non-finite box; there the
// sequential loop would never end, so generation stops.
//
// The sum is a chain of dependent additions; instead, blocks of planes are predicted from the
// last increment (t + m * delta: exact while the increment stays the same, as it does between
// powers of two) and then checked against the sum itself, plane by plane, with additions that
// do not wait on each other. Every plane taken has passed t[m + 1] == t[m] + step, so the
// planes are exactly the sum's; where a prediction fails (a power of two, zero), the sum is
// taken one step further and the prediction starts again from there.
namespace {

#if defined(__AVX__)
// Planes per block; the predictions and their checks in AVX vectors of eight.
constexpr int PLANE_BLOCK = 32;
using PlaneVector = __m256;
constexpr int PLANE_LANES = 8;
inline PlaneVector SetAll(float f) { return _mm256_set1_ps(f); }
inline PlaneVector Ramp() { return _mm256_setr_ps(0.f, 1.f, 2.f, 3.f, 4.f, 5.f, 6.f, 7.f); }
inline PlaneVector Add(PlaneVector a, PlaneVector b) { return _mm256_add_ps(a, b); }
inline PlaneVector Mul(PlaneVector a, PlaneVector b) { return _mm256_mul_ps(a, b); }
inline void Store(float* p, PlaneVector v) { _mm256_storeu_ps(p, v); }
inline uint32_t Good(PlaneVector p0, PlaneVector p1, PlaneVector steps) {
    return (uint32_t)_mm256_movemask_ps(_mm256_and_ps(
        _mm256_cmp_ps(_mm256_add_ps(p0, steps), p1, _CMP_EQ_OQ), _mm256_cmp_ps(p1, p0, _CMP_GT_OQ)));
}
inline uint32_t Below(PlaneVector p, PlaneVector limits) {
    return (uint32_t)_mm256_movemask_ps(_mm256_cmp_ps(p, limits, _CMP_LT_OQ));
}
#else
constexpr int PLANE_BLOCK = 16;
using PlaneVector = __m128;
constexpr int PLANE_LANES = 4;
inline PlaneVector SetAll(float f) { return _mm_set1_ps(f); }
inline PlaneVector Ramp() { return _mm_setr_ps(0.f, 1.f, 2.f, 3.f); }
inline PlaneVector Add(PlaneVector a, PlaneVector b) { return _mm_add_ps(a, b); }
inline PlaneVector Mul(PlaneVector a, PlaneVector b) { return _mm_mul_ps(a, b); }
inline void Store(float* p, PlaneVector v) { _mm_storeu_ps(p, v); }
inline uint32_t Good(PlaneVector p0, PlaneVector p1, PlaneVector steps) {
    return (uint32_t)_mm_movemask_ps(
        _mm_and_ps(_mm_cmpeq_ps(_mm_add_ps(p0, steps), p1), _mm_cmpgt_ps(p1, p0)));
}
inline uint32_t Below(PlaneVector p, PlaneVector limits) {
    return (uint32_t)_mm_movemask_ps(_mm_cmplt_ps(p, limits));
}
#endif
static_assert(PLANE_BLOCK <= 32, "a block's checks fit in one 32-bit mask");

// AccumulatePlanes writing from planes[at] on; returns the number of planes.
int AccumulatePlanesAt(float first, float step, float limit, std::vector<float>& planes, size_t at) {
    constexpr int B = PLANE_BLOCK, L = PLANE_LANES;
    constexpr uint32_t laneMask = (1u << L) - 1u;
    const PlaneVector steps = SetAll(step), limits = SetAll(limit), ramp = Ramp();
    int n = 0;
    float t = first;
    while (t < limit) {
        const float next = t + step;
        if (at + n + B + L > planes.size()) planes.resize(2 * (at + n + B + L));
        float* out = planes.data() + at + n;
        if (!(next > t)) {  // the sum stopped moving: t is the last plane
            out[0] = t;
            return n + 1;
        }
        // predicted[m] = t + m * delta for m = 0 .. B, written straight to the output. Each
        // vector is checked against its successors computed alike in registers: reading them
        // back from the output would straddle two stores, which the processor cannot forward.
        const PlaneVector ts = SetAll(t), deltas = SetAll(next - t);
        const PlaneVector ramp1 = Add(ramp, SetAll(1.f));
        // Bit m: predicted[m + 1] is not predicted[m] + step, or does not move.
        uint32_t bad = 0, below = 0;
        for (int c = 0; c < B; c += L) {
            const PlaneVector p0 = Add(ts, Mul(Add(ramp, SetAll((float)c)), deltas));
            const PlaneVector p1 = Add(ts, Mul(Add(ramp1, SetAll((float)c)), deltas));
            Store(out + c, p0);
            bad |= (~Good(p0, p1, steps) & laneMask) << c;
            below |= Below(p0, limits) << c;
        }
        Store(out + B, Add(ts, Mul(Add(ramp, SetAll((float)B)), deltas)));
        // out[0 .. good] are planes of the sum; out[0] is t itself.
        const int good = bad ? __builtin_ctz(bad) : B;
        if (good == 0) {  // not even one step: take the sum's own
            out[0] = t;
            ++n;
            t = next;
            continue;
        }
        // The planes rise, so those below the limit come first.
        const uint32_t goodMask = good == 32 ? ~0u : (1u << good) - 1u;
        const int taken = __builtin_popcount(below & goodMask);
        n += taken;
        if (taken < good) return n;
        t = out[good];
    }
    return n;
}

}  // namespace

int AccumulatePlanes(float first, float step, float limit, std::vector<float>& planes) {
    return AccumulatePlanesAt(first, step, limit, planes, 0);
}

void GeneratePlanes(AxisPlan& p, std::vector<float>& planes) {
    const float inf = std::numeric_limits<float>::infinity();
    p.count = p.usable ? AccumulatePlanesAt(p.start + p.step, p.step, p.stop - p.step, planes, 1) : 0;
    if (planes.size() < (size_t)p.count + 2) planes.resize((size_t)p.count + 2);
    planes[0] = -inf;
    planes[(size_t)p.count + 1] = inf;
    p.active = p.count > 0;
    p.planes = planes.data() + 1;
}

void PlanAxes(const Box4& box, int depth, float progressStart, float progressStep,
              std::vector<float> planes[3], AxisPlan plan[3]) {
    PhaseTimer timer(BVH_PHASE_PLANES);
    SetUpAxes(box, depth, progressStart, progressStep, plan);
    for (int axis = 0; axis < 3; ++axis) GeneratePlanes(plan[axis], planes[axis]);
}

namespace {

// Grow by an item; with AVX on the box as one 256-bit vector (bottom, top), with the same
// minps / maxps operand order.
inline void GrowBox(Box4& box, const BuildItem& item) {
#if defined(__AVX__)
    float* b = (float*)&box;
    const __m256 x = _mm256_load_ps(item.lo), old = _mm256_loadu_ps(b);
    _mm256_storeu_ps(b, _mm256_blend_ps(_mm256_min_ps(x, old), _mm256_max_ps(x, old), 0xF0));
#else
    GrowByItem(box, item);
#endif
}

// Items [begin, end) into the buckets of Active axes, eight at a time for the search; a constant
// count unrolls the axis loop, so its exit is not a branch to predict per item.
template <int Active>
void FillAxes(const AxisPlan* const plans[], const int lanes[], int* const counts[],
              Box4* const boxes[], const BuildItem* items, int begin, int end) {
    int i = begin;
#if defined(__AVX2__)
    for (; i + 8 <= end; i += 8) {
        __m256 centre[4];
        CentresOf8(items + i, centre);
        alignas(32) int32_t bucket[Active][8];
        for (int a = 0; a < Active; ++a)
            _mm256_store_si256((__m256i*)bucket[a], Locate8(*plans[a], centre[lanes[a]]));
        for (int k = 0; k < 8; ++k)
            for (int a = 0; a < Active; ++a) {
                const int j = bucket[a][k];
                ++counts[a][j];
                GrowBox(boxes[a][j], items[i + k]);
            }
    }
#endif
    for (; i < end; ++i)
        for (int a = 0; a < Active; ++a) {
            const int j = Locate(*plans[a], CentreOf(items[i], lanes[a]));
            ++counts[a][j];
            GrowBox(boxes[a][j], items[i]);
        }
}

}  // namespace

void FillBuckets(const AxisPlan plan[3], const BuildItem* items, int begin, int end,
                 int* const counts[3], Box4* const boxes[3]) {
    PhaseTimer timer(BVH_PHASE_PLACEMENT);
    int lanes[3], active = 0;
    const AxisPlan* plans[3];
    int* activeCounts[3];
    Box4* activeBoxes[3];
    for (int axis = 0; axis < 3; ++axis)
        if (plan[axis].active) {
            activeCounts[active] = counts[axis];
            activeBoxes[active] = boxes[axis];
            plans[active] = &plan[axis];
            lanes[active++] = BVHAxisLane(axis);
        }
    if (active == 3) FillAxes<3>(plans, lanes, activeCounts, activeBoxes, items, begin, end);
    if (active == 2) FillAxes<2>(plans, lanes, activeCounts, activeBoxes, items, begin, end);
    if (active == 1) FillAxes<1>(plans, lanes, activeCounts, activeBoxes, items, begin, end);
}

void FillBuckets(const AxisPlan plan[3], const BuildItem* items, int begin, int end,
                 Buckets& b) {
    int* const counts[3] = {b.counts[0].data(), b.counts[1].data(), b.counts[2].data()};
    Box4* const boxes[3] = {b.boxes[0].data(), b.boxes[1].data(), b.boxes[2].data()};
    FillBuckets(plan, items, begin, end, counts, boxes);
}

// Every candidate of one axis in ascending order. Only planes where the left set grows (a
// non-empty bucket) can give a new cost; the others repeat the previous one, which a strict
// comparison never prefers. With clear, the used buckets are emptied again afterwards.
void SweepAxis(int axis, const AxisPlan& p, int* counts, Box4* boxes, int count,
               std::vector<int>& used, std::vector<Box4>& suffix, SplitChoice& best, bool clear) {
    PhaseTimer timer(BVH_PHASE_SWEEP);
    const int k = p.count;
    used.resize((size_t)k + 1);
    int m = 0;
    for (int j = 0; j <= k; ++j) {  // branch-free: most buckets of a small node are empty
        used[(size_t)m] = j;
        m += counts[j] != 0;
    }
    suffix.resize((size_t)m + 1);
    Box4 run = EmptyBox4();
    suffix[(size_t)m] = run;
    for (int i = m - 1; i >= 0; --i) {
        Merge(run, boxes[used[(size_t)i]]);
        suffix[(size_t)i] = run;
    }
    Box4 left = EmptyBox4();
    int countLeft = 0;
    for (int i = 0; i < m; ++i) {
        const int j = used[(size_t)i];
        if (j == k) break;  // the items that never go left
        countLeft += counts[j];
        Merge(left, boxes[j]);
        const int countRight = count - countLeft;
        if (countLeft <= 1 || countRight <= 1) continue;
        const float cost = (float)countLeft * HalfArea(left) +
                           (float)countRight * HalfArea(suffix[(size_t)i + 1]);
        if (cost < best.cost) {
            best.cost = cost;
            best.axis = axis;
            best.plane = j;
            best.split = p.planes[j];
            best.countLeft = countLeft;
            best.countRight = countRight;
            best.sidesKnown = true;
            best.leftBox = left;
            best.rightBox = suffix[(size_t)i + 1];
        }
    }
    if (clear)
        for (int i = 0; i < m; ++i) {
            counts[used[(size_t)i]] = 0;
            boxes[used[(size_t)i]] = EmptyBox4();
        }
}

namespace {

// The few keys of a small node in ascending order, by rank: the keys are distinct (the low byte
// is the item), so each key's place is the number of keys below it. No branch depends on the
// keys, which a comparison sort of unordered keys would mispredict at every other step. With
// AVX2, keys holds at least eight entries whatever n is.
void SortKeys(const int32_t* keys, int32_t* sorted, int n) {
    int i = 0;
#if defined(__AVX2__)
    if (n < 8) {
        // Fewer than eight keys in one vector: keys[n .. 8) are there (SearchSmallNode writes
        // eight) but are not counted, and their lanes are not placed.
        const __m256i mine = _mm256_loadu_si256((const __m256i*)keys);
        __m256i rank = _mm256_setzero_si256();
        for (int k = 0; k < n; ++k)
            rank = _mm256_add_epi32(rank, _mm256_cmpgt_epi32(mine, _mm256_set1_epi32(keys[k])));
        alignas(32) int32_t r[8];
        _mm256_store_si256((__m256i*)r, rank);
        for (int l = 0; l < n; ++l) sorted[-r[l]] = keys[l];
        return;
    }
    // The ranks of eight keys at once, so no rank needs a horizontal sum; a last block that
    // does not fill eight lanes overlaps the one before it (it needs n >= 8).
    for (; i < n && n >= 8; i += 8) {
        if (i + 8 > n) i = n - 8;
        const __m256i mine = _mm256_loadu_si256((const __m256i*)(keys + i));
        __m256i rank = _mm256_setzero_si256();
        for (int k = 0; k < n; ++k)  // minus one for every key below
            rank = _mm256_add_epi32(rank, _mm256_cmpgt_epi32(mine, _mm256_set1_epi32(keys[k])));
        alignas(32) int32_t r[8];
        _mm256_store_si256((__m256i*)r, rank);
        for (int l = 0; l < 8; ++l) sorted[-r[l]] = keys[i + l];
    }
#endif
    for (; i < n; ++i) {
        int rank = 0;
        for (int k = 0; k < n; ++k) rank += keys[k] < keys[i];
        sorted[rank] = keys[i];
    }
}

// The half areas dx*dy + dy*dz + dz*dx of four boxes given by their extents (top - bottom, in
// lanes pad, z, y, x), four at once: the same single-precision operations as BVHHalfArea.
inline __m128 HalfAreas4(const float (*extent)[4]) {
    __m128 pad = _mm_load_ps(extent[0]), z = _mm_load_ps(extent[1]);
    __m128 y = _mm_load_ps(extent[2]), x = _mm_load_ps(extent[3]);
    _MM_TRANSPOSE4_PS(pad, z, y, x);
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(x, y), _mm_mul_ps(y, z)), _mm_mul_ps(z, x));
}

inline void StoreExtent(float* to, const Box4& box) { _mm_store_ps(to, _mm_sub_ps(box.top, box.bottom)); }

// One axis of a small node: the items sorted by bucket (key = bucket << 8 | item), then every
// non-empty bucket below `count` in ascending order is a candidate, the left side being every
// item up to the bucket's last one. This is SweepAxis over the same buckets. Candidate i puts
// sorted items [0, i] on the left: the extents of both sides for every i come from two folds in
// registers, the costs four at a time, and the first strictly lowest cost below best wins, as in
// the sequential comparison.
void SweepSmallAxis(int axis, const AxisPlan& p, const BuildItem* items, const int32_t* keys,
                    int count, SplitChoice& best) {
    constexpr int ROOM = (SMALL_NODE_ITEMS + 3) / 4 * 4;
    int32_t sorted[SMALL_NODE_ITEMS + 1];
    SortKeys(keys, sorted, count);
    sorted[count] = -1;  // no bucket: the last item always ends its bucket
    // Only i < count - 2 can be candidates (the right side keeps at least two items); the
    // extents of the rest of the last block of four are zeros, their costs never looked at.
    const int candidates = count - 2;
    const int blocks = (candidates + 3) / 4;
    alignas(16) float leftExtent[ROOM][4], rightExtent[ROOM][4];
    for (int i = candidates; i < 4 * blocks; ++i)
        for (int l = 0; l < 4; ++l) leftExtent[i][l] = rightExtent[i][l] = 0.f;
    Box4 run = EmptyBox4();  // in registers: a fold through memory would wait on each store
    for (int i = count - 1; i > 0; --i) {
        GrowByItem(run, items[sorted[i] & 0xFF]);
        if (i - 1 < candidates) StoreExtent(rightExtent[i - 1], run);
    }
    Box4 left = EmptyBox4();
    for (int i = 0; i < candidates; ++i) {
        GrowByItem(left, items[sorted[i] & 0xFF]);
        StoreExtent(leftExtent[i], left);
    }
    alignas(16) float cost[ROOM];
    const __m128i ramp = _mm_setr_epi32(1, 2, 3, 4);
    for (int k = 0; k < blocks; ++k) {
        const __m128i countLeft = _mm_add_epi32(ramp, _mm_set1_epi32(4 * k));
        const __m128 cl = _mm_cvtepi32_ps(countLeft);
        const __m128 cr = _mm_cvtepi32_ps(_mm_sub_epi32(_mm_set1_epi32(count), countLeft));
        _mm_store_ps(cost + 4 * k, _mm_add_ps(_mm_mul_ps(cl, HalfAreas4(leftExtent + 4 * k)),
                                              _mm_mul_ps(cr, HalfAreas4(rightExtent + 4 * k))));
    }
    const int32_t never = p.count;
    // The running best as two selects per candidate: whether one beats it is as good as random,
    // a branch on it would be mispredicted.
    float bestCost = best.cost;
    int chosen = -1;
    for (int i = 0; i < candidates; ++i) {
        const int32_t bucket = sorted[i] >> 8;
        if (bucket == never) break;
        // A candidate where the bucket ends, with at least two items on the left.
        const bool candidate = ((sorted[i + 1] >> 8) != bucket) & (i > 0);
        const bool better = candidate & (cost[i] < bestCost);
        bestCost = better ? cost[i] : bestCost;
        chosen = better ? i : chosen;
    }
    if (chosen < 0) return;
    const int32_t bucket = sorted[chosen] >> 8;
    best.cost = bestCost;
    best.axis = axis;
    best.plane = (int)bucket;
    best.split = p.planes[bucket];
    best.countLeft = chosen + 1;
    best.countRight = count - (chosen + 1);
    best.sidesKnown = false;
}

// SweepSmallAxis for four items, the most common node above the leaves: both sides need two
// items, so the only candidate puts the first two in bucket order on the left, where the second
// and the third lie in different buckets (then the second's is below `count`).
void SweepFourItemAxis(int axis, const AxisPlan& p, const BuildItem* items, const int32_t* keys,
                       SplitChoice& best) {
    int32_t k0 = keys[0], k1 = keys[1], k2 = keys[2], k3 = keys[3];
    auto order = [](int32_t& a, int32_t& b) {
        const int32_t lo = std::min(a, b), hi = std::max(a, b);
        a = lo;
        b = hi;
    };
    order(k0, k1);
    order(k2, k3);
    order(k0, k2);
    order(k1, k3);
    order(k1, k2);
    const int32_t bucket = k1 >> 8;
    if (bucket == (k2 >> 8)) return;
    Box4 left = EmptyBox4(), right = EmptyBox4();
    GrowByItem(left, items[k0 & 0xFF]);
    GrowByItem(left, items[k1 & 0xFF]);
    GrowByItem(right, items[k3 & 0xFF]);
    GrowByItem(right, items[k2 & 0xFF]);
    const float cost = 2.f * HalfArea(left) + 2.f * HalfArea(right);
    if (!(cost < best.cost)) return;
    best.cost = cost;
    best.axis = axis;
    best.plane = (int)bucket;
    best.split = p.planes[bucket];
    best.countLeft = 2;
    best.countRight = 2;
    best.sidesKnown = false;
}

}  // namespace

void SearchSmallNode(const AxisPlan plan[3], const BuildItem* items, int count, SplitChoice& best) {
    int32_t keys[3][SMALL_NODE_ITEMS];
    {
        PhaseTimer timer(BVH_PHASE_PLACEMENT);
        int i = 0;
#if defined(__AVX2__)
        const __m256i ramp = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
        if (count < 8) {
            // Fewer than eight (most small nodes have four to seven): the lanes beyond them take
            // copies of the last item, and their keys, past count, are never read.
            BuildItem padded[8];
            for (int k = 0; k < 8; ++k) padded[k] = items[std::min(k, count - 1)];
            __m256 centre[4];
            CentresOf8(padded, centre);
            for (int axis = 0; axis < 3; ++axis)
                if (plan[axis].active) {
                    const __m256i bucket = Locate8(plan[axis], centre[BVHAxisLane(axis)]);
                    _mm256_storeu_si256((__m256i*)&keys[axis][0],
                                        _mm256_or_si256(_mm256_slli_epi32(bucket, 8), ramp));
                }
            i = count;
        }
        // A last block that does not fill eight lanes overlaps the one before it.
        for (; i < count && count >= 8; i += 8) {
            if (i + 8 > count) i = count - 8;
            __m256 centre[4];
            CentresOf8(items + i, centre);
            const __m256i places = _mm256_add_epi32(ramp, _mm256_set1_epi32(i));
            for (int axis = 0; axis < 3; ++axis)
                if (plan[axis].active) {
                    const __m256i bucket = Locate8(plan[axis], centre[BVHAxisLane(axis)]);
                    _mm256_storeu_si256((__m256i*)&keys[axis][i],
                                        _mm256_or_si256(_mm256_slli_epi32(bucket, 8), places));
                }
        }
#endif
        for (; i < count; ++i)
            for (int axis = 0; axis < 3; ++axis)
                if (plan[axis].active)
                    keys[axis][i] = Locate(plan[axis], CentreOf(items[i], BVHAxisLane(axis))) << 8 | i;
    }
    PhaseTimer timer(BVH_PHASE_SWEEP);
    for (int axis = 0; axis < 3; ++axis)
        if (plan[axis].active) {
            if (count == 4)
                SweepFourItemAxis(axis, plan[axis], items, keys[axis], best);
            else
                SweepSmallAxis(axis, plan[axis], items, keys[axis], count, best);
        }
}

void SearchNode(const AxisPlan plan[3], const BuildItem* items, int count, SweepScratch& s,
                SplitChoice& best) {
    if (count <= SMALL_NODE_ITEMS) {
        SearchSmallNode(plan, items, count, best);
        return;
    }
    s.buckets.Reserve(plan);
    FillBuckets(plan, items, 0, count, s.buckets);
    for (int axis = 0; axis < 3; ++axis)
        if (plan[axis].active)
            SweepAxis(axis, plan[axis], s.buckets.counts[axis].data(), s.buckets.boxes[axis].data(),
                      count, s.used, s.suffix, best, true);
}

// Sized for the root's planes and buckets from the start. Grown later, in the middle of a build,
// it would make a large allocation, for which the allocator first merges every small block freed
// into the thread's heap (a tree built before): milliseconds, while the other threads of a level
// wait for this one's sweep.
SweepScratch::SweepScratch() {
    constexpr size_t MOST = 1024 + 2;  // an axis's planes at the root, and the two sentinels
    for (std::vector<float>& p : planes) p.resize(2 * (MOST + PLANE_BLOCK + PLANE_LANES));
    for (int axis = 0; axis < 3; ++axis) {
        buckets.counts[axis].resize(MOST, 0);
        buckets.boxes[axis].resize(MOST, EmptyBox4());
    }
    used.reserve(MOST);
    suffix.reserve(MOST + 1);
}

SweepScratch& ThreadScratch() {
    static thread_local SweepScratch scratch;
    return scratch;
}

}  // namespace bvhbuild

using namespace bvhbuild;

// The search of a node built depth first, without its progress ticks.
bool BuilderSplitsNode(const BVHWorkItem* items, int count, int depth) {
    if (count < 4 || depth >= BVH_MAX_DEPTH) return false;
    SweepScratch& s = ThreadScratch();
    s.items.resize((size_t)count);
    for (int i = 0; i < count; ++i)
        StoreBuildItem(s.items[(size_t)i], _mm_load_ps(items[i].bottom), _mm_load_ps(items[i].top),
                       (uint32_t)i);
    const Box4 box = BoxOfItems(s.items.data(), count);
    AxisPlan plan[3];
    PlanAxes(box, depth, 0.f, BVHProgressStep(depth), s.planes, plan);
    SplitChoice best;
    best.cost = (float)count * HalfArea(box);
    SearchNode(plan, s.items.data(), count, s, best);
    return best.axis >= 0;
}
