// The leaves' triangles as the CPU traversals read them: the five texels of each triangle in
// the order of the triangle index list, one record per test. Triangles of one leaf whose texels
// are bit-identical give every ray the same result, so they form one group tested once.
#pragma once

#include <atomic>
#include <cstddef>
#include <vector>

#include "DeviceCompat.h"
#include "DeviceLayout.h"

// One triangle test: the five texels, 80 bytes. A group of bit-identical triangles of a leaf is
// represented by its first member (the smallest list position, which wins every tie) and its
// second member, the stand-in when the first is the ray's own triangle (avoidSelf); a group of
// one names itself twice, so the ray's own triangle is skipped as usual. The members live beside
// the records (LeafMemberArrays): almost every record is a group of one at its own list
// position, whose members are one word.
struct alignas(16) LeafTriangle {
    float4 texel[5];
};
static_assert(sizeof(LeafTriangle) == 80, "five texels");

struct LeafMembers {
    unsigned triangle, position;              // the first member
    unsigned secondTriangle, secondPosition;  // the second member, or the first again
};

// ids[r] for record r: the triangle of a group of one whose list position is r, or
// LEAF_GROUP_FLAG | k for the members groups[k] (in a leaf with identical triangles, whose
// records no longer follow the list: a group of several, or one that moved).
constexpr unsigned LEAF_GROUP_FLAG = 0x80000000u;
struct LeafMemberArrays {
    const unsigned* ids;
    const LeafMembers* groups;
};

inline LeafMembers LeafTriangleMembers(const LeafMemberArrays& members, unsigned r) {
    const unsigned id = members.ids[r];
    if (id & LEAF_GROUP_FLAG) return members.groups[id & ~LEAF_GROUP_FLAG];
    return LeafMembers{id, r, id, r};
}

// The member a ray with this avoidSelf tests: the first, or the second when the first is the
// ray's own triangle. The caller still skips the returned index when it equals avoidSelf.
inline void LeafTriangleMember(const LeafMembers& record, unsigned avoidSelf, unsigned& triangle,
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
    std::vector<LeafMembers> members;
    std::vector<PackedTriangle> texels;  // a leaf's texels in list order
};

// Where ConvertLeaf writes: records and ids by list position, the members of records of leaves
// with identical triangles in groups, whose entries are handed out by groupsUsed (room for one
// per list position: its pages are touched only where used). With recordOf, the record of each
// triangle a hit can name (a group's first and second member) goes to recordOf[t * recordStride],
// where the shading finds its normal.
struct LeafRecordArrays {
    LeafTriangle* records;
    unsigned* ids;
    LeafMembers* groups;
    std::atomic<unsigned>* groupsUsed;
    unsigned* recordOf = nullptr;
    size_t recordStride = 1;
};

// The records of the leaf at list positions start .. start + count - 1, written to out at start
// (a leaf of g groups fills the first g); returns g. The list entries must index triangles below
// LEAF_GROUP_FLAG. May throw std::bad_alloc (only a leaf with identical triangles needs scratch
// memory). Records are written with streaming stores: a store fence must follow before another
// thread reads them.
unsigned ConvertLeaf(unsigned start, unsigned count, const unsigned* triIdxList,
                     const PackedTriangle* triangles, const LeafRecordArrays& out, LeafScratch& scratch);

// The same, given the leaf's texels already gathered: leafTexels[i] are those of the triangle
// at list position start + i (the layouts built from the scene's own records gather them).
unsigned ConvertGatheredLeaf(unsigned start, unsigned count, const unsigned* triIdxList,
                             const PackedTriangle* leafTexels, const LeafRecordArrays& out, LeafScratch& scratch);
