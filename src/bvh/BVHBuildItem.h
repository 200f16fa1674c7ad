// The builder's own record of a triangle: its box in half a cache line. The split search and the
// partitions stream every item of a node once per level, so half the bytes is half the memory
// traffic of the big top levels. The centre is recomputed as (lo + hi) * 0.5 on the lane, which
// gives the bits of BVHWorkItem::center exactly.
#pragma once

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "BVHBox4.h"

namespace bvhbuild {

// Lanes as in BVHWorkItem (pad, z, y, x). The pad lane of lo carries the item's index (into the
// scene's triangles, or into the caller's work items); hi's pad lane is 0. Boxes folded from
// items therefore hold no meaning in their pad lane, which nothing reads.
struct alignas(32) BuildItem {
    float lo[4];
    float hi[4];
};
static_assert(sizeof(BuildItem) == 32, "a build item fills half a cache line");

inline uint32_t IndexOf(const BuildItem& item) {
    uint32_t index;
    memcpy(&index, &item.lo[BVH_LANE_PAD], sizeof index);
    return index;
}

inline float CentreOf(const BuildItem& item, int lane) { return (item.lo[lane] + item.hi[lane]) * 0.5f; }

inline void StoreBuildItem(BuildItem& item, __m128 bottom, __m128 top, uint32_t index) {
    _mm_store_ps(item.lo, bottom);
    memcpy(&item.lo[BVH_LANE_PAD], &index, sizeof index);
    _mm_store_ps(item.hi, top);
}

inline void GrowByItem(Box4& box, const BuildItem& item) {
    Grow(box, _mm_load_ps(item.lo), _mm_load_ps(item.hi));
}

inline Box4 BoxOfItems(const BuildItem* items, int count) {
    Box4 box = EmptyBox4();
    for (int i = 0; i < count; ++i) GrowByItem(box, items[i]);
    return box;
}

}  // namespace bvhbuild
