// Host side of the CPU traversal: the layouts of the nearest-first engine, derived from the bound
// texel arrays, and the check that decides whether the engine may run.
#include "CpuTraversal.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "CpuEngine.h"
#include "CpuRuntime.h"
#include "DeviceLayout.h"
#include "LargeBlocks.h"
#include "Types.h"

using namespace trivista_cpu;

namespace {

// Whether the nearest-first traversal is known to be exact for the bound scene; decided once per
// binding, at the first launch that follows it.
bool g_traversalChecked = false;
const Triangle* g_checkedTriangles = nullptr;
CpuEngine g_checkedEngine = CPU_ENGINE_PLAIN;

// Both children's boxes per inner node and the leaves' triangle records, derived from the bound
// arrays (CpuTraversal.h, LeafTriangles.h).
ChildPairBoxes* g_childPairs = nullptr;
LeafTriangles g_leafTriangles;

void ReleaseLayouts() {
    free(g_childPairs);
    g_childPairs = nullptr;
    g_pChildPairs = nullptr;
    FreeLeafTriangles(g_leafTriangles);
    g_pLeafTriangles = nullptr;
    g_rootLeaf = LeafRange{0, 0};
    g_rootPair = ChildPairBoxes{};
    g_boxesModerate = false;
}

// A leaf child points at its records, an inner child at its node.
bool BuildChildPairs(const PackedNodeIndexes* nodes, const PackedNodeLimits* limits, unsigned count,
                     const LeafRange* leaves) {
    g_childPairs = static_cast<ChildPairBoxes*>(
        AllocateLargeBlock((size_t)count * sizeof(ChildPairBoxes), alignof(ChildPairBoxes)));
    if (!g_childPairs) return false;
    // Nodes are independent: their records are filled (and their pages first touched) in parallel.
#pragma omp parallel for schedule(static)
    for (long long n = 0; n < (long long)count; ++n) {
        ChildPairBoxes& pair = g_childPairs[n];
        memset(&pair, 0, sizeof pair);
        const uint4& words = nodes[n].words;
        if ((words.x & BVH_LEAF_FLAG) || words.y >= count || words.z >= count) continue;
        const PackedNodeLimits& left = limits[words.z];
        const PackedNodeLimits& right = limits[words.y];
        for (int a = 0; a < 3; ++a)
            pair.axis[a] = float4{left.limits[a].x, right.limits[a].x, left.limits[a].y,
                                  right.limits[a].y};
        const unsigned children[2] = {words.z, words.y};
        for (int c = 0; c < 2; ++c) {
            const bool leaf = (nodes[children[c]].words.x & BVH_LEAF_FLAG) != 0;
            pair.child[c] = leaf ? leaves[children[c]].start : children[c];
            pair.words[c] = leaf ? BVH_LEAF_FLAG | leaves[children[c]].count : 0u;
        }
    }
    g_pChildPairs = g_childPairs;
    bool moderate = true;
#pragma omp parallel for schedule(static) reduction(&& : moderate)
    for (long long n = 0; n < (long long)count; ++n) {
        if (nodes[n].words.x == BVH_LEAF_FLAG) continue;  // an empty leaf: the empty box
        for (int a = 0; a < 3; ++a) {
            const float lo = limits[n].limits[a].x, hi = limits[n].limits[a].y;
            moderate = moderate && lo >= -16.f && lo <= 16.f && hi >= -16.f && hi <= 16.f;
        }
    }
    g_boxesModerate = moderate;
    return true;
}

bool BuildLayouts(const PackedNodeIndexes* nodes, const PackedNodeLimits* limits,
                  unsigned nodeCount) {
    if (!ConvertLeafTriangles(nodes, nodeCount, g_triIdxListTexture.data,
                              g_triIdxListTexture.count,
                              reinterpret_cast<const PackedTriangle*>(g_trianglesTexture.data),
                              g_leafTriangles))
        return false;
    g_pLeafTriangles = g_leafTriangles.records;
    g_rootLeaf = g_leafTriangles.leaves[0];
    g_rootPair = ChildPairBoxes{};
    for (int a = 0; a < 3; ++a)
        g_rootPair.axis[a] = float4{limits[0].limits[a].x, 0.f, limits[0].limits[a].y, 0.f};
    return BuildChildPairs(nodes, limits, nodeCount, g_leafTriangles.leaves);
}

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

}  // namespace

namespace {

// What OrderedTraversalIsExact asks of one reached node besides the tree's structure: an inner
// node's box holds its children's boxes, a leaf's box its triangles' corners.
bool NodeBoxesHold(const PackedNodeIndexes* nodes, const PackedNodeLimits* limits, unsigned n,
                   const unsigned* triIdxList, const Triangle* triangles, unsigned trianglesCount,
                   const PackedVertex* vertices, unsigned verticesCount) {
    const uint4& words = nodes[n].words;
    const PackedNodeLimits& box = limits[n];
    if (!(words.x & BVH_LEAF_FLAG)) return HoldsBox(box, limits[words.y]) && HoldsBox(box, limits[words.z]);
    const unsigned count = words.x & BVH_LEAF_COUNT_MASK;
    for (unsigned p = words.w; p < words.w + count; ++p) {
        const unsigned t = triIdxList[p];
        if (t >= trianglesCount) return false;
        const unsigned corners[3] = {triangles[t].idx1, triangles[t].idx2, triangles[t].idx3};
        for (unsigned v : corners) {
            if (v >= verticesCount) return false;
            const float4& position = vertices[v].positionAndAmbient;
            if (!Holds(box, position.x, position.y, position.z)) return false;
        }
    }
    return true;
}

}  // namespace

