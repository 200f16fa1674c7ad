// Vertex normals from the faces: every vertex gets the normalised sum of the unit normals of the
// triangles that use it, summed in triangle order whatever the thread count.
// The square roots and divisions are done eight at a time where the processor has 8-wide float
// vectors. Vector square root and division are correctly rounded like the scalar ones, and each
// lane does the scalar code's operations in its order (no fused multiply-add), so the bits are the
// same; a lane that meets a NaN is redone by the scalar code, whose NaN it then is.
#if defined(__AVX2__)
#include <immintrin.h>
#endif

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "Algebra.h"
#include "Fatal.h"
#include "LargeBlocks.h"
#include "Loader.h"
#include "LoaderInternal.h"
#include "Types.h"

VertexNormalAccumulator::VertexNormalAccumulator()
    : m_uses(static_cast<uint32_t*>(AllocateLargeBlock((g_verticesCount ? g_verticesCount : 1) * sizeof(uint32_t), 64))) {
    if (!m_uses) FatalError("Out of memory: %u vertex normals", g_verticesCount);
    // Zeroed here, on one thread, on huge pages where the array is large: fresh pages left to the
    // threads that add the normals would be faulted in (twice: read, then written) by all of them
    // at once, queueing on one page-table lock.
    memset(m_uses, 0, (g_verticesCount ? g_verticesCount : 1) * sizeof(uint32_t));
}

VertexNormalAccumulator::~VertexNormalAccumulator() { free(m_uses); }

namespace {

inline Vector3 FaceNormal(uint32_t i1, uint32_t i2, uint32_t i3) {
    const Vector3& a = g_pVertices[i1].position;
    const Vector3& b = g_pVertices[i2].position;
    const Vector3& c = g_pVertices[i3].position;
    Vector3 n = cross(b - a, c - a);
    n.normalize();
    return n;
}

// A vertex normal normalised `uses` times in a row, stopping once that changes no bit.
inline void NormalizeRepeatedly(Vector3& normal, uint32_t uses) {
    for (uint32_t k = 0; k < uses; ++k) {
        const Vector3 before = normal;
        normal.normalize();
        if (memcmp(&before, &normal, sizeof normal) == 0) break;
    }
}

#if defined(__AVX2__)
// The lanes where x, y or z is NaN, one bit each.
inline unsigned NanLanes(__m256 x, __m256 y, __m256 z) {
    const __m256 unordered = _mm256_or_ps(_mm256_or_ps(_mm256_cmp_ps(x, x, _CMP_UNORD_Q), _mm256_cmp_ps(y, y, _CMP_UNORD_Q)),
                                          _mm256_cmp_ps(z, z, _CMP_UNORD_Q));
    return (unsigned)_mm256_movemask_ps(unordered);
}

// sqrt((x * x + y * y) + z * z), as Vector3::length.
inline __m256 Length(__m256 x, __m256 y, __m256 z) {
    return _mm256_sqrt_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(x, x), _mm256_mul_ps(y, y)), _mm256_mul_ps(z, z)));
}

// The three floats at each of eight places, one lane each (x from the first float, and so on):
// row loads of 16 bytes (the fourth float must be readable, as the next field of a vertex
// record is), transposed. With `exact`, each row is read as its 12 bytes only, for positions
// whose records' normals other threads may be writing.
template <bool exact = false>
inline void Transpose8(const float* const at[8], __m256& x, __m256& y, __m256& z) {
    const auto row = [](const float* p) {
        if (!exact) return _mm_loadu_ps(p);
        return _mm_insert_ps(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(p))), _mm_load_ss(p + 2), 0x20);
    };
    __m256 rows[4];
    for (int i = 0; i < 4; ++i) rows[i] = _mm256_insertf128_ps(_mm256_castps128_ps256(row(at[i])), row(at[i + 4]), 1);
    const __m256 xy01 = _mm256_unpacklo_ps(rows[0], rows[1]), xy23 = _mm256_unpacklo_ps(rows[2], rows[3]);
    const __m256 zw01 = _mm256_unpackhi_ps(rows[0], rows[1]), zw23 = _mm256_unpackhi_ps(rows[2], rows[3]);
    x = _mm256_shuffle_ps(xy01, xy23, 0x44);
    y = _mm256_shuffle_ps(xy01, xy23, 0xEE);
    z = _mm256_shuffle_ps(zw01, zw23, 0x44);
}

template <bool exact>
inline void Positions8(const uint32_t* indices, __m256& x, __m256& y, __m256& z) {
    const float* at[8];
    for (int i = 0; i < 8; ++i) at[i] = &g_pVertices[indices[i]].position.x;
    Transpose8<exact>(at, x, y, z);
}

