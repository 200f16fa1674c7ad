// The raycaster kernel over packets: the 64 threads of a block trace their primary rays as one
// packet, then the shadow rays from those hits and the reflected rays as packets of their own.
// Shading is the device code's, stage by stage (ShadeHit, ShadeLight, ReflectedRay,
// AddReflection), so every pixel gets the colour the per-thread kernel gives it.
#pragma once

#include "CpuDeviceCode.h"
#include "DeviceRuntime.h"
#include "PacketTraversal.h"

#if defined(TRIVISTA_PACKET_TRACER)

namespace TRIVISTA_NS {

// Unused lanes carry a copy of a used one, so that no lane computes on garbage.
inline void PadPacket(RayPacket& rays) {
    // An empty mask must leave before the bit scan below, because __builtin_ctzll(0) is undefined.
    if (!rays.rays) return;
    // The lowest used lane is the model: with the mask 0b1100 that is lane 2, and its values go to
    // lanes 0, 1 and 4 onwards. The mask itself stays as it is, so later loops still skip the
    // padded lanes.
    const int model = __builtin_ctzll(rays.rays);
    for (int i = 0; i < PACKET_RAYS; ++i) {
        if (rays.rays >> i & 1) continue;
        for (int a = 0; a < 3; ++a) {
            rays.o[a][i] = rays.o[a][model];
            rays.d[a][i] = rays.d[a][model];
            rays.light[a][i] = rays.light[a][model];
        }
        rays.avoidSelf[i] = rays.avoidSelf[model];
    }
}

inline Vector3 PacketOrigin(const RayPacket& rays, int i) {
    return Vector3(rays.o[0][i], rays.o[1][i], rays.o[2][i]);
}
inline Vector3 PacketDirection(const RayPacket& rays, int i) {
    return Vector3(rays.d[0][i], rays.d[1][i], rays.d[2][i]);
}
// Fills one lane and marks it used. The mask is only ORed into, so the caller has to zero
// rays.rays before the first call. The light fields are left alone; a shadow packet sets them
// itself.
inline void SetPacketRay(RayPacket& rays, int i, const Vector3& o, const Vector3& d,
                         unsigned avoidSelf) {
    rays.o[0][i] = o.x;
    rays.o[1][i] = o.y;
    rays.o[2][i] = o.z;
    rays.d[0][i] = d.x;
    rays.d[1][i] = d.y;
    rays.d[2][i] = d.z;
    rays.avoidSelf[i] = avoidSelf;
    // The 64-bit cast is needed because i runs up to 63, beyond the width of an int.
    rays.rays |= (uint64_t)1 << i;
}

// Nearest hits; a hierarchy too deep for the packet's stack is traced ray by ray.
inline void PacketNearestHits(const RayPacket& rays, PacketHits& hits) {
    if (IntersectPacket(rays, hits)) return;
    for (int i = 0; i < PACKET_RAYS; ++i) {
        // Unused lanes get the miss marker too, so every entry of hits.triangle is defined after
        // the fallback.
        hits.triangle[i] = -1;
        if (!(rays.rays >> i & 1)) continue;
        Vector3 point;
        float kAB, kBC, kCA;
        if (IntersectScene<false>(PacketOrigin(rays, i), PacketDirection(rays, i),
                                  rays.avoidSelf[i], hits.triangle[i], point, kAB, kBC, kCA)) {
            hits.h[0][i] = point.x;
            hits.h[1][i] = point.y;
            hits.h[2][i] = point.z;
            hits.kAB[i] = kAB;
            hits.kBC[i] = kBC;
            hits.kCA[i] = kCA;
        } else {
            // The index was passed by reference, and Trace recognises a miss by -1 alone, so the
            // marker is restored whatever the traversal left there.
            hits.triangle[i] = -1;
        }
    }
}

inline uint64_t PacketOccluded(const RayPacket& rays) {
    uint64_t occluded = 0;
    if (OccludedPacket(rays, occluded)) return occluded;
    occluded = 0;
    for (int i = 0; i < PACKET_RAYS; ++i) {
        if (!(rays.rays >> i & 1)) continue;
        int unusedIdx;
        Vector3 light(rays.light[0][i], rays.light[1][i], rays.light[2][i]);
        float unusedAB, unusedBC, unusedCA;
        if (IntersectScene<true>(PacketOrigin(rays, i), PacketDirection(rays, i),
                                 rays.avoidSelf[i], unusedIdx, light, unusedAB, unusedBC,
                                 unusedCA))
            occluded |= (uint64_t)1 << i;
    }
    return occluded;
}

#if defined(TRIVISTA_PACKETS)
// The shading's reads of a packet's hits are scattered over the scene: the hit triangles'
// records first, then the corners those name (position and normal texels), so that the misses
// overlap instead of following one another hit by hit.
inline void PrefetchShading(uint64_t lanes, const PacketHits& hits, const ShadingTriangle* pTriangles) {
    uint64_t hit = 0;
    for (int i = 0; i < PACKET_RAYS; ++i)
        if ((lanes >> i & 1) && hits.triangle[i] != -1) {
            __builtin_prefetch(&pTriangles[hits.triangle[i]]);
            hit |= (uint64_t)1 << i;
        }
    const float4* vertices = g_verticesTexture.data;
    for (; hit; hit &= hit - 1) {
        const ShadingTriangle& t = pTriangles[hits.triangle[__builtin_ctzll(hit)]];
        for (unsigned idx : {t.idx1, t.idx2, t.idx3})
            if (2 * (size_t)idx + 1 < g_verticesTexture.count) __builtin_prefetch(&vertices[2 * (size_t)idx]);
    }
}

// Raytrace for a packet of rays: colours[i] is Raytrace's colour of ray i.
template <int depth, bool doSpecular, bool doPhongInterpolation, bool doReflections,
          bool doShadows, bool doAntialias>
struct PacketRaytracer {
    static void Trace(RayPacket& rays, const ShadingTriangle* pTriangles, const Vector3* eye,
                      const Vector3* lightPos, Pixel colours[PACKET_RAYS]) {
        PadPacket(rays);
        PacketHits hits;
        PacketNearestHits(rays, hits);
        PrefetchShading(rays.rays, hits, pTriangles);
        ShadePoint shade[PACKET_RAYS];
        uint64_t hit = 0;
        for (int i = 0; i < PACKET_RAYS; ++i) {
            colours[i] = Pixel{0.f, 0.f, 0.f};
            if (!(rays.rays >> i & 1) || hits.triangle[i] == -1) continue;
            hit |= (uint64_t)1 << i;
            shade[i] = ShadeHit<doPhongInterpolation>(
                hits.triangle[i], Vector3(hits.h[0][i], hits.h[1][i], hits.h[2][i]), hits.kAB[i],
                hits.kBC[i], hits.kCA[i], pTriangles, lightPos);
        }
        if (!hit) return;

        uint64_t shadowed = 0;
        if (doShadows) {
            RayPacket shadow;
            shadow.rays = 0;
            const Vector3 light = *lightPos;
            for (int i = 0; i < PACKET_RAYS; ++i) {
                if (!(hit >> i & 1) ||
                    !ShadowRayMatters<doPhongInterpolation, doReflections>(shade[i]))
                    continue;
                SetPacketRay(shadow, i, Vector3(hits.h[0][i], hits.h[1][i], hits.h[2][i]),
                             shade[i].light, (unsigned)hits.triangle[i]);
                shadow.light[0][i] = light.x;
                shadow.light[1][i] = light.y;
                shadow.light[2][i] = light.z;
            }
            if (shadow.rays) {
                PadPacket(shadow);
                shadowed = PacketOccluded(shadow);
            }
        }

        RayPacket reflected;
        reflected.rays = 0;
        for (int i = 0; i < PACKET_RAYS; ++i) {
            if (!(hit >> i & 1)) continue;
            const Vector3 point(hits.h[0][i], hits.h[1][i], hits.h[2][i]);
            ShadeLight<doSpecular, doPhongInterpolation>(shade[i], pTriangles[hits.triangle[i]],
                                                         (shadowed >> i & 1) != 0, point, eye);
            colours[i] = shade[i].color;
            if (doReflections)
                SetPacketRay(reflected, i, point,
                             ReflectedRay<doPhongInterpolation>(shade[i], PacketDirection(rays, i)),
                             (unsigned)hits.triangle[i]);
        }
        if (!doReflections) return;
        Pixel mirrored[PACKET_RAYS];
        PacketRaytracer<depth + 1, doSpecular, doPhongInterpolation, doReflections, doShadows,
                        doAntialias>::Trace(reflected, pTriangles, eye, lightPos, mirrored);
        for (int i = 0; i < PACKET_RAYS; ++i)
            if (hit >> i & 1) colours[i] = AddReflection(shade[i].color, mirrored[i]);
    }
};

// The level after the last one traced: black, without tracing.
template <bool doSpecular, bool doPhongInterpolation, bool doReflections, bool doShadows,
          bool doAntialias>
struct PacketRaytracer<2, doSpecular, doPhongInterpolation, doReflections, doShadows,
                       doAntialias> {
    static void Trace(RayPacket&, const ShadingTriangle*, const Vector3*, const Vector3*,
                      Pixel colours[PACKET_RAYS]) {
        for (int i = 0; i < PACKET_RAYS; ++i) colours[i] = Pixel{0.f, 0.f, 0.f};
    }
};

// PrimaryRay for eight sample points at once, operation for operation (the same products,
// sums, divisions and square roots, so the same bits): directions into d[3][8].
inline void PrimaryRays8(const float* px, const float* py, const Matrix3& m, FrameSize frame,
                         float d[3][8]) {
    const __m256 focal = _mm256_set1_ps(RayFocalLength(frame));
    const __m256 u =
        _mm256_div_ps(_mm256_sub_ps(_mm256_loadu_ps(px), _mm256_set1_ps(OpticalCenterX(frame))), focal);
    // The operands are the other way round than for u, since rows count downwards: with a centre
    // of 240, a focal length of 500 and py = 250, v is -0.02.
    const __m256 v =
        _mm256_div_ps(_mm256_sub_ps(_mm256_set1_ps(OpticalCenterY(frame)), _mm256_loadu_ps(py)), focal);
    const __m256 one = _mm256_set1_ps(1.f);
    const __m256 len = _mm256_sqrt_ps(
        _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(u, u), _mm256_mul_ps(v, v)), one));
    // v goes with the matrix's first row and u with its second, so q1 and q2 must not be
    // exchanged.
    const __m256 q1 = _mm256_div_ps(v, len), q2 = _mm256_div_ps(u, len),
                 q3 = _mm256_div_ps(one, len);
    __m256 w[3];
    for (int a = 0; a < 3; ++a)
        w[a] = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(q1, _mm256_set1_ps(m.m[0][a])),
                                           _mm256_mul_ps(q2, _mm256_set1_ps(m.m[1][a]))),
                             _mm256_mul_ps(q3, _mm256_set1_ps(m.m[2][a])));
    const __m256 norm = _mm256_sqrt_ps(_mm256_add_ps(
        _mm256_add_ps(_mm256_mul_ps(w[0], w[0]), _mm256_mul_ps(w[1], w[1])),
        _mm256_mul_ps(w[2], w[2])));
    for (int a = 0; a < 3; ++a) _mm256_storeu_ps(d[a], _mm256_div_ps(w[a], norm));
}

