// The parallel build, all of it OpenMP tasks in one team. The top of the tree goes level by level,
// each big node's sweep and partition cut into chunk tasks (chunk boxes merge in chunk order, bit
// for bit the sequential fold); the subtrees below are built as tasks. Every decision is made from the
// node's own items, so the tree does not depend on the thread count; only the progress ticks
// interleave.
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <vector>

#include "BVHBuilder.h"
#include "BVHPartition.h"

namespace bvhbuild {

namespace {

// The top of the tree, level by level: every node of at least chunkMinItems items is searched
// and partitioned in chunks spread over all threads (a task per chunk for each step, so no thread
// waits inside a node), and the smaller subtrees are then built as independent jobs.
struct Job {
    BuildItem* items;
    BuildItem* spare;
    int first;  // the position of items[0] in the build
    int count;
    Box4 box;
    float progressStart;
    int depth;
    uint32_t slot;  // where the node's record goes
};

struct BigNode {
    Job job;
    float progressStep;
    std::vector<float> planes[3];
    AxisPlan plan[3];
    int firstChunk = 0, chunkCount = 0;
    int axisAt[3] = {0, 0, 0};  // where each axis's buckets start in a bucket set
    int bucketCount = 0;        // buckets in one set: count + 1 for each active axis
    size_t totalAt = 0;         // the node's bucket totals in its level's arena
    SplitChoice best;
    int child[2] = {-1, -1};  // the children among the next level's nodes; -1: small, or none
};

struct Chunk {
    int node;
    int begin, end;
    size_t bucketsAt;             // this chunk's bucket set in its level's arena
    int leftAt = 0, rightAt = 0;  // where this chunk's items go in the node's spare range
    Box4 leftBox, rightBox;
    bool mismatch = false;
};

// The bucket sets of a level's chunks and nodes. It grows without being written: each chunk's
// set is cleared by the thread that fills it, so the new pages are made by the threads that use
// them rather than all on the calling thread.
struct BucketArena {
    std::unique_ptr<int[]> counts;
    std::unique_ptr<Box4[]> boxes;
    size_t capacity = 0;

    void Reserve(size_t n) {
        if (n <= capacity) return;
        capacity = n + n / 2;
        counts.reset();
        boxes.reset();
        counts.reset(new int[capacity]);
        boxes.reset(new Box4[capacity]);
    }
    void Pointers(const BigNode& b, size_t at, int* counts3[3], Box4* boxes3[3]) {
        for (int axis = 0; axis < 3; ++axis) {
            counts3[axis] = counts.get() + at + b.axisAt[axis];
            boxes3[axis] = boxes.get() + at + b.axisAt[axis];
        }
    }
    void Clear(size_t at, int n) {
        std::fill_n(counts.get() + at, n, 0);
        std::fill_n(boxes.get() + at, n, EmptyBox4());
    }
};

// The big nodes of one level with their chunks and bucket sets. Two of them take turns, so the
// nodes' plane arrays and the arenas are reused: a large allocation can make the allocator first
// sort out every small block freed before it, on the calling thread.
struct Level {
    std::vector<BigNode> nodes;
    int nodeCount = 0;
    std::vector<Chunk> chunks;
    BucketArena arena;
    size_t arenaSize = 0;

