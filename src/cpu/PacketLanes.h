// The lane sets the packet traversal computes on: eight lanes of AVX2, sixteen of AVX-512, and a
// portable set of sixteen in plain C++ that any build compiles (the AVX-512 path's scalar twin,
// tested where the machine has neither). Each set has the same verbs, so the traversal is
// written once; every verb gives exactly the IEEE result of the scalar operation in each lane:
// - Min(a, b) is a < b ? a : b and Max(a, b) is a > b ? a : b (minps and maxps return their
//   second operand on equality and NaN, and so do these);
// - comparisons are ordered and quiet: false where a lane holds NaN;
// - no fused multiply-add (the build turns contraction off).
// A mask M holds one truth value per lane; Bits gives them as the low N bits of an int.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__AVX2__) || defined(__AVX512F__)
#include <immintrin.h>
#endif

namespace TRIVISTA_NS {
namespace packet {

#if defined(__AVX2__)
#define TRIVISTA_PACKET_LANES_AVX2 1
struct LanesAvx2 {
    static constexpr int N = 8;
    using F = __m256;
    using M = __m256;  // all ones or all zeros per lane
    using I = __m256i;
    static F Load(const float* p) { return _mm256_loadu_ps(p); }
    static void Store(float* p, F v) { _mm256_storeu_ps(p, v); }
    static F Splat(float v) { return _mm256_set1_ps(v); }
    static F Add(F a, F b) { return _mm256_add_ps(a, b); }
    static F Sub(F a, F b) { return _mm256_sub_ps(a, b); }
    static F Mul(F a, F b) { return _mm256_mul_ps(a, b); }
    static F Div(F a, F b) { return _mm256_div_ps(a, b); }
    static F Min(F a, F b) { return _mm256_min_ps(a, b); }
    static F Max(F a, F b) { return _mm256_max_ps(a, b); }
    static F Abs(F a) { return _mm256_andnot_ps(_mm256_set1_ps(-0.f), a); }
    static M Lt(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
    static M Le(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_LE_OQ); }
    static M Gt(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
    static M Ge(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_GE_OQ); }
    static M Eq(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_EQ_OQ); }
    static M And(M a, M b) { return _mm256_and_ps(a, b); }
    static M Or(M a, M b) { return _mm256_or_ps(a, b); }
    static M AndNot(M a, M b) { return _mm256_andnot_ps(a, b); }  // b and not a
    static M None() { return _mm256_setzero_ps(); }
    static M FromBits(int bits) {
        const __m256i lane = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
        const __m256i set = _mm256_and_si256(_mm256_set1_epi32(bits), lane);
        return _mm256_castsi256_ps(_mm256_cmpeq_epi32(set, lane));
    }
    static int Bits(M m) { return _mm256_movemask_ps(m); }
    static F Select(M m, F yes, F no) { return _mm256_blendv_ps(no, yes, m); }
    static I LoadI(const void* p) { return _mm256_loadu_si256((const __m256i*)p); }
    static void StoreI(void* p, I v) { _mm256_storeu_si256((__m256i*)p, v); }
    static I SplatI(int v) { return _mm256_set1_epi32(v); }
    static M EqI(I a, I b) { return _mm256_castsi256_ps(_mm256_cmpeq_epi32(a, b)); }
    static M GtI(I a, I b) { return _mm256_castsi256_ps(_mm256_cmpgt_epi32(a, b)); }
    static I SelectI(M m, I yes, I no) { return _mm256_blendv_epi8(no, yes, _mm256_castps_si256(m)); }
};
#endif

#if defined(__AVX512F__)
#define TRIVISTA_PACKET_LANES_AVX512 1
struct LanesAvx512 {
    static constexpr int N = 16;
    using F = __m512;
    using M = __mmask16;
    using I = __m512i;
    static F Load(const float* p) { return _mm512_loadu_ps(p); }
    static void Store(float* p, F v) { _mm512_storeu_ps(p, v); }
    static F Splat(float v) { return _mm512_set1_ps(v); }
    static F Add(F a, F b) { return _mm512_add_ps(a, b); }
    static F Sub(F a, F b) { return _mm512_sub_ps(a, b); }
    static F Mul(F a, F b) { return _mm512_mul_ps(a, b); }
    static F Div(F a, F b) { return _mm512_div_ps(a, b); }
    // In the masked form with every lane set: the unmasked one trips GCC 12's uninitialised-value
    // warning inside its own header.
    static F Min(F a, F b) { return _mm512_mask_min_ps(a, (M)0xFFFF, a, b); }
    static F Max(F a, F b) { return _mm512_mask_max_ps(a, (M)0xFFFF, a, b); }
    static F Abs(F a) { return _mm512_abs_ps(a); }
    static M Lt(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_LT_OQ); }
    static M Le(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_LE_OQ); }
    static M Gt(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_GT_OQ); }
    static M Ge(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_GE_OQ); }
    static M Eq(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_EQ_OQ); }
    static M And(M a, M b) { return (M)(a & b); }
    static M Or(M a, M b) { return (M)(a | b); }
    static M AndNot(M a, M b) { return (M)(~a & b); }
    static M None() { return 0; }
    static M FromBits(int bits) { return (M)bits; }
    static int Bits(M m) { return (int)m; }
    static F Select(M m, F yes, F no) { return _mm512_mask_blend_ps(m, no, yes); }
    static I LoadI(const void* p) { return _mm512_loadu_si512(p); }
    static void StoreI(void* p, I v) { _mm512_storeu_si512(p, v); }
    static I SplatI(int v) { return _mm512_set1_epi32(v); }
    static M EqI(I a, I b) { return _mm512_cmpeq_epi32_mask(a, b); }
    static M GtI(I a, I b) { return _mm512_cmpgt_epi32_mask(a, b); }
    static I SelectI(M m, I yes, I no) { return _mm512_mask_blend_epi32(m, no, yes); }
};
#endif