namespace {

struct Visit {
    unsigned node;
    unsigned leftTurns;
    unsigned depth;
};

// Nodes this many levels below the root start the subtrees walked in parallel (at most 1024).
constexpr unsigned PARALLEL_WALK_DEPTH = 10;

struct Walk {
    const PackedNodeIndexes* nodes;
    const PackedNodeLimits* limits;
    unsigned nodeCount;
    const unsigned* triIdxList;
    unsigned triIdxListCount;
    const Triangle* triangles;
    unsigned trianglesCount;
    const PackedVertex* vertices;
    unsigned verticesCount;
    unsigned char* seen;  // shared by all threads: marked by atomic exchange, so a node reached
                          // twice is found by whichever walk reaches it second
};

// Walks from start; nodes at stopDepth are not entered but handed to frontier (when given). Each
// node reached must be new, its indices in range, the plain traversal's stack rule kept, and its
// boxes must hold. The plain traversal pushes two entries above one per left turn taken so far,
// so the entries pending here never exceed BVH_STACK_SIZE (their left turns rise strictly from
// the bottom of the stack).
bool WalkFrom(const Walk& w, Visit start, unsigned stopDepth, std::vector<Visit>* frontier,
              const std::atomic<bool>& failed) {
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
        const uint4& words = w.nodes[visit.node].words;
        if (words.x & BVH_LEAF_FLAG) {
            const unsigned count = words.x & BVH_LEAF_COUNT_MASK;
            if (words.w > w.triIdxListCount || count > w.triIdxListCount - words.w) return false;
        } else {
            if (visit.leftTurns + 2 > (unsigned)BVH_STACK_SIZE || words.y >= w.nodeCount || words.z >= w.nodeCount)
                return false;
            stack[top++] = Visit{words.y, visit.leftTurns, visit.depth + 1};
            stack[top++] = Visit{words.z, visit.leftTurns + 1, visit.depth + 1};
        }
        if (!NodeBoxesHold(w.nodes, w.limits, visit.node, w.triIdxList, w.triangles, w.trianglesCount,
                           w.vertices, w.verticesCount))
            return false;
        if (failed.load(std::memory_order_relaxed)) return false;
    }
    return true;
}

}  // namespace

// One walk from the root down to a fixed depth, then the subtrees below it over all threads; the
// answer is that of one walk of the whole tree.
bool OrderedTraversalIsExact(const PackedNodeIndexes* nodes, const PackedNodeLimits* limits,
                             unsigned nodeCount, const unsigned* triIdxList,
                             unsigned triIdxListCount, const Triangle* triangles,
                             unsigned trianglesCount, const PackedVertex* vertices,
                             unsigned verticesCount) {
    if (nodeCount == 0 || !nodes || !limits) return false;
    std::unique_ptr<unsigned char[]> seen(new (std::nothrow) unsigned char[nodeCount]());
    if (!seen) return false;
    const Walk w{nodes, limits, nodeCount, triIdxList, triIdxListCount, triangles, trianglesCount,
                 vertices, verticesCount, seen.get()};
    std::atomic<bool> failed{false};
    std::vector<Visit> frontier;
    if (!WalkFrom(w, Visit{0, 0, 0}, PARALLEL_WALK_DEPTH, &frontier, failed)) return false;
#pragma omp parallel for schedule(dynamic, 1)
    for (long long k = 0; k < (long long)frontier.size(); ++k)
        if (!failed.load(std::memory_order_relaxed) && !WalkFrom(w, frontier[(size_t)k], 0, nullptr, failed))
            failed.store(true, std::memory_order_relaxed);
    return !failed.load();
}

void ResetCpuTraversal() {
    g_traversalChecked = false;
    ORDERED_TRAVERSAL = 0;
    SetActiveCpuEngine(CPU_ENGINE_PLAIN);
    ReleaseLayouts();
}

void PrepareCpuTraversal(const Triangle* pTriangles) {
    const CpuEngine requested = RequestedCpuEngine();
    if (g_traversalChecked && g_checkedTriangles == pTriangles && g_checkedEngine == requested)
        return;
    CheckCpuEngineSetting();
    ResetCpuTraversal();
    g_traversalChecked = true;
    g_checkedTriangles = pTriangles;
    g_checkedEngine = requested;
    if (requested == CPU_ENGINE_PLAIN) return;
    const auto* nodes =
        reinterpret_cast<const PackedNodeIndexes*>(g_pCFBVHindexesOrTrilistsTexture.data);
    const auto* limits = reinterpret_cast<const PackedNodeLimits*>(g_pCFBVHlimitsTexture.data);
    const unsigned nodeCount =
        (unsigned)(g_pCFBVHlimitsTexture.count / 3) < g_pCFBVHindexesOrTrilistsTexture.count
            ? g_pCFBVHlimitsTexture.count / 3
            : g_pCFBVHindexesOrTrilistsTexture.count;
    bool exact = OrderedTraversalIsExact(
        nodes, limits, nodeCount, g_triIdxListTexture.data, g_triIdxListTexture.count, pTriangles,
        g_trianglesTexture.count / 5, reinterpret_cast<const PackedVertex*>(g_verticesTexture.data),
        g_verticesTexture.count / 2);
    if (exact) exact = BuildLayouts(nodes, limits, nodeCount);
    if (!exact) {
        ReleaseLayouts();
        return;
    }
    ORDERED_TRAVERSAL = 1;
    SetActiveCpuEngine(requested);
}

size_t CpuTraversalLayoutBytes() {
    if (!g_pChildPairs) return 0;
    return (size_t)g_leafTriangles.nodeCount * sizeof(ChildPairBoxes) +
           LeafTrianglesBytes(g_leafTriangles);
}

bool CpuUsesOrderedTraversal() { return ORDERED_TRAVERSAL != 0; }