    void Clear() {
        nodeCount = 0;
        chunks.clear();
        arenaSize = 0;
    }
    // A node whose plan is set next; its bucket totals get their place once the plan is known.
    int AddNode() {
        if (nodes.size() <= (size_t)nodeCount) nodes.emplace_back();
        BigNode& b = nodes[(size_t)nodeCount];
        b.firstChunk = b.chunkCount = 0;
        b.best = SplitChoice();
        b.child[0] = b.child[1] = -1;
        return nodeCount++;
    }
    void PlaceBuckets(BigNode& b) {
        b.bucketCount = 0;
        for (int axis = 0; axis < 3; ++axis) {
            b.axisAt[axis] = b.bucketCount;
            if (b.plan[axis].active) b.bucketCount += b.plan[axis].count + 1;
        }
        b.totalAt = arenaSize;
        arenaSize += (size_t)b.bucketCount;
    }
    int AddChunk(int node, int begin, int end) {
        chunks.emplace_back();
        Chunk& ch = chunks.back();
        ch.node = node;
        ch.begin = begin;
        ch.end = end;
        ch.bucketsAt = arenaSize;
        arenaSize += (size_t)nodes[(size_t)node].bucketCount;
        return (int)chunks.size() - 1;
    }
};

// A run of one node's buckets whose totals one thread sums over the node's chunks.
struct MergeBlock {
    int node;
    int begin, end;
};
constexpr int MERGE_BLOCK_BUCKETS = 128;

// Consecutive chunks of a node that one thread partitions. Their items go to one range of each
// child, which is that child's chunk in the next level: the thread fills its buckets from the
// items just written, while they are in its cache, instead of the next level reading them again.
struct Group {
    int node;
    int firstChunk, endChunk;
    int childChunk[2] = {-1, -1};  // in the next level; -1 where the child is small
};
constexpr int CHUNKS_PER_GROUP = 2;  // each level halves a node's chunks, down to one
constexpr int PARTITION_RUN = 1024;  // items partitioned before their buckets are filled

// Runs one iteration of a parallel loop; running out of memory in it fails the build instead of
// sending an exception out of the OpenMP region.
template <typename Body>
void Guarded(BuildContext& ctx, Body&& body) {
    try {
        body();
    } catch (const std::bad_alloc&) {
        ctx.Fail(BUILD_OUT_OF_MEMORY);
    }
}

// The box of a child's items from the node's bucket totals on the split axis. The same minima
// and maxima as the fold of the items, up to the sign of a zero, which no plan depends on; the
// child's own box still comes from the partition's ordered fold.
Box4 PlanningBox(Level& L, const BigNode& b, int side) {
    int* counts[3];
    Box4* boxes[3];
    L.arena.Pointers(b, b.totalAt, counts, boxes);
    const Box4* bucket = boxes[b.best.axis];
    const int first = side ? b.best.plane + 1 : 0;
    const int end = side ? b.plan[b.best.axis].count + 1 : b.best.plane + 1;
    Box4 box = EmptyBox4();
    for (int j = first; j < end; ++j) Merge(box, bucket[j]);
    return box;
}

// Plans the node's big children in the next level and splits their items into one chunk for
// each group of the node's chunks.
void PlanChildren(BuildContext& ctx, Level& L, int n, Level& N, std::vector<Group>& groups) {
    BigNode& b = L.nodes[(size_t)n];
    const int counts[2] = {b.best.countLeft, b.job.count - b.best.countLeft};
    for (int side = 0; side < 2; ++side) {
        if (counts[side] < ctx.chunkMinItems) continue;
        const int c = N.AddNode();
        b.child[side] = c;
        BigNode& child = N.nodes[(size_t)c];
        child.job.count = counts[side];
        child.job.depth = b.job.depth + 1;
        child.job.progressStart = (side ? 6 : 3) * b.progressStep + b.job.progressStart;
        child.progressStep = BVHProgressStep(child.job.depth);
        PlanAxes(PlanningBox(L, b, side), child.job.depth, child.job.progressStart,
                 child.progressStep, child.planes, child.plan);
        N.PlaceBuckets(child);
    }
    const size_t firstGroup = groups.size();
    const int endChunk = b.firstChunk + b.chunkCount;
    const int perGroup = b.chunkCount > 1 ? CHUNKS_PER_GROUP : 1;
    for (int c = b.firstChunk; c < endChunk; c += perGroup) {
        Group g;
        g.node = n;
        g.firstChunk = c;
        g.endChunk = std::min(endChunk, c + perGroup);
        groups.push_back(g);
    }
    // Each child's chunks side by side, in the order of the groups.
    for (int side = 0; side < 2; ++side) {
        if (b.child[side] < 0) continue;
        BigNode& child = N.nodes[(size_t)b.child[side]];
        child.firstChunk = (int)N.chunks.size();
        auto at = [&](int c) {
            if (c == endChunk) return counts[side];
            const Chunk& ch = L.chunks[(size_t)c];
            return side ? ch.rightAt - b.best.countLeft : ch.leftAt;
        };
        for (size_t k = firstGroup; k < groups.size(); ++k)
            groups[k].childChunk[side] =
                N.AddChunk(b.child[side], at(groups[k].firstChunk), at(groups[k].endChunk));
        child.chunkCount = (int)N.chunks.size() - child.firstChunk;
    }
}

// Partitions a group's chunks, in runs, each run's items then going into the buckets of the
// child chunk they now belong to.
void PartitionGroup(Level& L, Level& N, const Group& g) {
    const BigNode& b = L.nodes[(size_t)g.node];
    const BigNode* child[2] = {nullptr, nullptr};
    int* counts[2][3];
    Box4* boxes[2][3];
    for (int side = 0; side < 2; ++side) {
        if (g.childChunk[side] < 0) continue;
        child[side] = &N.nodes[(size_t)b.child[side]];
        const Chunk& cc = N.chunks[(size_t)g.childChunk[side]];
        N.arena.Clear(cc.bucketsAt, child[side]->bucketCount);
        N.arena.Pointers(*child[side], cc.bucketsAt, counts[side], boxes[side]);
    }
    const int lane = BVHAxisLane(b.best.axis);
    BuildItem* const out = b.job.spare;
    const int endChunk = b.firstChunk + b.chunkCount;
    for (int c = g.firstChunk; c < g.endChunk; ++c) {
        Chunk& ch = L.chunks[(size_t)c];
        const Chunk* next = c + 1 < endChunk ? &L.chunks[(size_t)c + 1] : nullptr;
        BuildItem* left = out + ch.leftAt;
        BuildItem* right = out + ch.rightAt;
        BuildItem* const leftEnd = out + (next ? next->leftAt : b.best.countLeft);
        BuildItem* const rightEnd = out + (next ? next->rightAt : b.job.count);
        ch.leftBox = EmptyBox4();
        ch.rightBox = EmptyBox4();
        bool fits = true;
        for (int i = ch.begin; i < ch.end && fits; i += PARTITION_RUN) {
            BuildItem* const leftFrom = left;
            BuildItem* const rightFrom = right;
            fits = PartitionRun(b.job.items, i, std::min(ch.end, i + PARTITION_RUN), lane,
                                b.best.split, left, leftEnd, right, rightEnd, ch.leftBox,
                                ch.rightBox);
            if (child[0]) FillBuckets(child[0]->plan, leftFrom, 0, (int)(left - leftFrom), counts[0], boxes[0]);
            if (child[1]) FillBuckets(child[1]->plan, rightFrom, 0, (int)(right - rightFrom), counts[1], boxes[1]);
        }
        ch.mismatch = !fits || left != leftEnd || right != rightEnd;
    }
}

int GroupItems(const Level& L, const Group& g) {
    return L.chunks[(size_t)g.endChunk - 1].end - L.chunks[(size_t)g.firstChunk].begin;
}

// Sums one run of a node's bucket totals over its chunks, in chunk order.
void MergeBucketRun(Level& L, const MergeBlock& m) {
    const BigNode& b = L.nodes[(size_t)m.node];
    for (int j = m.begin; j < m.end; ++j) {
        int count = 0;
        Box4 box = EmptyBox4();
        for (int c = b.firstChunk; c < b.firstChunk + b.chunkCount; ++c) {
            const size_t at = L.chunks[(size_t)c].bucketsAt + (size_t)j;
            count += L.arena.counts[at];
            Merge(box, L.arena.boxes[at]);
        }
        L.arena.counts[b.totalAt + (size_t)j] = count;
        L.arena.boxes[b.totalAt + (size_t)j] = box;
    }
}

// A node's sweep over its bucket totals and its ticks, and where every chunk's items go.
void SweepNode(BuildContext& ctx, Level& L, int n) {
    BigNode& b = L.nodes[(size_t)n];
    int* total[3];
    Box4* totalBoxes[3];
    L.arena.Pointers(b, b.totalAt, total, totalBoxes);
    b.best.cost = (float)b.job.count * HalfArea(b.job.box);
    SweepScratch& s = ThreadScratch();
    for (int axis = 0; axis < 3; ++axis)
        if (b.plan[axis].active)
            SweepAxis(axis, b.plan[axis], total[axis], totalBoxes[axis], b.job.count, s.used,
                      s.suffix, b.best, false);
    LimitDepth(b.best, b.job.depth);
    const bool split = b.best.axis >= 0;
    const int32_t after = CandidateTicks(ctx.printer, b.plan, split ? 2 : 0);
    if (!split) return;
    ChildTick(ctx.printer, after, 3 * b.progressStep + b.job.progressStart);
    ChildTick(ctx.printer, after + 1, 6 * b.progressStep + b.job.progressStart);
    int leftAt = 0, rightAt = b.best.countLeft;
    for (int c = b.firstChunk; c < b.firstChunk + b.chunkCount; ++c) {
        Chunk& ch = L.chunks[(size_t)c];
        const int* counts = L.arena.counts.get() + ch.bucketsAt + b.axisAt[b.best.axis];
        int left = 0;
        for (int j = 0; j <= b.best.plane; ++j) left += counts[j];
        ch.leftAt = leftAt;
        ch.rightAt = rightAt;
        leftAt += left;
        rightAt += (ch.end - ch.begin) - left;
    }
    if (leftAt != b.best.countLeft || rightAt != b.job.count) ctx.Fail(BUILD_PARTITION_MISMATCH);
}

void BuildLevels(BuildContext& ctx, const Job& rootJob) {
    const int threads = omp_get_num_threads();
    std::vector<Job> small;
    Level levels[2];
    std::vector<MergeBlock> blocks;
    std::vector<Group> groups;
    std::vector<int> order;  // groups by decreasing size

    // The root is planned and its buckets filled here; every later level has its plans made
    // and its buckets filled by the partition of the level above.
    {
        Level& L = levels[0];
        L.Clear();
        BigNode& b = L.nodes[(size_t)L.AddNode()];
        b.job = rootJob;
        b.progressStep = BVHProgressStep(b.job.depth);
        PlanAxes(b.job.box, b.job.depth, b.job.progressStart, b.progressStep, b.planes, b.plan);
        L.PlaceBuckets(b);
        const int size = std::max({16, ctx.chunkMinItems / 4, b.job.count / (4 * threads) + 1});
        for (int begin = 0; begin < b.job.count; begin += size)
            L.AddChunk(0, begin, std::min(b.job.count, begin + size));
        b.chunkCount = (int)L.chunks.size();
        L.arena.Reserve(L.arenaSize);
#pragma omp taskloop grainsize(1) default(shared)
        for (size_t c = 0; c < L.chunks.size(); ++c) {
            const Chunk& ch = L.chunks[c];
            L.arena.Clear(ch.bucketsAt, b.bucketCount);
            int* counts[3];
            Box4* boxes[3];
            L.arena.Pointers(b, ch.bucketsAt, counts, boxes);
            FillBuckets(b.plan, b.job.items, ch.begin, ch.end, counts, boxes);
        }
    }

    for (int cur = 0; levels[cur].nodeCount > 0; cur ^= 1) {
        Level& L = levels[cur];
        Level& N = levels[cur ^ 1];
        N.Clear();
        blocks.clear();
        groups.clear();
        for (int n = 0; n < L.nodeCount; ++n) {  // at least one run per node, which sweeps it
            const int buckets = L.nodes[(size_t)n].bucketCount;
            for (int j = 0; j == 0 || j < buckets; j += MERGE_BLOCK_BUCKETS)
                blocks.push_back({n, j, std::min(buckets, j + MERGE_BLOCK_BUCKETS)});
        }

        // Each node's bucket totals, summed over its chunks in chunk order, in runs of buckets;
        // the thread that sums a node's last run sweeps the node, while the others go on.
        std::unique_ptr<std::atomic<int>[]> runsLeft(new std::atomic<int>[(size_t)L.nodeCount]);
        for (int n = 0; n < L.nodeCount; ++n) runsLeft[n].store(0, std::memory_order_relaxed);
        for (const MergeBlock& m : blocks) runsLeft[m.node].fetch_add(1, std::memory_order_relaxed);
#pragma omp taskloop grainsize(1) default(shared)
        for (size_t k = 0; k < blocks.size(); ++k) {
            const MergeBlock& m = blocks[k];
            MergeBucketRun(L, m);
            // The last run's thread sees every run's totals: each was released by its fetch_sub.
            if (runsLeft[m.node].fetch_sub(1, std::memory_order_acq_rel) == 1)
                Guarded(ctx, [&] { SweepNode(ctx, L, m.node); });
        }
        if (ctx.Failed()) return;

        for (int n = 0; n < L.nodeCount; ++n)
            if (L.nodes[(size_t)n].best.axis >= 0) PlanChildren(ctx, L, n, N, groups);
        N.arena.Reserve(N.arenaSize);

        // Stable partition, group by group, filling the next level's buckets on the way; chunk
        // boxes merged in order below. The biggest groups are handed out first, so the level
        // does not end with a few threads partitioning big groups while the others wait.
        order.resize(groups.size());
        for (size_t k = 0; k < groups.size(); ++k) order[k] = (int)k;
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            return GroupItems(L, groups[(size_t)a]) > GroupItems(L, groups[(size_t)b]);
        });
#pragma omp taskloop grainsize(1) default(shared)
        for (size_t k = 0; k < groups.size(); ++k) PartitionGroup(L, N, groups[(size_t)order[k]]);

