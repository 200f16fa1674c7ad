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

// Bilinear: the four texels around (u, v), each wrapped, weighted by the distances to their centres.
TRIVISTA_DEVICE void SampleBilinear(const DeviceTextureImage& image, float u, float v, float rgb[3]) {
    const float x = TexelSpace(u, image.width), y = TexelSpace(v, image.height);
    const float x0f = floorf(x), y0f = floorf(y);
    const float fx = x - x0f, fy = y - y0f;
    const int x0 = (int)x0f, y0 = (int)y0f;
    const int xa = WrapTexel(x0, image.width, image.wrapU), xb = WrapTexel(x0 + 1, image.width, image.wrapU);
    const int ya = WrapTexel(y0, image.height, image.wrapV), yb = WrapTexel(y0 + 1, image.height, image.wrapV);
    rgb[0] = rgb[1] = rgb[2] = 0.f;
    AddTexel(image, xa, ya, (1.f - fx) * (1.f - fy), rgb);
    AddTexel(image, xb, ya, fx * (1.f - fy), rgb);
    AddTexel(image, xa, yb, (1.f - fx) * fy, rgb);
    AddTexel(image, xb, yb, fx * fy, rgb);
}

// The colour the shading uses for triangle t hit at edge distances kAB, kBC, kCA (corners A, B, C
// at the given positions): its own colour, times the texel / 255 where it has a texture.
template <typename TriangleRecord>
TRIVISTA_DEVICE Pixel SurfaceColor(const TriangleRecord& triangle, int t, const Vector3& A, const Vector3& B,
                                   const Vector3& C, float kAB, float kBC, float kCA) {
    if (!TEXTURES_ON) return triangle.color;
    const int texture = g_textures.textureOf[t];
    if (texture < 0) return triangle.color;
    // Barycentric weights from the edge distances, as the normal interpolation takes them.
    const float area = crossCUDA(B - A, C - B).length();
    const float wA = distanceCUDA(B, C) * kBC / area;
    const float wB = distanceCUDA(C, A) * kCA / area;
    const float wC = distanceCUDA(A, B) * kAB / area;
    const float* uv = g_textures.coords + 6 * (size_t)t;
    const float u = wA * uv[0] + wB * uv[1] + wC * uv[2];
    const float v = wA * uv[3] + wB * uv[4] + wC * uv[5];
    float rgb[3];
    SampleBilinear(g_textures.images[texture], u, v, rgb);
    return Pixel{triangle.color.b * rgb[2] / 255.f, triangle.color.g * rgb[1] / 255.f,
                 triangle.color.r * rgb[0] / 255.f};
}

}  // namespace TRIVISTA_NS
