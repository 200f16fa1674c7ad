// The CPU runtime's own traversal: the nearest-first engine and the layouts it reads (both
// children's boxes per inner node in one cache line, the leaves' triangles in list order), and
// the IntersectScene that the CPU build of the shading traces with. Frames are the plain
// traversal's, bit for bit; the host side derives the layouts from the bound arrays and checks
// that the hierarchy allows the engine to be exact.
#pragma once

#include "BVHLayout.h"
#include "DeviceScene.h"
#include "Intersection.h"
#include "Traversal.h"
#include "LeafTriangles.h"
#include "ShadingTriangles.h"
#include "SkipMargins.h"

#include <emmintrin.h>

// Tells Trivista.h that this build brings its own IntersectScene.
#define TRIVISTA_SCENE_TRAVERSAL 1

struct Triangle;
struct CacheFriendlyBVHNode;
struct PackedNodeIndexes;
struct PackedNodeLimits;
struct PackedTriangle;
struct PackedVertex;

namespace TRIVISTA_NS {

// Non-zero when the hierarchy is a proper tree on which the plain traversal can never overflow
// its stack: then the nearest-first traversal gives the same hit for every ray. Zero (the
// default) selects the plain traversal.
TRIVISTA_CONSTANT(int, ORDERED_TRAVERSAL);


// The nearest-first traversal: the same hit as the plain one, sooner.
//
// In the plain order triangles are met in increasing position of the triangle index list, so
// "an equal distance keeps the earlier triangle" is "on an equal squared distance the smaller
// list position wins"; with that tie-break the result no longer depends on the visiting order.
// Inner nodes are entered by exactly the plain box test (same arithmetic, same decisions), so
// the same triangles are candidates; in addition a subtree or leaf is skipped when even the box
// grown by a margin starts beyond the best hit or the light (SkipMargins.h).

// A box whose grown entry distance is beyond the limit cannot hold a hit that would count.
TRIVISTA_DEVICE bool BeyondLimit(float entry, float limitSq) {
    return entry > 0.f && entry * entry > limitSq;
}

// Both children's boxes of every inner node in one cache line, laid out for a
// four-lane test (per axis: minimum of left, minimum of right, maximum of left, maximum of
// right). The runtime derives it from the bound node arrays when it enables ORDERED_TRAVERSAL.
struct alignas(64) ChildPairBoxes {
    float4 axis[3];
    unsigned child[2];  // left, right: an inner child's pair, a leaf child's first record
    unsigned words[2];  // bit 31 for a leaf child, with its record count
};
static_assert(sizeof(ChildPairBoxes) == 64, "one cache line per inner node");

inline const ChildPairBoxes* g_pChildPairs = nullptr;  // indexed by inner node (OrderedLayouts)

// The leaves' triangle records (LeafTriangles.h): a leaf child's records are child[c] ..
// child[c] + count - 1; g_rootLeaf holds the root's when the root is a leaf.
inline const LeafTriangle* g_pLeafTriangles = nullptr;
// Their members (LeafTriangles.h), by record as the records.
inline LeafMemberArrays g_leafMembers = {nullptr, nullptr};
inline LeafRange g_rootLeaf = {0, 0};
inline bool g_rootIsLeaf = false;
// The root's own box in the left slot of a pair (an inner root's box is tested like a child's).
inline ChildPairBoxes g_rootPair = {};
// Every node's box (but an empty leaf's) lies within +-16 on each axis (as prepared scenes do, within +-1.2):
// the packet traversal may then test boxes by reciprocals (PacketTraversal.h).
inline bool g_boxesModerate = false;

// Pending subtrees the nearest-first traversal keeps track of; a subtree pending is a sibling of
// an ancestor, so a tree whose inner nodes lie less than this deep never needs more.
constexpr int ORDERED_STACK_SIZE = 64;

// The ray, broadcast to four lanes once per traversal.
struct ChildPairRay {
    __m128 origin[3], ray[3], widen[3];
    float o[3], m;
    bool zero[3];
};

inline void PrepareChildPairRay(const Vector3& O, const Vector3& R, const Vector3& invR,
                                float margin, ChildPairRay& p) {
    const float o[3] = {O.x, O.y, O.z}, r[3] = {R.x, R.y, R.z}, inv[3] = {invR.x, invR.y, invR.z};
    for (int a = 0; a < 3; ++a) {
        p.origin[a] = _mm_set1_ps(o[a]);
        p.ray[a] = _mm_set1_ps(r[a]);
        // The margin as a distance along the ray on this axis; kept finite, so that an infinite
        // slab value (a denormal direction component) never meets inf - inf.
        float widen = margin * (inv[a] < 0.f ? -inv[a] : inv[a]);
        if (!(widen < FLOAT_MAX)) widen = FLOAT_MAX;
        p.widen[a] = _mm_set1_ps(widen);
        p.o[a] = o[a];
        p.zero[a] = r[a] == 0.f;
    }
    p.m = margin;
}

// Both children at once. hit[c] is exactly RayIntersectsBox(O, R, child c): the same
// subtractions and divisions, and the swap, the running maximum and minimum and the early
// returns folded into lane-wise min, max and one final test (the running values only grow or
// shrink, so a test that fails on the way fails at the end). entry[c] is the entry distance into
// child c's box grown by the margin (SkipMargins.h), FLOAT_MAX where the grown box is missed.
inline __attribute__((always_inline)) void TestChildPair(const ChildPairBoxes& pair,
                                                         const ChildPairRay& p, int& hitMask,
                                                         float entry[2]) {
    __m128 tNear = _mm_set1_ps(-FLOAT_MAX), tFar = _mm_set1_ps(FLOAT_MAX);
    __m128 gNear = tNear, gFar = tFar;
    int inside = 3, insideGrown = 3;
    for (int a = 0; a < 3; ++a) {
        const __m128 limits = _mm_load_ps(&pair.axis[a].x);
        if (p.zero[a]) {
            const float* l = &pair.axis[a].x;
            for (int c = 0; c < 2; ++c) {
                if (p.o[a] < l[c] || p.o[a] > l[c + 2]) inside &= ~(1 << c);
                if (p.o[a] < l[c] - p.m || p.o[a] > l[c + 2] + p.m) insideGrown &= ~(1 << c);
            }
            continue;
        }
        const __m128 t = _mm_div_ps(_mm_sub_ps(limits, p.origin[a]), p.ray[a]);
        const __m128 tSwapped = _mm_shuffle_ps(t, t, _MM_SHUFFLE(1, 0, 3, 2));
        const __m128 enter = _mm_min_ps(t, tSwapped), leave = _mm_max_ps(t, tSwapped);
        tNear = _mm_max_ps(tNear, enter);
        tFar = _mm_min_ps(tFar, leave);
        // The slab grown by the margin on both sides: the same interval widened along the ray.
        gNear = _mm_max_ps(gNear, _mm_sub_ps(enter, p.widen[a]));
        gFar = _mm_min_ps(gFar, _mm_add_ps(leave, p.widen[a]));
    }
    const __m128 zero = _mm_setzero_ps();
    hitMask = _mm_movemask_ps(_mm_and_ps(_mm_cmple_ps(tNear, tFar), _mm_cmpge_ps(tFar, zero))) &
              inside;
    const int grownMask =
        _mm_movemask_ps(_mm_and_ps(_mm_cmple_ps(gNear, gFar), _mm_cmpge_ps(gFar, zero))) &
        insideGrown;
    alignas(16) float nearLanes[4];
    _mm_store_ps(nearLanes, gNear);
    entry[0] = (grownMask & 1) ? nearLanes[0] : FLOAT_MAX;
    entry[1] = (grownMask & 2) ? nearLanes[1] : FLOAT_MAX;
}

template <bool isShadowRay>
TRIVISTA_DEVICE bool BVH_IntersectTrianglesOrdered(const Vector3& originInWorldSpace,
                                                   const Vector3& rayInWorldSpace,
                                                   unsigned avoidSelf, int& bestTriIdx,
                                                   Vector3& pointHitInWorldSpace, float& kAB,
                                                   float& kBC, float& kCA) {
    const Vector3& O = originInWorldSpace;
    const Vector3& R = rayInWorldSpace;
    bestTriIdx = -1;
    const Vector3 light = pointHitInWorldSpace;
    float lightDistSq = 0.f;
    // Squared distance beyond which boxes are skipped.
    float limitSq = FLOAT_MAX;
    if (isShadowRay) {
        lightDistSq = distancesqCUDA(O, light);
        limitSq = ShadowSkipLimitSq(lightDistSq);
    }
    float largest = O.x < 0.f ? -O.x : O.x;
    const float ay = O.y < 0.f ? -O.y : O.y, az = O.z < 0.f ? -O.z : O.z;
    if (ay > largest) largest = ay;
    if (az > largest) largest = az;
    const float margin = SkipMargin(largest);
    const Vector3 invR(1.f / R.x, 1.f / R.y, 1.f / R.z);
    ChildPairRay pairRay;
    PrepareChildPairRay(O, R, invR, margin, pairRay);

    float bestDist = FLOAT_MAX;
    unsigned bestPos = 0;
    int bestIdx = -1;
    Vector3 bestH;
    float bestAB = 0.f, bestBC = 0.f, bestCA = 0.f;

    struct Pending {
        int node;
        float entry;
    };
    Pending stack[ORDERED_STACK_SIZE];
    int stackIdx = 0;

    // Tests the triangles of a leaf (with the child pairs: its records, each standing for a
    // group of identical triangles); true when a shadow ray found an occluder.
    auto testLeaf = [&](const uint4& words) -> bool {
        const unsigned count = words.x & BVH_LEAF_COUNT_MASK;
        for (unsigned r = words.w; r < words.w + count; ++r) {
            Vector3 H;
            float sAB, sBC, sCA;
            const LeafTriangle& record = g_pLeafTriangles[r];
            unsigned t, p;
            LeafTriangleMember(LeafTriangleMembers(g_leafMembers, r), avoidSelf, t, p);
            if (!RayHitsTriangleTexels(
                    O, R, t, avoidSelf, [&record](int k) { return record.texel[k]; }, H, sAB, sBC,
                    sCA))
                continue;
            if (isShadowRay) {
                if (distancesqCUDA(light, H) < lightDistSq) return true;
            } else {
                const float distSq = distancesqCUDA(O, H);
                if (distSq < bestDist || (distSq == bestDist && p < bestPos)) {
                    bestDist = distSq;
                    bestPos = p;
                    bestIdx = (int)t;
                    bestH = H;
                    bestAB = sAB;
                    bestBC = sBC;
                    bestCA = sCA;
                    limitSq = NearestSkipLimitSq(bestDist);
                }
            }
        }
        return false;
    };

    // The root from the layouts alone (the flat arrays may be gone): a leaf root's records, or
    // the plain box test of an inner root's box.
    int node = 0;
    bool haveNode = true;
    if (g_rootIsLeaf) {
        if (testLeaf(uint4{BVH_LEAF_FLAG | g_rootLeaf.count, 0u, 0u, g_rootLeaf.start})) return true;
        haveNode = false;
    } else {
        int rootHit;
        float rootEntry[2];
        TestChildPair(g_rootPair, pairRay, rootHit, rootEntry);
        haveNode = (rootHit & 1) != 0;
    }

    while (true) {
        if (!haveNode) {
            // Next pending subtree that may still hold a hit that counts.
            while (stackIdx && BeyondLimit(stack[stackIdx - 1].entry, limitSq)) --stackIdx;
            if (!stackIdx) break;
            node = stack[--stackIdx].node;
        }
        // node is an inner node whose box the ray meets.
        int inner[2];
        float entry[2];
        int innerCount = 0;
        const ChildPairBoxes& pair = g_pChildPairs[node];
        int hitMask;
        float childEntry[2];
        TestChildPair(pair, pairRay, hitMask, childEntry);
        for (int c = 0; c < 2; ++c) {
            if (BeyondLimit(childEntry[c], limitSq)) continue;
            if (pair.words[c] & BVH_LEAF_FLAG) {
                if (testLeaf(uint4{pair.words[c], 0u, 0u, pair.child[c]})) return true;
            } else if (hitMask & (1 << c)) {
                inner[innerCount] = (int)pair.child[c];
                entry[innerCount] = childEntry[c];
                ++innerCount;
            }
        }
        if (innerCount == 0) {
            haveNode = false;
            continue;
        }
        int nearer = 0;
        if (innerCount == 2) {
            if (entry[1] < entry[0]) nearer = 1;
            if (stackIdx == ORDERED_STACK_SIZE) {
                // Deeper than this traversal keeps track of: the plain traversal decides.
                bestTriIdx = -1;
                pointHitInWorldSpace = light;
                return BVH_IntersectTriangles<isShadowRay>(O, R, avoidSelf, bestTriIdx,
                                                            pointHitInWorldSpace, kAB, kBC, kCA);
            }
            stack[stackIdx].node = inner[1 - nearer];
            stack[stackIdx].entry = entry[1 - nearer];
            ++stackIdx;
        }
        node = inner[nearer];
        haveNode = true;
    }

    if (isShadowRay) return false;
    if (bestIdx == -1) return false;
    bestTriIdx = bestIdx;
    pointHitInWorldSpace = bestH;
    kAB = bestAB;
    kBC = bestBC;
    kCA = bestCA;
    return true;
}

// The traversal that Raytrace uses.
template <bool isShadowRay>
TRIVISTA_DEVICE bool IntersectScene(const Vector3& origin, const Vector3& ray, unsigned avoidSelf,
                                    int& bestTriIdx, Vector3& pointHit, float& kAB, float& kBC,
                                    float& kCA) {
    if (ORDERED_TRAVERSAL)
        return BVH_IntersectTrianglesOrdered<isShadowRay>(origin, ray, avoidSelf, bestTriIdx,
                                                          pointHit, kAB, kBC, kCA);
    return BVH_IntersectTriangles<isShadowRay>(origin, ray, avoidSelf, bestTriIdx, pointHit, kAB,
                                               kBC, kCA);
}

}  // namespace TRIVISTA_NS

