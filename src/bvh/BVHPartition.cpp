#include "BVHPartition.h"

#include <immintrin.h>

#include "BVHPhaseTiming.h"

namespace bvhbuild {

#if !defined(__AVX__)
namespace {
// b where mask's lanes are all ones, else a (every lane of mask is all ones or all zeros).
inline __m128 Select(__m128 a, __m128 b, __m128 mask) {
#if defined(__SSE4_1__)
    return _mm_blendv_ps(a, b, mask);
#else
    return _mm_or_ps(_mm_and_ps(mask, b), _mm_andnot_ps(mask, a));
#endif
}
}  // namespace
#endif

// Branch-free on the side: within a node, which side an item goes to is close to random, and a
// branch on it would be mispredicted often. Each item is stored at the head of its side, both
// heads advance by the comparison, and the item is folded into both boxes through a mask that
// keeps the other box as it was (the same minps / maxps operand order as GrowByItem). Only the
// range check branches, and it never fails in a correct build.
bool PartitionRun(const BuildItem* items, int begin, int end, int lane, float split,
                  BuildItem*& left, BuildItem* leftEnd, BuildItem*& right, BuildItem* rightEnd,
                  Box4& leftBox, Box4& rightBox) {
    PhaseTimer timer(BVH_PHASE_PARTITION);
    BuildItem* l = left;
    BuildItem* r = right;
#if defined(__AVX__)
    // An item and a box each as one 256-bit vector (bottom in the low half, top in the high one):
    // one load and one store per item, and each box grown by a min, a max and a blend.
    __m256 lb = _mm256_set_m128(leftBox.top, leftBox.bottom);
    __m256 rb = _mm256_set_m128(rightBox.top, rightBox.bottom);
    auto finish = [&] {
        left = l, right = r;
        leftBox = {_mm256_castps256_ps128(lb), _mm256_extractf128_ps(lb, 1)};
        rightBox = {_mm256_castps256_ps128(rb), _mm256_extractf128_ps(rb, 1)};
    };
    for (int i = begin; i < end; ++i) {
        const BuildItem& item = items[i];
        const bool goesLeft = CentreOf(item, lane) < split;
        BuildItem* const to = goesLeft ? l : r;
        if (__builtin_expect(to == (goesLeft ? leftEnd : rightEnd), 0)) {
            finish();
            return false;
        }
        const __m256 x = _mm256_load_ps(item.lo);
        _mm256_store_ps(to->lo, x);
        l += goesLeft;
        r += !goesLeft;
        const __m256 mask = _mm256_castsi256_ps(_mm256_set1_epi32(-(int)goesLeft));
        const __m256 grownLeft = _mm256_blend_ps(_mm256_min_ps(x, lb), _mm256_max_ps(x, lb), 0xF0);
        const __m256 grownRight = _mm256_blend_ps(_mm256_min_ps(x, rb), _mm256_max_ps(x, rb), 0xF0);
        lb = _mm256_blendv_ps(lb, grownLeft, mask);
        rb = _mm256_blendv_ps(grownRight, rb, mask);
    }
    finish();
    return true;
#else
    Box4 lb = leftBox, rb = rightBox;
    for (int i = begin; i < end; ++i) {
        const BuildItem& item = items[i];
        const bool goesLeft = CentreOf(item, lane) < split;
        BuildItem* const to = goesLeft ? l : r;
        if (__builtin_expect(to == (goesLeft ? leftEnd : rightEnd), 0)) {
            left = l, right = r, leftBox = lb, rightBox = rb;
            return false;
        }
        const __m128 lo = _mm_load_ps(item.lo), hi = _mm_load_ps(item.hi);
        _mm_store_ps(to->lo, lo);
        _mm_store_ps(to->hi, hi);
        l += goesLeft;
        r += !goesLeft;
        const __m128 mask = _mm_castsi128_ps(_mm_set1_epi32(-(int)goesLeft));
        lb.bottom = Select(lb.bottom, _mm_min_ps(lo, lb.bottom), mask);
        lb.top = Select(lb.top, _mm_max_ps(hi, lb.top), mask);
        rb.bottom = Select(_mm_min_ps(lo, rb.bottom), rb.bottom, mask);
        rb.top = Select(_mm_max_ps(hi, rb.top), rb.top, mask);
    }
    left = l, right = r, leftBox = lb, rightBox = rb;
    return true;
#endif
}

bool PartitionItems(const BuildItem* items, int begin, int end, int lane, float split,
                    BuildItem* left, BuildItem* leftEnd, BuildItem* right, BuildItem* rightEnd,
                    Box4& leftBox, Box4& rightBox) {
    leftBox = EmptyBox4();
    rightBox = EmptyBox4();
    // The run advances these by-value cursors and fails only on a surplus; comparing them
    // afterwards catches a shortfall, as when 3 items meet ranges of 2 and 2.
    return PartitionRun(items, begin, end, lane, split, left, leftEnd, right, rightEnd, leftBox,
                        rightBox) &&
           left == leftEnd && right == rightEnd;
}

bool PartitionItemsOnly(const BuildItem* items, int count, int lane, float split, BuildItem* left,
                        BuildItem* leftEnd, BuildItem* right, BuildItem* rightEnd) {
    PhaseTimer timer(BVH_PHASE_PARTITION);
    BuildItem* l = left;
    BuildItem* r = right;
    for (int i = 0; i < count; ++i) {
        const BuildItem& item = items[i];
        const bool goesLeft = CentreOf(item, lane) < split;
        BuildItem* const to = goesLeft ? l : r;
        if (__builtin_expect(to == (goesLeft ? leftEnd : rightEnd), 0)) return false;
#if defined(__AVX__)
        _mm256_store_ps(to->lo, _mm256_load_ps(item.lo));
#else
        *to = item;
#endif
        l += goesLeft;
        r += !goesLeft;
    }
    return l == leftEnd && r == rightEnd;
}

}  // namespace bvhbuild
