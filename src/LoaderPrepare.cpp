// Scene preparation: centre and scale the model to a half-extent of 1.2, give every triangle its
// box, and pre-compute the plane and edge planes of the ray-triangle test.
#include <cmath>
#include <cstdio>

#include "Algebra.h"
#include "LoaderInternal.h"
#include "Types.h"

namespace {
// The largest half-extent after scaling; LoadObject returns it as the scene scale.
constexpr float SCENE_HALF_EXTENT = 1.2f;

void Announce(const char* message) {
    printf("%s\n", message);
    fflush(stdout);
}
}  // namespace

ModelFrame ComputeModelFrame() {
    Vector3 bottom, top;
    SetEmptyBox(bottom, top);
    // Only the corners of triangles count: unused vertices do not move the centre or the scale.
    for (unsigned i = 0; i < g_trianglesCount; ++i) {
        const Triangle& t = g_pTriangles[i];
        const unsigned corners[3] = {t.idx1, t.idx2, t.idx3};
        for (unsigned v : corners) {
            bottom.assignMin(g_pVertices[v].position);
            top.assignMax(g_pVertices[v].position);
        }
    }
    ModelFrame frame;
    frame.center = (top + bottom) / 2.f;
    top -= frame.center;
    bottom -= frame.center;
    frame.halfExtent = 0.f;
    const float extents[6] = {bottom.x, bottom.y, bottom.z, top.x, top.y, top.z};
    for (float e : extents)
        if (fabsf(e) > frame.halfExtent) frame.halfExtent = fabsf(e);
    return frame;
}

void CenterAndScaleVertices(const ModelFrame& frame) {
    const float scale = SCENE_HALF_EXTENT / frame.halfExtent;
    for (unsigned i = 0; i < g_verticesCount; ++i) {
        Vector3& p = g_pVertices[i].position;
        p = (p - frame.center) * scale;
    }
}

void CenterAndScaleTriangles(const ModelFrame& frame) {
    const float scale = SCENE_HALF_EXTENT / frame.halfExtent;
    for (unsigned i = 0; i < g_trianglesCount; ++i) {
        Vector3& c = g_pTriangles[i].center;
        c = (c - frame.center) * scale;
    }
}

void UpdateTriangleBoxes() {
    for (unsigned i = 0; i < g_trianglesCount; ++i) {
        Triangle& t = g_pTriangles[i];
        const unsigned corners[3] = {t.idx1, t.idx2, t.idx3};
        for (unsigned v : corners) {
            t.bottom.assignMin(g_pVertices[v].position);
            t.top.assignMax(g_pVertices[v].position);
        }
    }
}

void ComputeIntersectionData(Triangle& t, const Vector3& a, const Vector3& b, const Vector3& c) {
    const Vector3 ab = b - a, bc = c - b, ca = a - c;
    // The three cross products are equal in exact arithmetic; the longest as computed is the
    // most accurate, and a tie keeps the earlier one.
    Vector3 n = cross(ab, bc);
    const Vector3 n2 = cross(bc, ca);
    if (n2.length() > n.length()) n = n2;
    const Vector3 n3 = cross(ca, ab);
    if (n3.length() > n.length()) n = n3;
    n.normalize();
    t.normal = n;
    t.d = dot(n, a);
    // Edge-plane normals lie in the triangle's plane and point toward the opposite corner.
    t.e1 = cross(n, ab);
    t.e1.normalize();
    t.d1 = dot(t.e1, a);
    t.e2 = cross(n, bc);
    t.e2.normalize();
    t.d2 = dot(t.e2, b);
    t.e3 = cross(n, ca);
    t.e3.normalize();
    t.d3 = dot(t.e3, c);
}

void ComputeTriangleIntersectionData() {
    for (unsigned i = 0; i < g_trianglesCount; ++i) {
        Triangle& t = g_pTriangles[i];
        ComputeIntersectionData(t, g_pVertices[t.idx1].position, g_pVertices[t.idx2].position,
                                g_pVertices[t.idx3].position);
    }
}

void PrepareScene() {
    const ModelFrame frame = ComputeModelFrame();
    Announce("Centering and scaling vertices...");
    CenterAndScaleVertices(frame);
    Announce("Centering and scaling triangles...");
    CenterAndScaleTriangles(frame);
    Announce("Updating triangle bounding boxes (used by BVH)...");
    UpdateTriangleBoxes();
    Announce("Pre-computing triangle intersection data (used by raytracer)...");
    ComputeTriangleIntersectionData();
}
