// Scene preparation: centre and scale the model to a half-extent of 1.2, give every triangle its
// box, and pre-compute the plane and edge planes of the ray-triangle test.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Algebra.h"
#include "Loader.h"
#include "LoaderInternal.h"
#include "Types.h"
#include "Warning.h"

namespace {
// The largest half-extent after scaling; LoadObject returns it as the scene scale.
constexpr float SCENE_HALF_EXTENT = 1.2f;

void Announce(const char* message) {
    printf("%s\n", message);
    fflush(stdout);
}
}  // namespace

namespace {

struct Box {
    Vector3 bottom, top;
    bool sawNaN = false;  // a NaN corner: the folds then depend on the order
};

// The box of the used corners of triangles [first, last), folded from the empty box.
Box UsedCornersBox(uint64_t first, uint64_t last) {
    Box box;
    SetEmptyBox(box.bottom, box.top);
    for (uint64_t i = first; i < last; ++i) {
        const Triangle& t = g_pTriangles[i];
        const unsigned corners[3] = {t.idx1, t.idx2, t.idx3};
        for (unsigned v : corners) {
            const Vector3& p = g_pVertices[v].position;
            box.bottom.assignMin(p);
            box.top.assignMax(p);
            box.sawNaN |= p.x != p.x || p.y != p.y || p.z != p.z;
        }
    }
    return box;
}

}  // namespace

