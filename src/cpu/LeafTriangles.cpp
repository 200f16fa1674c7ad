// Builds the leaves' triangle records and merges bit-identical triangles of a leaf into groups.
#include "LeafTriangles.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "BVHLayout.h"
#include "LargeBlocks.h"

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
bool SmallLeafIsDistinct(unsigned start, unsigned count, const unsigned* triIdxList,
                         const PackedTriangle* triangles) {
    if (count > SMALL_LEAF) return false;
    for (unsigned i = 1; i < count; ++i)
        for (unsigned j = 0; j < i; ++j)
            if (SameTexels(triangles[triIdxList[start + i]], triangles[triIdxList[start + j]]))
                return false;
    return true;
}

// Appends the records of the leaf at list positions start .. start + count - 1: positions
// sorted by texels (then by position) make each group a run whose first two entries are its
// first and second member; the groups are then kept in the order of their first members.
void AppendLeaf(unsigned start, unsigned count, const unsigned* triIdxList,
                const PackedTriangle* triangles, std::vector<unsigned>& order,
                std::vector<LeafTriangle>& groups, LeafTriangle* out, unsigned& outCount) {
    if (SmallLeafIsDistinct(start, count, triIdxList, triangles)) {
        for (unsigned p = start; p < start + count; ++p) {
            LeafTriangle& record = out[outCount++];
            memcpy(record.texel, &triangles[triIdxList[p]], sizeof record.texel);
            record.triangle = record.secondTriangle = triIdxList[p];
            record.position = record.secondPosition = p;
        }
        return;
    }
    order.resize(count);
    for (unsigned i = 0; i < count; ++i) order[i] = start + i;
    auto texelsOf = [&](unsigned p) -> const PackedTriangle& { return triangles[triIdxList[p]]; };
    if (count > 1)
        std::sort(order.begin(), order.end(), [&](unsigned a, unsigned b) {
            const int c = CompareTexels(texelsOf(a), texelsOf(b));
            return c != 0 ? c < 0 : a < b;
        });
    groups.clear();
    for (unsigned i = 0; i < count;) {
        unsigned end = i + 1;
        while (end < count && CompareTexels(texelsOf(order[i]), texelsOf(order[end])) == 0) ++end;
        LeafTriangle record;
        memcpy(record.texel, &texelsOf(order[i]), sizeof record.texel);
        record.position = order[i];
        record.triangle = triIdxList[order[i]];
        const unsigned second = end - i > 1 ? order[i + 1] : order[i];
        record.secondPosition = second;
        record.secondTriangle = triIdxList[second];
        groups.push_back(record);
        i = end;
    }
    std::sort(groups.begin(), groups.end(), [](const LeafTriangle& a, const LeafTriangle& b) {
        return a.position < b.position;
    });
    if (!groups.empty())  // an empty leaf (a scene without triangles) has no groups to copy
        memcpy(out + outCount, groups.data(), groups.size() * sizeof(LeafTriangle));
    outCount += (unsigned)groups.size();
}

}  // namespace

// Leaves own disjoint ranges of the list, so a leaf's records go to its own list positions (a
// leaf of g groups fills the first g of them) and the leaves convert in parallel.
bool ConvertLeafTriangles(const PackedNodeIndexes* nodes, unsigned nodeCount,
                          const unsigned* triIdxList, unsigned triIdxListCount,
                          const PackedTriangle* triangles, LeafTriangles& out) {
    out = LeafTriangles();
    // One spare record, so that an empty list still gives a valid array.
    out.records = static_cast<LeafTriangle*>(AllocateLargeBlock(
        ((size_t)triIdxListCount + 1) * sizeof(LeafTriangle), alignof(LeafTriangle)));
    out.leaves = static_cast<LeafRange*>(
        AllocateLargeBlock(((size_t)nodeCount + 1) * sizeof(LeafRange), alignof(LeafRange)));
    out.nodeCount = nodeCount;
    out.listCount = triIdxListCount;
    if (!out.records || !out.leaves) {
        FreeLeafTriangles(out);
        return false;
    }
    bool failed = false;
    unsigned long long records = 0;
#pragma omp parallel reduction(|| : failed) reduction(+ : records)
    {
        std::vector<unsigned> order;
        std::vector<LeafTriangle> groups;
#pragma omp for schedule(dynamic, 4096)
        for (long long n = 0; n < (long long)nodeCount; ++n) {
            const uint4& words = nodes[n].words;
            out.leaves[n] = LeafRange{0, 0};
            if (!(words.x & BVH_LEAF_FLAG)) continue;
            unsigned count = 0;
            try {
                AppendLeaf(words.w, words.x & BVH_LEAF_COUNT_MASK, triIdxList, triangles, order,
                           groups, out.records + words.w, count);
            } catch (const std::bad_alloc&) {  // stays inside the parallel region
                failed = true;
            }
            out.leaves[n] = LeafRange{words.w, count};
            records += count;
        }
    }
    if (failed) {
        FreeLeafTriangles(out);
        return false;
    }
    out.recordCount = (unsigned)records;
    return true;
}

void FreeLeafTriangles(LeafTriangles& layout) {
    free(layout.records);
    free(layout.leaves);
    layout = LeafTriangles();
}

size_t LeafTrianglesBytes(const LeafTriangles& layout) {
    return ((size_t)layout.listCount + 1) * sizeof(LeafTriangle) +
           ((size_t)layout.nodeCount + 1) * sizeof(LeafRange);
}
