// The split search of one node: the candidate planes of each axis, the bucket of every item, and
// the sweep that evaluates every candidate's surface-area cost from the bucket totals.
#pragma once

#include <vector>

#include "BVHBuildItem.h"

namespace bvhbuild {

// Candidate planes of one axis of one node.
struct AxisPlan {
    bool usable = false;  // the extent allows candidates
    bool active = false;  // usable, and at least one candidate plane
    int count = 0;        // number of candidate planes
    float start = 0.f, stop = 0.f, step = 0.f, invStep = 0.f;
    float progress0 = 0.f, progressIncrement = 0.f;
    const float* planes = nullptr;  // the candidate positions, strictly increasing
};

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

// Adds items [begin, end) to their buckets on every active axis.
void FillBuckets(const AxisPlan plan[3], const BuildItem* items, int begin, int end,
                 Buckets& b);

struct SplitChoice {
    int axis = -1;
    int plane = 0;
    float split = EMPTY_BOX_LIMIT;
    float cost = 0.f;
    int countLeft = 0, countRight = 0;
};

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