namespace {

// Pass 1's fold: consecutive ranges of triangles on the worker threads, their boxes folded in
// order. Without NaN corners that is the box of the fold in array order (ties between -0 and +0
// included); sawNaN says when it may not be.
Box FoldUsedCorners() {
    unsigned parts = LoaderThreadCount();
    if (g_trianglesCount / g_loaderParallelMinRecords < parts) parts = (unsigned)(g_trianglesCount / g_loaderParallelMinRecords);
    if (parts < 1) parts = 1;
    std::vector<Box> boxes(parts);
    const uint64_t count = g_trianglesCount;
    ParallelFor(parts, [&](unsigned part) { boxes[part] = UsedCornersBox(count * part / parts, count * (part + 1) / parts); });
    Box box = boxes[0];
    for (unsigned part = 1; part < parts; ++part) {
        box.bottom.assignMin(boxes[part].bottom);
        box.top.assignMax(boxes[part].top);
        box.sawNaN |= boxes[part].sawNaN;
    }
    return box;
}

ModelFrame FrameOfBox(Vector3 bottom, Vector3 top) {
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

inline bool IsFinite(const Vector3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// An infinite corner makes a bound of the box infinite, a NaN one is seen on the way: the box of
// finite corners is finite (the empty box included).
bool HasNonFiniteCorner(const Box& box) { return box.sawNaN || !IsFinite(box.bottom) || !IsFinite(box.top); }

// Vertex normals computed by a reader over triangles now skipped are NaN where a skipped triangle
// met a kept one: those vertices get the normals ComputeVertexNormals gives over the kept
// triangles; every other normal (finite ones from the file among them) stays.
void RepairVertexNormals(const std::vector<uint8_t>& ofSkipped) {
    std::vector<uint32_t> repaired;
    for (uint32_t v = 0; v < g_verticesCount; ++v)
        if (ofSkipped[v] && !IsFinite(g_pVertices[v].normal)) repaired.push_back(v);
    if (repaired.empty()) return;
    std::vector<Vector3> normals(g_verticesCount);
    for (uint32_t v = 0; v < g_verticesCount; ++v) {
        normals[v] = g_pVertices[v].normal;
        g_pVertices[v].normal = Vector3(0.f, 0.f, 0.f);
    }
    ComputeVertexNormals();
    for (uint32_t v : repaired) normals[v] = g_pVertices[v].normal;
    for (uint32_t v = 0; v < g_verticesCount; ++v) g_pVertices[v].normal = normals[v];
}

// Removes the triangles with a corner at infinity or NaN, keeping the order of the others, and
// says how many went: such a corner would make the centre and every position NaN. Their
// vertices stay in the array, moved like the others; only the ones that no kept triangle uses
// are then left out of the model box.
void SkipNonFiniteTriangles() {
    std::vector<uint8_t> ofSkipped(g_verticesCount);
    std::vector<uint8_t> keep(g_sceneTextures.empty() ? 0 : g_trianglesCount);
    uint64_t kept = 0;
    for (uint64_t i = 0; i < g_trianglesCount; ++i) {
        const Triangle& t = g_pTriangles[i];
        if (IsFinite(g_pVertices[t.idx1].position) && IsFinite(g_pVertices[t.idx2].position) &&
            IsFinite(g_pVertices[t.idx3].position)) {
            if (kept != i) g_pTriangles[kept] = t;
            ++kept;
            if (!keep.empty()) keep[i] = 1;
        } else {
            ofSkipped[t.idx1] = ofSkipped[t.idx2] = ofSkipped[t.idx3] = 1;
        }
    }
    const uint64_t skipped = g_trianglesCount - kept;
    g_trianglesCount = (unsigned)kept;
    KeepTriangleTextures(keep);
    Warning("Skipped %llu triangles with a corner at infinity or not a number", (unsigned long long)skipped);
    RepairVertexNormals(ofSkipped);
}

}  // namespace

ModelFrame ComputeModelFrame() {
    // Only the corners of triangles count: unused vertices do not move the centre or the scale.
    // With a NaN corner the fold is redone in array order.
    Box box = FoldUsedCorners();
    if (box.sawNaN) box = UsedCornersBox(0, g_trianglesCount);
    return FrameOfBox(box.bottom, box.top);
}

void CenterAndScaleVertices(const ModelFrame& frame) {
    const float scale = SCENE_HALF_EXTENT / frame.halfExtent;
    ParallelRanges(g_verticesCount, g_loaderParallelMinRecords, [&](uint64_t first, uint64_t last) {
        for (uint64_t i = first; i < last; ++i) {
            Vector3& p = g_pVertices[i].position;
            p = (p - frame.center) * scale;
        }
    });
}

namespace {

void CenterAndScaleTriangleRange(const ModelFrame& frame, unsigned first, unsigned last) {
    const float scale = SCENE_HALF_EXTENT / frame.halfExtent;
    for (unsigned i = first; i < last; ++i) {
        Vector3& c = g_pTriangles[i].center;
        c = (c - frame.center) * scale;
    }
}

void UpdateTriangleBoxRange(unsigned first, unsigned last) {
    for (unsigned i = first; i < last; ++i) {
        Triangle& t = g_pTriangles[i];
        const unsigned corners[3] = {t.idx1, t.idx2, t.idx3};
        for (unsigned v : corners) {
            t.bottom.assignMin(g_pVertices[v].position);
            t.top.assignMax(g_pVertices[v].position);
        }
    }
}

}  // namespace

void CenterAndScaleTriangles(const ModelFrame& frame) { CenterAndScaleTriangleRange(frame, 0, g_trianglesCount); }

void UpdateTriangleBoxes() { UpdateTriangleBoxRange(0, g_trianglesCount); }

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

#if defined(__SSE2__)
namespace {

// Four triangles at once, one per lane. Every lane runs exactly the scalar operations of
// ComputeIntersectionData in the same order (IEEE single precision, no fused multiply-add), so
// the results are the same bits; the loop only saves the latency of the square roots and
// divisions.
struct Lanes3 {
    __m128 x, y, z;
};
inline Lanes3 Sub(const Lanes3& a, const Lanes3& b) {
    return {_mm_sub_ps(a.x, b.x), _mm_sub_ps(a.y, b.y), _mm_sub_ps(a.z, b.z)};
}
inline Lanes3 Cross(const Lanes3& a, const Lanes3& b) {
    return {_mm_sub_ps(_mm_mul_ps(a.y, b.z), _mm_mul_ps(a.z, b.y)),
            _mm_sub_ps(_mm_mul_ps(a.z, b.x), _mm_mul_ps(a.x, b.z)),
            _mm_sub_ps(_mm_mul_ps(a.x, b.y), _mm_mul_ps(a.y, b.x))};
}
inline __m128 Dot(const Lanes3& a, const Lanes3& b) {
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(a.x, b.x), _mm_mul_ps(a.y, b.y)), _mm_mul_ps(a.z, b.z));
}
inline __m128 Length(const Lanes3& a) { return _mm_sqrt_ps(Dot(a, a)); }
inline Lanes3 Normalized(const Lanes3& a) {
    const __m128 norm = Length(a);
    return {_mm_div_ps(a.x, norm), _mm_div_ps(a.y, norm), _mm_div_ps(a.z, norm)};
}
inline __m128 Select(__m128 mask, __m128 ifTrue, __m128 ifFalse) {
    return _mm_or_ps(_mm_and_ps(mask, ifTrue), _mm_andnot_ps(mask, ifFalse));
}
inline Lanes3 Select(__m128 mask, const Lanes3& ifTrue, const Lanes3& ifFalse) {
    return {Select(mask, ifTrue.x, ifFalse.x), Select(mask, ifTrue.y, ifFalse.y), Select(mask, ifTrue.z, ifFalse.z)};
}
inline Lanes3 Gather(const Triangle* t, unsigned Triangle::*corner) {
    alignas(16) float x[4], y[4], z[4];
    for (int i = 0; i < 4; ++i) {
        const Vector3& p = g_pVertices[t[i].*corner].position;
        x[i] = p.x;
        y[i] = p.y;
        z[i] = p.z;
    }
    return {_mm_load_ps(x), _mm_load_ps(y), _mm_load_ps(z)};
}
inline void Scatter(Triangle* t, Vector3 Triangle::*field, const Lanes3& v) {
    alignas(16) float x[4], y[4], z[4];
    _mm_store_ps(x, v.x);
    _mm_store_ps(y, v.y);
    _mm_store_ps(z, v.z);
    for (int i = 0; i < 4; ++i) t[i].*field = Vector3(x[i], y[i], z[i]);
}
inline void Scatter(Triangle* t, float Triangle::*field, __m128 v) {
    alignas(16) float f[4];
    _mm_store_ps(f, v);
    for (int i = 0; i < 4; ++i) t[i].*field = f[i];
}

void ComputeIntersectionData4(Triangle* t) {
    const Lanes3 a = Gather(t, &Triangle::idx1), b = Gather(t, &Triangle::idx2), c = Gather(t, &Triangle::idx3);
    const Lanes3 ab = Sub(b, a), bc = Sub(c, b), ca = Sub(a, c);
    Lanes3 n = Cross(ab, bc);
    __m128 length = Length(n);
    const Lanes3 n2 = Cross(bc, ca);
    const __m128 length2 = Length(n2);
    const __m128 longer2 = _mm_cmpgt_ps(length2, length);
    n = Select(longer2, n2, n);
    length = Select(longer2, length2, length);
    const Lanes3 n3 = Cross(ca, ab);
    n = Select(_mm_cmpgt_ps(Length(n3), length), n3, n);
    n = Normalized(n);
    const Lanes3 e1 = Normalized(Cross(n, ab)), e2 = Normalized(Cross(n, bc)), e3 = Normalized(Cross(n, ca));
    Scatter(t, &Triangle::normal, n);
    Scatter(t, &Triangle::d, Dot(n, a));
    Scatter(t, &Triangle::e1, e1);
    Scatter(t, &Triangle::d1, Dot(e1, a));
    Scatter(t, &Triangle::e2, e2);
    Scatter(t, &Triangle::d2, Dot(e2, b));
    Scatter(t, &Triangle::e3, e3);
    Scatter(t, &Triangle::d3, Dot(e3, c));
}

}  // namespace
#endif

