// Host side of the CPU traversal: the check that decides whether the nearest-first engines may
// run, and their layouts, derived from the bound texel arrays while their boxes are checked.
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
bool g_arraysReleased = false;  // the bound flat arrays are freed (ReleasedCpuTraversalArrays)
CpuEngine g_checkedEngine = CPU_ENGINE_PLAIN;

// The layouts of the bound arrays (CpuTraversal.h, LeafTriangles.h).
OrderedLayouts g_layouts;

ShadingTriangle* g_shadingRecords = nullptr;  // g_pShadingTriangles

void ReleaseLayouts() {
    FreeOrderedLayouts(g_layouts);
    g_pChildPairs = nullptr;
    g_pLeafTriangles = nullptr;
    g_rootLeaf = LeafRange{0, 0};
    g_rootIsLeaf = false;
    g_rootPair = ChildPairBoxes{};
    g_boxesModerate = false;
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

// Within +-16 on every axis (PacketTraversal.h tests such boxes by reciprocals).
bool IsModerate(const PackedNodeLimits& box) {
    for (int a = 0; a < 3; ++a) {
        const float lo = box.limits[a].x, hi = box.limits[a].y;
        if (!(lo >= -16.f && lo <= 16.f && hi >= -16.f && hi <= 16.f)) return false;
    }
    return true;
}

// What OrderedTraversalIsExact asks of one reached node besides the tree's structure: an inner
// node's box holds its children's boxes, a leaf's box its triangles' corners.
// Triangle t's corners are corners[t * stride] .. corners[t * stride + 2] (the first three words
// of a Triangle or of a ShadingTriangle).
bool NodeBoxesHold(const PackedNodeIndexes* nodes, const PackedNodeLimits* limits, unsigned n,
                   const unsigned* triIdxList, const uint32_t* cornerWords, size_t stride,
                   unsigned trianglesCount, const PackedVertex* vertices, unsigned verticesCount) {
    const uint4& words = nodes[n].words;
    const PackedNodeLimits& box = limits[n];
    if (!(words.x & BVH_LEAF_FLAG)) return HoldsBox(box, limits[words.y]) && HoldsBox(box, limits[words.z]);
    const unsigned count = words.x & BVH_LEAF_COUNT_MASK;
    for (unsigned p = words.w; p < words.w + count; ++p) {
        const unsigned t = triIdxList[p];
        if (t >= trianglesCount) return false;
        const uint32_t* corners = cornerWords + t * stride;
        for (int k = 0; k < 3; ++k) {
            const unsigned v = corners[k];
            if (v >= verticesCount) return false;
            const float4& position = vertices[v].positionAndAmbient;
            if (!Holds(box, position.x, position.y, position.z)) return false;
        }
    }
    return true;
}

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
    const uint32_t* corners;  // NodeBoxesHold
    size_t cornerStride;
    unsigned trianglesCount;
    const PackedVertex* vertices;
    unsigned verticesCount;
    unsigned char* seen;  // shared by all threads: marked by atomic exchange, so a node reached
                          // twice is found by whichever walk reaches it second
    const PackedTriangle* texels;  // with out: the layouts are written as nodes pass the check
    OrderedLayouts* out;
    const unsigned* innerIndex;  // with out: a reached inner node's index among the reached ones
};

// The tree's structure from start; nodes at stopDepth are not entered but handed to frontier
// (when given). Each node reached must be new, its indices in range and the plain traversal's
// stack rule kept. The plain traversal pushes two entries above one per left turn taken so far,
// so the entries pending here never exceed BVH_STACK_SIZE (their left turns rise strictly from
// the bottom of the stack).
bool WalkFrom(const Walk& w, Visit start, unsigned stopDepth, std::vector<Visit>* frontier,
              const std::atomic<bool>& failed, unsigned& innerDepth) {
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
            if (visit.depth > innerDepth) innerDepth = visit.depth;
            stack[top++] = Visit{words.y, visit.leftTurns, visit.depth + 1};
            stack[top++] = Visit{words.z, visit.leftTurns + 1, visit.depth + 1};
        }
        if (failed.load(std::memory_order_relaxed)) return false;
    }
    return true;
}

// One walk from the root down to a fixed depth, then the subtrees below it over all threads; the
// answer is that of one walk of the whole tree, and seen marks the nodes reached.
// With layouts, the deepest inner node's depth goes to them.
bool CheckStructure(const Walk& w) {
    std::atomic<bool> failed{false};
    std::vector<Visit> frontier;
    unsigned innerDepth = 0;
    if (!WalkFrom(w, Visit{0, 0, 0}, PARALLEL_WALK_DEPTH, &frontier, failed, innerDepth)) return false;
#pragma omp parallel for schedule(dynamic, 1) reduction(max : innerDepth)
    for (long long k = 0; k < (long long)frontier.size(); ++k)
        if (!failed.load(std::memory_order_relaxed) &&
            !WalkFrom(w, frontier[(size_t)k], 0, nullptr, failed, innerDepth))
            failed.store(true, std::memory_order_relaxed);
    if (w.out) w.out->innerDepth = innerDepth;
    return !failed.load();
}