// Sixteen lanes of plain C++, operation for operation the AVX-512 set's.
struct LanesPortable {
    static constexpr int N = 16;
    struct F {
        float v[N];
    };
    using M = uint32_t;
    struct I {
        int v[N];
    };
    template <typename Op>
    static F Each(Op op) {
        F r;
        for (int i = 0; i < N; ++i) r.v[i] = op(i);
        return r;
    }
    template <typename Op>
    static M Test(Op op) {
        M m = 0;
        for (int i = 0; i < N; ++i)
            if (op(i)) m |= 1u << i;
        return m;
    }
    static F Load(const float* p) { return Each([p](int i) { return p[i]; }); }
    static void Store(float* p, const F& v) {
        for (int i = 0; i < N; ++i) p[i] = v.v[i];
    }
    static F Splat(float x) { return Each([x](int) { return x; }); }
    static F Add(const F& a, const F& b) { return Each([&](int i) { return a.v[i] + b.v[i]; }); }
    static F Sub(const F& a, const F& b) { return Each([&](int i) { return a.v[i] - b.v[i]; }); }
    static F Mul(const F& a, const F& b) { return Each([&](int i) { return a.v[i] * b.v[i]; }); }
    static F Div(const F& a, const F& b) { return Each([&](int i) { return a.v[i] / b.v[i]; }); }
    static F Min(const F& a, const F& b) {
        return Each([&](int i) { return a.v[i] < b.v[i] ? a.v[i] : b.v[i]; });
    }
    static F Max(const F& a, const F& b) {
        return Each([&](int i) { return a.v[i] > b.v[i] ? a.v[i] : b.v[i]; });
    }
    static F Abs(const F& a) {
        // Clears the sign bit, as the vector sets do.
        return Each([&](int i) {
            uint32_t bits;
            memcpy(&bits, &a.v[i], sizeof bits);
            bits &= 0x7FFFFFFFu;
            float x;
            memcpy(&x, &bits, sizeof x);
            return x;
        });
    }
    static M Lt(const F& a, const F& b) { return Test([&](int i) { return a.v[i] < b.v[i]; }); }
    static M Le(const F& a, const F& b) { return Test([&](int i) { return a.v[i] <= b.v[i]; }); }
    static M Gt(const F& a, const F& b) { return Test([&](int i) { return a.v[i] > b.v[i]; }); }
    static M Ge(const F& a, const F& b) { return Test([&](int i) { return a.v[i] >= b.v[i]; }); }
    static M Eq(const F& a, const F& b) { return Test([&](int i) { return a.v[i] == b.v[i]; }); }
    static M And(M a, M b) { return a & b; }
    static M Or(M a, M b) { return a | b; }
    static M AndNot(M a, M b) { return ~a & b; }
    static M None() { return 0; }
    static M FromBits(int bits) { return (M)bits & 0xFFFFu; }
    static int Bits(M m) { return (int)(m & 0xFFFFu); }
    static F Select(M m, const F& yes, const F& no) {
        return Each([&](int i) { return m >> i & 1 ? yes.v[i] : no.v[i]; });
    }
    static I LoadI(const void* p) {
        I r;
        for (int i = 0; i < N; ++i) r.v[i] = ((const int*)p)[i];
        return r;
    }
    static void StoreI(void* p, const I& v) {
        for (int i = 0; i < N; ++i) ((int*)p)[i] = v.v[i];
    }
    static I SplatI(int x) {
        I r;
        for (int i = 0; i < N; ++i) r.v[i] = x;
        return r;
    }
    static M EqI(const I& a, const I& b) { return Test([&](int i) { return a.v[i] == b.v[i]; }); }
    static M GtI(const I& a, const I& b) { return Test([&](int i) { return a.v[i] > b.v[i]; }); }
    static I SelectI(M m, const I& yes, const I& no) {
        I r;
        for (int i = 0; i < N; ++i) r.v[i] = m >> i & 1 ? yes.v[i] : no.v[i];
        return r;
    }
};

}  // namespace packet
}  // namespace TRIVISTA_NS
