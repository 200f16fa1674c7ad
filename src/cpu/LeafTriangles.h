// The leaves' triangles as the CPU traversals read them: the five texels of each triangle in
// the order of the triangle index list, one record per test. Triangles of one leaf whose texels
// are bit-identical give every ray the same result, so they form one group tested once.
#pragma once

#include <cstddef>
#include <vector>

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

// A leaf's records: start .. start + count - 1 of the record array, where start is the leaf's
// first list position.
struct LeafRange {
    unsigned start, count;
};

// Scratch of ConvertLeaf for leaves with identical triangles; one per thread.
struct LeafScratch {
    std::vector<unsigned> order;
    std::vector<LeafTriangle> groups;
    std::vector<PackedTriangle> texels;  // a leaf's texels in list order
};

// The records of the leaf at list positions start .. start + count - 1, written to out + start
// (a leaf of g groups fills the first g); returns g. The list entries must index triangles. May
// throw std::bad_alloc (only a leaf with identical triangles needs scratch memory). Records are
// written with streaming stores: a store fence must follow before another thread reads them.
unsigned ConvertLeaf(unsigned start, unsigned count, const unsigned* triIdxList,
                     const PackedTriangle* triangles, LeafTriangle* out, LeafScratch& scratch);

// The same, given the leaf's texels already gathered: leafTexels[i] are those of the triangle
// at list position start + i (the layouts built from the scene's own records gather them).
unsigned ConvertGatheredLeaf(unsigned start, unsigned count, const unsigned* triIdxList,
                             const PackedTriangle* leafTexels, LeafTriangle* out, LeafScratch& scratch);
