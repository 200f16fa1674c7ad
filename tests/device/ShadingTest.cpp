// Analytic pixel values on tiny scenes: the ambient, diffuse, highlight and reflection figures,
// one-sided triangles, shadows and the anti-aliasing samples.
#include <gtest/gtest.h>

#include <cmath>

#include "RenderTestScene.h"

using namespace render_test;

namespace {

const Vector3 EYE(4.8f, 0.f, 0.f);
const Vector3 ORIGIN(0.f, 0.f, 0.f);
constexpr unsigned CX = 400, CY = 300;  // the pixel whose ray runs along the viewing axis

// A big triangle in the plane x = 0 facing the eye (+x), around the origin.
void AddFacingTriangle(TinyScene& tiny, float red, float green, float blue, bool twoSided = false,
                       float x = 0.f) {
    tiny.AddTriangle(Vector3(x, -2.f, -2.f), Vector3(x, 2.f, -2.f), Vector3(x, 0.f, 2.f), red, green,
                     blue, twoSided);
}

// Light at 4.8 from the origin, angleDegrees away from +x in the x-y plane.
Vector3 LightAt(float angleDegrees) {
    const double a = angleDegrees * M_PI / 180.0;
    return Vector3((float)(4.8 * cos(a)), (float)(4.8 * sin(a)), 0.f);
}

struct ShadingCase {
    const char* name;
    float red, green, blue;
    float ambientFactor;
    Vector3 light;
    const char* features;
    Rgb expected;
};

}  // namespace

// Head-on light (from the eye): N.L = 1, N.H = 1. Ambient = colour * a * 96 / 255 / 255, diffuse =
// colour * 128 / 255, highlight 192 * (N.H)^32 truncated, white.
TEST(RenderShading, FacingTriangleFigures) {
    const ShadingCase cases[] = {
        // colour 255 ambient only (light behind the plane): 60 * 96 / 255 / 255 * 255 = 22.6
        {"ambient only", 255.f, 255.f, 255.f, 60.f, Vector3(-4.8f, 0.f, 0.f), "00000", {22, 22, 22}},
        // diffuse: 100 * (0.0886 + 0.50196) = 59.05; 50 -> 29.5; 20 -> 11.8
        {"ambient and diffuse", 20.f, 50.f, 100.f, 60.f, EYE, "00000", {11, 29, 59}},
        // plus a highlight of 192 on every channel
        {"with highlight", 20.f, 50.f, 100.f, 60.f, EYE, "10000", {203, 221, 251}},
        // a black triangle shows the highlight alone: N.H = 0.9 gives 192 * 0.9^32 = 6.6 -> 6
        {"highlight at N.H 0.9", 0.f, 0.f, 0.f, 60.f, LightAt(2.f * 25.841933f), "10000", {6, 6, 6}},
        // colour 255 head-on with the highlight exceeds 255 (22.6 + 128 + 192): clamped
        {"clamped above", 255.f, 255.f, 255.f, 60.f, EYE, "10000", {255, 255, 255}},
        // the ambient factor weights the ambient term: 120 doubles it (45.2)
        {"ambient factor", 255.f, 255.f, 255.f, 120.f, Vector3(-4.8f, 0.f, 0.f), "00000", {45, 45, 45}},
        // light behind the plane: no diffuse and no highlight, with shadows or not
        {"facing away, shadows on", 255.f, 0.f, 0.f, 60.f, Vector3(-4.8f, 0.f, 0.f), "11010", {22, 0, 0}},
    };
    for (const ShadingCase& c : cases) {
        SCOPED_TRACE(c.name);
        TinyScene tiny;
        AddFacingTriangle(tiny, c.red, c.green, c.blue);
        tiny.ambient.assign(3, c.ambientFactor);
        LoadTinyScene(tiny);
        BuildHierarchy();
        UploadedScene uploaded;
        const auto frame = RenderScene(uploaded, EYE, ORIGIN, c.light, FeaturesFromDigits(c.features));
        EXPECT_EQ(At(frame, CX, CY), c.expected);
        // The same figures with normal interpolation: all three vertex normals are the face's.
        char interpolated[6];
        memcpy(interpolated, c.features, 6);
        interpolated[1] = '1';
        const auto frameP =
            RenderScene(uploaded, EYE, ORIGIN, c.light, FeaturesFromDigits(interpolated));
        EXPECT_EQ(At(frameP, CX, CY), c.expected);
        // Rays beside the triangle see the black background.
        EXPECT_EQ(At(frame, 0, 0), (Rgb{0, 0, 0}));
    }
}

