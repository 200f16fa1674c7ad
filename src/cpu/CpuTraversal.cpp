// Host side of the CPU traversal: the shading records and the engines' layouts of the bound
// scene (OrderedLayouts.cpp builds the layouts), enabled, measured and released per binding.
#include "CpuTraversal.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <omp.h>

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

ShadingRecords g_shading;     // g_pShadingTriangles, g_pShadingPalette
unsigned g_shadingCount = 0;  // records in g_shading

// The shading reads the normals from the bound triangle texels, by triangle.
void NormalsFromTriangleTexels() {
    g_pShadingNormals = g_trianglesTexture.data;
    g_shadingNormalsByRecord = false;
}

void ReleaseLayouts() {
    FreeOrderedLayouts(g_layouts);
    g_pChildPairs = nullptr;
    g_pLeafTriangles = nullptr;
    g_leafMembers = LeafMemberArrays{nullptr, nullptr};
    g_rootLeaf = LeafRange{0, 0};
    g_rootIsLeaf = false;
    g_rootPair = ChildPairBoxes{};
    g_boxesModerate = false;
    NormalsFromTriangleTexels();
}

}  // namespace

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
    FreeShadingTriangles(g_shading);
    g_shadingCount = 0;
    g_pShadingTriangles = nullptr;
    g_pShadingPalette = nullptr;
}

bool PrepareCpuShading(const Triangle* pTriangles) {
    if (g_shading.records) return true;
    if (!pTriangles) return false;
    g_shadingCount = g_trianglesTexture.count / 5;
    if (!BuildShadingTriangles(pTriangles, g_shadingCount, g_shading)) return false;
    g_pShadingTriangles = g_shading.records;
    g_pShadingPalette = g_shading.palette;
    NormalsFromTriangleTexels();
    return true;
}

// The engine asked for, over the layouts just built (rootBox: the root node's box).
static void EnableLayouts(const PackedNodeLimits& rootBox, CpuEngine requested) {
    g_pChildPairs = g_layouts.pairs;
    g_pLeafTriangles = g_layouts.records;
    g_leafMembers = LeafMemberArrays{g_layouts.ids, g_layouts.groups};
    g_rootLeaf = g_layouts.rootLeaf;
    g_rootIsLeaf = g_layouts.rootIsLeaf;
    g_rootPair = ChildPairBoxes{};
    for (int a = 0; a < 3; ++a)
        g_rootPair.axis[a] = float4{rootBox.limits[a].x, 0.f, rootBox.limits[a].y, 0.f};
    g_boxesModerate = g_layouts.boxesModerate;
    // Every triangle a hit can name has its record's number in its shading record by now.
    g_pShadingNormals = &g_layouts.records[0].texel[0];
    g_shadingNormalsByRecord = true;
    ORDERED_TRAVERSAL = 1;
    SetActiveCpuEngine(requested);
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
                             g_shading.records, g_trianglesTexture.count / 5,
                             reinterpret_cast<const PackedVertex*>(g_verticesTexture.data),
                             g_verticesTexture.count / 2,
                             reinterpret_cast<const PackedTriangle*>(g_trianglesTexture.data), g_layouts))
        return true;
    EnableLayouts(limits[0], requested);
    return true;
}

namespace {

struct ShadingInPlace {
    Triangle* triangles;
    unsigned count;
    const unsigned* recordOf;  // by triangle, as the leaves wrote them
    unsigned recordLimit;      // the list's length: no record lies beyond
    bool compacted;
};

// Between the leaves and the pairs: the triangle records, read for the last time, become the
// shading records in their own block.
void CompactShading(void* context) {
    ShadingInPlace& scene = *static_cast<ShadingInPlace*>(context);
    // The pages of the pairs that follow the records in the same block stay.
    size_t keep = (size_t)scene.count * sizeof(ShadingTriangle);
    if (g_layouts.pairsBorrowed)
        keep = (size_t)(reinterpret_cast<char*>(g_layouts.pairs) - reinterpret_cast<char*>(scene.triangles)) +
               ((size_t)g_layouts.innerCount + 1) * sizeof(ChildPairBoxes);
    scene.compacted = CompactIntoShadingTriangles(scene.triangles, scene.count, scene.recordOf, scene.recordLimit,
                                                  keep, g_shading);
    if (!scene.compacted) return;
    g_shadingCount = scene.count;
    g_pShadingTriangles = g_shading.records;
    g_pShadingPalette = g_shading.palette;
}

}  // namespace

