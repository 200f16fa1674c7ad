// Packets of 64 rays traced together through the child-pair boxes, in groups of as many rays as
// a lane set holds (PacketLanes.h: sixteen with AVX-512, eight with AVX2, sixteen portable
// lanes elsewhere): the primary rays of an 8 x 8 block, the shadow rays from their hits, the
// reflected rays. Every ray gets exactly the result of the plain traversal:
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

#if !defined(__CUDACC__)
// The packet tracer (every CPU build: the portable lanes need no instruction set).
#define TRIVISTA_PACKET_TRACER 1
#if defined(__AVX2__)
// The packet kernels (the raycaster's primary rays are made eight at a time by AVX2).
#define TRIVISTA_PACKETS 1
#endif

#include <cstdint>

#include "CpuEngine.h"
#include "CpuTraversal.h"
#include "PacketLanes.h"

namespace TRIVISTA_NS {

constexpr int PACKET_RAYS = 64;
constexpr int PACKET_STACK_SIZE = ORDERED_STACK_SIZE;  // the same depth rule (CpuTraversal.h)

// The rays of a packet, one array per component; rays marks the lanes that hold a ray. The
// light position is read by shadow packets only. RAYS is a multiple of the lane count, at most 64.
template <int RAYS>
struct alignas(64) RayLanes {
    float o[3][RAYS];
    float d[3][RAYS];
    float light[3][RAYS];
    unsigned avoidSelf[RAYS];
    uint64_t rays;
};
using RayPacket = RayLanes<PACKET_RAYS>;

// Nearest hits: triangle -1 for a ray that hits nothing (then the other fields are not set).
struct alignas(64) PacketHits {
    int triangle[PACKET_RAYS];
    float h[3][PACKET_RAYS];
    float kAB[PACKET_RAYS], kBC[PACKET_RAYS], kCA[PACKET_RAYS];
};

namespace packet {

// One group of rays (one lane set's worth) broadcast for the box tests.
template <class L>
struct GroupRays {
    using F = typename L::F;
    using M = typename L::M;
    F o[3], d[3], widen[3], margin;
    M zero[3];     // lanes whose direction component is exactly 0
    int zeroAxes;  // bit a: some lane has a zero component on axis a
    // The box test by reciprocals (TestBoxByReciprocals) applies: no tiny or zero direction
    // component, no far origin, and boxes of moderate size (g_boxesModerate).
    bool byReciprocals;
    F inv[3], widenWide[3];
};

template <class L>
struct BoxLanes {
    int hit;           // the plain box test, one bit per lane
    typename L::F entry;  // the grown box's entry distance, FLOAT_MAX where the grown box is missed
};

// The lanes of group g (of L::N rays) in a 64-bit lane set, and back.
template <class L>
inline int GroupBits(uint64_t lanes, int g) {
    return (int)((lanes >> (L::N * g)) & ((1ull << L::N) - 1));
}

// The per-ray values of the box tests, as the nearest-first traversal derives them.
template <class L, int RAYS>
inline void PrepareGroup(const RayLanes<RAYS>& rays, int g, GroupRays<L>& r) {
    using F = typename L::F;
    alignas(64) float widen[3][L::N], margin[L::N];
    for (int lane = 0; lane < L::N; ++lane) {
        const int i = L::N * g + lane;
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
    for (int a = 0; a < 3; ++a) {
        r.o[a] = L::Load(&rays.o[a][L::N * g]);
        r.d[a] = L::Load(&rays.d[a][L::N * g]);
        r.widen[a] = L::Load(widen[a]);
        r.zero[a] = L::Eq(r.d[a], L::Splat(0.f));
        if (L::Bits(r.zero[a])) r.zeroAxes |= 1 << a;
        r.inv[a] = L::Div(L::Splat(1.f), r.d[a]);
        // The margin grown a little more for the reciprocal test (SkipMargins.h).
        r.widenWide[a] = L::Mul(r.widen[a], L::Splat(RECIPROCAL_MARGIN_GROWTH));
        const F small = L::Splat(1e-18f), far = L::Splat(1e6f);
        if (L::Bits(L::Or(L::Lt(L::Abs(r.d[a]), small), L::Gt(L::Abs(r.o[a]), far))))
            r.byReciprocals = false;
    }
    r.margin = L::Load(margin);
}

// Child c (0 left, 1 right) of a child pair against a group of rays: the plain slab test, and
// the grown box's entry distance for skipping.
template <class L>
inline __attribute__((always_inline)) BoxLanes<L> TestBox(const ChildPairBoxes& pair, int c,
                                                          const GroupRays<L>& r) {
    using F = typename L::F;
    using M = typename L::M;
    F tNear = L::Splat(-FLOAT_MAX), tFar = L::Splat(FLOAT_MAX);
    F gNear = tNear, gFar = tFar;
    M outside = L::None(), outsideGrown = L::None();
    for (int a = 0; a < 3; ++a) {
        const float* limits = &pair.axis[a].x;
        const F lo = L::Splat(limits[c]), hi = L::Splat(limits[c + 2]);
        const F t1 = L::Div(L::Sub(lo, r.o[a]), r.d[a]);
        const F t2 = L::Div(L::Sub(hi, r.o[a]), r.d[a]);
        const F enter = L::Min(t2, t1);  // t2 < t1 ? t2 : t1, the plain swap
        const F leave = L::Max(t1, t2);
        F near = L::Max(enter, tNear);  // enter > tNear ? enter : tNear
        F far = L::Min(leave, tFar);
        F grownNear = L::Max(gNear, L::Sub(enter, r.widen[a]));
        F grownFar = L::Min(gFar, L::Add(leave, r.widen[a]));
        if (r.zeroAxes & (1 << a)) {
            // A zero component: the axis changes nothing, the origin must lie in the slab.
            const M z = r.zero[a];
            near = L::Select(z, tNear, near);
            far = L::Select(z, tFar, far);
            grownNear = L::Select(z, gNear, grownNear);
            grownFar = L::Select(z, gFar, grownFar);
            const M out = L::Or(L::Lt(r.o[a], lo), L::Gt(r.o[a], hi));
            outside = L::Or(outside, L::And(z, out));
            const M outGrown = L::Or(L::Lt(r.o[a], L::Sub(lo, r.margin)),
                                     L::Gt(r.o[a], L::Add(hi, r.margin)));
            outsideGrown = L::Or(outsideGrown, L::And(z, outGrown));
        }
        tNear = near;
        tFar = far;
        gNear = grownNear;
        gFar = grownFar;
    }
    // tNear only grows and tFar only shrinks, so the plain test's early returns are these.
    const F zero = L::Splat(0.f);
    const M hit = L::AndNot(outside, L::And(L::Le(tNear, tFar), L::Ge(tFar, zero)));
    const M grown = L::AndNot(outsideGrown, L::And(L::Le(gNear, gFar), L::Ge(gFar, zero)));
    return BoxLanes<L>{L::Bits(hit), L::Select(grown, gNear, L::Splat(FLOAT_MAX))};
}

// The same decisions as TestBox by multiplying with the reciprocals, where the rounding cannot
// change them: each slab value lies within RECIPROCAL_ERROR (relative) and RECIPROCAL_FLOOR of
// the divided one, minimum and maximum keep such bounds, so when even the bounds of the final
// interval agree the plain test's answer is known. ambiguous gets the lanes where they do not
// (for those the caller runs TestBox). The entry distance is the grown box's with the wider
// margin.
template <class L>
inline __attribute__((always_inline)) BoxLanes<L> TestBoxByReciprocals(const ChildPairBoxes& pair,
                                                                       int c, const GroupRays<L>& r,
                                                                       int& ambiguous) {
    using F = typename L::F;
    F tNear = L::Splat(-FLOAT_MAX), tFar = L::Splat(FLOAT_MAX);
    F gNear = tNear, gFar = tFar;
    for (int a = 0; a < 3; ++a) {
        const float* limits = &pair.axis[a].x;
        const F t1 = L::Mul(L::Sub(L::Splat(limits[c]), r.o[a]), r.inv[a]);
        const F t2 = L::Mul(L::Sub(L::Splat(limits[c + 2]), r.o[a]), r.inv[a]);
        const F enter = L::Min(t2, t1);
        const F leave = L::Max(t1, t2);
        tNear = L::Max(enter, tNear);
        tFar = L::Min(leave, tFar);
        gNear = L::Max(gNear, L::Sub(enter, r.widenWide[a]));
        gFar = L::Min(gFar, L::Add(leave, r.widenWide[a]));
    }
    const F k = L::Splat(RECIPROCAL_ERROR), floor = L::Splat(RECIPROCAL_FLOOR);
    const F nearSlack = L::Add(L::Mul(L::Abs(tNear), k), floor);
    const F farSlack = L::Add(L::Mul(L::Abs(tFar), k), floor);
    const F nearLo = L::Sub(tNear, nearSlack), nearHi = L::Add(tNear, nearSlack);
    const F farLo = L::Sub(tFar, farSlack), farHi = L::Add(tFar, farSlack);
    const F zero = L::Splat(0.f);
    const int hit = L::Bits(L::And(L::Le(nearHi, farLo), L::Ge(farLo, zero)));
    const int miss = L::Bits(L::Or(L::Gt(nearLo, farHi), L::Lt(farHi, zero)));
    ambiguous = ~(hit | miss) & (int)((1u << L::N) - 1);
    const auto grown = L::And(L::Le(gNear, gFar), L::Ge(gFar, zero));
    return BoxLanes<L>{hit, L::Select(grown, gNear, L::Splat(FLOAT_MAX))};
}

// The plain box test of child c for a group of rays, by reciprocals where that is certain.
template <class L>
inline __attribute__((always_inline)) BoxLanes<L> TestChild(const ChildPairBoxes& pair, int c,
                                                            const GroupRays<L>& r, int bits) {
    if (!r.byReciprocals) return TestBox(pair, c, r);
    int ambiguous;
    BoxLanes<L> box = TestBoxByReciprocals(pair, c, r, ambiguous);
    if (ambiguous & bits) box.hit = TestBox(pair, c, r).hit;
    return box;
}

// Lanes whose box starts beyond their limit (BeyondLimit lane-wise).
template <class L>
inline int Beyond(typename L::F entry, typename L::F limitSq) {
    return L::Bits(L::And(L::Gt(entry, L::Splat(0.f)), L::Gt(L::Mul(entry, entry), limitSq)));
}

template <class L>
inline typename L::F Dot(typename L::F ax, typename L::F ay, typename L::F az, typename L::F bx,
                         typename L::F by, typename L::F bz) {
    return L::Add(L::Add(L::Mul(ax, bx), L::Mul(ay, by)), L::Mul(az, bz));
}

// The state of one packet's traversal on lane set L.
template <bool isShadowRay, class L, int RAYS = PACKET_RAYS>
struct Tracer {
    using F = typename L::F;
    using M = typename L::M;
    using I = typename L::I;
    static constexpr int W = L::N;
    static constexpr int GROUPS = RAYS / W;

    const RayLanes<RAYS>& rays;
    GroupRays<L> group[GROUPS];
    alignas(64) float limitSq[RAYS];
    // Nearest mode.
    alignas(64) float bestDist[RAYS];
    alignas(64) int bestPos[RAYS];
    alignas(64) int bestTri[RAYS];
    alignas(64) float bestH[3][RAYS];
    alignas(64) float bestK[3][RAYS];
    // Shadow mode.
    alignas(64) float lightDistSq[RAYS];
    uint64_t open;  // rays still looking (shadow mode: not yet occluded)

    explicit Tracer(const RayLanes<RAYS>& packet) : rays(packet), open(packet.rays) {
        for (int g = 0; g < GROUPS; ++g)
            if (GroupBits<L>(open, g)) PrepareGroup(rays, g, group[g]);
        for (int i = 0; i < RAYS; ++i) {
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
    inline __attribute__((always_inline)) int TestTriangle(const LeafTriangle& t, const LeafMembers& m,
                                                           int g, int bits) {
        const int base = W * g;
        const GroupRays<L>& r = group[g];
        const F ox = r.o[0], oy = r.o[1], oz = r.o[2];
        const F rx = r.d[0], ry = r.d[1], rz = r.d[2];
        // The member each lane tests: the second where the first is the lane's own triangle.
        const I avoid = L::LoadI(&rays.avoidSelf[base]);
        const M own = L::EqI(avoid, L::SplatI((int)m.triangle));
        const I tri = L::SelectI(own, L::SplatI((int)m.secondTriangle), L::SplatI((int)m.triangle));
        const I pos = L::SelectI(own, L::SplatI((int)m.secondPosition), L::SplatI((int)m.position));
        M valid = L::AndNot(L::EqI(tri, avoid), L::FromBits(bits));
        const float4& c = t.texel[0];
        const float4& p = t.texel[1];
        const F nx = L::Splat(p.x), ny = L::Splat(p.y), nz = L::Splat(p.z);
        const F zero = L::Splat(0.f);
        if (c.w == 0.f) {
            const F side = Dot<L>(nx, ny, nz, L::Sub(ox, L::Splat(c.x)), L::Sub(oy, L::Splat(c.y)),
                                  L::Sub(oz, L::Splat(c.z)));
            valid = L::AndNot(L::Lt(side, zero), valid);
        }
        const F den = Dot<L>(rx, ry, rz, nx, ny, nz);
        valid = L::AndNot(L::Eq(den, zero), valid);
        const F k = L::Div(L::Sub(L::Splat(p.w), Dot<L>(ox, oy, oz, nx, ny, nz)), den);
        valid = L::And(L::Gt(k, L::Splat(MIN_HIT_DISTANCE)), valid);
        if (!L::Bits(valid)) return 0;
        const F hx = L::Add(ox, L::Mul(rx, k));
        const F hy = L::Add(oy, L::Mul(ry, k));
        const F hz = L::Add(oz, L::Mul(rz, k));
        F s[3];
        for (int e = 0; e < 3; ++e) {
            const float4& edge = t.texel[2 + e];
            s[e] = L::Sub(Dot<L>(L::Splat(edge.x), L::Splat(edge.y), L::Splat(edge.z), hx, hy, hz),
                          L::Splat(edge.w));
            valid = L::AndNot(L::Lt(s[e], zero), valid);
        }
        if (!L::Bits(valid)) return 0;
        if (isShadowRay) {
            const F dx = L::Sub(L::Load(&rays.light[0][base]), hx);
            const F dy = L::Sub(L::Load(&rays.light[1][base]), hy);
            const F dz = L::Sub(L::Load(&rays.light[2][base]), hz);
            const F distSq = Dot<L>(dx, dy, dz, dx, dy, dz);
            return L::Bits(L::And(valid, L::Lt(distSq, L::Load(&lightDistSq[base]))));
        }
        const F dx = L::Sub(ox, hx), dy = L::Sub(oy, hy), dz = L::Sub(oz, hz);
        const F distSq = Dot<L>(dx, dy, dz, dx, dy, dz);
        const F best = L::Load(&bestDist[base]);
        const I bestP = L::LoadI(&bestPos[base]);
        const M tie = L::And(L::Eq(distSq, best), L::GtI(bestP, pos));
        const M accept = L::And(valid, L::Or(L::Lt(distSq, best), tie));
        if (!L::Bits(accept)) return 0;
        L::Store(&bestDist[base], L::Select(accept, distSq, best));
        L::StoreI(&bestPos[base], L::SelectI(accept, pos, bestP));
        L::StoreI(&bestTri[base], L::SelectI(accept, tri, L::LoadI(&bestTri[base])));
        const F h[3] = {hx, hy, hz};
        for (int a = 0; a < 3; ++a) {
            L::Store(&bestH[a][base], L::Select(accept, h[a], L::Load(&bestH[a][base])));
            L::Store(&bestK[a][base], L::Select(accept, s[a], L::Load(&bestK[a][base])));
        }
        const F limit = L::Mul(distSq, L::Splat(SKIP_LIMIT_SLACK));
        L::Store(&limitSq[base], L::Select(accept, limit, L::Load(&limitSq[base])));
        return 0;
    }

    // The records start .. start + count - 1 against the rays in lanes, group by group (a
    // group's rays stay in registers across the records; the order of the tests is free).
    void TestLeaf(unsigned start, unsigned count, uint64_t lanes) {
        for (int g = 0; g < GROUPS; ++g) {
            int bits = GroupBits<L>(lanes, g);
            for (unsigned r = start; bits && r < start + count; ++r) {
                const int occluded =
                    TestTriangle(g_pLeafTriangles[r], LeafTriangleMembers(g_leafMembers, r), g, bits);
                if (isShadowRay && occluded) {
                    open &= ~((uint64_t)occluded << (W * g));
                    bits &= ~occluded;
                }
            }
        }
    }

    // Lanes of a pending subtree that may still hold a hit that counts.
    uint64_t StillWorth(uint64_t lanes, const float* entry) const {
        uint64_t kept = 0;
        for (int g = 0; g < GROUPS; ++g) {
            const int bits = GroupBits<L>(lanes, g);
            if (!bits) continue;
            const int beyond = Beyond<L>(L::Load(&entry[W * g]), L::Load(&limitSq[W * g]));
            kept |= (uint64_t)(bits & ~beyond) << (W * g);
        }
        return kept;
    }

    struct Pending {
        unsigned node;
        uint64_t lanes;
        alignas(64) float entry[RAYS];
    };

    // False when the tree is deeper than the packet's stack (the caller then traces ray by ray).
    bool Trace() {
        if (g_rootIsLeaf) {
            TestLeaf(g_rootLeaf.start, g_rootLeaf.count, open);
            return true;
        }
        uint64_t lanes = 0;
        for (int g = 0; g < GROUPS; ++g) {
            const int bits = GroupBits<L>(open, g);
            if (bits)
                lanes |= (uint64_t)(bits & TestChild(g_rootPair, 0, group[g], bits).hit) << (W * g);
        }
        return Descend(0, lanes);
    }

    // Lanes spread over several groups, few enough for one: each node would cost a test per
    // group for the few rays in each.
    static bool Sparse(uint64_t lanes) {
        if (GROUPS == 1 || __builtin_popcountll(lanes) > W) return false;
        return __builtin_ctzll(lanes) / W != (63 - __builtin_clzll(lanes)) / W;
    }

    // The subtree at node for the shadow rays in lanes, gathered into one group: each ray's
    // values are its own (the same arithmetic on the same inputs), and whether it is occluded
    // comes back, so its result is what this packet would have found. (Nearest hits are not
    // gathered: primary rays lost 2-8 % by it, their few rays rarely staying long in one subtree,
    // where shadow rays gain about 10 %.)
    bool Gathered(unsigned node, uint64_t lanes) {
        static_assert(isShadowRay, "shadow rays only");
        if constexpr (GROUPS == 1) {
            return Descend(node, lanes);
        } else {
            RayLanes<W> few;
            int index[W];
            int n = 0;
            for (uint64_t b = lanes; b; b &= b - 1) index[n++] = __builtin_ctzll(b);
            for (int j = 0; j < W; ++j) {
                const int i = index[j < n ? j : 0];  // spare lanes copy the first ray
                for (int a = 0; a < 3; ++a) {
                    few.o[a][j] = rays.o[a][i];
                    few.d[a][j] = rays.d[a][i];
                    few.light[a][j] = rays.light[a][i];
                }
                few.avoidSelf[j] = rays.avoidSelf[i];
            }
            few.rays = (1ull << n) - 1;
            Tracer<isShadowRay, L, W> sub(few);
            const bool done = sub.Descend(node, few.rays);
            for (int j = 0; j < n; ++j)
                if (!(sub.open >> j & 1)) open &= ~(1ull << index[j]);
            return done;
        }
    }

    // The subtree at inner node node for the rays in lanes, whose box tests of node and its
    // ancestors passed. False when the tree is deeper than the packet's stack.
    bool Descend(unsigned node, uint64_t lanes) {
        Pending stack[PACKET_STACK_SIZE];
        int depth = 0;
        alignas(64) float entry[2][RAYS];
        while (true) {
            if (!lanes) {
                while (depth && !lanes) {
                    --depth;
                    lanes = StillWorth(stack[depth].lanes & open, stack[depth].entry);
                    node = stack[depth].node;
                }
                // The next pending node waits a whole subtree: fetch it again now.
                if (depth) __builtin_prefetch(&g_pChildPairs[stack[depth - 1].node]);
                if (!lanes) return true;
            }
            if constexpr (isShadowRay) {
                if (Sparse(lanes)) {
                    if (!Gathered(node, lanes)) return false;
                    lanes = 0;
                    if (!open) return true;
                    continue;
                }
            }
            const ChildPairBoxes& pair = g_pChildPairs[node];
            // The children's records are needed right after this node's tests: fetch them now.
            for (int c = 0; c < 2; ++c) {
                if (pair.words[c] & BVH_LEAF_FLAG) {
                    // Every cache line of the leaf's records, up to eight, and its members.
                    const unsigned count = pair.words[c] & BVH_LEAF_COUNT_MASK;
                    const uintptr_t first = (uintptr_t)&g_pLeafTriangles[pair.child[c]];
                    const uintptr_t end = (uintptr_t)&g_pLeafTriangles[pair.child[c] + count];
                    uintptr_t line = first & ~(uintptr_t)63;
                    for (int k = 0; k < 8 && line < end; ++k, line += 64)
                        __builtin_prefetch((const void*)line);
                    __builtin_prefetch(&g_leafMembers.ids[pair.child[c]]);
                } else
                    __builtin_prefetch(&g_pChildPairs[pair.child[c]]);
            }
            uint64_t child[2] = {0, 0};
            uint64_t rightNearer = 0;
            for (int g = 0; g < GROUPS; ++g) {
                const int bits = GroupBits<L>(lanes, g);
                if (!bits) continue;
                const F limit = L::Load(&limitSq[W * g]);
                BoxLanes<L> box[2];
                for (int c = 0; c < 2; ++c) {
                    box[c] = TestChild(pair, c, group[g], bits);
                    const bool leaf = (pair.words[c] & BVH_LEAF_FLAG) != 0;
                    const int kept =
                        bits & ~Beyond<L>(box[c].entry, limit) & (leaf ? ~0 : box[c].hit);
                    child[c] |= (uint64_t)kept << (W * g);
                    L::Store(&entry[c][W * g], box[c].entry);
                }
                const int nearer = L::Bits(L::Lt(box[1].entry, box[0].entry));
                rightNearer |= (uint64_t)nearer << (W * g);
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
                for (int g = 0; g < GROUPS; ++g)
                    if (GroupBits<L>(later.lanes, g))
                        L::Store(&later.entry[W * g], L::Load(&entry[1 - first][W * g]));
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

template <class L>
inline bool IntersectPacketOn(const RayPacket& rays, PacketHits& hits) {
    Tracer<false, L> tracer(rays);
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

template <class L>
inline bool OccludedPacketOn(const RayPacket& rays, uint64_t& occluded) {
    Tracer<true, L> tracer(rays);
    if (!tracer.Trace()) return false;
    occluded = rays.rays & ~tracer.open;
    return true;
}

}  // namespace packet

// Nearest hits of the packet's rays on the lane set chosen at start-up (ActivePacketLanes).
// False when the hierarchy is too deep for the packet's stack; nothing is written then.
inline bool IntersectPacket(const RayPacket& rays, PacketHits& hits) {
    switch (ActivePacketLanes()) {
#if defined(TRIVISTA_PACKET_LANES_AVX512)
        case PACKET_LANES_AVX512: return packet::IntersectPacketOn<packet::LanesAvx512>(rays, hits);
#endif
#if defined(TRIVISTA_PACKET_LANES_AVX2)
        case PACKET_LANES_AVX2: return packet::IntersectPacketOn<packet::LanesAvx2>(rays, hits);
#endif
        default: return packet::IntersectPacketOn<packet::LanesPortable>(rays, hits);
    }
}

// The rays some triangle occludes from their light, one bit per lane. False when the hierarchy
// is too deep for the packet's stack.
inline bool OccludedPacket(const RayPacket& rays, uint64_t& occluded) {
    switch (ActivePacketLanes()) {
#if defined(TRIVISTA_PACKET_LANES_AVX512)
        case PACKET_LANES_AVX512: return packet::OccludedPacketOn<packet::LanesAvx512>(rays, occluded);
#endif
#if defined(TRIVISTA_PACKET_LANES_AVX2)
        case PACKET_LANES_AVX2: return packet::OccludedPacketOn<packet::LanesAvx2>(rays, occluded);
#endif
        default: return packet::OccludedPacketOn<packet::LanesPortable>(rays, occluded);
    }
}

}  // namespace TRIVISTA_NS

#endif
