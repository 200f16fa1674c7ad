// The leaves' triangles as the CPU traversals read them: the five texels of each triangle in
// the order of the triangle index list, one record per test. Triangles of one leaf whose texels
// are bit-identical give every ray the same result, so they form one group tested once.
#pragma once

#include <cstddef>

#include "DeviceCompat.h"
#include "DeviceLayout.h"

// One triangle test. A group of bit-identical triangles of a leaf is represented by its first
// member (the smallest list position, which wins every tie) and its second member, the stand-in
// when the first is the ray's own triangle (avoidSelf); a group of one names itself twice, so
// the ray's own triangle is skipped as usual.
struct alignas(32) LeafTriangle {
    float4 texel[5];
    unsigned triangle, position;              // the first member
    unsigned secondTriangle, secondPosition;  // the second member, or the first again
};
static_assert(sizeof(LeafTriangle) == 96, "five texels and two members");

// The member a ray with this avoidSelf tests: the first, or the second when the first is the
// ray's own triangle. The caller still skips the returned index when it equals avoidSelf.
inline void LeafTriangleMember(const LeafTriangle& record, unsigned avoidSelf, unsigned& triangle,
                               unsigned& position) {
    const bool own = record.triangle == avoidSelf;
    triangle = own ? record.secondTriangle : record.triangle;
    position = own ? record.secondPosition : record.position;
}

// Per node: a leaf's records are start .. start + count - 1 of the record array, where start is
// the leaf's first list position (inner nodes have count 0).
struct LeafRange {
    unsigned start, count;
};

struct LeafTriangles {
    LeafTriangle* records = nullptr;  // one slot per list position; groups leave some unused
    unsigned recordCount = 0;         // records in use
    unsigned listCount = 0;
    LeafRange* leaves = nullptr;  // one per node
    unsigned nodeCount = 0;
};

// Built from the flat nodes, the index list and the triangle texels; the hierarchy is known to
// be a proper tree with every list entry in range (OrderedTraversalIsExact). False when memory
// runs out (nothing is left allocated).
bool ConvertLeafTriangles(const PackedNodeIndexes* nodes, unsigned nodeCount,
                          const unsigned* triIdxList, unsigned triIdxListCount,
                          const PackedTriangle* triangles, LeafTriangles& out);

void FreeLeafTriangles(LeafTriangles& layout);

// Bytes held by the layout.
size_t LeafTrianglesBytes(const LeafTriangles& layout);
