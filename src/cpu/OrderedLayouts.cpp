// The nearest-first engines' layouts of one hierarchy: the walk that checks the tree and its
// boxes (OrderedTraversalIsExact) and, where they pass, writes the child pairs and the leaves'
// records over all threads as it goes.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <omp.h>

#include "CpuTraversal.h"
#include "DeviceLayout.h"
#include "LargeBlocks.h"
#include "Types.h"

using namespace trivista_cpu;

// A block of the layouts: one of a huge page or more is allocated as a large block, so that it
// is faulted in a few huge pages rather than a page at a time (a million triangles' side
// arrays of 4 bytes each fall just short of LargeBlocks' own size for that).
void* AllocateLayoutBlock(size_t bytes, size_t alignment) {
    return AllocateLargeBlock(bytes >= HUGE_PAGE_BYTES ? std::max(bytes, LARGE_BLOCK_BYTES) : bytes, alignment);
}

namespace {

bool Holds(const PackedNodeLimits& box, float x, float y, float z) {
    return box.limits[0].x <= x && x <= box.limits[0].y && box.limits[1].x <= y &&
           y <= box.limits[1].y && box.limits[2].x <= z && z <= box.limits[2].y;
}

bool HoldsBox(const PackedNodeLimits& outer, const PackedNodeLimits& inner) {
    for (int a = 0; a < 3; ++a)
        if (!(outer.limits[a].x <= inner.limits[a].x && inner.limits[a].y <= outer.limits[a].y))
            return false;
    return true;
}

// Within +-16 on every axis (PacketTraversal.h tests such boxes by reciprocals).
bool IsModerate(const PackedNodeLimits& box) {
    for (int a = 0; a < 3; ++a) {
        const float lo = box.limits[a].x, hi = box.limits[a].y;
        if (!(lo >= -16.f && lo <= 16.f && hi >= -16.f && hi <= 16.f)) return false;
    }
    return true;
}

// The hierarchy the layouts come from: the bound node texels, or the host's flat node records
// (the same numbers: the texels are packed from them).
struct NodeSource {
    const PackedNodeIndexes* indexes = nullptr;
    const PackedNodeLimits* limits = nullptr;
    const CacheFriendlyBVHNode* host = nullptr;

    // The words each traversal reads: the leaf flag and count, an inner node's children, a
    // leaf's first list position (the four words of a texel, which damaged texels may not keep
    // equal in pairs).
    uint32_t FlagAndCount(unsigned n) const { return host ? host[n].leftOrCount : indexes[n].words.x; }
    uint32_t Left(unsigned n) const { return host ? host[n].leftOrCount : indexes[n].words.z; }
    uint32_t Right(unsigned n) const { return host ? host[n].rightOrStart : indexes[n].words.y; }
    uint32_t Start(unsigned n) const { return host ? host[n].rightOrStart : indexes[n].words.w; }
    bool IsLeaf(unsigned n) const { return (FlagAndCount(n) & BVH_LEAF_FLAG) != 0; }
    PackedNodeLimits Box(unsigned n) const {
        if (!host) return limits[n];
        const CacheFriendlyBVHNode& node = host[n];
        return PackedNodeLimits{{float2{node.bottom.x, node.top.x}, float2{node.bottom.y, node.top.y},
                                 float2{node.bottom.z, node.top.z}}};
    }
};

// The triangle test's five texels of a triangle, from the scene's record (as PackTrianglesInto
// packs them) or from the bound texels.
struct TexelSource {
    const PackedTriangle* texels = nullptr;
    const Triangle* triangles = nullptr;

