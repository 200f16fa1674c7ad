// Host side of the CPU traversal: the layouts of the nearest-first engine, derived from the bound
// texel arrays, and the check that decides whether the engine may run.
#include "CpuTraversal.h"

#include <cstdlib>
#include <cstring>

#include "CpuRuntime.h"
#include "DeviceLayout.h"
#include "Types.h"

using namespace trivista_cpu;

namespace {

// Whether the nearest-first traversal is known to be exact for the bound scene; decided once per
// binding, at the first launch that follows it.
bool g_traversalChecked = false;
const Triangle* g_checkedTriangles = nullptr;

// Both children's boxes per inner node, derived from the bound node arrays (CpuTraversal.h).
ChildPairBoxes* g_childPairs = nullptr;

ListTriangle* g_listTriangles = nullptr;

void ReleaseChildPairs() {
    free(g_childPairs);
    g_childPairs = nullptr;
    g_pChildPairs = nullptr;
    free(g_listTriangles);
    g_listTriangles = nullptr;
    g_pListTriangles = nullptr;
}

// The leaves' triangles in list order (CpuTraversal.h); the list entries are known to be in range.
bool BuildListTriangles() {
    const unsigned count = g_triIdxListTexture.count;
    g_listTriangles = static_cast<ListTriangle*>(
        aligned_alloc(alignof(ListTriangle), ((size_t)count + 1) * sizeof(ListTriangle)));
    if (!g_listTriangles) return false;
    for (unsigned p = 0; p < count; ++p) {
        const unsigned t = g_triIdxListTexture.data[p];
        ListTriangle& record = g_listTriangles[p];
        for (int k = 0; k < 5; ++k) record.texel[k] = g_trianglesTexture.data[5 * (size_t)t + k];
        record.triangle = t;
        record.unused[0] = record.unused[1] = record.unused[2] = 0;
    }
    g_pListTriangles = g_listTriangles;
    return true;
}

bool BuildChildPairs(const PackedNodeIndexes* nodes, const PackedNodeLimits* limits, unsigned count) {
    ReleaseChildPairs();
    g_childPairs = static_cast<ChildPairBoxes*>(
        aligned_alloc(alignof(ChildPairBoxes), (size_t)count * sizeof(ChildPairBoxes)));
    if (!g_childPairs) return false;
    for (unsigned n = 0; n < count; ++n) {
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
            const uint4& child = nodes[children[c]].words;
            const bool leaf = (child.x & BVH_LEAF_FLAG) != 0;
            pair.child[c] = leaf ? child.w : children[c];
            pair.words[c] = child.x;
        }
    }
    g_pChildPairs = g_childPairs;
    return true;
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

bool OrderedTraversalIsExact(const PackedNodeIndexes* nodes, const PackedNodeLimits* limits,
                             unsigned nodeCount, const unsigned* triIdxList,
                             unsigned triIdxListCount, const Triangle* triangles,
                             unsigned trianglesCount, const PackedVertex* vertices,
                             unsigned verticesCount) {
    if (nodeCount == 0 || !nodes || !limits) return false;
    struct Visit {
        unsigned node;
        unsigned leftTurns;
    };
    Visit* pending = static_cast<Visit*>(malloc(sizeof(Visit) * (size_t)nodeCount));
    unsigned char* seen = static_cast<unsigned char*>(calloc(nodeCount, 1));
    bool exact = pending && seen;
    unsigned pendingCount = 0;
    if (exact) pending[pendingCount++] = Visit{0, 0};
    while (exact && pendingCount) {
        const Visit visit = pending[--pendingCount];
        if (seen[visit.node]) {
            exact = false;
            break;
        }
        seen[visit.node] = 1;
        const uint4& words = nodes[visit.node].words;
        const PackedNodeLimits& box = limits[visit.node];
        if (words.x & BVH_LEAF_FLAG) {
            const unsigned count = words.x & BVH_LEAF_COUNT_MASK;
            if (words.w > triIdxListCount || count > triIdxListCount - words.w) {
                exact = false;
                break;
            }
            for (unsigned p = words.w; exact && p < words.w + count; ++p) {
                const unsigned t = triIdxList[p];
                if (t >= trianglesCount) {
                    exact = false;
                    break;
                }
                const unsigned corners[3] = {triangles[t].idx1, triangles[t].idx2,
                                             triangles[t].idx3};
                for (unsigned v : corners) {
                    if (v >= verticesCount) {
                        exact = false;
                        break;
                    }
                    const float4& position = vertices[v].positionAndAmbient;
                    if (!Holds(box, position.x, position.y, position.z)) {
                        exact = false;
                        break;
                    }
                }
            }
            continue;
        }
        // The plain traversal pushes two entries above one per left turn taken so far.
        if (visit.leftTurns + 2 > (unsigned)BVH_STACK_SIZE || words.y >= nodeCount ||
            words.z >= nodeCount || !HoldsBox(box, limits[words.y]) ||
            !HoldsBox(box, limits[words.z]) || pendingCount + 2 > nodeCount) {
            exact = false;
            break;
        }
        pending[pendingCount++] = Visit{words.y, visit.leftTurns};
        pending[pendingCount++] = Visit{words.z, visit.leftTurns + 1};
    }
    free(pending);
    free(seen);
    return exact;
}

void ResetCpuTraversal() {
    g_traversalChecked = false;
    ORDERED_TRAVERSAL = 0;
    ReleaseChildPairs();
}

void PrepareCpuTraversal(const Triangle* pTriangles) {
    if (g_traversalChecked && g_checkedTriangles == pTriangles) return;
    g_traversalChecked = true;
    g_checkedTriangles = pTriangles;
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
    if (exact) exact = BuildChildPairs(nodes, limits, nodeCount) && BuildListTriangles();
    if (!exact) ReleaseChildPairs();
    ORDERED_TRAVERSAL = exact ? 1 : 0;
}


bool CpuUsesOrderedTraversal() { return ORDERED_TRAVERSAL != 0; }
