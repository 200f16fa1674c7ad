// The device code, written once: BVH traversal and triangle intersection, shading, ray
// generation, points mode and the per-thread bodies of the kernels. nvcc builds it as CUDA (the
// __global__ wrappers in CudaRuntime.cu compute the thread index and call the bodies here); g++
// builds it as plain C++ for the CPU runtime, which calls the same bodies for every index.
//
// Everything is single precision and every comparison is written out, so that both builds
// follow the same arithmetic; minimum and maximum are plain comparisons.
#pragma once

#include "BVH.h"
#include "Base3d.h"
#include "DeviceCompat.h"
#include "Types.h"

namespace TRIVISTA_NS {

// ---------------------------------------------------------------------------------------------
// Scene data as the device sees it (texel layouts in DeviceLayout.h).

TRIVISTA_TEXTURE(float4, g_verticesTexture);                  // 2v: position, ambient; 2v+1: normal
TRIVISTA_TEXTURE(float4, g_trianglesTexture);                 // 5t .. 5t+4: planes of triangle t
TRIVISTA_TEXTURE(float2, g_pCFBVHlimitsTexture);              // 3n + axis: (min, max) of node n
TRIVISTA_TEXTURE(uint4, g_pCFBVHindexesOrTrilistsTexture);    // n: the node's four words
TRIVISTA_TEXTURE(unsigned, g_triIdxListTexture);              // p: a triangle index

TRIVISTA_CONSTANT(unsigned, VERTICES);  // the vertex count, for points mode

// Non-zero when the hierarchy is a proper tree on which the plain traversal can never overflow
// its stack: then the nearest-first traversal gives the same hit for every ray. Zero (the
// default) selects the plain traversal.
TRIVISTA_CONSTANT(int, ORDERED_TRAVERSAL);

constexpr int FRAME_W = 800;
constexpr int FRAME_H = 600;
constexpr unsigned FRAME_THREADS = FRAME_W * FRAME_H;
constexpr float FLOAT_MAX = 3.40282347e38f;
constexpr float MIN_HIT_DISTANCE = 0.00001f;  // rejects hits at or behind the origin

// ---------------------------------------------------------------------------------------------
// Vector helpers: the host operations of Algebra.h, with the same arithmetic.

TRIVISTA_DEVICE float dotCUDA(const Vector3& a, const Vector3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

TRIVISTA_DEVICE Vector3 crossCUDA(const Vector3& a, const Vector3& b) {
    return Vector3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

TRIVISTA_DEVICE float distancesqCUDA(const Vector3& a, const Vector3& b) {
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}

TRIVISTA_DEVICE float distanceCUDA(const Vector3& a, const Vector3& b) {
    return sqrtf(distancesqCUDA(a, b));
}

TRIVISTA_DEVICE Vector3 XYZ(const float4& texel) { return Vector3(texel.x, texel.y, texel.z); }

TRIVISTA_DEVICE bool IsLeaf(const uint4& words) { return (words.x & 0x80000000u) != 0; }

// ---------------------------------------------------------------------------------------------
// Box test: the slab method over x, y, z.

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

// ---------------------------------------------------------------------------------------------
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
        const unsigned count = words.x & 0x7FFFFFFFu;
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

// ---------------------------------------------------------------------------------------------
// The nearest-first traversal: the same hit as the plain one, sooner.
//
// In the plain order triangles are met in increasing position of the triangle index list, so
// "an equal distance keeps the earlier triangle" is "on an equal squared distance the smaller
// list position wins"; with that tie-break the result no longer depends on the visiting order.
// Inner nodes are entered by exactly the plain box test (same arithmetic, same decisions), so
// the same triangles are candidates; in addition a subtree or leaf is skipped when even the box
// grown by a margin starts beyond the best hit (nearest mode) or beyond twice the light's
// distance (shadow mode: an occluder is nearer to the light than the origin). The margin covers
// the rounding by which an accepted hit point may lie outside its triangle's box, also for rays
// that graze a flat box.

// Entry distance of the ray into node's box grown by margin on every side; a negative value or
// -FLOAT_MAX when the origin is inside, FLOAT_MAX when the grown box is missed.
TRIVISTA_DEVICE float GrownBoxEntry(const Vector3& O, const Vector3& invR, int node, float margin) {
    float tNear = -FLOAT_MAX, tFar = FLOAT_MAX;
    const float o[3] = {O.x, O.y, O.z};
    const float inv[3] = {invR.x, invR.y, invR.z};
    for (int axis = 0; axis < 3; ++axis) {
        const float2 limits = TextureFetch(g_pCFBVHlimitsTexture, 3 * node + axis);
        // With a zero direction component inv is infinite: an origin inside the slab gives
        // (-inf, +inf), one outside an empty interval; NaN (0 * inf) compares false and is ignored.
        float t1 = ((limits.x - margin) - o[axis]) * inv[axis];
        float t2 = ((limits.y + margin) - o[axis]) * inv[axis];
        if (t2 < t1) {
            const float swap = t1;
            t1 = t2;
            t2 = swap;
        }
        if (t1 > tNear) tNear = t1;
        if (t2 < tFar) tFar = t2;
    }
    if (tNear > tFar || tFar < 0.f) return FLOAT_MAX;
    return tNear;
}

// A box whose grown entry distance is beyond the limit cannot hold a hit that would count.
TRIVISTA_DEVICE bool BeyondLimit(float entry, float limitSq) {
    return entry > 0.f && entry * entry > limitSq;
}

#if !defined(__CUDACC__) && defined(__SSE2__)
// CPU only: both children's boxes of every inner node in one cache line, laid out for a
// four-lane test (per axis: minimum of left, minimum of right, maximum of left, maximum of
// right). The runtime derives it from the bound node arrays when it enables ORDERED_TRAVERSAL.
#define TRIVISTA_CHILD_PAIRS 1

struct alignas(64) ChildPairBoxes {
    float4 axis[3];
    unsigned child[2];  // left, right: an inner child's node index, a leaf child's list start
    unsigned words[2];  // the child's word 0: bit 31 for a leaf, with its triangle count
};
static_assert(sizeof(ChildPairBoxes) == 64, "one cache line per inner node");

inline const ChildPairBoxes* g_pChildPairs = nullptr;  // indexed by node

// The triangles' texels in the order of the triangle index list, each with its index: a leaf's
// triangles are read one after another, without the indirection.
struct alignas(32) ListTriangle {
    float4 texel[5];
    unsigned triangle;
    unsigned unused[3];
};
static_assert(sizeof(ListTriangle) == 96, "five texels and the index");

inline const ListTriangle* g_pListTriangles = nullptr;  // indexed by list position

// The ray, broadcast to four lanes once per traversal.
struct ChildPairRay {
    __m128 origin[3], ray[3], widen[3];
    float o[3], m;
    bool zero[3];
};

inline void PrepareChildPairRay(const Vector3& O, const Vector3& R, const Vector3& invR,
                                float margin, ChildPairRay& p) {
    const float o[3] = {O.x, O.y, O.z}, r[3] = {R.x, R.y, R.z}, inv[3] = {invR.x, invR.y, invR.z};
    for (int a = 0; a < 3; ++a) {
        p.origin[a] = _mm_set1_ps(o[a]);
        p.ray[a] = _mm_set1_ps(r[a]);
        // The margin as a distance along the ray on this axis; kept finite, so that an infinite
        // slab value (a denormal direction component) never meets inf - inf.
        float widen = margin * (inv[a] < 0.f ? -inv[a] : inv[a]);
        if (!(widen < FLOAT_MAX)) widen = FLOAT_MAX;
        p.widen[a] = _mm_set1_ps(widen);
        p.o[a] = o[a];
        p.zero[a] = r[a] == 0.f;
    }
    p.m = margin;
}

// Both children at once. hit[c] is exactly RayIntersectsBox(O, R, child c): the same
// subtractions and divisions, and the swap, the running maximum and minimum and the early
// returns folded into lane-wise min, max and one final test (the running values only grow or
// shrink, so a test that fails on the way fails at the end). entry[c] is GrownBoxEntry's bound.
inline __attribute__((always_inline)) void TestChildPair(const ChildPairBoxes& pair,
                                                         const ChildPairRay& p, int& hitMask,
                                                         float entry[2]) {
    __m128 tNear = _mm_set1_ps(-FLOAT_MAX), tFar = _mm_set1_ps(FLOAT_MAX);
    __m128 gNear = tNear, gFar = tFar;
    int inside = 3, insideGrown = 3;
    for (int a = 0; a < 3; ++a) {
        const __m128 limits = _mm_load_ps(&pair.axis[a].x);
        if (p.zero[a]) {
            const float* l = &pair.axis[a].x;
            for (int c = 0; c < 2; ++c) {
                if (p.o[a] < l[c] || p.o[a] > l[c + 2]) inside &= ~(1 << c);
                if (p.o[a] < l[c] - p.m || p.o[a] > l[c + 2] + p.m) insideGrown &= ~(1 << c);
            }
            continue;
        }
        const __m128 t = _mm_div_ps(_mm_sub_ps(limits, p.origin[a]), p.ray[a]);
        const __m128 tSwapped = _mm_shuffle_ps(t, t, _MM_SHUFFLE(1, 0, 3, 2));
        const __m128 enter = _mm_min_ps(t, tSwapped), leave = _mm_max_ps(t, tSwapped);
        tNear = _mm_max_ps(tNear, enter);
        tFar = _mm_min_ps(tFar, leave);
        // The slab grown by the margin on both sides: the same interval widened along the ray.
        gNear = _mm_max_ps(gNear, _mm_sub_ps(enter, p.widen[a]));
        gFar = _mm_min_ps(gFar, _mm_add_ps(leave, p.widen[a]));
    }
    const __m128 zero = _mm_setzero_ps();
    hitMask = _mm_movemask_ps(_mm_and_ps(_mm_cmple_ps(tNear, tFar), _mm_cmpge_ps(tFar, zero))) &
              inside;
    const int grownMask =
        _mm_movemask_ps(_mm_and_ps(_mm_cmple_ps(gNear, gFar), _mm_cmpge_ps(gFar, zero))) &
        insideGrown;
    alignas(16) float nearLanes[4];
    _mm_store_ps(nearLanes, gNear);
    entry[0] = (grownMask & 1) ? nearLanes[0] : FLOAT_MAX;
    entry[1] = (grownMask & 2) ? nearLanes[1] : FLOAT_MAX;
}
#endif

template <bool isShadowRay>
TRIVISTA_DEVICE bool BVH_IntersectTrianglesOrdered(const Vector3& originInWorldSpace,
                                                   const Vector3& rayInWorldSpace,
                                                   unsigned avoidSelf, int& bestTriIdx,
                                                   Vector3& pointHitInWorldSpace, float& kAB,
                                                   float& kBC, float& kCA) {
    const Vector3& O = originInWorldSpace;
    const Vector3& R = rayInWorldSpace;
    bestTriIdx = -1;
    const Vector3 light = pointHitInWorldSpace;
    float lightDistSq = 0.f;
    // Squared distance beyond which boxes are skipped.
    float limitSq = FLOAT_MAX;
    if (isShadowRay) {
        lightDistSq = distancesqCUDA(O, light);
        limitSq = 4.f * lightDistSq * 1.0001f;
    }
    float largest = O.x < 0.f ? -O.x : O.x;
    const float ay = O.y < 0.f ? -O.y : O.y, az = O.z < 0.f ? -O.z : O.z;
    if (ay > largest) largest = ay;
    if (az > largest) largest = az;
    const float margin = 1e-3f * (1.f + largest);
    const Vector3 invR(1.f / R.x, 1.f / R.y, 1.f / R.z);
#if defined(TRIVISTA_CHILD_PAIRS)
    ChildPairRay pairRay;
    PrepareChildPairRay(O, R, invR, margin, pairRay);
#endif

    float bestDist = FLOAT_MAX;
    unsigned bestPos = 0;
    int bestIdx = -1;
    Vector3 bestH;
    float bestAB = 0.f, bestBC = 0.f, bestCA = 0.f;

    struct Pending {
        int node;
        float entry;
    };
    Pending stack[BVH_STACK_SIZE];
    int stackIdx = 0;

    // Tests the triangles of a leaf; true when a shadow ray found an occluder.
    auto testLeaf = [&](const uint4& words) -> bool {
        const unsigned count = words.x & 0x7FFFFFFFu;
        for (unsigned p = words.w; p < words.w + count; ++p) {
            Vector3 H;
            float sAB, sBC, sCA;
#if defined(TRIVISTA_CHILD_PAIRS)
            const ListTriangle& record = g_pListTriangles[p];
            const unsigned t = record.triangle;
            if (!RayHitsTriangleTexels(
                    O, R, t, avoidSelf, [&record](int k) { return record.texel[k]; }, H, sAB, sBC,
                    sCA))
                continue;
#else
            const unsigned t = TextureFetch(g_triIdxListTexture, (int)p);
            if (!RayHitsTriangle(O, R, t, avoidSelf, H, sAB, sBC, sCA)) continue;
#endif
            if (isShadowRay) {
                if (distancesqCUDA(light, H) < lightDistSq) return true;
            } else {
                const float distSq = distancesqCUDA(O, H);
                if (distSq < bestDist || (distSq == bestDist && p < bestPos)) {
                    bestDist = distSq;
                    bestPos = p;
                    bestIdx = (int)t;
                    bestH = H;
                    bestAB = sAB;
                    bestBC = sBC;
                    bestCA = sCA;
                    limitSq = bestDist * 1.0001f;
                }
            }
        }
        return false;
    };

    int node = 0;
    uint4 words = TextureFetch(g_pCFBVHindexesOrTrilistsTexture, 0);
    bool haveNode = true;
    if (IsLeaf(words)) {
        if (testLeaf(words)) return true;
        haveNode = false;
    } else if (!RayIntersectsBox(O, R, 0)) {
        haveNode = false;
    }

    while (true) {
        if (!haveNode) {
            // Next pending subtree that may still hold a hit that counts.
            while (stackIdx && BeyondLimit(stack[stackIdx - 1].entry, limitSq)) --stackIdx;
            if (!stackIdx) break;
            node = stack[--stackIdx].node;
#if !defined(TRIVISTA_CHILD_PAIRS)
            words = TextureFetch(g_pCFBVHindexesOrTrilistsTexture, node);
#endif
        }
        // node is an inner node whose box the ray meets.
        int inner[2];
        float entry[2];
        int innerCount = 0;
#if defined(TRIVISTA_CHILD_PAIRS)
        const ChildPairBoxes& pair = g_pChildPairs[node];
        int hitMask;
        float childEntry[2];
        TestChildPair(pair, pairRay, hitMask, childEntry);
        for (int c = 0; c < 2; ++c) {
            if (BeyondLimit(childEntry[c], limitSq)) continue;
            if (pair.words[c] & 0x80000000u) {
                if (testLeaf(uint4{pair.words[c], 0u, 0u, pair.child[c]})) return true;
            } else if (hitMask & (1 << c)) {
                inner[innerCount] = (int)pair.child[c];
                entry[innerCount] = childEntry[c];
                ++innerCount;
            }
        }
#else
        uint4 innerWords[2];
        const int children[2] = {(int)words.z, (int)words.y};  // left, right
        for (int c = 0; c < 2; ++c) {
            const int child = children[c];
            const uint4 childWords = TextureFetch(g_pCFBVHindexesOrTrilistsTexture, child);
            const float childEntry = GrownBoxEntry(O, invR, child, margin);
            if (BeyondLimit(childEntry, limitSq)) continue;
            if (IsLeaf(childWords)) {
                if (testLeaf(childWords)) return true;
            } else if (RayIntersectsBox(O, R, child)) {
                inner[innerCount] = child;
                entry[innerCount] = childEntry;
                innerWords[innerCount] = childWords;
                ++innerCount;
            }
        }
#endif
        if (innerCount == 0) {
            haveNode = false;
            continue;
        }
        int nearer = 0;
        if (innerCount == 2) {
            if (entry[1] < entry[0]) nearer = 1;
            if (stackIdx == BVH_STACK_SIZE) {
                // Deeper than this traversal keeps track of: the plain traversal decides.
                bestTriIdx = -1;
                pointHitInWorldSpace = light;
                return BVH_IntersectTriangles<isShadowRay>(O, R, avoidSelf, bestTriIdx,
                                                            pointHitInWorldSpace, kAB, kBC, kCA);
            }
            stack[stackIdx].node = inner[1 - nearer];
            stack[stackIdx].entry = entry[1 - nearer];
            ++stackIdx;
        }
        node = inner[nearer];
#if !defined(TRIVISTA_CHILD_PAIRS)
        words = innerWords[nearer];
#endif
        haveNode = true;
    }

    if (isShadowRay) return false;
    if (bestIdx == -1) return false;
    bestTriIdx = bestIdx;
    pointHitInWorldSpace = bestH;
    kAB = bestAB;
    kBC = bestBC;
    kCA = bestCA;
    return true;
}

// The traversal that Raytrace uses.
template <bool isShadowRay>
TRIVISTA_DEVICE bool IntersectScene(const Vector3& origin, const Vector3& ray, unsigned avoidSelf,
                                    int& bestTriIdx, Vector3& pointHit, float& kAB, float& kBC,
                                    float& kCA) {
#if defined(TRIVISTA_PLAIN_TRAVERSAL)
    return BVH_IntersectTriangles<isShadowRay>(origin, ray, avoidSelf, bestTriIdx, pointHit, kAB,
                                               kBC, kCA);
#else
    if (ORDERED_TRAVERSAL)
        return BVH_IntersectTrianglesOrdered<isShadowRay>(origin, ray, avoidSelf, bestTriIdx,
                                                          pointHit, kAB, kBC, kCA);
    return BVH_IntersectTriangles<isShadowRay>(origin, ray, avoidSelf, bestTriIdx, pointHit, kAB,
                                               kBC, kCA);
#endif
}

// ---------------------------------------------------------------------------------------------
// Shading.

constexpr float AMBIENT_WEIGHT = 96.f;
constexpr float DIFFUSE_WEIGHT = 128.f;
constexpr float SPECULAR_WEIGHT = 192.f;
constexpr float REFLECTION_WEIGHT = 0.375f;

// Truncation toward zero to an unsigned integer; negative values and NaN give 0.
TRIVISTA_DEVICE unsigned TruncateToUnsigned(float value) {
    if (!(value > 0.f)) return 0u;
    if (value >= 4294967296.f) return 0xFFFFFFFFu;
    return (unsigned)value;
}

// Blue << 16 | green << 8 | red: in memory the bytes read red, green, blue, 0. No clamping.
TRIVISTA_DEVICE int getColor(const Pixel& p) {
    return (int)(TruncateToUnsigned(p.b) << 16 | TruncateToUnsigned(p.g) << 8 |
                 TruncateToUnsigned(p.r));
}

template <int depth, bool doSpecular, bool doPhongInterpolation, bool doReflections,
          bool doShadows, bool doAntialias>
struct Raytracer;

// One ray to one colour; depth 0 is a primary ray, 1 a reflected ray, 2 the terminator.
template <int depth, bool doSpecular, bool doPhongInterpolation, bool doReflections,
          bool doShadows, bool doAntialias>
TRIVISTA_DEVICE Pixel Raytrace(Vector3 originInWorldSpace, Vector3 rayInWorldSpace, int avoidSelf,
                               const Triangle* pTriangles, const Vector3* cudaEyePosInWorldSpace,
                               const Vector3* cudaLightPosInWorldSpace) {
    return Raytracer<depth, doSpecular, doPhongInterpolation, doReflections, doShadows,
                     doAntialias>::Trace(originInWorldSpace, rayInWorldSpace, avoidSelf, pTriangles,
                                         cudaEyePosInWorldSpace, cudaLightPosInWorldSpace);
}

template <int depth, bool doSpecular, bool doPhongInterpolation, bool doReflections,
          bool doShadows, bool doAntialias>
struct Raytracer {
    static TRIVISTA_DEVICE Pixel Trace(Vector3 originInWorldSpace, Vector3 rayInWorldSpace,
                                       int avoidSelf, const Triangle* pTriangles,
                                       const Vector3* cudaEyePosInWorldSpace,
                                       const Vector3* cudaLightPosInWorldSpace) {
        int bestTriIdx;
        Vector3 pointHitInWorldSpace;
        float kAB = 0.f, kBC = 0.f, kCA = 0.f;
        if (!IntersectScene<false>(originInWorldSpace, rayInWorldSpace, (unsigned)avoidSelf,
                                   bestTriIdx, pointHitInWorldSpace, kAB, kBC, kCA))
            return Pixel{0.f, 0.f, 0.f};

        const Triangle& triangle = pTriangles[bestTriIdx];
        const float4 texelA = TextureFetch(g_verticesTexture, 2 * (int)triangle.idx1);
        const float4 texelB = TextureFetch(g_verticesTexture, 2 * (int)triangle.idx2);
        const float4 texelC = TextureFetch(g_verticesTexture, 2 * (int)triangle.idx3);

        Vector3 normal;
        float ambientFactor;
        if (doPhongInterpolation) {
            // Barycentric weights from the edge distances: length of an edge times the hit's
            // distance from it is twice the area of the sub-triangle opposite its corner.
            const Vector3 A = XYZ(texelA), B = XYZ(texelB), C = XYZ(texelC);
            const Vector3 X = crossCUDA(B - A, C - B);
            const float area = X.length();
            const float wA = distanceCUDA(B, C) * kBC / area;
            const float wB = distanceCUDA(C, A) * kCA / area;
            const float wC = distanceCUDA(A, B) * kAB / area;
            const Vector3 nA = XYZ(TextureFetch(g_verticesTexture, 2 * (int)triangle.idx1 + 1));
            const Vector3 nB = XYZ(TextureFetch(g_verticesTexture, 2 * (int)triangle.idx2 + 1));
            const Vector3 nC = XYZ(TextureFetch(g_verticesTexture, 2 * (int)triangle.idx3 + 1));
            normal = nA * wA + nB * wB + nC * wC;
            ambientFactor = wA * texelA.w + wB * texelB.w + wC * texelC.w;
        } else {
            normal = triangle.normal;
            ambientFactor = (texelA.w + texelB.w + texelC.w) / 3.f;
        }

        const float ambient = ambientFactor * AMBIENT_WEIGHT / 255.f / 255.f;
        Pixel color = {triangle.color.b * ambient, triangle.color.g * ambient,
                       triangle.color.r * ambient};

        const Vector3 lightPos = *cudaLightPosInWorldSpace;
        Vector3 light = lightPos - pointHitInWorldSpace;
        light.normalize();

        bool inShadow = false;
        if (doShadows) {
            int shadowIdx;
            Vector3 lightCarrier = lightPos;
            float unusedAB, unusedBC, unusedCA;
            inShadow = IntersectScene<true>(pointHitInWorldSpace, light, (unsigned)bestTriIdx,
                                            shadowIdx, lightCarrier, unusedAB, unusedBC, unusedCA);
        }

        if (!inShadow) {
            if (doPhongInterpolation) normal.normalize();
            const float intensity = dotCUDA(normal, light);
            if (!(intensity < 0.f)) {
                const float diffuse = intensity * DIFFUSE_WEIGHT / 255.f;
                Pixel lit = {triangle.color.b * diffuse, triangle.color.g * diffuse,
                             triangle.color.r * diffuse};
                if (doSpecular) {
                    Vector3 view = *cudaEyePosInWorldSpace - pointHitInWorldSpace;
                    view.normalize();
                    Vector3 halfway = view + light;
                    halfway.normalize();
                    const float cosine = dotCUDA(normal, halfway);
                    if (cosine > 0.f) {
                        float power = cosine;  // five squarings: the 32nd power
                        power *= power;
                        power *= power;
                        power *= power;
                        power *= power;
                        power *= power;
                        const float highlight = (float)(int)(SPECULAR_WEIGHT * power);
                        lit.b += highlight;
                        lit.g += highlight;
                        lit.r += highlight;
                    }
                }
                color.b += lit.b;
                color.g += lit.g;
                color.r += lit.r;
            }
        }

        if (!doReflections) return color;

        if (doPhongInterpolation) normal.normalize();
        Vector3 reflected =
            rayInWorldSpace - normal * (2.f * dotCUDA(rayInWorldSpace, normal));
        reflected.normalize();
        const Pixel mirrored =
            Raytrace<depth + 1, doSpecular, doPhongInterpolation, doReflections, doShadows,
                     doAntialias>(pointHitInWorldSpace, reflected, bestTriIdx, pTriangles,
                                  cudaEyePosInWorldSpace, cudaLightPosInWorldSpace);
        float channel[3] = {color.b + REFLECTION_WEIGHT * mirrored.b,
                            color.g + REFLECTION_WEIGHT * mirrored.g,
                            color.r + REFLECTION_WEIGHT * mirrored.r};
        for (int c = 0; c < 3; ++c) {
            if (channel[c] < 0.f) channel[c] = 0.f;
            if (channel[c] > 255.f) channel[c] = 255.f;
        }
        return Pixel{channel[0], channel[1], channel[2]};
    }
};

// The level after the last one traced: black, without reading anything.
template <bool doSpecular, bool doPhongInterpolation, bool doReflections, bool doShadows,
          bool doAntialias>
struct Raytracer<2, doSpecular, doPhongInterpolation, doReflections, doShadows, doAntialias> {
    static TRIVISTA_DEVICE Pixel Trace(Vector3, Vector3, int, const Triangle*, const Vector3*,
                                       const Vector3*) {
        return Pixel{0.f, 0.f, 0.f};
    }
};

// ---------------------------------------------------------------------------------------------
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