// A reached leaf: its boxes must hold; with layouts, its records are written and their range
// returned. moderate is cleared when its box is not moderate (an empty leaf has the empty box).
bool TakeLeaf(const Walk& w, unsigned leaf, LeafScratch& scratch, LeafRange& range, bool& moderate) {
    if (!NodeBoxesHold(w.nodes, w.limits, leaf, w.triIdxList, w.corners, w.cornerStride, w.trianglesCount, w.vertices,
                       w.verticesCount))
        return false;
    if (!w.out) return true;
    const uint4& words = w.nodes[leaf].words;
    range = LeafRange{words.w, ConvertLeaf(words.w, words.x & BVH_LEAF_COUNT_MASK, w.triIdxList, w.texels,
                                           w.out->records, scratch)};
    moderate = moderate && (words.x == BVH_LEAF_FLAG || IsModerate(w.limits[leaf]));
    return true;
}

// A reached inner node and its leaf children (every reached leaf but a leaf root has one reached
// parent, an inner node): their boxes must hold; with layouts, the node's pair of child boxes is
// written, a leaf child's entries pointing at its records.
bool TakeInnerNode(const Walk& w, unsigned n, LeafScratch& scratch, bool& moderate) {
    if (!NodeBoxesHold(w.nodes, w.limits, n, w.triIdxList, w.corners, w.cornerStride, w.trianglesCount, w.vertices,
                       w.verticesCount))
        return false;
    const uint4& words = w.nodes[n].words;
    const unsigned children[2] = {words.z, words.y};  // left, right
    ChildPairBoxes pair;
    for (int c = 0; c < 2; ++c) {
        LeafRange range{0, 0};
        const bool leaf = (w.nodes[children[c]].words.x & BVH_LEAF_FLAG) != 0;
        if (leaf && !TakeLeaf(w, children[c], scratch, range, moderate)) return false;
        pair.child[c] = leaf ? range.start : (w.out ? w.innerIndex[children[c]] : children[c]);
        pair.words[c] = leaf ? BVH_LEAF_FLAG | range.count : 0u;
    }
    if (!w.out) return true;
    const PackedNodeLimits& left = w.limits[words.z];
    const PackedNodeLimits& right = w.limits[words.y];
    for (int a = 0; a < 3; ++a)
        pair.axis[a] = float4{left.limits[a].x, right.limits[a].x, left.limits[a].y, right.limits[a].y};
    moderate = moderate && IsModerate(w.limits[n]);
    // Streaming stores: the array is far larger than the caches, and its fresh pages need not be
    // read before they are written.
    const __m128* from = reinterpret_cast<const __m128*>(&pair);
    float* to = reinterpret_cast<float*>(&w.out->pairs[w.innerIndex[n]]);
    for (int k = 0; k < 4; ++k) _mm_stream_ps(to + 4 * k, from[k]);
    return true;
}

// The boxes of every reached node, in node order over all threads (independent nodes, so many
// memory accesses in flight), and with layouts their records: each thread fills, and first
// touches, its own range of the arrays.
bool CheckBoxes(const Walk& w) {
    bool moderate = true;
    if (w.nodes[0].words.x & BVH_LEAF_FLAG) {
        LeafScratch scratch;
        LeafRange range{0, 0};
        try {
            if (!TakeLeaf(w, 0, scratch, range, moderate)) return false;
        } catch (const std::bad_alloc&) {
            return false;
        }
        _mm_sfence();  // the streamed records are complete before the engines read them
        if (w.out) {
            w.out->rootLeaf = range;
            w.out->rootIsLeaf = true;
            w.out->boxesModerate = moderate;
        }
        return true;
    }
    std::atomic<bool> failed{false};
#pragma omp parallel reduction(&& : moderate)
    {
        LeafScratch scratch;
#pragma omp for schedule(static)
        for (long long n = 0; n < (long long)w.nodeCount; ++n) {
            if (!w.seen[n] || (w.nodes[n].words.x & BVH_LEAF_FLAG) || failed.load(std::memory_order_relaxed))
                continue;
            bool ok = false;
            try {  // stays inside the parallel region
                ok = TakeInnerNode(w, (unsigned)n, scratch, moderate);
            } catch (const std::bad_alloc&) {
            }
            if (!ok) failed.store(true, std::memory_order_relaxed);
        }
        _mm_sfence();  // the streamed pairs and records are complete before the region ends
    }
    if (w.out) w.out->boxesModerate = moderate;
    return !failed.load();
}