// Host side, called by the CPU runtime.

// The bindings changed: the shading records and the layouts are freed, the plain traversal is
// back until the next PrepareCpuShading and PrepareCpuTraversal.
void ResetCpuTraversal();

// Once per binding, at start-up: the shading records (ShadingTriangles.h) of the scene's
// triangle records, which nothing on the CPU reads afterwards. False when memory runs out or no
// records are given.
bool PrepareCpuShading(const Triangle* pTriangles);

// Once per binding (and per engine asked for, CpuEngine.h), after PrepareCpuShading: enables the
// nearest-first or the packet traversal and builds their layouts when the bound hierarchy allows
// them to be exact (OrderedTraversalIsExact); a layout that cannot be allocated leaves the plain
// traversal on. False without shading records.
bool PrepareCpuTraversal();

// Memory the child pairs may take instead of a block of their own.
struct PairsRoom {
    void* at = nullptr;
    size_t bytes = 0;
};

// The nearest-first engines' layouts of one hierarchy.
struct OrderedLayouts {
    // By inner node: entry k is the k-th reached inner node in node order (the root's is 0).
    trivista_cpu::ChildPairBoxes* pairs = nullptr;
    bool pairsBorrowed = false;  // pairs lie in a block of another owner (not freed with the layouts)
    LeafTriangle* records = nullptr;                // by list position (LeafTriangles.h)
    unsigned* ids = nullptr;                        // their members (LeafMemberArrays)
    LeafMembers* groups = nullptr;
    unsigned groupCount = 0;                        // entries of groups in use
    unsigned innerCount = 0, listCount = 0;
    LeafRange rootLeaf = {0, 0};  // the root's records when the root is a leaf
    bool rootIsLeaf = false;
    unsigned innerDepth = 0;      // the deepest inner node's depth (the root's is 0)
    bool boxesModerate = false;   // every reached box but an empty leaf's within +-16
};

