// The split search (BVHSplit.h).
#include "BVHSplit.h"

#include "BVHPhaseTiming.h"

#include "BVH.h"

#include <cmath>
#include <cstdint>

namespace bvhbuild {

// Per axis: start and stop from the node box, the extent rule (compared in double precision),
// step = extent / (1024 / (depth + 1)) in double precision stored as float, and the progress
// values of the first candidate and its increment in single precision.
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
        p.progressIncrement = progressStep / ((stop - start - 2 * step) / step);
    }
}

// The planes testSplit = start + step, testSplit += step (an accumulated single-precision sum)
// while testSplit < stop - step. The sum can only stop moving with a non-finite box; there the
// sequential loop would never end, so generation stops.
void GeneratePlanes(AxisPlan& p, std::vector<float>& planes) {
    planes.clear();
    if (!p.usable) return;
    const float step = p.step, limit = p.stop - step;
    for (float testSplit = p.start + step; testSplit < limit;) {
        planes.push_back(testSplit);
        const float next = testSplit + step;
        if (!(next > testSplit)) break;
        testSplit = next;
    }
    p.count = (int)planes.size();
    p.active = p.count > 0;
    p.planes = planes.data();
}

// The three axes' sums are independent: running them side by side overlaps their latencies.
void PlanAxes(const Box4& box, int depth, float progressStart, float progressStep,
              std::vector<float> planes[3], AxisPlan plan[3]) {
    PhaseTimer timer(BVH_PHASE_PLANES);
    SetUpAxes(box, depth, progressStart, progressStep, plan);
    if (!(plan[0].usable && plan[1].usable && plan[2].usable)) {
        for (int axis = 0; axis < 3; ++axis) GeneratePlanes(plan[axis], planes[axis]);
        return;
    }
    float t[3], step[3], limit[3];
    for (int a = 0; a < 3; ++a) {
        step[a] = plan[a].step;
        limit[a] = plan[a].stop - step[a];
        t[a] = plan[a].start + step[a];
        planes[a].resize(1024 / (depth + 1) + 8);
    }
    // Lock-step while every sum is still below its limit and has room; then one by one.
    size_t n = 0;
    const size_t room = planes[0].size();
    while (n < room && t[0] < limit[0] && t[1] < limit[1] && t[2] < limit[2]) {
        const float n0 = t[0] + step[0], n1 = t[1] + step[1], n2 = t[2] + step[2];
        planes[0][n] = t[0];
        planes[1][n] = t[1];
        planes[2][n] = t[2];
        ++n;
        if (!(n0 > t[0] && n1 > t[1] && n2 > t[2])) {
            n = 0;  // a sum that stopped moving: take the careful path
            break;
        }
        t[0] = n0;
        t[1] = n1;
        t[2] = n2;
    }
    if (n == 0) {
        for (int axis = 0; axis < 3; ++axis) GeneratePlanes(plan[axis], planes[axis]);
        return;
    }
    for (int a = 0; a < 3; ++a) {
        planes[a].resize(n);
        for (float testSplit = t[a]; testSplit < limit[a];) {
            planes[a].push_back(testSplit);
            const float next = testSplit + step[a];
            if (!(next > testSplit)) break;
            testSplit = next;
        }
        plan[a].count = (int)planes[a].size();
        plan[a].active = plan[a].count > 0;
        plan[a].planes = planes[a].data();
    }
}

void FillBuckets(const AxisPlan plan[3], const BuildItem* items, int begin, int end,
                 Buckets& b) {
    PhaseTimer timer(BVH_PHASE_PLACEMENT);
    int axes[3], active = 0;
    int* counts[3];
    Box4* boxes[3];
    for (int axis = 0; axis < 3; ++axis)
        if (plan[axis].active) {
            counts[active] = b.counts[axis].data();
            boxes[active] = b.boxes[axis].data();
            axes[active++] = axis;
        }
    for (int i = begin; i < end; ++i) {
        const BuildItem& item = items[i];
        const __m128 bottom = _mm_load_ps(item.lo), top = _mm_load_ps(item.hi);
        for (int a = 0; a < active; ++a) {
            const int j = Locate(plan[axes[a]], CentreOf(item, BVHAxisLane(axes[a])));
            ++counts[a][j];
            Grow(boxes[a][j], bottom, top);
        }
    }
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
        }
    }
    if (clear)
        for (int i = 0; i < m; ++i) {
            counts[used[(size_t)i]] = 0;
            boxes[used[(size_t)i]] = EmptyBox4();
        }
}