bool CheckTree(const Walk& w) { return CheckStructure(w) && CheckBoxes(w); }

// innerIndex[n] for every reached inner node n: its place among them in node order. Returns
// their count. Chunks of nodes are counted over all threads, then numbered from their offsets.
unsigned NumberInnerNodes(const Walk& w, unsigned* innerIndex) {
    const long long count = w.nodeCount;
    const int chunks = 64;
    long long inChunk[chunks + 1] = {};
    auto isInner = [&w](long long n) { return w.seen[n] && !(w.nodes[n].words.x & BVH_LEAF_FLAG); };
#pragma omp parallel for schedule(static)
    for (int c = 0; c < chunks; ++c)
        for (long long n = count * c / chunks; n < count * (c + 1) / chunks; ++n) inChunk[c + 1] += isInner(n);
    for (int c = 0; c < chunks; ++c) inChunk[c + 1] += inChunk[c];
#pragma omp parallel for schedule(static)
    for (int c = 0; c < chunks; ++c) {
        unsigned next = (unsigned)inChunk[c];
        for (long long n = count * c / chunks; n < count * (c + 1) / chunks; ++n)
            if (isInner(n)) innerIndex[n] = next++;
    }
    return (unsigned)inChunk[chunks];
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
    return CheckTree(Walk{nodes, limits, nodeCount, triIdxList, triIdxListCount, reinterpret_cast<const uint32_t*>(triangles),
                          sizeof(Triangle) / 4, trianglesCount, vertices, verticesCount, seen.get(),
                          nullptr, nullptr, nullptr});
}

namespace {

bool BuildLayouts(const PackedNodeIndexes* nodes, const PackedNodeLimits* limits, unsigned nodeCount,
                  const unsigned* triIdxList, unsigned triIdxListCount, const uint32_t* corners,
                  size_t cornerStride, unsigned trianglesCount, const PackedVertex* vertices,
                  unsigned verticesCount, const PackedTriangle* texels, OrderedLayouts& out) {
    out = OrderedLayouts();
    if (nodeCount == 0 || !nodes || !limits || !texels) return false;
    std::unique_ptr<unsigned char[]> seen(new (std::nothrow) unsigned char[nodeCount]());
    std::unique_ptr<unsigned[]> innerIndex(new (std::nothrow) unsigned[nodeCount]);
    if (!seen || !innerIndex) return false;
    Walk w{nodes, limits, nodeCount, triIdxList, triIdxListCount, corners, cornerStride, trianglesCount,
           vertices, verticesCount, seen.get(), texels, &out, innerIndex.get()};
    if (!CheckStructure(w)) {
        out = OrderedLayouts();
        return false;
    }
    // Pairs for the reached inner nodes only, in node order (a leaf has none): about half the
    // nodes, so half the pages of one pair per node.
    const unsigned innerCount = NumberInnerNodes(w, innerIndex.get());
    // Pages are first touched by the threads that fill them. One spare pair and record, so that
    // a leaf root or an empty list still gives valid arrays.
    out.pairs = static_cast<ChildPairBoxes*>(
        AllocateLargeBlock(((size_t)innerCount + 1) * sizeof(ChildPairBoxes), alignof(ChildPairBoxes)));
    out.records = static_cast<LeafTriangle*>(
        AllocateLargeBlock(((size_t)triIdxListCount + 1) * sizeof(LeafTriangle), alignof(LeafTriangle)));
    out.innerCount = innerCount;
    out.listCount = triIdxListCount;
    if (!out.pairs || !out.records || !CheckBoxes(w)) {
        FreeOrderedLayouts(out);
        return false;
    }
    return true;
}

}  // namespace

bool BuildOrderedLayouts(const PackedNodeIndexes* nodes, const PackedNodeLimits* limits,
                         unsigned nodeCount, const unsigned* triIdxList, unsigned triIdxListCount,
                         const Triangle* triangles, unsigned trianglesCount,
                         const PackedVertex* vertices, unsigned verticesCount,
                         const PackedTriangle* texels, OrderedLayouts& out) {
    return BuildLayouts(nodes, limits, nodeCount, triIdxList, triIdxListCount, reinterpret_cast<const uint32_t*>(triangles),
                        sizeof(Triangle) / 4, trianglesCount, vertices, verticesCount, texels, out);
}