    void Gather(unsigned t, PackedTriangle& out) const {
        if (texels) {
            out = texels[t];
            return;
        }
        const Triangle& from = triangles[t];
        out.centerAndTwoSided = float4{from.center.x, from.center.y, from.center.z, from.twoSided ? 1.f : 0.f};
        out.normalAndD = float4{from.normal.x, from.normal.y, from.normal.z, from.d};
        out.e1AndD1 = float4{from.e1.x, from.e1.y, from.e1.z, from.d1};
        out.e2AndD2 = float4{from.e2.x, from.e2.y, from.e2.z, from.d2};
        out.e3AndD3 = float4{from.e3.x, from.e3.y, from.e3.z, from.d3};
    }
};

struct Visit {
    unsigned node;
    unsigned leftTurns;
    unsigned depth;
};

// Nodes this many levels below the root start the subtrees walked in parallel (at most 1024).
constexpr unsigned PARALLEL_WALK_DEPTH = 10;

// Nodes are handed out in chunks of this many, not in one range per thread: on a loaded machine
// a thread that loses its core holds up only its chunk, not a fifteenth of the tree.
constexpr int NODE_CHUNK = 2048;

struct Walk {
    NodeSource nodes;
    unsigned nodeCount;
    const unsigned* triIdxList;
    unsigned triIdxListCount;
    const uint32_t* corners;  // NodeBoxesHold
    size_t cornerStride;
    unsigned trianglesCount;
    const PackedVertex* vertices;
    unsigned verticesCount;
    unsigned char* seen;  // shared by all threads: marked by atomic exchange, so a node reached
                          // twice is found by whichever walk reaches it second
    TexelSource texels;   // with out: the layouts are written as nodes pass the check
    OrderedLayouts* out;
    LeafRecordArrays leafOut;  // with out: where the leaves' records go
    // With out: a reached inner node's index among the reached ones; a reached leaf's count of
    // records, once they are written.
    unsigned* innerIndex;
    // With out: the reached inner nodes of each chunk of nodes, counted by the walk, and the
    // index of each chunk's first.
    unsigned* chunkInner;
    unsigned* chunkBase;
    bool leavesHoldCorners = false;  // known already: the leaves' corners are not checked again
    // The scene's own records, whose boxes the loader folds from their corners: a leaf box then
    // holds a triangle's corners when it holds the record's box, read from the record the leaf's
    // texels come from anyway (no reads of the corners' vertices, one at random per corner).
    const Triangle* boxesOf = nullptr;
};

// What OrderedTraversalIsExact asks of one reached node besides the tree's structure: an inner
// node's box holds its children's boxes, a leaf's box its triangles' corners.
// Triangle t's corners are corners[t * stride] .. corners[t * stride + 2] (the first three words
// of a Triangle or of a ShadingTriangle).
bool NodeBoxesHold(const Walk& w, unsigned n) {
    const PackedNodeLimits box = w.nodes.Box(n);
    const uint32_t word0 = w.nodes.FlagAndCount(n);
    if (!(word0 & BVH_LEAF_FLAG))
        return HoldsBox(box, w.nodes.Box(w.nodes.Right(n))) && HoldsBox(box, w.nodes.Box(w.nodes.Left(n)));
    const unsigned count = word0 & BVH_LEAF_COUNT_MASK, start = w.nodes.Start(n);
    if (w.boxesOf) {
        for (unsigned p = start; p < start + count; ++p) {
            const unsigned t = w.triIdxList[p];
            if (t >= w.trianglesCount) return false;
            const Triangle& triangle = w.boxesOf[t];
            if (triangle.idx1 >= w.verticesCount || triangle.idx2 >= w.verticesCount ||
                triangle.idx3 >= w.verticesCount)
                return false;
            if (!Holds(box, triangle.bottom.x, triangle.bottom.y, triangle.bottom.z) ||
                !Holds(box, triangle.top.x, triangle.top.y, triangle.top.z))
                return false;
        }
        return true;
    }
    for (unsigned p = start; p < start + count; ++p) {
        const unsigned t = w.triIdxList[p];
        if (t >= w.trianglesCount) return false;
        const uint32_t* corners = w.corners + t * w.cornerStride;
        for (int k = 0; k < 3; ++k) {
            const unsigned v = corners[k];
            if (v >= w.verticesCount) return false;
            const float4& position = w.vertices[v].positionAndAmbient;
            if (!Holds(box, position.x, position.y, position.z)) return false;
        }
    }
    return true;
}

// The tree's structure from start; nodes at stopDepth are not entered but handed to frontier
// (when given). Each node reached must be new, its indices in range and the plain traversal's
// stack rule kept. With chunkInner (the walking thread's own counters, one per chunk of nodes),
// the reached inner nodes are counted per chunk. The plain traversal pushes two entries above one per left turn taken so far,
// so the entries pending here never exceed BVH_STACK_SIZE (their left turns rise strictly from
// the bottom of the stack).
bool WalkFrom(const Walk& w, Visit start, unsigned stopDepth, std::vector<Visit>* frontier,
              const std::atomic<bool>& failed, unsigned& innerDepth, unsigned* chunkInner) {
    Visit stack[BVH_STACK_SIZE + 2];
    unsigned top = 0;
    stack[top++] = start;
    while (top) {
        const Visit visit = stack[--top];
        if (frontier && visit.depth == stopDepth) {
            frontier->push_back(visit);
            continue;
        }
        if (__atomic_exchange_n(&w.seen[visit.node], (unsigned char)1, __ATOMIC_RELAXED)) return false;
        const uint32_t word0 = w.nodes.FlagAndCount(visit.node);
        if (word0 & BVH_LEAF_FLAG) {
            const unsigned count = word0 & BVH_LEAF_COUNT_MASK, first = w.nodes.Start(visit.node);
            if (first > w.triIdxListCount || count > w.triIdxListCount - first) return false;
        } else {
            const unsigned left = w.nodes.Left(visit.node), right = w.nodes.Right(visit.node);
            if (visit.leftTurns + 2 > (unsigned)BVH_STACK_SIZE || right >= w.nodeCount || left >= w.nodeCount)
                return false;
            if (visit.depth > innerDepth) innerDepth = visit.depth;
            if (chunkInner) ++chunkInner[visit.node / NODE_CHUNK];
            stack[top++] = Visit{right, visit.leftTurns, visit.depth + 1};
            stack[top++] = Visit{left, visit.leftTurns + 1, visit.depth + 1};  // taken first
        }
        if (failed.load(std::memory_order_relaxed)) return false;
    }
    return true;
}

// One walk from the root down to a fixed depth, then the subtrees below it over all threads; the
// answer is that of one walk of the whole tree, and seen marks the nodes reached.
// With layouts, the deepest inner node's depth goes to them, and w.chunkInner gets the counts of
// reached inner nodes per chunk. Each thread counts into a row of its own (a shared counter per
// chunk would bounce between the threads whose subtrees share the chunk), summed at the end.
bool CheckStructure(const Walk& w) {
    std::atomic<bool> failed{false};
    std::vector<Visit> frontier;
    unsigned innerDepth = 0;
    const size_t chunks = ((size_t)w.nodeCount + NODE_CHUNK - 1) / NODE_CHUNK;
    const size_t rows = w.chunkInner ? (size_t)omp_get_max_threads() : 0;
    std::vector<unsigned> counts(rows * chunks);  // throws bad_alloc like the frontier
    if (w.chunkInner) std::fill(w.chunkInner, w.chunkInner + chunks, 0u);
    if (!WalkFrom(w, Visit{0, 0, 0}, PARALLEL_WALK_DEPTH, &frontier, failed, innerDepth, w.chunkInner))
        return false;
#pragma omp parallel reduction(max : innerDepth)
    {
        unsigned* own = rows ? counts.data() + (size_t)omp_get_thread_num() * chunks : nullptr;
#pragma omp for schedule(dynamic, 1)
        for (long long k = 0; k < (long long)frontier.size(); ++k)
            if (!failed.load(std::memory_order_relaxed) &&
                !WalkFrom(w, frontier[(size_t)k], 0, nullptr, failed, innerDepth, own))
                failed.store(true, std::memory_order_relaxed);
    }
    if (failed.load()) return false;
    for (size_t r = 0; r < rows; ++r)
        for (size_t c = 0; c < chunks; ++c) w.chunkInner[c] += counts[r * chunks + c];
    if (w.out) w.out->innerDepth = innerDepth;
    return true;
}

// A reached leaf: its boxes must hold; with layouts, its records are written and their count
// returned in records. moderate is cleared when its box is not moderate (an empty leaf has the
// empty box).
// Scene records of the list entries this many positions past a leaf are fetched while it is
// taken: the leaves of a chunk follow the list, so they are the next leaves' triangles, and the
// records (two cache lines each, scattered over the scene's block) arrive before they are read.
constexpr unsigned PREFETCH_ENTRIES = 24;

// The records of list positions from .. to - 1 (entries out of range skipped) on their way into
// the caches; fetched raises to `to`.
void PrefetchRecords(const Walk& w, unsigned from, unsigned to, unsigned& fetched) {
    const Triangle* triangles = w.texels.triangles;
    if (!triangles) return;
    from = std::max(from, fetched);
    to = std::min(to, w.triIdxListCount);
    for (unsigned p = from; p < to; ++p) {
        const unsigned t = w.triIdxList[p];
        if (t >= w.trianglesCount) continue;
        const char* record = reinterpret_cast<const char*>(triangles + t);
        _mm_prefetch(record, _MM_HINT_T0);
        _mm_prefetch(record + 64, _MM_HINT_T0);
    }
    fetched = std::max(fetched, to);
}

// fetched: the list position up to which the records are prefetched on this thread.
bool TakeLeaf(const Walk& w, unsigned leaf, LeafScratch& scratch, unsigned& records, bool& moderate,
              unsigned& fetched) {
    if (w.texels.triangles) {
        const unsigned end = w.nodes.Start(leaf) + (w.nodes.FlagAndCount(leaf) & BVH_LEAF_COUNT_MASK);
        if (end >= w.nodes.Start(leaf)) PrefetchRecords(w, end, end + PREFETCH_ENTRIES, fetched);
    }
    if (!(w.out && w.leavesHoldCorners) && !NodeBoxesHold(w, leaf)) return false;
    if (!w.out) return true;
    const uint32_t word0 = w.nodes.FlagAndCount(leaf), start = w.nodes.Start(leaf);
    const unsigned count = word0 & BVH_LEAF_COUNT_MASK;
    std::vector<PackedTriangle>& texels = scratch.texels;
    texels.resize(count);
    for (unsigned i = 0; i < count; ++i) w.texels.Gather(w.triIdxList[start + i], texels[i]);
    records = ConvertGatheredLeaf(start, count, w.triIdxList, texels.data(), w.leafOut, scratch);
    moderate = moderate && (word0 == BVH_LEAF_FLAG || IsModerate(w.nodes.Box(leaf)));
    return true;
}

// A reached inner node's pair of child boxes, a leaf child's entries pointing at its records
// (innerIndex holds their count by now).
void WritePair(const Walk& w, unsigned n) {
    const unsigned children[2] = {w.nodes.Left(n), w.nodes.Right(n)};
    ChildPairBoxes pair;
    PackedNodeLimits boxes[2];
    for (int c = 0; c < 2; ++c) {
        const unsigned child = children[c];
        const bool leaf = w.nodes.IsLeaf(child);
        pair.child[c] = leaf ? w.nodes.Start(child) : w.innerIndex[child];
        pair.words[c] = leaf ? BVH_LEAF_FLAG | w.innerIndex[child] : 0u;
        boxes[c] = w.nodes.Box(child);
    }
    for (int a = 0; a < 3; ++a)
        pair.axis[a] = float4{boxes[0].limits[a].x, boxes[1].limits[a].x, boxes[0].limits[a].y, boxes[1].limits[a].y};
    // Streaming stores: the array is far larger than the caches, and its fresh pages need not be
    // read before they are written.
    const __m128* from = reinterpret_cast<const __m128*>(&pair);
    float* to = reinterpret_cast<float*>(&w.out->pairs[w.innerIndex[n]]);
    for (int k = 0; k < 4; ++k) _mm_stream_ps(to + 4 * k, from[k]);
}

// Called once the leaves' records are written and every box has passed, before the pairs are
// written: the last point where the scene's triangle records are read.
using AfterLeaves = void (*)(void* context);

// The boxes of every reached node, in node order over all threads (independent nodes, so many
// memory accesses in flight), and with layouts the leaves' records; then (with layouts) the
// inner nodes' pairs. Each thread fills, and first touches, its own range of the arrays.
bool CheckBoxes(const Walk& w, AfterLeaves afterLeaves, void* context) {
    bool moderate = true;
    if (w.nodes.IsLeaf(0)) {
        LeafScratch scratch;
        unsigned records = 0, fetched = 0;
        try {
            if (!TakeLeaf(w, 0, scratch, records, moderate, fetched)) return false;
        } catch (const std::bad_alloc&) {
            return false;
        }
        _mm_sfence();  // the streamed records are complete before the engines read them
        if (w.out) {
            w.out->rootLeaf = LeafRange{w.nodes.Start(0), records};
            w.out->rootIsLeaf = true;
            w.out->boxesModerate = moderate;
            if (afterLeaves) afterLeaves(context);
        }
        return true;
    }
    std::atomic<bool> failed{false};
    const long long chunks = ((long long)w.nodeCount + NODE_CHUNK - 1) / NODE_CHUNK;
#pragma omp parallel reduction(&& : moderate)
    {
        LeafScratch scratch;
#pragma omp for schedule(dynamic, 1)
        for (long long c = 0; c < chunks; ++c) {
            // With layouts, the chunk's inner nodes are numbered in node order from its base.
            unsigned next = w.chunkBase ? w.chunkBase[c] : 0;
            unsigned fetched = 0;
            const long long end = std::min<long long>((c + 1) * NODE_CHUNK, w.nodeCount);
            for (long long n = c * NODE_CHUNK; n < end; ++n) {
                if (!w.seen[n] || failed.load(std::memory_order_relaxed)) continue;
                bool ok = false;
                try {  // stays inside the parallel region
                    if (w.nodes.IsLeaf((unsigned)n)) {
                        unsigned records = 0;
                        ok = TakeLeaf(w, (unsigned)n, scratch, records, moderate, fetched);
                        if (ok && w.out) w.innerIndex[n] = records;
                    } else {
                        ok = NodeBoxesHold(w, (unsigned)n);
                        moderate = moderate && IsModerate(w.nodes.Box((unsigned)n));
                        if (w.chunkBase) w.innerIndex[n] = next++;
                    }
                } catch (const std::bad_alloc&) {
                }
                if (!ok) failed.store(true, std::memory_order_relaxed);
            }
        }
        _mm_sfence();  // the streamed records are complete before the region ends
    }
    if (failed.load()) return false;
    if (!w.out) return true;
    w.out->boxesModerate = moderate;
    if (afterLeaves) afterLeaves(context);
#pragma omp parallel
    {
#pragma omp for schedule(dynamic, 1)
        for (long long c = 0; c < chunks; ++c) {
            const long long end = std::min<long long>((c + 1) * NODE_CHUNK, w.nodeCount);
            for (long long n = c * NODE_CHUNK; n < end; ++n)
                if (w.seen[n] && !w.nodes.IsLeaf((unsigned)n)) WritePair(w, (unsigned)n);
        }
        _mm_sfence();  // the streamed pairs are complete before the region ends
    }
    return true;
}

bool CheckTree(const Walk& w) { return CheckStructure(w) && CheckBoxes(w, nullptr, nullptr); }

NodeSource TexelNodes(const PackedNodeIndexes* nodes, const PackedNodeLimits* limits) {
    NodeSource source;
    source.indexes = nodes;
    source.limits = limits;
    return source;
}

}  // namespace