// CoreLoopTrianglesRaycaster for the threads first .. first + count - 1 (at most 64, one 8 x 8
// tile, partial at the frame's edges) at once: the same pixels, sample points, sums and
// packing, the rays traced as packets.
template <bool doSpecular, bool doPhongInterpolation, bool doReflections, bool doShadows,
          bool doAntialias>
inline void PacketRaycasterBlock(unsigned first, unsigned count, const RaycasterArgs& args) {
    unsigned x[PACKET_RAYS] = {}, y[PACKET_RAYS] = {};
    uint64_t lanes = 0;
    for (unsigned i = 0; i < count && i < (unsigned)PACKET_RAYS; ++i)
        if (PixelOfThread(first + i, args.frame, args.mortonTable, x[i], y[i]))
            lanes |= (uint64_t)1 << i;
    if (!lanes) return;
    const Vector3 eye = *args.eyePosInWorldSpace;
    const Matrix3 m = *args.worldToCameraSpace;
    Pixel result[PACKET_RAYS];
    for (int s = doAntialias ? 3 : 0; s >= 0; --s) {
        RayPacket primary;
        primary.rays = 0;
        alignas(32) float px[PACKET_RAYS], py[PACKET_RAYS];
        for (int i = 0; i < PACKET_RAYS; ++i) {
            px[i] = (float)x[i];
            py[i] = (float)y[i];
            if (doAntialias) AntialiasSample(x[i], y[i], s, px[i], py[i]);
        }
        for (int g = 0; g < PACKET_RAYS / 8; ++g) {
            float d[3][8];
            PrimaryRays8(&px[8 * g], &py[8 * g], m, args.frame, d);
            for (int lane = 0; lane < 8; ++lane) {
                const int i = 8 * g + lane;
                if (lanes >> i & 1)
                    SetPacketRay(primary, i, eye, Vector3(d[0][lane], d[1][lane], d[2][lane]),
                                 0xFFFFFFFFu);
            }
        }
        Pixel sample[PACKET_RAYS];
        PacketRaytracer<0, doSpecular, doPhongInterpolation, doReflections, doShadows,
                        doAntialias>::Trace(primary, g_pShadingTriangles, args.eyePosInWorldSpace,
                                            args.lightPosInWorldSpace, sample);
        for (int i = 0; i < PACKET_RAYS; ++i) {
            if (!doAntialias) {
                result[i] = sample[i];
                continue;
            }
            if (s == 3) result[i] = Pixel{0.f, 0.f, 0.f};
            result[i].b += sample[i].b;
            result[i].g += sample[i].g;
            result[i].r += sample[i].r;
        }
    }
    for (int i = 0; i < PACKET_RAYS; ++i) {
        if (!(lanes >> i & 1)) continue;
        Pixel p = result[i];
        if (doAntialias) {
            p.b /= 4.f;
            p.g /= 4.f;
            p.r /= 4.f;
        }
        args.pixels[y[i] * args.frame.width + x[i]] = PackClamped(p);
    }
}

#endif  // TRIVISTA_PACKETS

}  // namespace TRIVISTA_NS

#endif
