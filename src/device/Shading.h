// Shading of a hit: ambient, diffuse and specular light, the shadow ray and one reflection bounce,
// and the colour words. Traces through IntersectScene, which the including build provides
// (Trivista.h: the plain traversal; the CPU build: its own engines).
#pragma once

#include "DeviceMath.h"
#include "DeviceScene.h"
#include "TextureSampling.h"
#include "Types.h"

namespace TRIVISTA_NS {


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

// A hit between its nearest-hit query and its shadow ray: the colour so far (ambient), the
// shading normal (not yet normalised with vertex normals) and the unit direction to the light.
struct ShadePoint {
    Pixel color;
    Pixel surface;  // the triangle's colour, textured where it has a texture
    Vector3 normal;
    Vector3 light;
};

// The shading reads a triangle record's corners (idx1, idx2, idx3), and its colour and normal
// through ShadingColor and ShadingNormal: the scene's Triangle, or the CPU runtime's
// ShadingTriangle, which finds them elsewhere.

// Steps after the nearest hit: the shading normal, the ambient term, the direction to the light.
template <bool doPhongInterpolation, typename TriangleRecord>
TRIVISTA_DEVICE ShadePoint ShadeHit(int bestTriIdx, const Vector3& pointHitInWorldSpace, float kAB,
                                    float kBC, float kCA, const TriangleRecord* pTriangles,
                                    const Vector3* cudaLightPosInWorldSpace) {
    const TriangleRecord& triangle = pTriangles[bestTriIdx];
    const float4 texelA = TextureFetch(g_verticesTexture, 2 * (int)triangle.idx1);
    const float4 texelB = TextureFetch(g_verticesTexture, 2 * (int)triangle.idx2);
    const float4 texelC = TextureFetch(g_verticesTexture, 2 * (int)triangle.idx3);

    ShadePoint s;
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
        s.normal = nA * wA + nB * wB + nC * wC;
        ambientFactor = wA * texelA.w + wB * texelB.w + wC * texelC.w;
        s.surface = TEXTURES_ON ? SurfaceColorAt(triangle, bestTriIdx, wA, wB, wC) : ShadingColor(triangle);
    } else {
        s.normal = ShadingNormal(triangle, bestTriIdx);
        ambientFactor = (texelA.w + texelB.w + texelC.w) / 3.f;
        s.surface = SurfaceColor(triangle, bestTriIdx, XYZ(texelA), XYZ(texelB), XYZ(texelC), kAB, kBC, kCA);
    }

    const float ambient = ambientFactor * AMBIENT_WEIGHT / 255.f / 255.f;
    s.color = Pixel{s.surface.b * ambient, s.surface.g * ambient, s.surface.r * ambient};

    s.light = *cudaLightPosInWorldSpace - pointHitInWorldSpace;
    s.light.normalize();
    return s;
}

// Whether the shadow ray can change the pixel; the shading traces it only then. Where the shading
// normal, as ShadeLight computes the light's intensity with it, faces away from the light, the
// point gets the ambient term lit or not. With interpolated normals and a reflection to follow,
// the answer still decides whether the normal is normalised once or twice before the reflected
// ray is made (ShadeLight normalises it on a lit point only); where normalising it once more
// leaves its bits unchanged, that too is the same either way. Computed on copies: the shading's
// own normal is left as it is.
template <bool doPhongInterpolation, bool doReflections>
TRIVISTA_DEVICE bool ShadowRayMatters(const ShadePoint& s) {
    Vector3 normal = s.normal;
    if (doPhongInterpolation) normal.normalize();
    if (!(dotCUDA(normal, s.light) < 0.f)) return true;
    if (!(doPhongInterpolation && doReflections)) return false;
    Vector3 again = normal;
    again.normalize();
    return !(again.x == normal.x && again.y == normal.y && again.z == normal.z);
}

