// Scenes made in code for the rendering tests, uploaded through the real UploadScene and
// rendered headless through RenderFrame on the CPU runtime.
#pragma once

#include <cstring>
#include <vector>

#include "BVH.h"
#include "CpuRuntime.h"
#include "Camera.h"
#include "DeviceLayout.h"
#include "Loader.h"
#include "LoaderInternal.h"
#include "Render.h"
#include "ShadingVariants.h"
#include "Toggles.h"
#include "Types.h"

namespace render_test {

struct SceneTriangle {
    unsigned a, b, c;
    float red, green, blue;
    bool twoSided;
};

struct TinyScene {
    std::vector<Vector3> positions;
    std::vector<float> ambient;  // per vertex; 60 when empty
    std::vector<SceneTriangle> triangles;
    std::vector<Vector3> normals;  // per vertex; from the faces when empty

    unsigned AddVertex(const Vector3& p) {
        positions.push_back(p);
        return (unsigned)positions.size() - 1;
    }
    void AddTriangle(const Vector3& a, const Vector3& b, const Vector3& c, float red, float green,
                     float blue, bool twoSided = false) {
        const unsigned ia = AddVertex(a), ib = AddVertex(b), ic = AddVertex(c);
        triangles.push_back({ia, ib, ic, red, green, blue, twoSided});
    }
    // An axis-aligned box of eight shared corners, each face two coplanar one-sided triangles
    // facing out.
    void AddBox(const Vector3& lo, const Vector3& hi, float red, float green, float blue) {
        const Vector3 corner[8] = {Vector3(lo.x, lo.y, lo.z), Vector3(hi.x, lo.y, lo.z),
                                   Vector3(hi.x, hi.y, lo.z), Vector3(lo.x, hi.y, lo.z),
                                   Vector3(lo.x, lo.y, hi.z), Vector3(hi.x, lo.y, hi.z),
                                   Vector3(hi.x, hi.y, hi.z), Vector3(lo.x, hi.y, hi.z)};
        const unsigned first = (unsigned)positions.size();
        for (const Vector3& p : corner) AddVertex(p);
        const int faces[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4},
                                 {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
        for (const auto& f : faces) {
            triangles.push_back({first + f[0], first + f[1], first + f[2], red, green, blue, false});
            triangles.push_back({first + f[0], first + f[2], first + f[3], red, green, blue, false});
        }
    }
};

// Fills the scene globals (no centring or scaling: coordinates stay as given) and completes
// every triangle's box and planes as the loader does.
inline void LoadTinyScene(const TinyScene& tiny) {
    AllocateScene(tiny.positions.size(), tiny.triangles.size());
    for (unsigned v = 0; v < g_verticesCount; ++v) {
        g_pVertices[v].position = tiny.positions[v];
        g_pVertices[v].normal = Vector3();
        g_pVertices[v].ambientFactor = tiny.ambient.empty() ? 60.f : tiny.ambient[v];
    }
    for (unsigned t = 0; t < g_trianglesCount; ++t) {
        const SceneTriangle& s = tiny.triangles[t];
        StoreTriangle(g_pTriangles[t], s.a, s.b, s.c, s.red, s.green, s.blue, s.twoSided);
    }
    UpdateTriangleBoxes();
    ComputeTriangleIntersectionData();
    if (tiny.normals.empty()) {
        ComputeVertexNormals();
    } else {
        for (unsigned v = 0; v < g_verticesCount; ++v) g_pVertices[v].normal = tiny.normals[v];
    }
}

// The real surface-area build and flattening over the loaded scene.
inline void BuildHierarchy() {
    FreeCFBVH();
    BuildFlatBVH();
}

// The scene on the CPU runtime, headless; released again by the destructor, with its render
// target, so that a later test finds the runtime as a program starts. The arrays the plain
// traversal reads stay (the tests trace it beside the engines) unless releaseHierarchy asks for
// the upload the programs make.
struct UploadedScene {
    DeviceScene scene;
    explicit UploadedScene(bool releaseHierarchy = false) {
        KeepPlainTraversalArrays(!releaseHierarchy);
        SetRenderTarget(&g_cpuRuntime, 0, 0, nullptr);
        UploadSceneFirstHalf(scene);
        UploadSceneSecondHalf(scene);
    }
    ~UploadedScene() {
        FreeDeviceScene(scene);
        ReleaseRenderTarget();
    }
    UploadedScene(const UploadedScene&) = delete;
    UploadedScene& operator=(const UploadedScene&) = delete;
};

inline void SetToggles(unsigned features, bool points = false) {
    g_pointsMode = points ? 1 : 0;
    SetShadingToggles(features);
}

inline unsigned FeaturesFromDigits(const char* sprax) {
    unsigned features = 0;
    ParseShadingVariant(sprax, features);
    return features;
}

// One frame of pixels pixels of the uploaded scene seen from eye towards lookAt, lit from light,
// with the toggles as they stand.
inline std::vector<unsigned> RenderView(const DeviceScene& scene, const Vector3& eye, const Vector3& lookAt,
                                        const Vector3& light, size_t pixels) {
    const Camera camera(eye, lookAt);
    UploadFrameInputs(scene, camera.eye, light, camera.worldToCameraSpace);
    RenderFrame(scene);
    std::vector<unsigned> frame(pixels);
    ReadFrame(frame.data());
    return frame;
}

// One frame seen from eye towards lookAt, lit from light, with the given toggles.
inline std::vector<unsigned> RenderScene(const UploadedScene& uploaded, const Vector3& eye,
                                         const Vector3& lookAt, const Vector3& light,
                                         unsigned features, bool points = false) {
    SetToggles(features, points);
    return RenderView(uploaded.scene, eye, lookAt, light, FRAME_PIXELS);
}

struct Rgb {
    unsigned red, green, blue;
    bool operator==(const Rgb& o) const { return red == o.red && green == o.green && blue == o.blue; }
    bool operator!=(const Rgb& o) const { return !(*this == o); }
};

// Bytes in memory: red, green, blue, 0.
inline Rgb At(const std::vector<unsigned>& frame, unsigned x, unsigned y) {
    unsigned char bytes[4];
    memcpy(bytes, &frame[y * FRAME_WIDTH + x], 4);
    return Rgb{bytes[0], bytes[1], bytes[2]};
}

}  // namespace render_test

namespace render_test {

// The frame of the plain traversal (every box entered, left child first, compiled separately in
// tests/cpu/CpuTraversalFrameTest.cpp) for the scene's current frame inputs, over every thread index.
void RenderReferenceFrame(const DeviceScene& scene, unsigned features, unsigned* frame);

// Whether the CPU runtime's last launch ran the nearest-first traversal.
inline bool CpuRuntimeUsesOrderedTraversal() { return CpuUsesOrderedTraversal(); }

}  // namespace render_test

#include <ostream>
namespace render_test {
inline std::ostream& operator<<(std::ostream& out, const Rgb& c) {
    return out << "(" << c.red << ", " << c.green << ", " << c.blue << ")";
}
}  // namespace render_test