namespace {

void ComputeIntersectionRange(unsigned first, unsigned last) {
    unsigned i = first;
#if defined(__SSE2__)
    for (; i + 4 <= last; i += 4) ComputeIntersectionData4(g_pTriangles + i);
#endif
    for (; i < last; ++i) {
        Triangle& t = g_pTriangles[i];
        ComputeIntersectionData(t, g_pVertices[t.idx1].position, g_pVertices[t.idx2].position,
                                g_pVertices[t.idx3].position);
    }
}

// Triangles per block of the joint sweep: 32 KiB of records, which stay in the first-level cache
// from pass 3 to pass 5.
constexpr unsigned SWEEP_BLOCK = 256;

}  // namespace

void ComputeTriangleIntersectionData() { ComputeIntersectionRange(0, g_trianglesCount); }

void PrepareScene() {
    // Pass 1, after the triangles with non-finite corners are skipped (the fold tells whether
    // there are any).
    Box box = FoldUsedCorners();
    if (HasNonFiniteCorner(box)) {
        SkipNonFiniteTriangles();
        box = FoldUsedCorners();
    }
    const ModelFrame frame = FrameOfBox(box.bottom, box.top);
    Announce("Centering and scaling vertices...");
    CenterAndScaleVertices(frame);
    // Passes 3, 4 and 5 each work on one triangle at a time and read only the vertices, which
    // pass 2 has finished. They run in their order on each block of the array in one sweep,
    // which gives the same records as three sweeps with a third of the memory traffic.
    Announce("Centering and scaling triangles...");
    Announce("Updating triangle bounding boxes (used by BVH)...");
    Announce("Pre-computing triangle intersection data (used by raytracer)...");
    // Triangles are independent of each other: contiguous ranges go to the worker threads.
    ParallelRanges(g_trianglesCount, g_loaderParallelMinRecords, [&](uint64_t begin, uint64_t end) {
        for (uint64_t first = begin; first < end; first += SWEEP_BLOCK) {
            const unsigned last = (unsigned)(end - first < SWEEP_BLOCK ? end : first + SWEEP_BLOCK);
            CenterAndScaleTriangleRange(frame, (unsigned)first, last);
            UpdateTriangleBoxRange((unsigned)first, last);
            ComputeIntersectionRange((unsigned)first, last);
        }
    });
}
