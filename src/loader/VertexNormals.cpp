// Vertex normals from the faces: every vertex gets the normalised sum of the unit normals of the
// triangles that use it, summed in triangle order whatever the thread count.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Algebra.h"
#include "Fatal.h"
#include "Loader.h"
#include "LoaderInternal.h"
#include "Types.h"

VertexNormalAccumulator::VertexNormalAccumulator()
    : m_uses(static_cast<uint32_t*>(calloc(g_verticesCount ? g_verticesCount : 1, sizeof(uint32_t)))) {
    if (!m_uses) FatalError("Out of memory: %u vertex normals", g_verticesCount);
}

VertexNormalAccumulator::~VertexNormalAccumulator() { free(m_uses); }

namespace {

inline Vector3 FaceNormal(const Triangle& t) {
    const Vector3& a = g_pVertices[t.idx1].position;
    const Vector3& b = g_pVertices[t.idx2].position;
    const Vector3& c = g_pVertices[t.idx3].position;
    Vector3 n = cross(b - a, c - a);
    n.normalize();
    return n;
}

}  // namespace

void VertexNormalAccumulator::Add(const Triangle& t) { AddFaceNormal(t, FaceNormal(t)); }

void VertexNormalAccumulator::Add(uint32_t i1, uint32_t i2, uint32_t i3) {
    const Vector3& a = g_pVertices[i1].position;
    const Vector3& b = g_pVertices[i2].position;
    const Vector3& c = g_pVertices[i3].position;
    Vector3 n = cross(b - a, c - a);
    n.normalize();
    for (uint32_t v : {i1, i2, i3}) {
        g_pVertices[v].normal += n;
        m_uses[v] += m_uses[v] != UINT32_MAX;
    }
}

void VertexNormalAccumulator::AddFaceNormal(const Triangle& t, const Vector3& n) {
    const unsigned corners[3] = {t.idx1, t.idx2, t.idx3};
    for (unsigned v : corners) {
        g_pVertices[v].normal += n;
        m_uses[v] += m_uses[v] != UINT32_MAX;
    }
}

void VertexNormalAccumulator::AddFaceNormalInRange(const uint32_t corners[3], const Vector3& n, uint32_t first,
                                                   uint32_t last) {
    for (int k = 0; k < 3; ++k) {
        const uint32_t v = corners[k];
        if (v - first >= last - first) continue;
        g_pVertices[v].normal += n;
        m_uses[v] += m_uses[v] != UINT32_MAX;
    }
}

void VertexNormalAccumulator::Finish() {
    // Every triangle normalises each of its corners' normals once, in array order. A vertex's
    // normal is touched by nothing else meanwhile, so normalising it uses[v] times in a row gives
    // the same bits; and once a normalisation leaves the bits unchanged, the rest would too.
    // Vertices are independent of each other, so they may be split among threads.
    ParallelRanges(g_verticesCount, g_loaderParallelMinRecords, [this](uint64_t first, uint64_t last) {
        for (uint64_t v = first; v < last; ++v) {
            Vector3& normal = g_pVertices[v].normal;
            for (uint32_t k = 0; k < m_uses[v]; ++k) {
                const Vector3 before = normal;
                normal.normalize();
                if (memcmp(&before, &normal, sizeof normal) == 0) break;
            }
        }
    });
}

void ComputeVertexNormals() {
    VertexNormalAccumulator normals;
    if (LoaderThreadCount() > 1 && g_trianglesCount >= 2 * g_loaderParallelMinRecords) {
        // The face normals (square root and divisions) in parallel, into a compact copy of the
        // corners and normals. Then each thread owns a range of vertices and walks all faces in
        // order, adding only to its own vertices: every vertex still sums its faces in array order.
        struct CompactFace {
            uint32_t idx[3];
            Vector3 normal;
        };
        CompactFace* faces = static_cast<CompactFace*>(malloc((size_t)g_trianglesCount * sizeof(CompactFace)));
        if (faces) {
            ParallelRanges(g_trianglesCount, g_loaderParallelMinRecords, [faces](uint64_t first, uint64_t last) {
                for (uint64_t i = first; i < last; ++i) {
                    const Triangle& t = g_pTriangles[i];
                    faces[i] = CompactFace{{t.idx1, t.idx2, t.idx3}, FaceNormal(t)};
                }
            });
            const unsigned parts = LoaderThreadCount();
            ParallelFor(parts, [&](unsigned part) {
                const uint32_t lo = (uint32_t)((uint64_t)g_verticesCount * part / parts);
                const uint32_t hi = (uint32_t)((uint64_t)g_verticesCount * (part + 1) / parts);
                for (unsigned i = 0; i < g_trianglesCount; ++i)
                    normals.AddFaceNormalInRange(faces[i].idx, faces[i].normal, lo, hi);
            });
            free(faces);
            normals.Finish();
            return;
        }
    }
    for (unsigned i = 0; i < g_trianglesCount; ++i) normals.Add(g_pTriangles[i]);
    normals.Finish();
}