bool OrderedTraversalIsExact(const PackedNodeIndexes* nodes, const PackedNodeLimits* limits,
                             unsigned nodeCount, const unsigned* triIdxList,
                             unsigned triIdxListCount, const Triangle* triangles,
                             unsigned trianglesCount, const PackedVertex* vertices,
                             unsigned verticesCount) {
    if (nodeCount == 0 || !nodes || !limits) return false;
    std::unique_ptr<unsigned char[]> seen(new (std::nothrow) unsigned char[nodeCount]());
    if (!seen) return false;
    return CheckTree(Walk{TexelNodes(nodes, limits), nodeCount, triIdxList, triIdxListCount,
                          reinterpret_cast<const uint32_t*>(triangles), sizeof(Triangle) / 4, trianglesCount,
                          vertices, verticesCount, seen.get(), TexelSource{}, nullptr, LeafRecordArrays{}, nullptr,
                          nullptr, nullptr});
}

namespace {

// The layouts of w's hierarchy into out; requireSelfContained refuses (before anything is
// written) a tree too deep for the engines' own stack. afterLeaves as CheckBoxes.
// pairsRoom, when it holds all pairs, takes them (memory afterLeaves has finished with: the
// pairs are written after it).
bool BuildLayouts(Walk w, OrderedLayouts& out, bool requireSelfContained, AfterLeaves afterLeaves,
                  void* context, unsigned* recordOf, size_t recordStride, PairsRoom pairsRoom = PairsRoom{}) {
    out = OrderedLayouts();
    if (w.nodeCount == 0 || w.trianglesCount > LEAF_GROUP_FLAG) return false;  // ids hold a triangle below the flag
    std::unique_ptr<unsigned char, decltype(&free)> seen(
        static_cast<unsigned char*>(AllocateLayoutBlock(w.nodeCount, 64)), free);
    if (seen) memset(seen.get(), 0, w.nodeCount);
    std::unique_ptr<unsigned, decltype(&free)> innerIndex(
        static_cast<unsigned*>(AllocateLayoutBlock((size_t)w.nodeCount * sizeof(unsigned), alignof(unsigned))), free);
    const size_t chunks = ((size_t)w.nodeCount + NODE_CHUNK - 1) / NODE_CHUNK;
    std::unique_ptr<unsigned[]> chunkInner(new (std::nothrow) unsigned[chunks]);
    std::unique_ptr<unsigned[]> chunkBase(new (std::nothrow) unsigned[chunks]);
    if (!seen || !innerIndex || !chunkInner || !chunkBase) return false;
    w.seen = seen.get();
    w.innerIndex = innerIndex.get();
    w.chunkInner = chunkInner.get();
    w.chunkBase = chunkBase.get();
    w.out = &out;
    if (!CheckStructure(w) || (requireSelfContained && out.innerDepth >= (unsigned)ORDERED_STACK_SIZE)) {
        out = OrderedLayouts();
        return false;
    }
    // Pairs for the reached inner nodes only, in node order (a leaf has none): about half the
    // nodes, so half the pages of one pair per node. Each chunk's inner nodes follow those of
    // the chunks before it.
    unsigned innerCount = 0;
    for (size_t c = 0; c < chunks; ++c) {
        chunkBase[c] = innerCount;
        innerCount += chunkInner[c];
    }
    // Pages are first touched by the threads that fill them. One spare pair and record, so that
    // a leaf root or an empty list still gives valid arrays.
    const size_t pairBytes = ((size_t)innerCount + 1) * sizeof(ChildPairBoxes);
    out.pairsBorrowed = pairsRoom.at && pairsRoom.bytes >= pairBytes &&
                        reinterpret_cast<uintptr_t>(pairsRoom.at) % alignof(ChildPairBoxes) == 0;
    out.pairs = out.pairsBorrowed ? static_cast<ChildPairBoxes*>(pairsRoom.at)
                                  : static_cast<ChildPairBoxes*>(AllocateLargeBlock(pairBytes, alignof(ChildPairBoxes)));
    const size_t records = (size_t)w.triIdxListCount + 1;
    out.records = static_cast<LeafTriangle*>(AllocateLargeBlock(records * sizeof(LeafTriangle), alignof(LeafTriangle)));
    out.ids = static_cast<unsigned*>(AllocateLayoutBlock(records * sizeof(unsigned), alignof(unsigned)));
    // Room for every record's members; only the pages of the entries handed out are touched.
    out.groups = static_cast<LeafMembers*>(AllocateLargeBlock(records * sizeof(LeafMembers), alignof(LeafMembers)));
    out.innerCount = innerCount;
    out.listCount = w.triIdxListCount;
    std::atomic<unsigned> groupsUsed{0};
    w.leafOut = LeafRecordArrays{out.records, out.ids, out.groups, &groupsUsed, recordOf, recordStride};
    if (!out.pairs || !out.records || !out.ids || !out.groups || !CheckBoxes(w, afterLeaves, context)) {
        FreeOrderedLayouts(out);
        return false;
    }
    out.groupCount = groupsUsed.load();
    return true;
}

Walk TexelWalk(const PackedNodeIndexes* nodes, const PackedNodeLimits* limits, unsigned nodeCount,
               const unsigned* triIdxList, unsigned triIdxListCount, const uint32_t* corners, size_t cornerStride,
               unsigned trianglesCount, const PackedVertex* vertices, unsigned verticesCount,
               const PackedTriangle* texels) {
    TexelSource source;
    source.texels = texels;
    return Walk{TexelNodes(nodes, limits), nodeCount, triIdxList, triIdxListCount, corners, cornerStride,
                trianglesCount, vertices, verticesCount, nullptr, source, nullptr, LeafRecordArrays{}, nullptr,
                nullptr, nullptr};
}

}  // namespace