// Interpolation weights the corners' ambient factors by the hit's barycentric coordinates.
TEST(RenderShading, InterpolatedAmbientFactor) {
    TinyScene tiny;
    AddFacingTriangle(tiny, 255.f, 255.f, 255.f);
    tiny.ambient = {0.f, 0.f, 240.f};  // only corner C = (0, 0, 2) carries ambient light
    LoadTinyScene(tiny);
    BuildHierarchy();
    UploadedScene uploaded;
    const Vector3 behind(-4.8f, 0.f, 0.f);
    // The origin has weight 1/2 at C (it is half-way up from the edge AB at z = -2 to C at z = 2).
    const auto interpolated = RenderScene(uploaded, EYE, ORIGIN, behind, FeaturesFromDigits("01000"));
    EXPECT_EQ(At(interpolated, CX, CY), (Rgb{45, 45, 45}));  // 120 * 96 / 255 = 45.2
    // Without interpolation every point gets the plain average 80: 30.1.
    const auto flat = RenderScene(uploaded, EYE, ORIGIN, behind, FeaturesFromDigits("00000"));
    EXPECT_EQ(At(flat, CX, CY), (Rgb{30, 30, 30}));
}

TEST(RenderShading, OneSidedTriangleIsInvisibleFromBehind) {
    for (bool twoSided : {false, true}) {
        SCOPED_TRACE(twoSided ? "two-sided" : "one-sided");
        TinyScene tiny;
        AddFacingTriangle(tiny, 255.f, 255.f, 255.f, twoSided);
        LoadTinyScene(tiny);
        BuildHierarchy();
        UploadedScene uploaded;
        const Vector3 back(-4.8f, 0.f, 0.f);
        for (const char* features : {"00000", "11111"}) {
            const auto front = RenderScene(uploaded, EYE, ORIGIN, EYE, FeaturesFromDigits(features));
            EXPECT_NE(At(front, CX, CY), (Rgb{0, 0, 0}));
            const auto behind = RenderScene(uploaded, back, ORIGIN, back, FeaturesFromDigits(features));
            if (twoSided)
                EXPECT_NE(At(behind, CX, CY), (Rgb{0, 0, 0}));
            else
                EXPECT_EQ(At(behind, CX, CY), (Rgb{0, 0, 0}));
        }
    }
}