        for (int n = 0; n < L.nodeCount; ++n) {
            BigNode& b = L.nodes[(size_t)n];
            const Job& job = b.job;
            if (b.best.axis < 0) {
                WriteLeaf(ctx, job.slot, job.first, job.items, job.count, job.box);
                continue;
            }
            Box4 leftBox = EmptyBox4(), rightBox = EmptyBox4();
            for (int c = b.firstChunk; c < b.firstChunk + b.chunkCount; ++c) {
                if (L.chunks[(size_t)c].mismatch) ctx.Fail(BUILD_PARTITION_MISMATCH);
                Merge(leftBox, L.chunks[(size_t)c].leftBox);
                Merge(rightBox, L.chunks[(size_t)c].rightBox);
            }
            if (ctx.Failed()) return;
            const int countLeft = b.best.countLeft;
            const uint32_t left = ChildSlot(job.slot, 0, countLeft), right = ChildSlot(job.slot, 1, countLeft);
            ctx.records[job.slot] = Record(job.box, left, right);
            const Job children[2] = {
                {job.spare, job.items, job.first, countLeft, leftBox,
                 3 * b.progressStep + job.progressStart, job.depth + 1, left},
                {job.spare + countLeft, job.items + countLeft, job.first + countLeft,
                 job.count - countLeft, rightBox, 6 * b.progressStep + job.progressStart,
                 job.depth + 1, right}};
            for (int side = 0; side < 2; ++side) {
                if (b.child[side] >= 0)
                    N.nodes[(size_t)b.child[side]].job = children[side];
                else
                    small.push_back(children[side]);
            }
        }
    }

