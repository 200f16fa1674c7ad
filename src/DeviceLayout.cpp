/*
 * Flattens the host scene and its hierarchy into malloc'd staging arrays for the device, and
 * checks a packed hierarchy before it is relied on. The packers read the global arrays and counts,
 * so those must be filled first; the caller owns each result and releases it with free(). Boxes
 * and structure words go into separate arrays that share the node index. The check takes both of
 * these plus packed vertices, but reads corner indices from the host triangles, because the packed
 * ones do not receive them.
 */
#include "DeviceLayout.h"

#include <cstdlib>

#include "BVH.h"
#include "Fatal.h"
#include "Types.h"

namespace {

// Returns uninitialised memory, so the caller must fill each record. A null result means an empty
// array, not a failure: running out of memory ends in FatalError.
template <typename T>
T* AllocateStaging(size_t count, const char* what) {
    // malloc(0) may return null, which the test below would take for exhausted memory.
    if (count == 0) return nullptr;
    T* records = static_cast<T*>(malloc(count * sizeof(T)));
    if (!records)
        FatalError("Out of memory: cannot allocate %zu bytes for the device copy of the %s\n",
                   count * sizeof(T), what);
    return records;
}

float4 Texel(const Vector3& v, float w) { return float4{v.x, v.y, v.z, w}; }

// Bits 0, 2, 4, ... of a Z-order code are x, bits 1, 3, 5, ... are y.
unsigned DeinterleaveEvenBits(unsigned code) {
    // Code 6 (binary 110) has bit 2 set and bit 0 clear, giving x = 2; shifted right by one it is
    // 3, giving y = 1.
    unsigned value = 0;
    for (unsigned k = 0; k < 16; ++k) value |= ((code >> (2 * k)) & 1u) << k;
    return value;
}

}  // namespace

PackedVertex* PackVertices() {
    PackedVertex* packed = AllocateStaging<PackedVertex>(g_verticesCount, "vertices");
    for (unsigned v = 0; v < g_verticesCount; ++v) {
        const Vertex& vertex = g_pVertices[v];
        packed[v].positionAndAmbient = Texel(vertex.position, vertex.ambientFactor);
        packed[v].normal = Texel(vertex.normal, 0.f);
    }
    return packed;
}

PackedTriangle* PackTriangles() {
    PackedTriangle* packed = AllocateStaging<PackedTriangle>(g_trianglesCount, "triangles");
    for (unsigned t = 0; t < g_trianglesCount; ++t) {
        const Triangle& triangle = g_pTriangles[t];
        packed[t].centerAndTwoSided = Texel(triangle.center, triangle.twoSided ? 1.f : 0.f);
        packed[t].normalAndD = Texel(triangle.normal, triangle.d);
        packed[t].e1AndD1 = Texel(triangle.e1, triangle.d1);
        packed[t].e2AndD2 = Texel(triangle.e2, triangle.d2);
        packed[t].e3AndD3 = Texel(triangle.e3, triangle.d3);
    }
    return packed;
}

PackedNodeLimits* PackNodeLimits() {
    PackedNodeLimits* packed = AllocateStaging<PackedNodeLimits>(g_cfbvhNodeCount, "hierarchy boxes");
    for (unsigned n = 0; n < g_cfbvhNodeCount; ++n) {
        const CacheFriendlyBVHNode& node = g_pCFBVH[n];
        // Each axis is a (low, high) pair, the order Holds and HoldsBox depend on.
        packed[n].limits[0] = float2{node.bottom.x, node.top.x};
        packed[n].limits[1] = float2{node.bottom.y, node.top.y};
        packed[n].limits[2] = float2{node.bottom.z, node.top.z};
    }
    return packed;
}

PackedNodeIndexes* PackNodeIndexes() {
    PackedNodeIndexes* packed =
        AllocateStaging<PackedNodeIndexes>(g_cfbvhNodeCount, "hierarchy structure");
    for (unsigned n = 0; n < g_cfbvhNodeCount; ++n) {
        const CacheFriendlyBVHNode& node = g_pCFBVH[n];
        // The pair is stored twice, so an inner node has its right child in y and its left in z,
        // while a leaf has its flagged count in x and its start in w.
        packed[n].words = uint4{node.leftOrCount, node.rightOrStart, node.leftOrCount, node.rightOrStart};
    }
    return packed;
}

unsigned* BuildMortonTable() {
    unsigned* table = AllocateStaging<unsigned>(FRAME_PIXELS, "pixel-order table");
    // The smallest power of two not below the larger frame side: 1024.
    unsigned side = (FRAME_WIDTH > FRAME_HEIGHT ? FRAME_WIDTH : FRAME_HEIGHT) - 1;
    // Smears the top set bit downwards: a side of 600 gives 599, then 1023, then 1024. The initial
    // decrement keeps an exact power of two unchanged.
    side |= side >> 1;
    side |= side >> 2;
    side |= side >> 4;
    side |= side >> 8;
    side |= side >> 16;
    side += 1;
    unsigned entries = 0;
    for (unsigned code = 0; code < side * side && entries < FRAME_PIXELS; ++code) {
        const unsigned x = DeinterleaveEvenBits(code);
        const unsigned y = DeinterleaveEvenBits(code >> 1);
        // Codes outside the frame are skipped without leaving a gap, so the table stays dense and
        // in Z-order.
        if (x < FRAME_WIDTH && y < FRAME_HEIGHT) table[entries++] = (y << 16) | x;
    }
    return table;
}

namespace {

// Bounds are inclusive, so flat boxes work; a NaN coordinate fails every comparison and is
// rejected.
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

// Walks the tree from node 0 with an explicit stack and returns false at the first broken rule.
// Nodes unreachable from the root are not examined.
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
    // A failed allocation gives false, not a fatal error.
    bool exact = pending && seen;
    unsigned pendingCount = 0;
    if (exact) pending[pendingCount++] = Visit{0, 0};
    while (exact && pendingCount) {
        const Visit visit = pending[--pendingCount];
        // Meeting a node twice means a cycle or a shared child; rejecting it also bounds the loop
        // to nodeCount visits.
        if (seen[visit.node]) {
            exact = false;
            break;
        }
        seen[visit.node] = 1;
        const uint4& words = nodes[visit.node].words;
        const PackedNodeLimits& box = limits[visit.node];
        if (words.x & 0x80000000u) {
            const unsigned count = words.x & 0x7FFFFFFFu;
            // Testing the start first keeps the subtraction from wrapping. With 100 list entries,
            // start 98 and count 3 fail because 3 > 2.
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
        // The left child is popped first, while its right sibling still waits, hence its extra
        // turn. The right child is popped after that whole subtree, so it keeps the parent's
        // count.
        pending[pendingCount++] = Visit{words.y, visit.leftTurns};
        pending[pendingCount++] = Visit{words.z, visit.leftTurns + 1};
    }
    free(pending);
    free(seen);
    return exact;
}
