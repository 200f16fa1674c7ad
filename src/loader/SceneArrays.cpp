// The scene arrays: their allocation (aligned records, huge pages for big arrays) and the record
// every reader stores for a triangle.
#if defined(__AVX2__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Fatal.h"
#include "LargeBlocks.h"
#include "Loader.h"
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

namespace {
void ReleaseRecords() {
    free(g_pVertices);
    free(g_pTriangles);
    g_pVertices = nullptr;
    g_pTriangles = nullptr;
    g_verticesCount = 0;
    g_trianglesCount = 0;
}
}  // namespace

void ReleaseScene() {
    ReleaseRecords();
    g_sceneTextures.clear();
}

SceneArrays TakeSceneArrays() {
    const SceneArrays scene{g_pVertices, g_verticesCount, g_pTriangles, g_trianglesCount, g_sceneTurn,
                            std::make_shared<SceneTextures>(std::move(g_sceneTextures))};
    g_sceneTextures.clear();
    g_pVertices = nullptr;
    g_pTriangles = nullptr;
    g_verticesCount = g_trianglesCount = 0;
    g_sceneTurn = SceneTurn{};
    return scene;
}

void PutSceneArrays(const SceneArrays& scene) {
    g_pVertices = scene.vertices;
    g_verticesCount = scene.verticesCount;
    g_pTriangles = scene.triangles;
    g_trianglesCount = scene.trianglesCount;
    g_sceneTurn = scene.up;
    if (scene.textures) g_sceneTextures = std::move(*scene.textures);
}

// The textures a reader has decoded so far stay (LoadObject empties them before the reader).
void AllocateScene(uint64_t vertexCount, uint64_t triangleCount) {
    ReleaseRecords();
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


#if defined(__AVX2__)
namespace {

// The three floats of a vertex position in lanes 0..2 (lane 3 is the record's next float).
inline __m128 Position(uint32_t i) { return _mm_loadu_ps(&g_pVertices[i].position.x); }

inline int FloatBits(float f) {
    int bits;
    memcpy(&bits, &f, sizeof bits);
    return bits;
}

}  // namespace
#endif

void StreamTriangle(Triangle& t, uint32_t i1, uint32_t i2, uint32_t i3, float red, float green, float blue,
                    bool twoSided) {
#if defined(__AVX2__)
    // The record in four 32-byte registers, as StoreTriangle lays it out: corners, colour and
    // centre; the centre's z, zero normal, twoSided, zero plane; zeros; zeros and the empty box.
    const __m128 center = _mm_div_ps(_mm_add_ps(_mm_add_ps(Position(i1), Position(i2)), Position(i3)), _mm_set1_ps(3.f));
    // A NaN centre is left to StoreTriangle, whose NaN it is (the order of the operands decides).
    if (reinterpret_cast<uintptr_t>(&t) % 32 == 0 && (_mm_movemask_ps(_mm_cmpunord_ps(center, center)) & 7) == 0) {
        alignas(16) int c[4];
        _mm_store_ps(reinterpret_cast<float*>(c), center);
        static_assert(offsetof(Triangle, color) == 12 && offsetof(Triangle, center) == 24 &&
                          offsetof(Triangle, twoSided) == 48 && offsetof(Triangle, bottom) == 104,
                      "the registers below follow the record's layout");
        const __m256i head = _mm256_setr_epi32((int)i1, (int)i2, (int)i3, FloatBits(blue), FloatBits(green),
                                               FloatBits(red), c[0], c[1]);
        const __m256i second = _mm256_setr_epi32(c[2], 0, 0, 0, twoSided ? 1 : 0, 0, 0, 0);
        const __m256i tail = _mm256_castps_si256(_mm256_setr_ps(0.f, 0.f, EMPTY_BOX_LIMIT, EMPTY_BOX_LIMIT, EMPTY_BOX_LIMIT,
                                                                -EMPTY_BOX_LIMIT, -EMPTY_BOX_LIMIT, -EMPTY_BOX_LIMIT));
        __m256i* to = reinterpret_cast<__m256i*>(&t);
        _mm256_stream_si256(to, head);
        _mm256_stream_si256(to + 1, second);
        _mm256_stream_si256(to + 2, _mm256_setzero_si256());
        _mm256_stream_si256(to + 3, tail);
        return;
    }
#endif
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
