// The scene arrays: their allocation (aligned records, huge pages for big arrays) and the record
// every reader stores for a triangle.
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Fatal.h"
#include "LargeBlocks.h"
#include "LoaderInternal.h"
#include "Types.h"

Vertex* g_pVertices = nullptr;
unsigned g_verticesCount = 0;
Triangle* g_pTriangles = nullptr;
unsigned g_trianglesCount = 0;

namespace {

// Triangles start on a cache line, so each 128-byte record spans exactly two lines.
constexpr size_t TRIANGLE_ALIGNMENT = 64;

template <typename Record>
Record* AllocateRecords(uint64_t count, const char* what) {
    if (count > UINT32_MAX || count > SIZE_MAX / sizeof(Record) - HUGE_PAGE_BYTES) FatalError("Malformed 3D file");
    // An empty array still gets one record's worth, so copies of an empty scene see a real
    // pointer; the count stays 0.
    const size_t bytes = (size_t)(count ? count : 1) * sizeof(Record);
    void* memory = AllocateLargeBlock(bytes, sizeof(Record) % TRIANGLE_ALIGNMENT == 0 ? TRIANGLE_ALIGNMENT : 16);
    if (!memory)
        FatalError("Out of memory: %llu %s need %llu bytes", (unsigned long long)count, what,
                   (unsigned long long)bytes);
    return static_cast<Record*>(memory);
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

void AllocateTriangles(uint64_t triangleCount) {
    free(g_pTriangles);
    g_pTriangles = nullptr;
    g_trianglesCount = 0;
    g_pTriangles = AllocateRecords<Triangle>(triangleCount, "triangles");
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


void StreamTriangle(Triangle& t, uint32_t i1, uint32_t i2, uint32_t i3, float red, float green, float blue,
                    bool twoSided) {
    alignas(64) Triangle record;
    StoreTriangle(record, i1, i2, i3, red, green, blue, twoSided);
#if defined(__SSE2__)
    if (reinterpret_cast<uintptr_t>(&t) % 16 == 0) {  // arrays are aligned; a stray record may not be
        const __m128i* from = reinterpret_cast<const __m128i*>(&record);
        __m128i* to = reinterpret_cast<__m128i*>(&t);
        for (size_t i = 0; i < sizeof(Triangle) / 16; ++i) _mm_stream_si128(to + i, _mm_load_si128(from + i));
        return;
    }
#endif
    t = record;
}

void StreamedTrianglesDone() {
#if defined(__SSE2__)
    _mm_sfence();
#endif
}
