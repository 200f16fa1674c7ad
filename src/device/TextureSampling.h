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

TRIVISTA_DEVICE void AddTexel(const DeviceTextureImage& image, int x, int y, float weight, float rgb[3]) {
    const unsigned texel = image.texels[(size_t)y * (unsigned)image.width + (unsigned)x];
    rgb[0] += weight * (float)(texel & 255u);
    rgb[1] += weight * (float)(texel >> 8 & 255u);
    rgb[2] += weight * (float)(texel >> 16 & 255u);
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
TRIVISTA_DEVICE void SampleBilinear(const DeviceTextureImage& image, float u, float v, float rgb[3]) {
    const float x = TexelSpace(u, image.width), y = TexelSpace(v, image.height);
    const int x0 = FloorToInt(x), y0 = FloorToInt(y);
    const float fx = x - (float)x0, fy = y - (float)y0;
    const int xa = WrapTexel(x0, image.width, image.wrapU), xb = NextTexel(xa, x0, image.width, image.wrapU);
    const int ya = WrapTexel(y0, image.height, image.wrapV), yb = NextTexel(ya, y0, image.height, image.wrapV);
    rgb[0] = rgb[1] = rgb[2] = 0.f;
    AddTexel(image, xa, ya, (1.f - fx) * (1.f - fy), rgb);
    AddTexel(image, xb, ya, fx * (1.f - fy), rgb);
    AddTexel(image, xa, yb, (1.f - fx) * fy, rgb);
    AddTexel(image, xb, yb, fx * fy, rgb);
}

// The colour the shading uses for triangle t, given the hit's barycentric weights wA, wB, wC of its
// corners: its own colour, times the texel / 255 where it has a texture.
template <typename TriangleRecord>
TRIVISTA_DEVICE Pixel SurfaceColorAt(const TriangleRecord& triangle, int t, float wA, float wB, float wC) {
    const int texture = g_textures.textureOf[t];
    if (texture < 0) return triangle.color;
    const float* uv = g_textures.coords + 6 * (size_t)t;
    const float u = wA * uv[0] + wB * uv[1] + wC * uv[2];
    const float v = wA * uv[3] + wB * uv[4] + wC * uv[5];
    float rgb[3];
    SampleBilinear(g_textures.images[texture], u, v, rgb);
    return Pixel{triangle.color.b * rgb[2] / 255.f, triangle.color.g * rgb[1] / 255.f,
                 triangle.color.r * rgb[0] / 255.f};
}

// As SurfaceColorAt, for a hit at edge distances kAB, kBC, kCA (corners A, B, C at the given
// positions): the weights are computed only where the triangle has a texture, with the same
// arithmetic as the normal interpolation.
template <typename TriangleRecord>
TRIVISTA_DEVICE Pixel SurfaceColor(const TriangleRecord& triangle, int t, const Vector3& A, const Vector3& B,
                                   const Vector3& C, float kAB, float kBC, float kCA) {
    if (!TEXTURES_ON || g_textures.textureOf[t] < 0) return triangle.color;
    const float area = crossCUDA(B - A, C - B).length();
    const float wA = distanceCUDA(B, C) * kBC / area;
    const float wB = distanceCUDA(C, A) * kCA / area;
    const float wC = distanceCUDA(A, B) * kAB / area;
    return SurfaceColorAt(triangle, t, wA, wB, wC);
}

}  // namespace TRIVISTA_NS