// A two-sided blocker off screen between the origin and the light. Shadow rays count a hit that
// is nearer to the light than the shading point, so a blocker just beyond the light occludes too;
// one beyond twice the light's distance does not.
TEST(RenderShading, ShadowingTriangle) {
    struct Case {
        const char* name;
        float blockerAt;  // centre of the blocker on the diagonal x = y
        float lightAt;
        bool shadowed;
    };
    const Case cases[] = {
        {"between", 1.5f, 3.f, true},
        {"beyond the light, nearer to it", 1.5f, 1.f, true},
        {"beyond twice the light's distance", 2.5f, 1.f, false},
        {"no blocker", 0.f, 3.f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TinyScene tiny;
        AddFacingTriangle(tiny, 200.f, 200.f, 200.f);
        if (c.blockerAt > 0.f) {
            const float b = c.blockerAt;
            tiny.AddTriangle(Vector3(b + 0.3f, b - 0.3f, -0.3f), Vector3(b - 0.3f, b + 0.3f, -0.3f),
                             Vector3(b, b, 0.4f), 255.f, 255.f, 255.f, true);
        }
        LoadTinyScene(tiny);
        BuildHierarchy();
        UploadedScene uploaded;
        const Vector3 light(c.lightAt, c.lightAt, 0.f);
        const auto lit = RenderScene(uploaded, EYE, ORIGIN, light, FeaturesFromDigits("00000"));
        const auto withShadows = RenderScene(uploaded, EYE, ORIGIN, light, FeaturesFromDigits("00010"));
        // Lit: 200 * (0.0886 + cos 45 deg * 128 / 255) = 88.7; shadowed: the ambient 17.7.
        EXPECT_EQ(At(lit, CX, CY), (Rgb{88, 88, 88}));
        EXPECT_EQ(At(withShadows, CX, CY), c.shadowed ? (Rgb{17, 17, 17}) : (Rgb{88, 88, 88}));
    }
}

// A black mirror facing the eye and a coloured triangle behind the eye (invisible to primary
// rays): the reflected ray at depth 1 sees it with its own light; 0.375 of that is added.
TEST(RenderShading, MirrorPairReflection) {
    TinyScene tiny;
    AddFacingTriangle(tiny, 0.f, 0.f, 0.f);
    // At x = 6, facing -x (towards the mirror).
    tiny.AddTriangle(Vector3(6.f, 2.f, -2.f), Vector3(6.f, -2.f, -2.f), Vector3(6.f, 0.f, 2.f), 40.f,
                     100.f, 200.f);
    LoadTinyScene(tiny);
    BuildHierarchy();
    UploadedScene uploaded;
    const Vector3 light(5.5f, 0.f, 0.f);
    // The far triangle lit head-on: 200 * (0.0886 + 0.502) = 118.1, times 0.375 = 44.3; 100 -> 22.1;
    // 40 -> 8.9.
    const auto reflected = RenderScene(uploaded, EYE, ORIGIN, light, FeaturesFromDigits("00100"));
    EXPECT_EQ(At(reflected, CX, CY), (Rgb{8, 22, 44}));
    const auto plain = RenderScene(uploaded, EYE, ORIGIN, light, FeaturesFromDigits("00000"));
    EXPECT_EQ(At(plain, CX, CY), (Rgb{0, 0, 0}));
    // A primary ray that hits nothing stays black with reflections on.
    EXPECT_EQ(At(reflected, 0, 0), (Rgb{0, 0, 0}));
}

// The anti-aliasing samples sit at (x -/+ 0.25, y -/+ 0.25) around the integer coordinate. A
// triangle covering the half-space y <= 0 (columns up to 400) is hit by the single sample of
// column 400, by two of its four anti-aliasing samples, and by none of column 401.
TEST(RenderShading, AntialiasSamplesAroundTheIntegerCoordinate) {
    TinyScene tiny;
    tiny.AddTriangle(Vector3(0.f, 0.f, -5.f), Vector3(0.f, 0.f, 5.f), Vector3(0.f, -5.f, 0.f), 200.f,
                     200.f, 200.f);
    LoadTinyScene(tiny);
    BuildHierarchy();
    UploadedScene uploaded;
    const auto single = RenderScene(uploaded, EYE, ORIGIN, EYE, FeaturesFromDigits("00000"));
    const auto four = RenderScene(uploaded, EYE, ORIGIN, EYE, FeaturesFromDigits("00001"));
    const Rgb full = At(single, 399, CY);
    EXPECT_EQ(full, (Rgb{118, 118, 118}));  // 200 * (0.0886 + 0.502)
    EXPECT_EQ(At(single, 400, CY), full);    // a point on the edge is inside
    EXPECT_EQ(At(single, 401, CY), (Rgb{0, 0, 0}));
    EXPECT_EQ(At(four, 399, CY), full);
    EXPECT_EQ(At(four, 400, CY), (Rgb{59, 59, 59}));  // two of four samples
    EXPECT_EQ(At(four, 401, CY), (Rgb{0, 0, 0}));
}

// Without reflections the samples are averaged before the clamp: one lit sample of 353.9 among
// four gives 88, not 255 / 4.
TEST(RenderShading, AntialiasAveragesBeforeClamping) {
    TinyScene tiny;
    // The quadrant y <= 0, z >= 0: up and left of the centre pixel.
    tiny.AddTriangle(Vector3(0.f, 0.f, 0.f), Vector3(0.f, 0.f, 5.f), Vector3(0.f, -5.f, 0.f), 255.f,
                     255.f, 255.f);
    tiny.ambient.assign(3, 600.f);  // ambient 225.9 plus diffuse 128
    LoadTinyScene(tiny);
    BuildHierarchy();
    UploadedScene uploaded;
    const auto four = RenderScene(uploaded, EYE, ORIGIN, EYE, FeaturesFromDigits("00001"));
    EXPECT_EQ(At(four, CX, CY), (Rgb{88, 88, 88}));
    const auto single = RenderScene(uploaded, EYE, ORIGIN, EYE, FeaturesFromDigits("00000"));
    EXPECT_EQ(At(single, CX - 1, CY - 1), (Rgb{255, 255, 255}));
}