bool BuildOrderedLayouts(const PackedNodeIndexes* nodes, const PackedNodeLimits* limits,
                         unsigned nodeCount, const unsigned* triIdxList, unsigned triIdxListCount,
                         const ShadingTriangle* triangles, unsigned trianglesCount,
                         const PackedVertex* vertices, unsigned verticesCount,
                         const PackedTriangle* texels, OrderedLayouts& out) {
    return BuildLayouts(nodes, limits, nodeCount, triIdxList, triIdxListCount, reinterpret_cast<const uint32_t*>(triangles),
                        sizeof(ShadingTriangle) / 4, trianglesCount, vertices, verticesCount, texels,
                        out);
}

void FreeOrderedLayouts(OrderedLayouts& layouts) {
    free(layouts.pairs);
    free(layouts.records);
    layouts = OrderedLayouts();
}

// Back to the plain traversal, the engines' layouts freed (the shading records stay).
static void ResetCpuEngines() {
    g_traversalChecked = false;
    g_arraysReleased = false;
    ORDERED_TRAVERSAL = 0;
    SetActiveCpuEngine(CPU_ENGINE_PLAIN);
    ReleaseLayouts();
}

void ResetCpuTraversal() {
    ResetCpuEngines();
    free(g_shadingRecords);
    g_shadingRecords = nullptr;
    g_pShadingTriangles = nullptr;
}

bool PrepareCpuShading(const Triangle* pTriangles) {
    if (g_shadingRecords) return true;
    if (!pTriangles) return false;
    g_shadingRecords = BuildShadingTriangles(pTriangles, g_trianglesTexture.count / 5);
    g_pShadingTriangles = g_shadingRecords;
    return g_shadingRecords != nullptr;
}

bool PrepareCpuTraversal() {
    const CpuEngine requested = RequestedCpuEngine();
    if (g_traversalChecked && g_checkedEngine == requested) return true;
    if (g_arraysReleased) {
        // Only the layouts are left: the other engine over them, never the plain one.
        if (requested != CPU_ENGINE_PLAIN) SetActiveCpuEngine(requested);
        g_checkedEngine = requested;
        return true;
    }
    if (!g_pShadingTriangles) return false;
    CheckCpuEngineSetting();
    ResetCpuEngines();
    g_traversalChecked = true;
    g_checkedEngine = requested;
    if (requested == CPU_ENGINE_PLAIN) return true;
    const auto* nodes =
        reinterpret_cast<const PackedNodeIndexes*>(g_pCFBVHindexesOrTrilistsTexture.data);
    const auto* limits = reinterpret_cast<const PackedNodeLimits*>(g_pCFBVHlimitsTexture.data);
    const unsigned nodeCount =
        (unsigned)(g_pCFBVHlimitsTexture.count / 3) < g_pCFBVHindexesOrTrilistsTexture.count
            ? g_pCFBVHlimitsTexture.count / 3
            : g_pCFBVHindexesOrTrilistsTexture.count;
    if (!BuildOrderedLayouts(nodes, limits, nodeCount, g_triIdxListTexture.data, g_triIdxListTexture.count,
                             g_pShadingTriangles, g_trianglesTexture.count / 5,
                             reinterpret_cast<const PackedVertex*>(g_verticesTexture.data),
                             g_verticesTexture.count / 2,
                             reinterpret_cast<const PackedTriangle*>(g_trianglesTexture.data), g_layouts))
        return true;
    g_pChildPairs = g_layouts.pairs;
    g_pLeafTriangles = g_layouts.records;
    g_rootLeaf = g_layouts.rootLeaf;
    g_rootIsLeaf = g_layouts.rootIsLeaf;
    g_rootPair = ChildPairBoxes{};
    for (int a = 0; a < 3; ++a)
        g_rootPair.axis[a] = float4{limits[0].limits[a].x, 0.f, limits[0].limits[a].y, 0.f};
    g_boxesModerate = g_layouts.boxesModerate;
    ORDERED_TRAVERSAL = 1;
    SetActiveCpuEngine(requested);
    return true;
}

bool CpuTraversalSelfContained() {
    return ORDERED_TRAVERSAL && g_layouts.innerDepth < (unsigned)ORDERED_STACK_SIZE;
}

void ReleasedCpuTraversalArrays() { g_arraysReleased = true; }

size_t CpuTraversalLayoutBytes() {
    if (!g_pChildPairs) return 0;
    return ((size_t)g_layouts.innerCount + 1) * sizeof(ChildPairBoxes) +
           ((size_t)g_layouts.listCount + 1) * sizeof(LeafTriangle) +
           ((size_t)g_trianglesTexture.count / 5 + 1) * sizeof(ShadingTriangle);
}

bool CpuUsesOrderedTraversal() { return ORDERED_TRAVERSAL != 0; }
