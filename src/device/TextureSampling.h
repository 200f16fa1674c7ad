// Texture sampling in the device code: the colour a hit triangle shows, its own colour times the
// texel at the hit's interpolated coordinates where it has a texture. Bilinear from four point
// fetches (texel centres at (i + 0.5) / width), each sampler's wrap modes, 0..255 values, no
// gamma. Where the scene has no texture, or textures are switched off, the triangle's colour is
// returned as it is, so untextured frames keep every bit.
#pragma once

#include "DeviceCompat.h"
#include "DeviceMath.h"
#include "DeviceTextures.h"
#include "Types.h"

namespace TRIVISTA_NS {

TRIVISTA_CONSTANT(unsigned, TEXTURES_ON);  // 0: none bound, or switched off
TRIVISTA_CONSTANT(DeviceTextures, g_textures);

// The shading's reads of a triangle record's colour and normal: the scene's Triangle holds
// them; another record type (the CPU runtime's ShadingTriangle) brings its own accessors.
TRIVISTA_DEVICE const Pixel& ShadingColor(const Triangle& triangle) { return triangle.color; }
TRIVISTA_DEVICE Vector3 ShadingNormal(const Triangle& triangle, int) { return triangle.normal; }

TRIVISTA_DEVICE int WrapTexel(int i, int n, int mode) {
    if ((unsigned)i < (unsigned)n) return i;  // inside the image: every mode leaves it
    if (mode == WRAP_CLAMP) return i < 0 ? 0 : (i >= n ? n - 1 : i);
    if (mode == WRAP_MIRROR) {
        int m = i % (2 * n);
        if (m < 0) m += 2 * n;
        return m < n ? m : 2 * n - 1 - m;
    }
    int m = i % n;
    return m < 0 ? m + n : m;
}

// One texel's red, green, blue and alpha bytes as floats, and the bilinear sums of them: on the
// CPU the four channels in one SSE register (the same products and sums, channel by channel, as
// four scalar ones: the bits do not change), on CUDA three floats.
#if defined(__CUDACC__)
struct TexelSum {  // no alpha: registers are scarce
    float r, g, b;
};

TRIVISTA_DEVICE TexelSum TexelFloats(unsigned texel) {
    return TexelSum{(float)(texel & 255u), (float)(texel >> 8 & 255u), (float)(texel >> 16 & 255u)};
}

TRIVISTA_DEVICE TexelSum Weighted(float weight, const TexelSum& texel) {
    return TexelSum{weight * texel.r, weight * texel.g, weight * texel.b};
}

TRIVISTA_DEVICE TexelSum AddWeighted(const TexelSum& sum, float weight, const TexelSum& texel) {
    return TexelSum{sum.r + weight * texel.r, sum.g + weight * texel.g, sum.b + weight * texel.b};
}

TRIVISTA_DEVICE void StoreRGB(const TexelSum& sum, float rgb[3]) {
    rgb[0] = sum.r;
    rgb[1] = sum.g;
    rgb[2] = sum.b;
}

// The triangle's colour times the sum / 255, channel by channel.
TRIVISTA_DEVICE Pixel Modulate(const Pixel& color, const TexelSum& sum) {
    return Pixel{color.b * sum.b / 255.f, color.g * sum.g / 255.f, color.r * sum.r / 255.f};
}
#else
using TexelSum = __m128;  // red, green, blue, alpha from the lowest lane

TRIVISTA_DEVICE TexelSum TexelFloats(unsigned texel) {
    const __m128i zero = _mm_setzero_si128();  // SSE2: also where the build targets no later set
    return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128((int)texel), zero), zero));
}

TRIVISTA_DEVICE TexelSum Weighted(float weight, const TexelSum& texel) {
    return _mm_mul_ps(_mm_set1_ps(weight), texel);
}

TRIVISTA_DEVICE TexelSum AddWeighted(const TexelSum& sum, float weight, const TexelSum& texel) {
    return _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(weight), texel));
}

TRIVISTA_DEVICE void StoreRGB(const TexelSum& sum, float rgb[3]) {
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, sum);
    rgb[0] = lanes[0];
    rgb[1] = lanes[1];
    rgb[2] = lanes[2];
}

// The triangle's colour times the sum / 255, channel by channel: the sum's lanes turned to the
// colour's order (blue, green, red).
TRIVISTA_DEVICE Pixel Modulate(const Pixel& color, const TexelSum& sum) {
    const __m128 bgr = _mm_shuffle_ps(sum, sum, _MM_SHUFFLE(3, 0, 1, 2));
    const __m128 product = _mm_div_ps(_mm_mul_ps(_mm_setr_ps(color.b, color.g, color.r, 0.f), bgr),
                                      _mm_set1_ps(255.f));
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, product);
    return Pixel{lanes[0], lanes[1], lanes[2]};
}
#endif