// OrderedTraversalIsExact, and where it holds the layouts, built over all threads while the
// boxes are checked (a leaf's records from the triangles' texels). False, with nothing left
// allocated, where the check fails or memory runs out.
bool BuildOrderedLayouts(const PackedNodeIndexes* nodes, const PackedNodeLimits* limits,
                         unsigned nodeCount, const unsigned* triIdxList, unsigned triIdxListCount,
                         const Triangle* triangles, unsigned trianglesCount,
                         const PackedVertex* vertices, unsigned verticesCount,
                         const PackedTriangle* texels, OrderedLayouts& out);
// The same with the triangles' corners from the shading records, whose normalRecord fields are
// set to the record of each triangle a hit can name (read by the shading only once the layouts
// are enabled).
bool BuildOrderedLayouts(const PackedNodeIndexes* nodes, const PackedNodeLimits* limits,
                         unsigned nodeCount, const unsigned* triIdxList, unsigned triIdxListCount,
                         ShadingTriangle* triangles, unsigned trianglesCount,
                         const PackedVertex* vertices, unsigned verticesCount,
                         const PackedTriangle* texels, OrderedLayouts& out);
// The same from the host's flat node records and the scene's triangle records (the texels
// gathered from them as the upload packs them; each record's box is its corners', as the loader
// folds it, and a leaf is checked against those boxes), for a tree whose inner nodes lie less deep than
// the engines' stack (no fallback to the plain traversal). afterLeaves(context), when given, is
// called once every box has passed and the leaves' records are written, before the pairs are:
// from then on triangles is not read. recordOf (by triangle), when given, gets each record's
// number as ConvertLeaf writes it. pairsRoom, when it has room for every pair and is aligned for
// them, holds the pairs (written only after afterLeaves; the layouts do not free it). With
// leavesHoldCorners the caller vouches that every leaf box holds its triangles' corners and that
// their list entries and corner indices are in range (a validated cache): only the inner boxes
// and the structure are checked.
bool BuildOrderedLayoutsFromHost(const CacheFriendlyBVHNode* nodes, unsigned nodeCount,
                                 const unsigned* triIdxList, unsigned triIdxListCount,
                                 const Triangle* triangles, unsigned trianglesCount,
                                 const PackedVertex* vertices, unsigned verticesCount,
                                 OrderedLayouts& out, void (*afterLeaves)(void*), void* context,
                                 unsigned* recordOf, PairsRoom pairsRoom, bool leavesHoldCorners = false);