    // The levels' buckets are not needed below; their memory goes before the subtrees' records
    // are written, which is when the build's memory peaks.
    for (Level& L : levels) L.arena = BucketArena();

    // The subtrees below, biggest first; tasks inside them keep idle threads busy at the end.
    std::sort(small.begin(), small.end(),
              [](const Job& a, const Job& b) { return a.count > b.count; });
    for (size_t s = 0; s < small.size(); ++s) {
#pragma omp task default(shared) firstprivate(s)
        {
            const Job& job = small[s];
            BuildRange(ctx, job.slot, job.items, job.spare, job.first, job.count, job.box,
                       job.progressStart, job.depth);
            FlushBatchedTicks(ctx.printer);
        }
    }
#pragma omp taskwait
}

}  // namespace

void BuildBreadthFirstInTeam(BuildContext& ctx, BuildItem* items, BuildItem* spare, int count,
                             const Box4& box, float progressStart, int depth) {
    try {
        BuildLevels(ctx, {items, spare, 0, count, box, progressStart, depth, 0});
    } catch (const std::bad_alloc&) {
        ctx.Fail(BUILD_OUT_OF_MEMORY);
    }
}

void BuildBreadthFirst(BuildContext& ctx, BuildItem* items, BuildItem* spare, int count,
                       const Box4& box, float progressStart, int depth) {
#pragma omp parallel
#pragma omp master  // the calling thread drives it, as in BuildBVH
    BuildBreadthFirstInTeam(ctx, items, spare, count, box, progressStart, depth);
}

}  // namespace bvhbuild