// Steps after the shadow ray: the diffuse term and the highlight, unless the point is in shadow.
template <bool doSpecular, bool doPhongInterpolation, typename TriangleRecord>
TRIVISTA_DEVICE void ShadeLight(ShadePoint& s, const TriangleRecord&, bool inShadow,
                                const Vector3& pointHitInWorldSpace,
                                const Vector3* cudaEyePosInWorldSpace) {
    if (inShadow) return;
    if (doPhongInterpolation) s.normal.normalize();
    const float intensity = dotCUDA(s.normal, s.light);
    if (intensity < 0.f) return;
    const float diffuse = intensity * DIFFUSE_WEIGHT / 255.f;
    Pixel lit = {s.surface.b * diffuse, s.surface.g * diffuse, s.surface.r * diffuse};
    if (doSpecular) {
        Vector3 view = *cudaEyePosInWorldSpace - pointHitInWorldSpace;
        view.normalize();
        Vector3 halfway = view + s.light;
        halfway.normalize();
        const float cosine = dotCUDA(s.normal, halfway);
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
    s.color.b += lit.b;
    s.color.g += lit.g;
    s.color.r += lit.r;
}

// The mirrored direction of the incoming ray about the (normalised) shading normal.
template <bool doPhongInterpolation>
TRIVISTA_DEVICE Vector3 ReflectedRay(ShadePoint& s, const Vector3& rayInWorldSpace) {
    if (doPhongInterpolation) s.normal.normalize();
    Vector3 reflected = rayInWorldSpace - s.normal * (2.f * dotCUDA(rayInWorldSpace, s.normal));
    reflected.normalize();
    return reflected;
}

// The local colour plus the weighted reflection, each channel clamped to 0 .. 255.
TRIVISTA_DEVICE Pixel AddReflection(const Pixel& color, const Pixel& mirrored) {
    float channel[3] = {color.b + REFLECTION_WEIGHT * mirrored.b,
                        color.g + REFLECTION_WEIGHT * mirrored.g,
                        color.r + REFLECTION_WEIGHT * mirrored.r};
    for (int c = 0; c < 3; ++c) {
        if (channel[c] < 0.f) channel[c] = 0.f;
        if (channel[c] > 255.f) channel[c] = 255.f;
    }
    return Pixel{channel[0], channel[1], channel[2]};
}

template <int depth, bool doSpecular, bool doPhongInterpolation, bool doReflections,
          bool doShadows, bool doAntialias>
struct Raytracer;

// One ray to one colour; depth 0 is a primary ray, 1 a reflected ray, 2 the terminator.
template <int depth, bool doSpecular, bool doPhongInterpolation, bool doReflections,
          bool doShadows, bool doAntialias, typename TriangleRecord>
TRIVISTA_DEVICE Pixel Raytrace(Vector3 originInWorldSpace, Vector3 rayInWorldSpace, int avoidSelf,
                               const TriangleRecord* pTriangles, const Vector3* cudaEyePosInWorldSpace,
                               const Vector3* cudaLightPosInWorldSpace) {
    return Raytracer<depth, doSpecular, doPhongInterpolation, doReflections, doShadows,
                     doAntialias>::Trace(originInWorldSpace, rayInWorldSpace, avoidSelf, pTriangles,
                                         cudaEyePosInWorldSpace, cudaLightPosInWorldSpace);
}

template <int depth, bool doSpecular, bool doPhongInterpolation, bool doReflections,
          bool doShadows, bool doAntialias>
struct Raytracer {
    template <typename TriangleRecord>
    static TRIVISTA_DEVICE Pixel Trace(Vector3 originInWorldSpace, Vector3 rayInWorldSpace,
                                       int avoidSelf, const TriangleRecord* pTriangles,
                                       const Vector3* cudaEyePosInWorldSpace,
                                       const Vector3* cudaLightPosInWorldSpace) {
        int bestTriIdx;
        Vector3 pointHitInWorldSpace;
        float kAB = 0.f, kBC = 0.f, kCA = 0.f;
        if (!IntersectScene<false>(originInWorldSpace, rayInWorldSpace, (unsigned)avoidSelf,
                                   bestTriIdx, pointHitInWorldSpace, kAB, kBC, kCA))
            return Pixel{0.f, 0.f, 0.f};

        ShadePoint s = ShadeHit<doPhongInterpolation>(bestTriIdx, pointHitInWorldSpace, kAB, kBC,
                                                      kCA, pTriangles, cudaLightPosInWorldSpace);
        bool inShadow = false;
        if (doShadows && ShadowRayMatters<doPhongInterpolation, doReflections>(s)) {
            int shadowIdx;
            Vector3 lightCarrier = *cudaLightPosInWorldSpace;
            float unusedAB, unusedBC, unusedCA;
            inShadow = IntersectScene<true>(pointHitInWorldSpace, s.light, (unsigned)bestTriIdx,
                                            shadowIdx, lightCarrier, unusedAB, unusedBC, unusedCA);
        }
        ShadeLight<doSpecular, doPhongInterpolation>(s, pTriangles[bestTriIdx], inShadow,
                                                     pointHitInWorldSpace, cudaEyePosInWorldSpace);
        if (!doReflections) return s.color;

        const Vector3 reflected = ReflectedRay<doPhongInterpolation>(s, rayInWorldSpace);
        const Pixel mirrored =
            Raytrace<depth + 1, doSpecular, doPhongInterpolation, doReflections, doShadows,
                     doAntialias>(pointHitInWorldSpace, reflected, bestTriIdx, pTriangles,
                                  cudaEyePosInWorldSpace, cudaLightPosInWorldSpace);
        return AddReflection(s.color, mirrored);
    }
};

// The level after the last one traced: black, without reading anything.
template <bool doSpecular, bool doPhongInterpolation, bool doReflections, bool doShadows,
          bool doAntialias>
struct Raytracer<2, doSpecular, doPhongInterpolation, doReflections, doShadows, doAntialias> {
    template <typename TriangleRecord>
    static TRIVISTA_DEVICE Pixel Trace(Vector3, Vector3, int, const TriangleRecord*, const Vector3*,
                                       const Vector3*) {
        return Pixel{0.f, 0.f, 0.f};
    }
};

}  // namespace TRIVISTA_NS