template <bool exact>
void FaceNormals8(const uint32_t* a, const uint32_t* b, const uint32_t* c, Vector3* normals) {
    __m256 ax, ay, az, bx, by, bz, cx, cy, cz;
    Positions8<exact>(a, ax, ay, az);
    Positions8<exact>(b, bx, by, bz);
    Positions8<exact>(c, cx, cy, cz);
    // u = B - A, v = C - A, n = cross(u, v)
    const __m256 ux = _mm256_sub_ps(bx, ax), uy = _mm256_sub_ps(by, ay), uz = _mm256_sub_ps(bz, az);
    const __m256 vx = _mm256_sub_ps(cx, ax), vy = _mm256_sub_ps(cy, ay), vz = _mm256_sub_ps(cz, az);
    __m256 nx = _mm256_sub_ps(_mm256_mul_ps(uy, vz), _mm256_mul_ps(uz, vy));
    __m256 ny = _mm256_sub_ps(_mm256_mul_ps(uz, vx), _mm256_mul_ps(ux, vz));
    __m256 nz = _mm256_sub_ps(_mm256_mul_ps(ux, vy), _mm256_mul_ps(uy, vx));
    const __m256 norm = Length(nx, ny, nz);
    nx = _mm256_div_ps(nx, norm);
    ny = _mm256_div_ps(ny, norm);
    nz = _mm256_div_ps(nz, norm);
    alignas(32) float x[8], y[8], z[8];
    _mm256_store_ps(x, nx);
    _mm256_store_ps(y, ny);
    _mm256_store_ps(z, nz);
    for (int i = 0; i < 8; ++i) normals[i] = Vector3(x[i], y[i], z[i]);
    for (unsigned nan = NanLanes(nx, ny, nz); nan; nan &= nan - 1) {
        const int i = __builtin_ctz(nan);
        normals[i] = FaceNormal(a[i], b[i], c[i]);
    }
}

// NormalizeRepeatedly for the eight vertices from `first`.
void NormalizeRepeatedly8(uint32_t first, const uint32_t* uses) {
    const float* at[8];
    for (uint32_t i = 0; i < 8; ++i) at[i] = &g_pVertices[first + i].normal.x;
    __m256 x0, y0, z0;
    Transpose8(at, x0, y0, z0);
    const __m256i count = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(uses));
    __m256 x = x0, y = y0, z = z0;
    // Lanes still to normalise: k < uses and the last normalisation changed a bit.
    __m256i active = _mm256_xor_si256(_mm256_cmpeq_epi32(count, _mm256_setzero_si256()), _mm256_set1_epi32(-1));
    for (uint32_t k = 1; !_mm256_testz_si256(active, active); ++k) {
        const __m256 norm = Length(x, y, z);
        // A length of exactly 1 divides to the same bits: when every lane still active has it,
        // no normalisation changes anything any more, and the divisions are skipped.
        const __m256i notOne = _mm256_andnot_si256(_mm256_castps_si256(_mm256_cmp_ps(norm, _mm256_set1_ps(1.f), _CMP_EQ_OQ)), active);
        if (_mm256_testz_si256(notOne, notOne)) break;
        const __m256 nx = _mm256_div_ps(x, norm), ny = _mm256_div_ps(y, norm), nz = _mm256_div_ps(z, norm);
        const __m256i same = _mm256_and_si256(
            _mm256_and_si256(_mm256_cmpeq_epi32(_mm256_castps_si256(nx), _mm256_castps_si256(x)),
                             _mm256_cmpeq_epi32(_mm256_castps_si256(ny), _mm256_castps_si256(y))),
            _mm256_cmpeq_epi32(_mm256_castps_si256(nz), _mm256_castps_si256(z)));
        const __m256 take = _mm256_castsi256_ps(active);
        x = _mm256_blendv_ps(x, nx, take);
        y = _mm256_blendv_ps(y, ny, take);
        z = _mm256_blendv_ps(z, nz, take);
        // uses > k, unsigned: max(uses, k + 1) == uses
        const __m256i more = _mm256_cmpeq_epi32(_mm256_max_epu32(count, _mm256_set1_epi32((int)(k + 1))), count);
        active = _mm256_andnot_si256(same, _mm256_and_si256(active, more));
        if (k == UINT32_MAX) break;
    }
    alignas(32) float rx[8], ry[8], rz[8];
    _mm256_store_ps(rx, x);
    _mm256_store_ps(ry, y);
    _mm256_store_ps(rz, z);
    const unsigned nan = NanLanes(x0, y0, z0) | NanLanes(x, y, z);
    for (uint32_t i = 0; i < 8; ++i) {
        Vector3& normal = g_pVertices[first + i].normal;
        if (nan >> i & 1)
            NormalizeRepeatedly(normal, uses[i]);
        else
            normal = Vector3(rx[i], ry[i], rz[i]);
    }
}
#endif

}  // namespace

