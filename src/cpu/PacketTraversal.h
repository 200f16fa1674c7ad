// Packets of 64 rays traced together through the child-pair boxes (AVX2, eight rays per
// register): the primary rays of an 8 x 8 block, the shadow rays from their hits, the reflected
// rays. Every ray gets exactly the result of the plain traversal:
// - a ray enters an inner node only when the plain box test of that node and of all its
//   ancestors passes for it: the lane-wise test does the same subtraction and division per axis,
//   and its minimum and maximum are the comparisons of the plain test (minps and maxps pick
//   their second operand on equality and NaN, as the plain test's "if" does);
// - the triangle test is the plain one lane by lane: the same products and sums in the same
//   order (no fused multiply-add), the same division, the same comparisons;
// - the nearest hit keeps the smaller list position on an equal squared distance, so the
//   visiting order is free; subtrees are skipped per ray with the grown-box bound of the
//   nearest-first traversal, and a packet leaves a subtree when no ray is left in it.
#pragma once

#if defined(__AVX2__) && !defined(__CUDACC__)
#define TRIVISTA_PACKETS 1

#include <immintrin.h>

#include <cstdint>

#include "CpuTraversal.h"

namespace TRIVISTA_NS {

constexpr int PACKET_RAYS = 64;
constexpr int PACKET_GROUPS = 8;  // of eight lanes
constexpr int PACKET_STACK_SIZE = ORDERED_STACK_SIZE;  // the same depth rule (CpuTraversal.h)

// The rays of a packet, one array per component; rays marks the lanes that hold a ray. The
// light position is read by shadow packets only.
struct alignas(32) RayPacket {
    float o[3][PACKET_RAYS];
    float d[3][PACKET_RAYS];
    float light[3][PACKET_RAYS];
    unsigned avoidSelf[PACKET_RAYS];
    uint64_t rays;
};

// Nearest hits: triangle -1 for a ray that hits nothing (then the other fields are not set).
struct alignas(32) PacketHits {
    int triangle[PACKET_RAYS];
    float h[3][PACKET_RAYS];
    float kAB[PACKET_RAYS], kBC[PACKET_RAYS], kCA[PACKET_RAYS];
};

namespace packet {

// One group of eight rays broadcast for the box tests.
struct GroupRays {
    __m256 o[3], d[3], widen[3], margin;
    __m256 zero[3];  // lanes whose direction component is exactly 0
    int zeroAxes;    // bit a: some lane has a zero component on axis a
    // The box test by reciprocals (TestBoxByReciprocals) applies: no tiny or zero direction
    // component, no far origin, and boxes of moderate size (g_boxesModerate).
    bool byReciprocals;
    __m256 inv[3], widenWide[3];
};

// Relative and absolute bounds of the difference between (lo - o) * (1 / d) and (lo - o) / d:
// three roundings of at most 2^-24 each, well within 2^-21; the absolute term covers results
// in the denormal range.
constexpr float RECIPROCAL_ERROR = 4.76837158e-7f;  // 2^-21
constexpr float RECIPROCAL_FLOOR = 1e-30f;

struct BoxLanes {
    int hit;       // the plain box test, one bit per lane
    __m256 entry;  // the grown box's entry distance, FLOAT_MAX where the grown box is missed
};

inline __m256 Load(const float* p) { return _mm256_load_ps(p); }
inline __m256 Splat(float v) { return _mm256_set1_ps(v); }

inline __m256 LaneMask(int bits) {
    const __m256i lane = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
    const __m256i set = _mm256_and_si256(_mm256_set1_epi32(bits), lane);
    return _mm256_castsi256_ps(_mm256_cmpeq_epi32(set, lane));
}

inline int GroupBits(uint64_t lanes, int g) { return (int)((lanes >> (8 * g)) & 0xFFu); }

// The per-ray values of the box tests, as the nearest-first traversal derives them.
inline void PrepareGroup(const RayPacket& rays, int g, GroupRays& r) {
    alignas(32) float widen[3][8], margin[8];
    for (int lane = 0; lane < 8; ++lane) {
        const int i = 8 * g + lane;
        float largest = 0.f;
        for (int a = 0; a < 3; ++a) {
            const float o = rays.o[a][i];
            const float magnitude = o < 0.f ? -o : o;
            if (magnitude > largest) largest = magnitude;
        }
        margin[lane] = SkipMargin(largest);
        for (int a = 0; a < 3; ++a) {
            const float inv = 1.f / rays.d[a][i];
            float w = margin[lane] * (inv < 0.f ? -inv : inv);
            if (!(w < FLOAT_MAX)) w = FLOAT_MAX;
            widen[a][lane] = w;
        }
    }
    r.zeroAxes = 0;
    r.byReciprocals = g_boxesModerate;
    const __m256 sign = Splat(-0.f);
    for (int a = 0; a < 3; ++a) {
        r.o[a] = Load(&rays.o[a][8 * g]);
        r.d[a] = Load(&rays.d[a][8 * g]);
        r.widen[a] = Load(widen[a]);
        r.zero[a] = _mm256_cmp_ps(r.d[a], _mm256_setzero_ps(), _CMP_EQ_OQ);
        if (_mm256_movemask_ps(r.zero[a])) r.zeroAxes |= 1 << a;
        r.inv[a] = _mm256_div_ps(Splat(1.f), r.d[a]);
        // The margin grown a little more for the reciprocal test (SkipMargins.h).
        r.widenWide[a] = _mm256_mul_ps(r.widen[a], Splat(RECIPROCAL_MARGIN_GROWTH));
        const __m256 small = _mm256_cmp_ps(_mm256_andnot_ps(sign, r.d[a]), Splat(1e-18f), _CMP_LT_OQ);
        const __m256 far = _mm256_cmp_ps(_mm256_andnot_ps(sign, r.o[a]), Splat(1e6f), _CMP_GT_OQ);
        if (_mm256_movemask_ps(_mm256_or_ps(small, far))) r.byReciprocals = false;
    }
    r.margin = Load(margin);
}

// Child c (0 left, 1 right) of a child pair against eight rays: the plain slab test, and the
// grown box's entry distance for skipping.
inline __attribute__((always_inline)) BoxLanes TestBox(const ChildPairBoxes& pair, int c,
                                                       const GroupRays& r) {
    __m256 tNear = Splat(-FLOAT_MAX), tFar = Splat(FLOAT_MAX);
    __m256 gNear = tNear, gFar = tFar;
    __m256 outside = _mm256_setzero_ps(), outsideGrown = outside;
    for (int a = 0; a < 3; ++a) {
        const float* limits = &pair.axis[a].x;
        const __m256 lo = Splat(limits[c]), hi = Splat(limits[c + 2]);
        const __m256 t1 = _mm256_div_ps(_mm256_sub_ps(lo, r.o[a]), r.d[a]);
        const __m256 t2 = _mm256_div_ps(_mm256_sub_ps(hi, r.o[a]), r.d[a]);
        const __m256 enter = _mm256_min_ps(t2, t1);  // t2 < t1 ? t2 : t1, the plain swap
        const __m256 leave = _mm256_max_ps(t1, t2);
        __m256 near = _mm256_max_ps(enter, tNear);  // enter > tNear ? enter : tNear
        __m256 far = _mm256_min_ps(leave, tFar);
        __m256 grownNear = _mm256_max_ps(gNear, _mm256_sub_ps(enter, r.widen[a]));
        __m256 grownFar = _mm256_min_ps(gFar, _mm256_add_ps(leave, r.widen[a]));
        if (r.zeroAxes & (1 << a)) {
            // A zero component: the axis changes nothing, the origin must lie in the slab.
            const __m256 z = r.zero[a];
            near = _mm256_blendv_ps(near, tNear, z);
            far = _mm256_blendv_ps(far, tFar, z);
            grownNear = _mm256_blendv_ps(grownNear, gNear, z);
            grownFar = _mm256_blendv_ps(grownFar, gFar, z);
            const __m256 out = _mm256_or_ps(_mm256_cmp_ps(r.o[a], lo, _CMP_LT_OQ),
                                            _mm256_cmp_ps(r.o[a], hi, _CMP_GT_OQ));
            outside = _mm256_or_ps(outside, _mm256_and_ps(z, out));
            const __m256 outGrown =
                _mm256_or_ps(_mm256_cmp_ps(r.o[a], _mm256_sub_ps(lo, r.margin), _CMP_LT_OQ),
                             _mm256_cmp_ps(r.o[a], _mm256_add_ps(hi, r.margin), _CMP_GT_OQ));
            outsideGrown = _mm256_or_ps(outsideGrown, _mm256_and_ps(z, outGrown));
        }
        tNear = near;
        tFar = far;
        gNear = grownNear;
        gFar = grownFar;
    }
    // tNear only grows and tFar only shrinks, so the plain test's early returns are these.
    const __m256 zero = _mm256_setzero_ps();
    const __m256 hit = _mm256_andnot_ps(
        outside, _mm256_and_ps(_mm256_cmp_ps(tNear, tFar, _CMP_LE_OQ),
                               _mm256_cmp_ps(tFar, zero, _CMP_GE_OQ)));
    const __m256 grown = _mm256_andnot_ps(
        outsideGrown, _mm256_and_ps(_mm256_cmp_ps(gNear, gFar, _CMP_LE_OQ),
                                    _mm256_cmp_ps(gFar, zero, _CMP_GE_OQ)));
    return BoxLanes{_mm256_movemask_ps(hit), _mm256_blendv_ps(Splat(FLOAT_MAX), gNear, grown)};
}

// The same decisions as TestBox by multiplying with the reciprocals, where the rounding cannot
// change them: each slab value lies within RECIPROCAL_ERROR (relative) and RECIPROCAL_FLOOR of
// the divided one, minimum and maximum keep such bounds, so when even the bounds of the final
// interval agree the plain test's answer is known. ambiguous gets the lanes where they do not
// (for those the caller runs TestBox). The entry distance is the grown box's with the wider
// margin.
inline __attribute__((always_inline)) BoxLanes TestBoxByReciprocals(const ChildPairBoxes& pair,
                                                                    int c, const GroupRays& r,
                                                                    int& ambiguous) {
    __m256 tNear = Splat(-FLOAT_MAX), tFar = Splat(FLOAT_MAX);
    __m256 gNear = tNear, gFar = tFar;
    for (int a = 0; a < 3; ++a) {
        const float* limits = &pair.axis[a].x;
        const __m256 t1 = _mm256_mul_ps(_mm256_sub_ps(Splat(limits[c]), r.o[a]), r.inv[a]);
        const __m256 t2 = _mm256_mul_ps(_mm256_sub_ps(Splat(limits[c + 2]), r.o[a]), r.inv[a]);
        const __m256 enter = _mm256_min_ps(t2, t1);
        const __m256 leave = _mm256_max_ps(t1, t2);
        tNear = _mm256_max_ps(enter, tNear);
        tFar = _mm256_min_ps(leave, tFar);
        gNear = _mm256_max_ps(gNear, _mm256_sub_ps(enter, r.widenWide[a]));
        gFar = _mm256_min_ps(gFar, _mm256_add_ps(leave, r.widenWide[a]));
    }
    const __m256 sign = Splat(-0.f), k = Splat(RECIPROCAL_ERROR), floor = Splat(RECIPROCAL_FLOOR);
    const __m256 nearSlack = _mm256_add_ps(_mm256_mul_ps(_mm256_andnot_ps(sign, tNear), k), floor);
    const __m256 farSlack = _mm256_add_ps(_mm256_mul_ps(_mm256_andnot_ps(sign, tFar), k), floor);
    const __m256 nearLo = _mm256_sub_ps(tNear, nearSlack), nearHi = _mm256_add_ps(tNear, nearSlack);
    const __m256 farLo = _mm256_sub_ps(tFar, farSlack), farHi = _mm256_add_ps(tFar, farSlack);
    const __m256 zero = _mm256_setzero_ps();
    const int hit = _mm256_movemask_ps(_mm256_and_ps(_mm256_cmp_ps(nearHi, farLo, _CMP_LE_OQ),
                                                     _mm256_cmp_ps(farLo, zero, _CMP_GE_OQ)));
    const int miss = _mm256_movemask_ps(_mm256_or_ps(_mm256_cmp_ps(nearLo, farHi, _CMP_GT_OQ),
                                                     _mm256_cmp_ps(farHi, zero, _CMP_LT_OQ)));
    ambiguous = ~(hit | miss) & 0xFF;
    const __m256 grown = _mm256_and_ps(_mm256_cmp_ps(gNear, gFar, _CMP_LE_OQ),
                                       _mm256_cmp_ps(gFar, zero, _CMP_GE_OQ));
    return BoxLanes{hit, _mm256_blendv_ps(Splat(FLOAT_MAX), gNear, grown)};
}

// The plain box test of child c for eight rays, by reciprocals where that is certain.
inline __attribute__((always_inline)) BoxLanes TestChild(const ChildPairBoxes& pair, int c,
                                                         const GroupRays& r, int bits) {
    if (!r.byReciprocals) return TestBox(pair, c, r);
    int ambiguous;
    BoxLanes box = TestBoxByReciprocals(pair, c, r, ambiguous);
    if (ambiguous & bits) box.hit = TestBox(pair, c, r).hit;
    return box;
}

// Lanes whose box starts beyond their limit (BeyondLimit lane-wise).
inline int Beyond(__m256 entry, __m256 limitSq) {
    const __m256 ahead = _mm256_cmp_ps(entry, _mm256_setzero_ps(), _CMP_GT_OQ);
    const __m256 far = _mm256_cmp_ps(_mm256_mul_ps(entry, entry), limitSq, _CMP_GT_OQ);
    return _mm256_movemask_ps(_mm256_and_ps(ahead, far));
}

inline __m256 Dot(__m256 ax, __m256 ay, __m256 az, __m256 bx, __m256 by, __m256 bz) {
    return _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(ax, bx), _mm256_mul_ps(ay, by)),
                         _mm256_mul_ps(az, bz));
}

