// LoadObject: the extension table, the scene arrays and the vertex normals shared by the readers.
#include "Loader.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "Algebra.h"
#include "Fatal.h"
#include "LoaderInternal.h"
#include "Types.h"

Vertex* g_pVertices = nullptr;
unsigned g_verticesCount = 0;
Triangle* g_pTriangles = nullptr;
unsigned g_trianglesCount = 0;

namespace {

// Triangles start on a cache line, so each 128-byte record spans exactly two lines.
constexpr size_t TRIANGLE_ALIGNMENT = 64;

// Arrays from this size on are placed on 2 MiB boundaries and backed by huge pages where the
// system allows: filling 100+ MB of records then costs a few hundred page faults, not 30,000.
constexpr size_t HUGE_PAGE = (size_t)2 << 20;

template <typename Record>
Record* AllocateRecords(uint64_t count, const char* what) {
    if (count > UINT32_MAX || count > SIZE_MAX / sizeof(Record) - HUGE_PAGE) FatalError("Malformed 3D file");
    // An empty array still gets one record's worth, so copies of an empty scene see a real
    // pointer; the count stays 0.
    const size_t bytes = (size_t)(count ? count : 1) * sizeof(Record);
    void* memory;
    if (bytes >= 2 * HUGE_PAGE) {
        memory = aligned_alloc(HUGE_PAGE, (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE);
        if (memory) madvise(memory, bytes, MADV_HUGEPAGE);
    } else if (sizeof(Record) % TRIANGLE_ALIGNMENT == 0) {
        memory = aligned_alloc(TRIANGLE_ALIGNMENT, bytes);
    } else {
        memory = malloc(bytes);
    }
    if (!memory)
        FatalError("Out of memory: %llu %s need %llu bytes", (unsigned long long)count, what,
                   (unsigned long long)bytes);
    return static_cast<Record*>(memory);
}

bool ExtensionIs(const char* extension, const char* a, const char* b = nullptr) {
    return strcmp(extension, a) == 0 || (b && strcmp(extension, b) == 0);
}

}  // namespace

void ReleaseScene() {
    free(g_pVertices);
    free(g_pTriangles);
    g_pVertices = nullptr;
    g_pTriangles = nullptr;
    g_verticesCount = 0;
    g_trianglesCount = 0;
}

void AllocateScene(uint64_t vertexCount, uint64_t triangleCount) {
    ReleaseScene();
    Vertex* vertices = AllocateRecords<Vertex>(vertexCount, "vertices");
    g_pVertices = vertices;
    g_pTriangles = AllocateRecords<Triangle>(triangleCount, "triangles");
    g_verticesCount = (unsigned)vertexCount;
    g_trianglesCount = (unsigned)triangleCount;
}

void StoreTriangle(Triangle& t, uint32_t i1, uint32_t i2, uint32_t i3, float red, float green,
                   float blue, bool twoSided) {
    memset(static_cast<void*>(&t), 0, sizeof t);  // pad bytes included: the record is copied as is
    t.idx1 = i1;
    t.idx2 = i2;
    t.idx3 = i3;
    t.color.r = red;
    t.color.g = green;
    t.color.b = blue;
    t.twoSided = twoSided ? 1 : 0;
    t.center = (g_pVertices[i1].position + g_pVertices[i2].position + g_pVertices[i3].position) / 3.f;
    SetEmptyBox(t.bottom, t.top);
}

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

float LoadObject(const char* path) {
    printf("Loading object...\n");
    fflush(stdout);
    const char* dot = strrchr(path, '.');
    if (!dot) FatalError("No extension in filename (only .tri .3ds or .ply accepted)");
    const char* extension = dot + 1;
    // The library calls that allocate report a failure as std::bad_alloc; it ends here.
    try {
        if (ExtensionIs(extension, "tri"))
            ReadTri(path);
        else if (ExtensionIs(extension, "ra2"))
            ReadRa2(path);
        else if (ExtensionIs(extension, "3ds", "3DS"))
            Read3ds(path);
        else if (ExtensionIs(extension, "ply", "PLY"))
            ReadPly(path);
        else
            FatalError("Unknown extension (only .tri .3ds or .ply accepted)");
        printf("Vertexes: %u Triangles: %u\n", g_verticesCount, g_trianglesCount);
        fflush(stdout);
        PrepareScene();
    } catch (const std::bad_alloc&) {
        FatalError("Out of memory loading %s", path);
    }
    return 1.2f;
}