void FreeOrderedLayouts(OrderedLayouts& layouts);
// A block of the layouts (free() it): one of a huge page or more as a large block (LargeBlocks.h).
void* AllocateLayoutBlock(size_t bytes, size_t alignment);

// At start-up, in place of the bound arrays: the engine asked for and its layouts straight from
// the host's hierarchy and triangle records, the shading records written over the triangle
// records, whose block the runtime then owns (and frees). True when done: the engines trace from
// their layouts alone, as after ReleasedCpuTraversalArrays, and nothing but the packed vertices
// is read again. False, with triangles untouched, for the plain engine, an empty scene, a
// hierarchy on which the engines would not be exact or not self-contained, or a lack of memory.
// leavesHoldCorners: as HostScene's (the leaves' corners are then not checked again).
bool PrepareCpuTracingFromHost(Triangle* triangles, unsigned trianglesCount, const CacheFriendlyBVHNode* nodes,
                               unsigned nodeCount, const unsigned* triIdxList, unsigned triIdxListCount,
                               const PackedVertex* vertices, unsigned verticesCount, bool leavesHoldCorners);

// True when the engine enabled traces from its layouts alone, with no fallback to the plain
// traversal (its inner nodes lie less deep than either engine's stack): then the bound triangle
// texels, list and node arrays may be freed (ReleasedCpuTraversalArrays).
bool CpuTraversalSelfContained();
// Those arrays are freed: until the next binding the engines switch over the same layouts and
// are not rebuilt, and the plain engine is not chosen.
void ReleasedCpuTraversalArrays();

// Bytes of the derived layouts (child pairs, leaf records) and the shading records; 0 while the
// plain traversal runs.
size_t CpuTraversalLayoutBytes();
// The same by array: child pairs, leaf records, their members (side words and group entries in
// use), shading records.
struct CpuLayoutSizes {
    size_t pairs = 0, records = 0, members = 0, shading = 0, palette = 0;  // palette: slots written
};
CpuLayoutSizes CpuTraversalLayoutSizes();

// True when the bound hierarchy is a proper tree (every node reached once from the root, child
// and list indices in range) on which the plain traversal cannot overflow its stack (at most 30
// left turns down to any inner node), and whose every box holds its children's boxes and its
// triangles' corners. Then the nearest-first traversal finds the same hit as the plain one for
// every ray; otherwise the runtime keeps the plain traversal.
bool OrderedTraversalIsExact(const PackedNodeIndexes* nodes, const PackedNodeLimits* limits,
                             unsigned nodeCount, const unsigned* triIdxList,
                             unsigned triIdxListCount, const Triangle* triangles,
                             unsigned trianglesCount, const PackedVertex* vertices,
                             unsigned verticesCount);