bool BuildOrderedLayouts(const PackedNodeIndexes* nodes, const PackedNodeLimits* limits,
                         unsigned nodeCount, const unsigned* triIdxList, unsigned triIdxListCount,
                         const Triangle* triangles, unsigned trianglesCount,
                         const PackedVertex* vertices, unsigned verticesCount,
                         const PackedTriangle* texels, OrderedLayouts& out) {
    out = OrderedLayouts();
    if (!nodes || !limits || !texels) return false;
    return BuildLayouts(TexelWalk(nodes, limits, nodeCount, triIdxList, triIdxListCount,
                                  reinterpret_cast<const uint32_t*>(triangles), sizeof(Triangle) / 4, trianglesCount,
                                  vertices, verticesCount, texels),
                        out, false, nullptr, nullptr, nullptr, 1);
}

bool BuildOrderedLayouts(const PackedNodeIndexes* nodes, const PackedNodeLimits* limits,
                         unsigned nodeCount, const unsigned* triIdxList, unsigned triIdxListCount,
                         ShadingTriangle* triangles, unsigned trianglesCount,
                         const PackedVertex* vertices, unsigned verticesCount,
                         const PackedTriangle* texels, OrderedLayouts& out) {
    out = OrderedLayouts();
    if (!nodes || !limits || !texels) return false;
    return BuildLayouts(TexelWalk(nodes, limits, nodeCount, triIdxList, triIdxListCount,
                                  reinterpret_cast<const uint32_t*>(triangles), sizeof(ShadingTriangle) / 4,
                                  trianglesCount, vertices, verticesCount, texels),
                        out, false, nullptr, nullptr, &triangles[0].normalRecord,
                        sizeof(ShadingTriangle) / sizeof(unsigned));
}