// The texel at column x, row y of the image: a point fetch from its texture object on CUDA
// (an image has at most 2^26 texels, within every device's limit), a load on the CPU.
TRIVISTA_DEVICE unsigned FetchTexel(const DeviceTextureImage& image, int x, int y) {
#if defined(__CUDACC__)
    return tex1Dfetch<unsigned>(image.object, y * image.width + x);
#else
    return image.texels[(size_t)y * (unsigned)image.width + (unsigned)x];
#endif
}

// Coordinates far outside the image lose their fraction anyway; kept within int range.
TRIVISTA_DEVICE float TexelSpace(float coordinate, int size) {
    float x = coordinate * (float)size - 0.5f;
    if (!(x > -16777216.f)) x = -16777216.f;  // NaN too
    if (x > 16777216.f) x = 16777216.f;
    return x;
}

// The texel after wrapped texel i, as WrapTexel(i + 1) gives it, without a second division on
// repeat (the common sampler).
TRIVISTA_DEVICE int NextTexel(int wrapped, int i, int n, int mode) {
    if (mode == WRAP_REPEAT) return wrapped + 1 == n ? 0 : wrapped + 1;
    return WrapTexel(i + 1, n, mode);
}

// floorf for TexelSpace's range (|x| <= 2^24, where every int is a float): a truncation and a
// correction, not a library call.
TRIVISTA_DEVICE int FloorToInt(float x) {
    const int i = (int)x;
    return (float)i > x ? i - 1 : i;
}

// Bilinear: the four texels around (u, v), each wrapped, weighted by the distances to their centres.
TRIVISTA_DEVICE TexelSum BilinearSum(const DeviceTextureImage& image, int xa, int xb, int ya, int yb, float w00,
                                     float w10, float w01, float w11) {
    // The first product stands for 0 + product: weights and texels are +0 or more, so the sum
    // would not change a bit.
    TexelSum sum = Weighted(w00, TexelFloats(FetchTexel(image, xa, ya)));
    sum = AddWeighted(sum, w10, TexelFloats(FetchTexel(image, xb, ya)));
    sum = AddWeighted(sum, w01, TexelFloats(FetchTexel(image, xa, yb)));
    return AddWeighted(sum, w11, TexelFloats(FetchTexel(image, xb, yb)));
}

#if defined(__CUDACC__)
// A call of its own on CUDA: inlined, the four fetches' handles, indexes and results would share
// the 32 registers with the caller's live values and spill several times as much.
static __device__ __noinline__ TexelSum SampleBilinearSum(const DeviceTextureImage& image, float u, float v) {
    const float x = TexelSpace(u, image.width), y = TexelSpace(v, image.height);
    const int x0 = FloorToInt(x), y0 = FloorToInt(y);
    const float fx = x - (float)x0, fy = y - (float)y0;
    const int xa = WrapTexel(x0, image.width, image.wrapU), xb = NextTexel(xa, x0, image.width, image.wrapU);
    const int ya = WrapTexel(y0, image.height, image.wrapV), yb = NextTexel(ya, y0, image.height, image.wrapV);
    return BilinearSum(image, xa, xb, ya, yb, (1.f - fx) * (1.f - fy), fx * (1.f - fy), (1.f - fx) * fy, fx * fy);
}
#else
// The same arithmetic with both coordinates in one register (SSE2; the floor in one SSE4.1
// rounding where the build targets it): TexelSpace's clamp as max (which gives its second operand
// for a NaN) and min, FloorToInt's truncation and correction, the four weights in one product.
TRIVISTA_DEVICE TexelSum SampleBilinearSum(const DeviceTextureImage& image, float u, float v) {
    const __m128 size = _mm_cvtepi32_ps(_mm_setr_epi32(image.width, image.height, 1, 1));
    __m128 xy = _mm_sub_ps(_mm_mul_ps(_mm_setr_ps(u, v, 0.f, 0.f), size), _mm_set1_ps(0.5f));
    xy = _mm_min_ps(_mm_max_ps(xy, _mm_set1_ps(-16777216.f)), _mm_set1_ps(16777216.f));
#if defined(__SSE4_1__)
    const __m128 floor = _mm_floor_ps(xy);  // one rounding: the same value in this range
    const __m128i corner = _mm_cvttps_epi32(floor);
#else
    const __m128i truncated = _mm_cvttps_epi32(xy);
    const __m128 above = _mm_cmpgt_ps(_mm_cvtepi32_ps(truncated), xy);  // all ones: one less
    const __m128i corner = _mm_add_epi32(truncated, _mm_castps_si128(above));
    const __m128 floor = _mm_cvtepi32_ps(corner);
#endif
    const int x0 = _mm_cvtsi128_si32(corner), y0 = _mm_cvtsi128_si32(_mm_shuffle_epi32(corner, 1));
    const __m128 f = _mm_sub_ps(xy, floor);                    // fx, fy
    const __m128 g = _mm_sub_ps(_mm_set1_ps(1.f), f);          // 1 - fx, 1 - fy
    const __m128 gf = _mm_unpacklo_ps(g, f);                    // 1 - fx, fx, 1 - fy, fy
    const __m128 across = _mm_movelh_ps(gf, gf);                // 1 - fx, fx, 1 - fx, fx
    const __m128 down = _mm_shuffle_ps(g, f, _MM_SHUFFLE(1, 1, 1, 1));  // 1 - fy, 1 - fy, fy, fy
    const __m128 w = _mm_mul_ps(across, down);
    const int xa = WrapTexel(x0, image.width, image.wrapU), xb = NextTexel(xa, x0, image.width, image.wrapU);
    const int ya = WrapTexel(y0, image.height, image.wrapV), yb = NextTexel(ya, y0, image.height, image.wrapV);
    // As BilinearSum, each weight broadcast from its lane in the register.
    TexelSum sum = _mm_mul_ps(_mm_shuffle_ps(w, w, _MM_SHUFFLE(0, 0, 0, 0)), TexelFloats(FetchTexel(image, xa, ya)));
    sum = _mm_add_ps(sum, _mm_mul_ps(_mm_shuffle_ps(w, w, _MM_SHUFFLE(1, 1, 1, 1)), TexelFloats(FetchTexel(image, xb, ya))));
    sum = _mm_add_ps(sum, _mm_mul_ps(_mm_shuffle_ps(w, w, _MM_SHUFFLE(2, 2, 2, 2)), TexelFloats(FetchTexel(image, xa, yb))));
    return _mm_add_ps(sum, _mm_mul_ps(_mm_shuffle_ps(w, w, _MM_SHUFFLE(3, 3, 3, 3)), TexelFloats(FetchTexel(image, xb, yb))));
}
#endif

