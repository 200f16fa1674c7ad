// The two intersection tests of the device code: the slab test of a ray against a node box, and
// the ray against a triangle's pre-computed plane and edge planes.
#pragma once

#include "DeviceMath.h"
#include "DeviceScene.h"

namespace TRIVISTA_NS {


// One axis of the slab test; false when the ray certainly misses.
TRIVISTA_DEVICE bool SlabAxis(float origin, float ray, const float2& limits, float& tNear,
                              float& tFar) {
    if (ray == 0.f) return !(origin < limits.x || origin > limits.y);
    float t1 = (limits.x - origin) / ray;
    float t2 = (limits.y - origin) / ray;
    if (t2 < t1) {
        const float swap = t1;
        t1 = t2;
        t2 = swap;
    }
    if (t1 > tNear) tNear = t1;
    if (t2 < tFar) tFar = t2;
    if (tNear > tFar) return false;
    if (tFar < 0.f) return false;  // the box lies behind the origin
    return true;
}

// True when the half-line from originInWorldSpace along rayInWorldSpace meets node's box.
TRIVISTA_DEVICE bool RayIntersectsBox(const Vector3& originInWorldSpace,
                                      const Vector3& rayInWorldSpace, int node) {
    float tNear = -FLOAT_MAX, tFar = FLOAT_MAX;
    if (!SlabAxis(originInWorldSpace.x, rayInWorldSpace.x,
                  TextureFetch(g_pCFBVHlimitsTexture, 3 * node), tNear, tFar))
        return false;
    if (!SlabAxis(originInWorldSpace.y, rayInWorldSpace.y,
                  TextureFetch(g_pCFBVHlimitsTexture, 3 * node + 1), tNear, tFar))
        return false;
    if (!SlabAxis(originInWorldSpace.z, rayInWorldSpace.z,
                  TextureFetch(g_pCFBVHlimitsTexture, 3 * node + 2), tNear, tFar))
        return false;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Triangle test against the pre-computed planes: steps that do not depend on the traversal mode.
// True when the ray from O along R hits triangle t at H (edge values sAB, sBC, sCA). texel(k)
// gives texel 5t + k of the triangle.
template <typename TexelOf>
TRIVISTA_DEVICE bool RayHitsTriangleTexels(const Vector3& O, const Vector3& R, unsigned t,
                                           unsigned avoidSelf, const TexelOf& texel, Vector3& H,
                                           float& sAB, float& sBC, float& sCA) {
    if (t == avoidSelf) return false;
    const float4 center = texel(0);
    const float4 plane = texel(1);
    const Vector3 N = XYZ(plane);
    // A one-sided triangle is invisible from behind its plane.
    if (center.w == 0.f && dotCUDA(N, O - XYZ(center)) < 0.f) return false;
    const float den = dotCUDA(R, N);
    if (den == 0.f) return false;
    const float k = (plane.w - dotCUDA(O, N)) / den;
    if (!(k > MIN_HIT_DISTANCE)) return false;
    H = O + R * k;
    // Distances from the three edges (unit edge normals); a point on an edge is inside.
    const float4 e1 = texel(2);
    sAB = dotCUDA(XYZ(e1), H) - e1.w;
    if (sAB < 0.f) return false;
    const float4 e2 = texel(3);
    sBC = dotCUDA(XYZ(e2), H) - e2.w;
    if (sBC < 0.f) return false;
    const float4 e3 = texel(4);
    sCA = dotCUDA(XYZ(e3), H) - e3.w;
    if (sCA < 0.f) return false;
    return true;
}

// The same test on the texels of g_trianglesTexture.
TRIVISTA_DEVICE bool RayHitsTriangle(const Vector3& O, const Vector3& R, unsigned t,
                                     unsigned avoidSelf, Vector3& H, float& sAB, float& sBC,
                                     float& sCA) {
    return RayHitsTriangleTexels(
        O, R, t, avoidSelf,
        [t](int k) { return TextureFetch(g_trianglesTexture, 5 * (int)t + k); }, H, sAB, sBC, sCA);
}

}  // namespace TRIVISTA_NS
