// StreamTriangle for a one-sided triangle, inline for the readers' per-face loops: the colour
// comes in a vector (red, green, blue in lanes 0 to 2, as the readers convert it) and the record
// is built in registers without a call. The bytes are StreamTriangle's.
#pragma once

#if defined(__AVX2__)
#include <immintrin.h>
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "LoaderInternal.h"
#include "Types.h"

namespace {

#if defined(__AVX2__)
inline void StreamOneSidedTriangle(Triangle& t, uint32_t i1, uint32_t i2, uint32_t i3, __m128 rgb) {
    const __m128 a = _mm_loadu_ps(&g_pVertices[i1].position.x), b = _mm_loadu_ps(&g_pVertices[i2].position.x),
                 c = _mm_loadu_ps(&g_pVertices[i3].position.x);
    // (A + B + C) / 3 as StoreTriangle sums it; lane 3 is not part of the record.
    const __m128 center = _mm_div_ps(_mm_add_ps(_mm_add_ps(a, b), c), _mm_set1_ps(3.f));
    // A NaN centre, or a record off 32-byte alignment, is StreamTriangle's to store.
    if ((reinterpret_cast<uintptr_t>(&t) % 32 | (uintptr_t)(_mm_movemask_ps(_mm_cmpunord_ps(center, center)) & 7)) != 0) {
        float colour[4];
        _mm_storeu_ps(colour, rgb);
        StreamTriangle(t, i1, i2, i3, colour[0], colour[1], colour[2], false);
        return;
    }
    static_assert(offsetof(Triangle, color) == 12 && offsetof(Triangle, center) == 24 && offsetof(Triangle, twoSided) == 48 &&
                      offsetof(Triangle, bottom) == 104,
                  "the registers below follow the record's layout");
    // Corners and blue; green, red and the centre's x and y; the centre's z and zeros (twoSided
    // 0); zeros; zeros and the empty box.
    const __m128 corners = _mm_castsi128_ps(_mm_setr_epi32((int)i1, (int)i2, (int)i3, 0));
    const __m128 low = _mm_blend_ps(corners, _mm_permute_ps(rgb, _MM_SHUFFLE(2, 2, 2, 2)), 8);
    const __m128 high = _mm_shuffle_ps(_mm_permute_ps(rgb, _MM_SHUFFLE(3, 2, 0, 1)), center, _MM_SHUFFLE(1, 0, 1, 0));
    const __m128 z = _mm_blend_ps(_mm_setzero_ps(), _mm_movehl_ps(center, center), 1);
    const __m256 tail = _mm256_setr_ps(0.f, 0.f, EMPTY_BOX_LIMIT, EMPTY_BOX_LIMIT, EMPTY_BOX_LIMIT, -EMPTY_BOX_LIMIT,
                                       -EMPTY_BOX_LIMIT, -EMPTY_BOX_LIMIT);
    __m256i* to = reinterpret_cast<__m256i*>(&t);
    _mm256_stream_si256(to, _mm256_castps_si256(_mm256_set_m128(high, low)));
    _mm256_stream_si256(to + 1, _mm256_castps_si256(_mm256_set_m128(_mm_setzero_ps(), z)));
    _mm256_stream_si256(to + 2, _mm256_setzero_si256());
    _mm256_stream_si256(to + 3, _mm256_castps_si256(tail));
}
#endif

}  // namespace