bool BuildOrderedLayoutsFromHost(const CacheFriendlyBVHNode* nodes, unsigned nodeCount,
                                 const unsigned* triIdxList, unsigned triIdxListCount,
                                 const Triangle* triangles, unsigned trianglesCount,
                                 const PackedVertex* vertices, unsigned verticesCount,
                                 OrderedLayouts& out, void (*afterLeaves)(void*), void* context,
                                 unsigned* recordOf, PairsRoom pairsRoom, bool leavesHoldCorners) {
    out = OrderedLayouts();
    if (!nodes || !triangles) return false;
    NodeSource source;
    source.host = nodes;
    TexelSource texels;
    texels.triangles = triangles;
    return BuildLayouts(Walk{source, nodeCount, triIdxList, triIdxListCount, reinterpret_cast<const uint32_t*>(triangles),
                             sizeof(Triangle) / 4, trianglesCount, vertices, verticesCount, nullptr, texels,
                             nullptr, LeafRecordArrays{}, nullptr, nullptr, nullptr, leavesHoldCorners, triangles},
                        out, true, afterLeaves, context, recordOf, 1, pairsRoom);
}

void FreeOrderedLayouts(OrderedLayouts& layouts) {
    if (!layouts.pairsBorrowed) free(layouts.pairs);
    free(layouts.records);
    free(layouts.ids);
    free(layouts.groups);
    layouts = OrderedLayouts();
}