bool PrepareCpuTracingFromHost(Triangle* triangles, unsigned trianglesCount, const CacheFriendlyBVHNode* nodes,
                               unsigned nodeCount, const unsigned* triIdxList, unsigned triIdxListCount,
                               const PackedVertex* vertices, unsigned verticesCount, bool leavesHoldCorners) {
    const CpuEngine requested = RequestedCpuEngine();
    if (requested == CPU_ENGINE_PLAIN || !triangles || trianglesCount == 0 || !nodes || nodeCount == 0) return false;
    CheckCpuEngineSetting();
    ResetCpuTraversal();
    // Each triangle's record, as the leaves find it, for its shading record; gone once those exist.
    std::unique_ptr<unsigned, decltype(&free)> recordOf(
        static_cast<unsigned*>(AllocateLayoutBlock((size_t)trianglesCount * sizeof(unsigned), alignof(unsigned))), free);
    if (!recordOf) return false;
    ShadingInPlace scene{triangles, trianglesCount, recordOf.get(), triIdxListCount, false};
    // The pairs go where the triangle records were, past the shading records: pages already
    // touched, where fresh ones would be faulted in and zeroed.
    const size_t pairsAt = ((size_t)trianglesCount * sizeof(ShadingTriangle) + alignof(ChildPairBoxes) - 1) /
                           alignof(ChildPairBoxes) * alignof(ChildPairBoxes);
    const size_t block = (size_t)trianglesCount * sizeof(Triangle);
    const PairsRoom room{pairsAt < block ? reinterpret_cast<char*>(triangles) + pairsAt : nullptr,
                         pairsAt < block ? block - pairsAt : 0};
    const bool built = BuildOrderedLayoutsFromHost(nodes, nodeCount, triIdxList, triIdxListCount, triangles,
                                                   trianglesCount, vertices, verticesCount, g_layouts,
                                                   CompactShading, &scene, recordOf.get(), room, leavesHoldCorners);
    recordOf.reset();
    if (!built || !scene.compacted) {
        // Only a failed palette leaves layouts built; the triangles are untouched either way.
        ResetCpuTraversal();
        return false;
    }
    const CacheFriendlyBVHNode& root = nodes[0];
    EnableLayouts(PackedNodeLimits{{float2{root.bottom.x, root.top.x}, float2{root.bottom.y, root.top.y},
                                    float2{root.bottom.z, root.top.z}}},
                  requested);
    g_traversalChecked = true;
    g_checkedEngine = requested;
    g_arraysReleased = true;
    return true;
}

bool CpuTraversalSelfContained() {
    return ORDERED_TRAVERSAL && g_layouts.innerDepth < (unsigned)ORDERED_STACK_SIZE;
}

void ReleasedCpuTraversalArrays() { g_arraysReleased = true; }

CpuLayoutSizes CpuTraversalLayoutSizes() {
    if (!g_pChildPairs) return CpuLayoutSizes{};
    CpuLayoutSizes sizes;
    sizes.pairs = ((size_t)g_layouts.innerCount + 1) * sizeof(ChildPairBoxes);
    sizes.records = ((size_t)g_layouts.listCount + 1) * sizeof(LeafTriangle);
    sizes.members = ((size_t)g_layouts.listCount + 1) * sizeof(unsigned) + (size_t)g_layouts.groupCount * sizeof(LeafMembers);
    sizes.shading = ((size_t)g_shadingCount + 1) * sizeof(ShadingTriangle);
    sizes.palette = g_shading.paletteUsed * sizeof(Pixel);
    return sizes;
}

size_t CpuTraversalLayoutBytes() {
    const CpuLayoutSizes sizes = CpuTraversalLayoutSizes();
    return sizes.pairs + sizes.records + sizes.members + sizes.shading + sizes.palette;
}

bool CpuUsesOrderedTraversal() { return ORDERED_TRAVERSAL != 0; }