// The state of one packet's traversal.
template <bool isShadowRay>
struct Tracer {
    const RayPacket& rays;
    GroupRays group[PACKET_GROUPS];
    alignas(32) float limitSq[PACKET_RAYS];
    // Nearest mode.
    alignas(32) float bestDist[PACKET_RAYS];
    alignas(32) int bestPos[PACKET_RAYS];
    alignas(32) int bestTri[PACKET_RAYS];
    alignas(32) float bestH[3][PACKET_RAYS];
    alignas(32) float bestK[3][PACKET_RAYS];
    // Shadow mode.
    alignas(32) float lightDistSq[PACKET_RAYS];
    uint64_t open;  // rays still looking (shadow mode: not yet occluded)

    explicit Tracer(const RayPacket& packet) : rays(packet), open(packet.rays) {
        for (int g = 0; g < PACKET_GROUPS; ++g)
            if (GroupBits(open, g)) PrepareGroup(rays, g, group[g]);
        for (int i = 0; i < PACKET_RAYS; ++i) {
            for (int a = 0; a < 3; ++a) bestH[a][i] = bestK[a][i] = 0.f;
            bestDist[i] = FLOAT_MAX;
            bestPos[i] = 0;
            bestTri[i] = -1;
            limitSq[i] = FLOAT_MAX;
            if (isShadowRay) {
                const float dx = rays.o[0][i] - rays.light[0][i];
                const float dy = rays.o[1][i] - rays.light[1][i];
                const float dz = rays.o[2][i] - rays.light[2][i];
                lightDistSq[i] = dx * dx + dy * dy + dz * dz;
                limitSq[i] = ShadowSkipLimitSq(lightDistSq[i]);
            }
        }
    }

