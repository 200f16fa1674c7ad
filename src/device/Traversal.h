// The plain traversal of the hierarchy: depth first, left child first, every box the ray meets
// is entered. The CUDA build traces with it; the CPU engines are checked against it.
#pragma once

#include "BVHLayout.h"
#include "Intersection.h"

namespace TRIVISTA_NS {

// The plain traversal: depth first, left child first, every box the ray meets is entered.
// Nearest mode (isShadowRay false): the nearest hit; an equal distance keeps the earlier triangle.
// Shadow mode: pointHitInWorldSpace carries the light in; true when a triangle lies nearer to the
// light than the origin does. A push beyond BVH_STACK_SIZE entries ends the call with false.
template <bool isShadowRay>
TRIVISTA_DEVICE bool BVH_IntersectTriangles(const Vector3& originInWorldSpace,
                                            const Vector3& rayInWorldSpace, unsigned avoidSelf,
                                            int& bestTriIdx, Vector3& pointHitInWorldSpace,
                                            float& kAB, float& kBC, float& kCA) {
    bestTriIdx = -1;
    float lightDistSq = 0.f;
    if (isShadowRay) lightDistSq = distancesqCUDA(originInWorldSpace, pointHitInWorldSpace);

    int stack[BVH_STACK_SIZE];
    int stackIdx = 0;
    stack[stackIdx++] = 0;
    float bestTriDist = FLOAT_MAX;

    while (stackIdx) {
        const int node = stack[--stackIdx];
        const uint4 words = TextureFetch(g_pCFBVHindexesOrTrilistsTexture, node);
        if (!IsLeaf(words)) {
            if (RayIntersectsBox(originInWorldSpace, rayInWorldSpace, node)) {
                if (stackIdx + 2 > BVH_STACK_SIZE) return false;
                stack[stackIdx++] = (int)words.y;
                stack[stackIdx++] = (int)words.z;
            }
            continue;
        }
        const unsigned count = words.x & BVH_LEAF_COUNT_MASK;
        for (unsigned p = words.w; p < words.w + count; ++p) {
            const unsigned t = TextureFetch(g_triIdxListTexture, (int)p);
            Vector3 H;
            float sAB, sBC, sCA;
            if (!RayHitsTriangle(originInWorldSpace, rayInWorldSpace, t, avoidSelf, H, sAB, sBC,
                                 sCA))
                continue;
            if (isShadowRay) {
                if (distancesqCUDA(pointHitInWorldSpace, H) < lightDistSq) return true;
            } else {
                const float distSq = distancesqCUDA(originInWorldSpace, H);
                if (distSq < bestTriDist) {
                    bestTriDist = distSq;
                    bestTriIdx = (int)t;
                    pointHitInWorldSpace = H;
                    kAB = sAB;
                    kBC = sBC;
                    kCA = sCA;
                }
            }
        }
    }
    if (isShadowRay) return false;
    return bestTriIdx != -1;
}

}  // namespace TRIVISTA_NS