// The bilinear red, green and blue at (u, v), on 0 .. 255.
TRIVISTA_DEVICE void SampleBilinear(const DeviceTextureImage& image, float u, float v, float rgb[3]) {
    StoreRGB(SampleBilinearSum(image, u, v), rgb);
}

// The colour the shading uses for triangle t, given the hit's barycentric weights wA, wB, wC of its
// corners: its own colour, times the texel / 255 where it has a texture.
template <typename TriangleRecord>
TRIVISTA_DEVICE Pixel SurfaceColorAt(const TriangleRecord& triangle, int t, float wA, float wB, float wC) {
    const int texture = g_textures.textureOf[t];
    if (texture < 0) return ShadingColor(triangle);
    const float* uv = g_textures.coords + 6 * (size_t)t;
    const float u = wA * uv[0] + wB * uv[1] + wC * uv[2];
    const float v = wA * uv[3] + wB * uv[4] + wC * uv[5];
    return Modulate(ShadingColor(triangle), SampleBilinearSum(g_textures.images[texture], u, v));
}

// The barycentric weights of a hit at edge distances kAB, kBC, kCA from corners A, B, C, with the
// normal interpolation's arithmetic: each edge's length times the hit's distance from it, over the
// length of the edges' cross product. On the CPU the three lengths and the cross product's in one
// SSE register, one square root and one division for all (the same operations lane by lane).
TRIVISTA_DEVICE void CornerWeights(const Vector3& A, const Vector3& B, const Vector3& C, float kAB, float kBC,
                                   float kCA, float& wA, float& wB, float& wC) {
#if defined(__CUDACC__)
    const float area = crossCUDA(B - A, C - B).length();
    wA = distanceCUDA(B, C) * kBC / area;
    wB = distanceCUDA(C, A) * kCA / area;
    wC = distanceCUDA(A, B) * kAB / area;
#else
    const Vector3 X = crossCUDA(B - A, C - B);
    const __m128 dx = _mm_setr_ps(B.x - C.x, C.x - A.x, A.x - B.x, X.x);
    const __m128 dy = _mm_setr_ps(B.y - C.y, C.y - A.y, A.y - B.y, X.y);
    const __m128 dz = _mm_setr_ps(B.z - C.z, C.z - A.z, A.z - B.z, X.z);
    const __m128 squares =
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)), _mm_mul_ps(dz, dz));
    const __m128 lengths = _mm_sqrt_ps(squares);  // |BC|, |CA|, |AB|, twice the area
    const __m128 area = _mm_shuffle_ps(lengths, lengths, _MM_SHUFFLE(3, 3, 3, 3));
    const __m128 weights = _mm_div_ps(_mm_mul_ps(lengths, _mm_setr_ps(kBC, kCA, kAB, 0.f)), area);
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, weights);
    wA = lanes[0];
    wB = lanes[1];
    wC = lanes[2];
#endif
}

// As SurfaceColorAt, for a hit at edge distances kAB, kBC, kCA (corners A, B, C at the given
// positions): the weights are computed only where the triangle has a texture.
template <typename TriangleRecord>
TRIVISTA_DEVICE Pixel SurfaceColor(const TriangleRecord& triangle, int t, const Vector3& A, const Vector3& B,
                                   const Vector3& C, float kAB, float kBC, float kCA) {
    if (!TEXTURES_ON || g_textures.textureOf[t] < 0) return ShadingColor(triangle);
    float wA, wB, wC;
    CornerWeights(A, B, C, kAB, kBC, kCA, wA, wB, wC);
    return SurfaceColorAt(triangle, t, wA, wB, wC);
}

}  // namespace TRIVISTA_NS