void FaceNormals(const uint32_t* a, const uint32_t* b, const uint32_t* c, size_t count, Vector3* normals,
                 bool positionsOnly) {
    size_t i = 0;
#if defined(__AVX2__)
    if (positionsOnly)
        for (; i + 8 <= count; i += 8) FaceNormals8<true>(a + i, b + i, c + i, normals + i);
    else
        for (; i + 8 <= count; i += 8) FaceNormals8<false>(a + i, b + i, c + i, normals + i);
#else
    (void)positionsOnly;
#endif
    for (; i < count; ++i) normals[i] = FaceNormal(a[i], b[i], c[i]);
}

void VertexNormalAccumulator::AddPending() {
    Vector3 faceNormals[PENDING];
    FaceNormals(m_pending[0], m_pending[1], m_pending[2], m_pendingCount, faceNormals);
    // A triangle adds at most 3 uses to a vertex: while that cannot reach the saturation point,
    // the counts are plain sums.
    m_added += m_pendingCount;
    if (3 * m_added < UINT32_MAX)
        AddPendingNormals<false>(faceNormals);
    else
        AddPendingNormals<true>(faceNormals);
    m_pendingCount = 0;
}

template <bool saturating>
void VertexNormalAccumulator::AddPendingNormals(const Vector3* faceNormals) {
    for (unsigned i = 0; i < m_pendingCount; ++i) {
        const Vector3& n = faceNormals[i];
        for (int k = 0; k < 3; ++k) {
            const uint32_t v = m_pending[k][i];
            g_pVertices[v].normal += n;
            m_uses[v] += saturating ? m_uses[v] != UINT32_MAX : 1;
        }
    }
}

void VertexNormalAccumulator::AddFaceNormal(const Triangle& t, const Vector3& n) {
    if (m_pendingCount) AddPending();  // the triangles before this one first
    ++m_added;
    const unsigned corners[3] = {t.idx1, t.idx2, t.idx3};
    for (unsigned v : corners) {
        g_pVertices[v].normal += n;
        m_uses[v] += m_uses[v] != UINT32_MAX;
    }
}

void VertexNormalAccumulator::Finish() {
    if (m_pendingCount) AddPending();
    // Every triangle normalises each of its corners' normals once, in array order. A vertex's
    // normal is touched by nothing else meanwhile, so normalising it uses[v] times in a row gives
    // the same bits; and once a normalisation leaves the bits unchanged, the rest would too.
    // Vertices are independent of each other, so they may be split among threads.
    ParallelRanges(g_verticesCount, g_loaderParallelMinRecords, [this](uint64_t first, uint64_t last) {
        NormalizeVertexNormals((uint32_t)first, (uint32_t)last, m_uses + first);
    });
}

void NormalizeVertexNormals(uint32_t first, uint32_t last, const uint32_t* uses) {
    uint32_t v = first;
#if defined(__AVX2__)
    for (; v + 8 <= last; v += 8) NormalizeRepeatedly8(v, uses + (v - first));
#endif
    for (; v < last; ++v) NormalizeRepeatedly(g_pVertices[v].normal, uses[v - first]);
}

void ComputeVertexNormals() {
    if (LoaderThreadCount() > 1 && g_trianglesCount >= 2 * g_loaderParallelMinRecords) {
        // The corners copied out of the 128-byte records first: the parallel sum reads them three
        // times, and a compact copy costs less than three passes over a line per triangle.
        // Should memory run out, the serial sum starts again from zero normals.
        try {
            uint32_t* corners = static_cast<uint32_t*>(AllocateLargeBlock((size_t)g_trianglesCount * 12, 64));
            if (!corners) throw std::bad_alloc();
            struct FreeCorners {
                uint32_t* p;
                ~FreeCorners() { free(p); }
            } freeCorners{corners};
            ParallelRangesBalanced(g_trianglesCount, g_loaderParallelMinRecords, [corners](uint64_t first, uint64_t last) {
                for (uint64_t i = first; i < last; ++i) memcpy(corners + 3 * i, &g_pTriangles[i].idx1, 12);
            });
            return ComputeVertexNormalsInParallel(CornerTriples{reinterpret_cast<const char*>(corners), 12});
        } catch (const std::bad_alloc&) {
            for (uint32_t v = 0; v < g_verticesCount; ++v) g_pVertices[v].normal = Vector3(0.f, 0.f, 0.f);
        }
    }
    VertexNormalAccumulator normals;
    for (unsigned i = 0; i < g_trianglesCount; ++i) normals.Add(g_pTriangles[i]);
    normals.Finish();
}
