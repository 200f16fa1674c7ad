// Builds the leaves' triangle records and merges bit-identical triangles of a leaf into groups.
#include "LeafTriangles.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "BVHLayout.h"

namespace {

int CompareTexels(const PackedTriangle& a, const PackedTriangle& b) {
    return memcmp(&a, &b, sizeof(PackedTriangle));
}

bool SameTexels(const PackedTriangle& a, const PackedTriangle& b) {
    uint64_t wa[10], wb[10];
    static_assert(sizeof wa == sizeof(PackedTriangle), "ten words per triangle");
    memcpy(wa, &a, sizeof wa);
    memcpy(wb, &b, sizeof wb);
    for (int k = 0; k < 10; ++k)
        if (wa[k] != wb[k]) return false;
    return true;
}

// Leaves this small are searched for identical triangles pair by pair.
constexpr unsigned SMALL_LEAF = 16;

// True when no two triangles of a small leaf have the same texels (almost every leaf of a real
// model): then each triangle is a group of one and the records follow the list.
bool SmallLeafIsDistinct(unsigned count, const PackedTriangle* texels) {
    if (count > SMALL_LEAF) return false;
    for (unsigned i = 1; i < count; ++i)
        for (unsigned j = 0; j < i; ++j)
            if (SameTexels(texels[i], texels[j])) return false;
    return true;
}

// A record of a group of one, written with streaming stores: the array is far larger than the
// caches, and its fresh pages need not be read before they are written.
void StreamRecord(LeafTriangle& record, const PackedTriangle& texels) {
#if defined(__SSE2__)
    const float* from = &texels.centerAndTwoSided.x;
    float* to = &record.texel[0].x;
    for (int k = 0; k < 5; ++k) _mm_stream_ps(to + 4 * k, _mm_loadu_ps(from + 4 * k));
#else
    memcpy(record.texel, &texels, sizeof record.texel);
#endif
}

// Triangle t's record is r (a triangle in two leaves has two records of the same texels:
// either will do, so concurrent stores need no order).
void SetRecordOf(const LeafRecordArrays& out, unsigned t, unsigned r) {
    if (out.recordOf) __atomic_store_n(&out.recordOf[(size_t)t * out.recordStride], r, __ATOMIC_RELAXED);
}

}  // namespace

// Positions sorted by texels (then by position) make each group a run whose first two entries
// are its first and second member; the groups are then kept in the order of their first members.
unsigned ConvertGatheredLeaf(unsigned start, unsigned count, const unsigned* triIdxList,
                             const PackedTriangle* leafTexels, const LeafRecordArrays& out, LeafScratch& scratch) {
    if (SmallLeafIsDistinct(count, leafTexels)) {
        for (unsigned i = 0; i < count; ++i) {
            StreamRecord(out.records[start + i], leafTexels[i]);
            out.ids[start + i] = triIdxList[start + i];
            SetRecordOf(out, triIdxList[start + i], start + i);
        }
        return count;
    }
    std::vector<unsigned>& order = scratch.order;
    std::vector<LeafTriangle>& groups = scratch.groups;
    std::vector<LeafMembers>& members = scratch.members;
    order.resize(count);
    for (unsigned i = 0; i < count; ++i) order[i] = i;
    if (count > 1)
        std::sort(order.begin(), order.end(), [&](unsigned a, unsigned b) {
            const int c = CompareTexels(leafTexels[a], leafTexels[b]);
            return c != 0 ? c < 0 : a < b;
        });
    // Runs of equal texels, each as (first list offset, second list offset).
    members.clear();
    for (unsigned i = 0; i < count;) {
        unsigned end = i + 1;
        while (end < count && CompareTexels(leafTexels[order[i]], leafTexels[order[end]]) == 0) ++end;
        const unsigned first = start + order[i], second = start + (end - i > 1 ? order[i + 1] : order[i]);
        members.push_back(LeafMembers{triIdxList[first], first, triIdxList[second], second});
        i = end;
    }
    std::sort(members.begin(), members.end(),
              [](const LeafMembers& a, const LeafMembers& b) { return a.position < b.position; });
    groups.resize(members.size());
    for (size_t k = 0; k < members.size(); ++k)
        memcpy(groups[k].texel, &leafTexels[members[k].position - start], sizeof groups[k].texel);
    // A group of one still at its own list position needs no entry of the table.
    auto plain = [&](size_t k) {
        const LeafMembers& m = members[k];
        return m.secondPosition == m.position && m.position == start + k;
    };
    unsigned entries = 0;
    for (size_t k = 0; k < members.size(); ++k) entries += !plain(k);
    unsigned next = entries ? out.groupsUsed->fetch_add(entries, std::memory_order_relaxed) : 0;
    for (size_t k = 0; k < members.size(); ++k) {
        SetRecordOf(out, members[k].triangle, start + (unsigned)k);
        SetRecordOf(out, members[k].secondTriangle, start + (unsigned)k);
        if (plain(k)) {
            out.ids[start + k] = members[k].triangle;
            continue;
        }
        out.groups[next] = members[k];
        out.ids[start + k] = LEAF_GROUP_FLAG | next++;
    }
    if (!groups.empty())  // an empty leaf (a scene without triangles) has no groups to copy
        memcpy(out.records + start, groups.data(), groups.size() * sizeof(LeafTriangle));
    return (unsigned)groups.size();
}

unsigned ConvertLeaf(unsigned start, unsigned count, const unsigned* triIdxList,
                     const PackedTriangle* triangles, const LeafRecordArrays& out, LeafScratch& scratch) {
    std::vector<PackedTriangle>& texels = scratch.texels;
    texels.resize(count);
    for (unsigned i = 0; i < count; ++i) texels[i] = triangles[triIdxList[start + i]];
    return ConvertGatheredLeaf(start, count, triIdxList, texels.data(), out, scratch);
}
