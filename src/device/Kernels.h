// The per-thread bodies of the kernels: primary rays and the raycaster body, and points mode.
// The CUDA __global__ wrappers and the CPU launch call them with the thread index.
#pragma once

#include "DeviceMath.h"
#include "DeviceScene.h"
#include "Shading.h"
#include "Types.h"

namespace TRIVISTA_NS {

// Ray generation and the raycaster kernel body.

// World direction of the primary ray through sample (px, py): focal length 1200 pixels, optical
// axis through pixel (400, 300); the transposed camera matrix turns it back into world space.
TRIVISTA_DEVICE Vector3 PrimaryRay(float px, float py, const Matrix3& m) {
    const float u = (px - 400.f) / 1200.f;
    const float v = (300.f - py) / 1200.f;
    const float len = sqrtf(u * u + v * v + 1.f);
    const float q1 = v / len, q2 = u / len, q3 = 1.f / len;
    Vector3 w(q1 * m.m[0][0] + q2 * m.m[1][0] + q3 * m.m[2][0],
              q1 * m.m[0][1] + q2 * m.m[1][1] + q3 * m.m[2][1],
              q1 * m.m[0][2] + q2 * m.m[1][2] + q3 * m.m[2][2]);
    w.normalize();
    return w;
}

// Clamped above at 255, truncated, packed with getColor's layout.
TRIVISTA_DEVICE int PackClamped(Pixel p) {
    if (p.b > 255.f) p.b = 255.f;
    if (p.g > 255.f) p.g = 255.f;
    if (p.r > 255.f) p.r = 255.f;
    return getColor(p);
}

// Thread idx shades the pixel of entry idx of the Morton table; indices from 480000 on write
// nothing. The body depends on the launch only through idx.
template <bool doSpecular, bool doPhongInterpolation, bool doReflections, bool doShadows,
          bool doAntialias>
TRIVISTA_DEVICE void CoreLoopTrianglesRaycaster(unsigned idx, int* pixels,
                                                const Matrix3* cudaWorldToCameraSpace,
                                                const Triangle* pTriangles,
                                                const Vector3* cudaEyePosInWorldSpace,
                                                const Vector3* cudaLightPosInWorldSpace,
                                                const unsigned* cudaMortonTable) {
    if (idx >= FRAME_THREADS) return;
    const unsigned entry = cudaMortonTable[idx];
    const unsigned x = entry & 0xFFFFu;
    const unsigned y = entry >> 16;
    const Vector3 eye = *cudaEyePosInWorldSpace;
    const Matrix3 m = *cudaWorldToCameraSpace;

    Pixel result;
    if (doAntialias) {
        result = Pixel{0.f, 0.f, 0.f};
        for (int s = 3; s >= 0; --s) {
            const int a = s & 1, b = (s >> 1) & 1;
            const float px = (float)x + 0.25f - 0.5f * (float)a;
            const float py = (float)y + 0.25f - 0.5f * (float)b;
            const Pixel sample =
                Raytrace<0, doSpecular, doPhongInterpolation, doReflections, doShadows,
                         doAntialias>(eye, PrimaryRay(px, py, m), -1, pTriangles,
                                      cudaEyePosInWorldSpace, cudaLightPosInWorldSpace);
            result.b += sample.b;
            result.g += sample.g;
            result.r += sample.r;
        }
        result.b /= 4.f;
        result.g /= 4.f;
        result.r /= 4.f;
    } else {
        result = Raytrace<0, doSpecular, doPhongInterpolation, doReflections, doShadows,
                          doAntialias>(eye, PrimaryRay((float)x, (float)y, m), -1, pTriangles,
                                       cudaEyePosInWorldSpace, cudaLightPosInWorldSpace);
    }
    pixels[y * FRAME_W + x] = PackClamped(result);
}

// ---------------------------------------------------------------------------------------------
// Points mode.

// Rows 0, 1, 2 of the matrix dotted with v.
TRIVISTA_DEVICE Vector3 multiplyRightWith(const Matrix3& m, const Vector3& v) {
    return Vector3(m.m[0][0] * v.x + m.m[0][1] * v.y + m.m[0][2] * v.z,
                   m.m[1][0] * v.x + m.m[1][1] * v.y + m.m[1][2] * v.z,
                   m.m[2][0] * v.x + m.m[2][1] * v.y + m.m[2][2] * v.z);
}

// Pinhole projection with a focal length of 1024 pixels; points nearer than 0.2 are dropped.
// The bounds are tested before truncation toward zero: (-1, 600) truncates to rows 0 .. 599.
TRIVISTA_DEVICE void ProjectAndPlot(const Vector3& xformed, int* pixels, int color) {
    if (!(xformed.z > 0.2f)) return;
    const float row = 300.f - (xformed.x * 1024.f) / xformed.z;
    if (!(row > -1.f && row < (float)FRAME_H)) return;
    const float column = 400.f + (xformed.y * 1024.f) / xformed.z;
    if (!(column > -1.f && column < (float)FRAME_W)) return;
    pixels[(int)row * FRAME_W + (int)column] = color;
}

constexpr int POINT_COLOR = 16777215;  // white

// Thread idx plots vertex idx; indices from VERTICES on draw nothing.
TRIVISTA_DEVICE void CoreLoopVertices(unsigned idx, int* pixels,
                                      const Matrix3* cudaWorldToCameraSpace, const Vector3* eye) {
    if (idx >= VERTICES) return;
    const Vector3 position = XYZ(TextureFetch(g_verticesTexture, 2 * (int)idx));
    const Vector3 xformed = multiplyRightWith(*cudaWorldToCameraSpace, position - *eye);
    ProjectAndPlot(xformed, pixels, POINT_COLOR);
}

}  // namespace TRIVISTA_NS
