// Boxes of the build as two SSE vectors, in the work items' lane order (pad, z, y, x).
#pragma once

#include <immintrin.h>

#include "BVH.h"

namespace bvhbuild {

struct Box4 {
    __m128 bottom, top;
};

inline Box4 EmptyBox4() { return {_mm_set1_ps(EMPTY_BOX_LIMIT), _mm_set1_ps(-EMPTY_BOX_LIMIT)}; }

// minps(a, b) is a < b ? a : b: the item's lane enters only when strictly smaller (BVHLaneMin).
inline void Grow(Box4& box, __m128 bottom, __m128 top) {
    box.bottom = _mm_min_ps(bottom, box.bottom);
    box.top = _mm_max_ps(top, box.top);
}

// Folds a later box into an earlier one; ordered merges of chunk boxes reproduce the item fold
// bit for bit (ties keep the earlier value).
inline void Merge(Box4& earlier, const Box4& later) { Grow(earlier, later.bottom, later.top); }

inline void GrowByItem(Box4& box, const BVHWorkItem& item) {
    Grow(box, _mm_load_ps(item.bottom), _mm_load_ps(item.top));
}

inline float HalfArea(const Box4& box) {
    alignas(16) float bottom[4], top[4];
    _mm_store_ps(bottom, box.bottom);
    _mm_store_ps(top, box.top);
    return BVHHalfArea(bottom, top);
}

inline Vector3 CornerOf(__m128 v) {
    alignas(16) float f[4];
    _mm_store_ps(f, v);
    return Vector3(f[3], f[2], f[1]);
}

inline void SetBox(BVHNode* node, const Box4& box) {
    node->bottom = CornerOf(box.bottom);
    node->top = CornerOf(box.top);
}

inline Box4 BoxOfItems(const BVHWorkItem* items, int count) {
    Box4 box = EmptyBox4();
    for (int i = 0; i < count; ++i) GrowByItem(box, items[i]);
    return box;
}

}  // namespace bvhbuild