namespace {

// Sorts the few keys of a small node in place (insertion sort: at most SMALL_NODE_ITEMS).
void SortKeys(uint32_t* keys, int n) {
    for (int i = 1; i < n; ++i) {
        const uint32_t key = keys[i];
        int j = i;
        for (; j > 0 && keys[j - 1] > key; --j) keys[j] = keys[j - 1];
        keys[j] = key;
    }
}

// One axis of a small node: the items sorted by bucket (key = bucket << 8 | item), then every
// non-empty bucket below `count` in ascending order is a candidate, the left side being every
// item up to the bucket's last one. This is SweepAxis over the same buckets.
void SweepSmallAxis(int axis, const AxisPlan& p, const BuildItem* items, uint32_t* keys, int count,
                    SplitChoice& best) {
    SortKeys(keys, count);
    Box4 suffix[SMALL_NODE_ITEMS + 1];
    Box4 run = EmptyBox4();  // in registers: a fold through memory would wait on each store
    suffix[count] = run;
    for (int i = count - 1; i >= 0; --i) {
        GrowByItem(run, items[keys[i] & 0xFFu]);
        suffix[i] = run;
    }
    Box4 left = EmptyBox4();
    const uint32_t never = (uint32_t)p.count;
    for (int i = 0; i < count; ++i) {
        const uint32_t bucket = keys[i] >> 8;
        if (bucket == never) break;
        GrowByItem(left, items[keys[i] & 0xFFu]);
        if (i + 1 < count && (keys[i + 1] >> 8) == bucket) continue;  // the bucket goes on
        const int countLeft = i + 1, countRight = count - countLeft;
        if (countLeft <= 1 || countRight <= 1) continue;
        const float cost = (float)countLeft * HalfArea(left) + (float)countRight * HalfArea(suffix[i + 1]);
        if (cost < best.cost) {
            best.cost = cost;
            best.axis = axis;
            best.plane = (int)bucket;
            best.split = p.planes[bucket];
            best.countLeft = countLeft;
            best.countRight = countRight;
        }
    }
}

}  // namespace

void SearchSmallNode(const AxisPlan plan[3], const BuildItem* items, int count, SplitChoice& best) {
    uint32_t keys[3][SMALL_NODE_ITEMS];
    {
        PhaseTimer timer(BVH_PHASE_PLACEMENT);
        for (int axis = 0; axis < 3; ++axis) {
            if (!plan[axis].active) continue;
            const int lane = BVHAxisLane(axis);
            for (int i = 0; i < count; ++i)
                keys[axis][i] = (uint32_t)Locate(plan[axis], CentreOf(items[i], lane)) << 8 | (uint32_t)i;
        }
    }
    PhaseTimer timer(BVH_PHASE_SWEEP);
    for (int axis = 0; axis < 3; ++axis)
        if (plan[axis].active) SweepSmallAxis(axis, plan[axis], items, keys[axis], count, best);
}

SweepScratch& ThreadScratch() {
    static thread_local SweepScratch scratch;
    return scratch;
}

}  // namespace bvhbuild

using namespace bvhbuild;

// The search of a node built depth first, without its progress ticks.
bool BuilderSplitsNode(const BVHWorkItem* items, int count, int depth) {
    if (count < 4) return false;
    std::vector<BuildItem> compact((size_t)count);
    for (int i = 0; i < count; ++i)
        StoreBuildItem(compact[(size_t)i], _mm_load_ps(items[i].bottom), _mm_load_ps(items[i].top),
                       (uint32_t)i);
    const Box4 box = BoxOfItems(compact.data(), count);
    SweepScratch& s = ThreadScratch();
    AxisPlan plan[3];
    PlanAxes(box, depth, 0.f, BVHProgressStep(depth), s.planes, plan);
    s.buckets.Reserve(plan);
    FillBuckets(plan, compact.data(), 0, count, s.buckets);
    SplitChoice best;
    best.cost = (float)count * HalfArea(box);
    for (int axis = 0; axis < 3; ++axis)
        if (plan[axis].active)
            SweepAxis(axis, plan[axis], s.buckets.counts[axis].data(), s.buckets.boxes[axis].data(), count,
                      s.used, s.suffix, best, true);
    return best.axis >= 0;
}
