// The per-thread bodies of the kernels: primary rays and the raycaster body, and points mode.
// The CUDA __global__ wrappers and the CPU launch call them with the thread index.
#pragma once

#include "DeviceMath.h"
#include "DeviceScene.h"
#include "FrameProjection.h"
#include "Shading.h"
#include "Types.h"

namespace TRIVISTA_NS {

// Ray generation and the raycaster kernel body.

// World direction of the primary ray through sample (px, py); the transposed camera matrix
// turns it back into world space.
TRIVISTA_DEVICE Vector3 PrimaryRay(float px, float py, const Matrix3& m, FrameSize frame) {
    const float focal = RayFocalLength(frame);
    const float u = (px - OpticalCenterX(frame)) / focal;
    const float v = (OpticalCenterY(frame) - py) / focal;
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

// The pixel (x, y) of thread idx: entry idx of the pixel-order table. False for indices past
// the table and for entries outside the frame (edge tiles that stick out).
TRIVISTA_DEVICE bool PixelOfThread(unsigned idx, FrameSize frame, const unsigned* cudaMortonTable,
                                   unsigned& x, unsigned& y) {
    if (idx >= FrameThreads(frame)) return false;
    const unsigned entry = cudaMortonTable[idx];
    x = entry & 0xFFFFu;
    y = entry >> 16;
    return x < frame.width && y < frame.height;
}

// Anti-aliasing sample s (3 down to 0) of pixel (x, y): a quarter pixel off its centre.
TRIVISTA_DEVICE void AntialiasSample(unsigned x, unsigned y, int s, float& px, float& py) {
    const int a = s & 1, b = (s >> 1) & 1;
    px = (float)x + 0.25f - 0.5f * (float)a;
    py = (float)y + 0.25f - 0.5f * (float)b;
}

// Thread idx shades the pixel of entry idx of the pixel-order table; indices past the table and
// entries outside the frame (edge tiles that stick out) write nothing. The body depends on the
// launch only through idx.
template <bool doSpecular, bool doPhongInterpolation, bool doReflections, bool doShadows,
          bool doAntialias, typename TriangleRecord>
TRIVISTA_DEVICE void CoreLoopTrianglesRaycaster(unsigned idx, FrameSize frame, int* pixels,
                                                const Matrix3* cudaWorldToCameraSpace,
                                                const TriangleRecord* pTriangles,
                                                const Vector3* cudaEyePosInWorldSpace,
                                                const Vector3* cudaLightPosInWorldSpace,
                                                const unsigned* cudaMortonTable) {
    unsigned x, y;
    if (!PixelOfThread(idx, frame, cudaMortonTable, x, y)) return;
    const Vector3 eye = *cudaEyePosInWorldSpace;
    const Matrix3 m = *cudaWorldToCameraSpace;

    Pixel result;
    if (doAntialias) {
        result = Pixel{0.f, 0.f, 0.f};
        for (int s = 3; s >= 0; --s) {
            float px, py;
            AntialiasSample(x, y, s, px, py);
            const Pixel sample =
                Raytrace<0, doSpecular, doPhongInterpolation, doReflections, doShadows,
                         doAntialias>(eye, PrimaryRay(px, py, m, frame), -1, pTriangles,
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
                          doAntialias>(eye, PrimaryRay((float)x, (float)y, m, frame), -1, pTriangles,
                                       cudaEyePosInWorldSpace, cudaLightPosInWorldSpace);
    }
    pixels[y * frame.width + x] = PackClamped(result);
}

// ---------------------------------------------------------------------------------------------
// Points mode.

// Rows 0, 1, 2 of the matrix dotted with v.
TRIVISTA_DEVICE Vector3 multiplyRightWith(const Matrix3& m, const Vector3& v) {
    return Vector3(m.m[0][0] * v.x + m.m[0][1] * v.y + m.m[0][2] * v.z,
                   m.m[1][0] * v.x + m.m[1][1] * v.y + m.m[1][2] * v.z,
                   m.m[2][0] * v.x + m.m[2][1] * v.y + m.m[2][2] * v.z);
}

// Pinhole projection (1024 pixels of focal length at 600 rows); points nearer than 0.2 are
// dropped. The bounds are tested before truncation toward zero: (-1, height) truncates to the
// rows 0 .. height - 1.
TRIVISTA_DEVICE void ProjectAndPlot(const Vector3& xformed, FrameSize frame, int* pixels, int color) {
    if (!(xformed.z > 0.2f)) return;
    const float focal = PointFocalLength(frame);
    const float row = OpticalCenterY(frame) - (xformed.x * focal) / xformed.z;
    if (!(row > -1.f && row < (float)frame.height)) return;
    const float column = OpticalCenterX(frame) + (xformed.y * focal) / xformed.z;
    if (!(column > -1.f && column < (float)frame.width)) return;
    pixels[(int)row * (int)frame.width + (int)column] = color;
}

constexpr int POINT_COLOR = 16777215;  // white

// Thread idx plots vertex idx; indices from VERTICES on draw nothing.
TRIVISTA_DEVICE void CoreLoopVertices(unsigned idx, FrameSize frame, int* pixels,
                                      const Matrix3* cudaWorldToCameraSpace, const Vector3* eye) {
    if (idx >= VERTICES) return;
    const Vector3 position = XYZ(TextureFetch(g_verticesTexture, 2 * (int)idx));
    const Vector3 xformed = multiplyRightWith(*cudaWorldToCameraSpace, position - *eye);
    ProjectAndPlot(xformed, frame, pixels, POINT_COLOR);
}

}  // namespace TRIVISTA_NS