    // One record against the rays of group g in bits; returns the lanes it occludes (shadow).
    inline __attribute__((always_inline)) int TestTriangle(const LeafTriangle& t, const LeafMembers& m, int g,
                                                           int bits) {
        const int base = 8 * g;
        const __m256 ox = group[g].o[0], oy = group[g].o[1], oz = group[g].o[2];
        const __m256 rx = group[g].d[0], ry = group[g].d[1], rz = group[g].d[2];
        // The member each lane tests: the second where the first is the lane's own triangle.
        const __m256i avoid = _mm256_load_si256((const __m256i*)&rays.avoidSelf[base]);
        const __m256i own = _mm256_cmpeq_epi32(avoid, _mm256_set1_epi32((int)m.triangle));
        const __m256i tri = _mm256_blendv_epi8(_mm256_set1_epi32((int)m.triangle),
                                               _mm256_set1_epi32((int)m.secondTriangle), own);
        const __m256i pos = _mm256_blendv_epi8(_mm256_set1_epi32((int)m.position),
                                               _mm256_set1_epi32((int)m.secondPosition), own);
        __m256 valid = _mm256_andnot_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(tri, avoid)),
                                        LaneMask(bits));
        const float4& c = t.texel[0];
        const float4& p = t.texel[1];
        const __m256 nx = Splat(p.x), ny = Splat(p.y), nz = Splat(p.z);
        const __m256 zero = _mm256_setzero_ps();
        if (c.w == 0.f) {
            const __m256 side =
                Dot(nx, ny, nz, _mm256_sub_ps(ox, Splat(c.x)), _mm256_sub_ps(oy, Splat(c.y)),
                    _mm256_sub_ps(oz, Splat(c.z)));
            valid = _mm256_andnot_ps(_mm256_cmp_ps(side, zero, _CMP_LT_OQ), valid);
        }
        const __m256 den = Dot(rx, ry, rz, nx, ny, nz);
        valid = _mm256_andnot_ps(_mm256_cmp_ps(den, zero, _CMP_EQ_OQ), valid);
        const __m256 k = _mm256_div_ps(_mm256_sub_ps(Splat(p.w), Dot(ox, oy, oz, nx, ny, nz)), den);
        valid = _mm256_and_ps(_mm256_cmp_ps(k, Splat(MIN_HIT_DISTANCE), _CMP_GT_OQ), valid);
        if (!_mm256_movemask_ps(valid)) return 0;
        const __m256 hx = _mm256_add_ps(ox, _mm256_mul_ps(rx, k));
        const __m256 hy = _mm256_add_ps(oy, _mm256_mul_ps(ry, k));
        const __m256 hz = _mm256_add_ps(oz, _mm256_mul_ps(rz, k));
        __m256 s[3];
        for (int e = 0; e < 3; ++e) {
            const float4& edge = t.texel[2 + e];
            s[e] = _mm256_sub_ps(Dot(Splat(edge.x), Splat(edge.y), Splat(edge.z), hx, hy, hz),
                                 Splat(edge.w));
            valid = _mm256_andnot_ps(_mm256_cmp_ps(s[e], zero, _CMP_LT_OQ), valid);
        }
        if (!_mm256_movemask_ps(valid)) return 0;
        if (isShadowRay) {
            const __m256 dx = _mm256_sub_ps(Load(&rays.light[0][base]), hx);
            const __m256 dy = _mm256_sub_ps(Load(&rays.light[1][base]), hy);
            const __m256 dz = _mm256_sub_ps(Load(&rays.light[2][base]), hz);
            const __m256 distSq = Dot(dx, dy, dz, dx, dy, dz);
            const __m256 occludes = _mm256_and_ps(
                valid, _mm256_cmp_ps(distSq, Load(&lightDistSq[base]), _CMP_LT_OQ));
            return _mm256_movemask_ps(occludes);
        }
        const __m256 dx = _mm256_sub_ps(ox, hx), dy = _mm256_sub_ps(oy, hy),
                     dz = _mm256_sub_ps(oz, hz);
        const __m256 distSq = Dot(dx, dy, dz, dx, dy, dz);
        const __m256 best = Load(&bestDist[base]);
        const __m256i bestP = _mm256_load_si256((const __m256i*)&bestPos[base]);
        const __m256 tie = _mm256_and_ps(_mm256_cmp_ps(distSq, best, _CMP_EQ_OQ),
                                         _mm256_castsi256_ps(_mm256_cmpgt_epi32(bestP, pos)));
        const __m256 accept =
            _mm256_and_ps(valid, _mm256_or_ps(_mm256_cmp_ps(distSq, best, _CMP_LT_OQ), tie));
        if (!_mm256_movemask_ps(accept)) return 0;
        const __m256i acceptI = _mm256_castps_si256(accept);
        _mm256_store_ps(&bestDist[base], _mm256_blendv_ps(best, distSq, accept));
        _mm256_store_si256((__m256i*)&bestPos[base], _mm256_blendv_epi8(bestP, pos, acceptI));
        const __m256i bestT = _mm256_load_si256((const __m256i*)&bestTri[base]);
        _mm256_store_si256((__m256i*)&bestTri[base], _mm256_blendv_epi8(bestT, tri, acceptI));
        const __m256 h[3] = {hx, hy, hz};
        for (int a = 0; a < 3; ++a) {
            _mm256_store_ps(&bestH[a][base], _mm256_blendv_ps(Load(&bestH[a][base]), h[a], accept));
            _mm256_store_ps(&bestK[a][base], _mm256_blendv_ps(Load(&bestK[a][base]), s[a], accept));
        }
        const __m256 limit = _mm256_mul_ps(distSq, Splat(SKIP_LIMIT_SLACK));
        _mm256_store_ps(&limitSq[base], _mm256_blendv_ps(Load(&limitSq[base]), limit, accept));
        return 0;
    }

    // The records start .. start + count - 1 against the rays in lanes.
    void TestLeaf(unsigned start, unsigned count, uint64_t lanes) {
        for (unsigned r = start; r < start + count; ++r) {
            const LeafTriangle& t = g_pLeafTriangles[r];
            const LeafMembers m = LeafTriangleMembers(g_leafMembers, r);
            for (int g = 0; g < PACKET_GROUPS; ++g) {
                const int bits = GroupBits(lanes, g);
                if (!bits) continue;
                const int occluded = TestTriangle(t, m, g, bits);
                if (isShadowRay && occluded) {
                    open &= ~((uint64_t)occluded << (8 * g));
                    lanes &= ~((uint64_t)occluded << (8 * g));
                }
            }
            if (isShadowRay && !lanes) return;
        }
    }

    // Lanes of a pending subtree that may still hold a hit that counts.
    uint64_t StillWorth(uint64_t lanes, const float* entry) const {
        uint64_t kept = 0;
        for (int g = 0; g < PACKET_GROUPS; ++g) {
            const int bits = GroupBits(lanes, g);
            if (!bits) continue;
            const int beyond = Beyond(Load(&entry[8 * g]), Load(&limitSq[8 * g]));
            kept |= (uint64_t)(bits & ~beyond) << (8 * g);
        }
        return kept;
    }

    struct Pending {
        unsigned node;
        uint64_t lanes;
        alignas(32) float entry[PACKET_RAYS];
    };

    // False when the tree is deeper than the packet's stack (the caller then traces ray by ray).
    bool Trace() {
        if (g_rootIsLeaf) {
            TestLeaf(g_rootLeaf.start, g_rootLeaf.count, open);
            return true;
        }
        uint64_t lanes = 0;
        for (int g = 0; g < PACKET_GROUPS; ++g) {
            const int bits = GroupBits(open, g);
            if (bits) lanes |= (uint64_t)(bits & TestChild(g_rootPair, 0, group[g], bits).hit) << (8 * g);
        }
        Pending stack[PACKET_STACK_SIZE];
        int depth = 0;
        unsigned node = 0;
        alignas(32) float entry[2][PACKET_RAYS];
        while (true) {
            if (!lanes) {
                while (depth && !lanes) {
                    --depth;
                    lanes = StillWorth(stack[depth].lanes & open, stack[depth].entry);
                    node = stack[depth].node;
                }
                if (!lanes) return true;
            }
            const ChildPairBoxes& pair = g_pChildPairs[node];
            // The children's records are needed right after this node's tests: fetch them now.
            for (int c = 0; c < 2; ++c) {
                if (pair.words[c] & BVH_LEAF_FLAG) {
                    const char* record = (const char*)&g_pLeafTriangles[pair.child[c]];
                    _mm_prefetch(record, _MM_HINT_T0);
                    _mm_prefetch(record + 64, _MM_HINT_T0);
                    _mm_prefetch((const char*)&g_leafMembers.ids[pair.child[c]], _MM_HINT_T0);
                } else
                    _mm_prefetch((const char*)&g_pChildPairs[pair.child[c]], _MM_HINT_T0);
            }
            uint64_t child[2] = {0, 0};
            uint64_t rightNearer = 0;
            for (int g = 0; g < PACKET_GROUPS; ++g) {
                const int bits = GroupBits(lanes, g);
                if (!bits) continue;
                const __m256 limit = Load(&limitSq[8 * g]);
                BoxLanes box[2];
                for (int c = 0; c < 2; ++c) {
                    box[c] = TestChild(pair, c, group[g], bits);
                    const bool leaf = (pair.words[c] & BVH_LEAF_FLAG) != 0;
                    const int kept = bits & ~Beyond(box[c].entry, limit) & (leaf ? 0xFF : box[c].hit);
                    child[c] |= (uint64_t)kept << (8 * g);
                    _mm256_store_ps(&entry[c][8 * g], box[c].entry);
                }
                const int nearer =
                    _mm256_movemask_ps(_mm256_cmp_ps(box[1].entry, box[0].entry, _CMP_LT_OQ));
                rightNearer |= (uint64_t)nearer << (8 * g);
            }
            for (int c = 0; c < 2; ++c) {
                if (!(pair.words[c] & BVH_LEAF_FLAG) || !child[c]) continue;
                TestLeaf(pair.child[c], pair.words[c] & BVH_LEAF_COUNT_MASK, child[c]);
                child[c] = 0;
                if (isShadowRay && !open) return true;
            }
            if (isShadowRay) {
                child[0] &= open;
                child[1] &= open;
            }
            if (child[0] && child[1]) {
                const uint64_t both = child[0] & child[1];
                const int first =
                    2 * __builtin_popcountll(rightNearer & both) > __builtin_popcountll(both) ? 1
                                                                                               : 0;
                if (depth == PACKET_STACK_SIZE) return false;
                Pending& later = stack[depth++];
                later.node = pair.child[1 - first];
                later.lanes = child[1 - first];
                for (int g = 0; g < PACKET_GROUPS; ++g)
                    if (GroupBits(later.lanes, g))
                        _mm256_store_ps(&later.entry[8 * g], Load(&entry[1 - first][8 * g]));
                node = pair.child[first];
                lanes = child[first];
            } else if (child[0] || child[1]) {
                const int only = child[0] ? 0 : 1;
                node = pair.child[only];
                lanes = child[only];
            } else {
                lanes = 0;
            }
        }
    }
};

}  // namespace packet

// Nearest hits of the packet's rays. False when the hierarchy is too deep for the packet's
// stack; nothing is written then.
inline bool IntersectPacket(const RayPacket& rays, PacketHits& hits) {
    packet::Tracer<false> tracer(rays);
    if (!tracer.Trace()) return false;
    for (int i = 0; i < PACKET_RAYS; ++i) {
        hits.triangle[i] = tracer.bestTri[i];
        for (int a = 0; a < 3; ++a) hits.h[a][i] = tracer.bestH[a][i];
        hits.kAB[i] = tracer.bestK[0][i];
        hits.kBC[i] = tracer.bestK[1][i];
        hits.kCA[i] = tracer.bestK[2][i];
    }
    return true;
}

// The rays some triangle occludes from their light, one bit per lane. False when the hierarchy
// is too deep for the packet's stack.
inline bool OccludedPacket(const RayPacket& rays, uint64_t& occluded) {
    packet::Tracer<true> tracer(rays);
    if (!tracer.Trace()) return false;
    occluded = rays.rays & ~tracer.open;
    return true;
}

}  // namespace TRIVISTA_NS

#endif
