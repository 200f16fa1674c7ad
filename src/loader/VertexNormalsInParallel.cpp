// Vertex normals on the loader's threads with the bits of the serial sum: the vertices are cut
// into contiguous bins, and each bin gets the list of the triangles that use one of its vertices,
// in triangle order (a counting sort by bin, stable). A thread takes a bin at a time and adds the
// face normals of its list to the bin's own vertices only, so every vertex still sums its faces
// in triangle order, and no two threads write one vertex. Mesh files number vertices and
// triangles in much the same order, so most triangles fall into one bin and the lists add little
// to the triangle count.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "LargeBlocks.h"
#include "LoaderInternal.h"
#include "Types.h"

namespace {

inline void CornersOf(const CornerTriples& triangles, uint64_t t, uint32_t c[3]) {
    memcpy(c, triangles.base + t * triangles.stride, 3 * sizeof(uint32_t));
}

// The bins of one triangle's corners, each once: how many (1 to 3) are written to bins.
inline unsigned BinsOf(const uint32_t c[3], unsigned shift, uint32_t bins[3]) {
    bins[0] = c[0] >> shift;
    unsigned n = 1;
    const uint32_t b1 = c[1] >> shift, b2 = c[2] >> shift;
    if (b1 != bins[0]) bins[n++] = b1;
    if (b2 != bins[0] && b2 != b1) bins[n++] = b2;
    return n;
}

}  // namespace

void ComputeVertexNormalsInParallel(const CornerTriples& triangles) {
    const uint64_t triangleCount = g_trianglesCount, vertexCount = g_verticesCount;
    const unsigned threads = LoaderThreadCount(), parts = BALANCED_PARTS_PER_THREAD * threads;
    // Bins of 2^shift vertices, four to eight per thread, handed out as threads come free; the
    // triangles in a few chunks per thread likewise.
    unsigned shift = 0;
    while (shift < 31 && (vertexCount >> (shift + 1)) >= 4 * (uint64_t)threads) ++shift;
    const uint64_t binCount = vertexCount ? ((vertexCount - 1) >> shift) + 1 : 1;
    const auto chunkStart = [&](unsigned part) { return triangleCount * part / parts; };

    // The triangles of each bin counted per chunk of triangles, then placed in chunk order.
    std::vector<uint64_t> offsets((size_t)parts * binCount, 0);  // [part][bin]
    ParallelParts(parts, [&](unsigned part) {
        uint64_t* counts = &offsets[(size_t)part * binCount];
        for (uint64_t t = chunkStart(part), last = chunkStart(part + 1); t < last; ++t) {
            uint32_t c[3], bins[3];
            CornersOf(triangles, t, c);
            for (unsigned k = 0, b = BinsOf(c, shift, bins); k < b; ++k) ++counts[bins[k]];
        }
    });
    std::vector<uint64_t> binStart(binCount + 1, 0);
    uint64_t entries = 0;
    for (uint64_t bin = 0; bin < binCount; ++bin) {
        binStart[bin] = entries;
        for (unsigned part = 0; part < parts; ++part) {
            uint64_t& slot = offsets[(size_t)part * binCount + bin];
            const uint64_t count = slot;
            slot = entries;
            entries += count;
        }
    }
    binStart[binCount] = entries;
    uint32_t* lists = static_cast<uint32_t*>(AllocateLargeBlock((size_t)(entries ? entries : 1) * sizeof(uint32_t), 64));
    if (!lists) throw std::bad_alloc();
    struct FreeLists {
        uint32_t* p;
        ~FreeLists() { free(p); }
    } freeLists{lists};
    ParallelParts(parts, [&](unsigned part) {
        uint64_t* next = &offsets[(size_t)part * binCount];
        for (uint64_t t = chunkStart(part), last = chunkStart(part + 1); t < last; ++t) {
            uint32_t c[3], bins[3];
            CornersOf(triangles, t, c);
            for (unsigned k = 0, n = BinsOf(c, shift, bins); k < n; ++k) lists[next[bins[k]]++] = (uint32_t)t;
        }
    });

    // Each bin's list in order, a block at a time: the block's face normals (computed where they
    // are used, rather than kept in an array of their own that is written once and read once),
    // added to the bin's own vertices, which are then normalised while they are in the cache.
    // Other threads write the normals of their bins meanwhile: the face normals read positions only.
    std::atomic<uint64_t> nextBin{0};
    ParallelFor(threads, [&](unsigned) {
        std::vector<uint32_t> uses;  // corners naming each vertex of the bin, saturating
        constexpr unsigned BLOCK = 64;
        uint32_t corners[3][BLOCK];
        Vector3 faceNormals[BLOCK];
        for (uint64_t bin; (bin = nextBin.fetch_add(1, std::memory_order_relaxed)) < binCount;) {
            const uint32_t first = (uint32_t)(bin << shift);
            const uint32_t size = (uint32_t)(((bin + 1) << shift > vertexCount ? vertexCount : (bin + 1) << shift) - first);
            uses.assign(size, 0);
            for (uint64_t start = binStart[bin], end = binStart[bin + 1]; start < end; start += BLOCK) {
                const unsigned n = end - start < BLOCK ? (unsigned)(end - start) : BLOCK;
                for (unsigned i = 0; i < n; ++i) {
                    uint32_t c[3];
                    CornersOf(triangles, lists[start + i], c);
                    corners[0][i] = c[0];
                    corners[1][i] = c[1];
                    corners[2][i] = c[2];
                }
                FaceNormals(corners[0], corners[1], corners[2], n, faceNormals, true);
                for (unsigned i = 0; i < n; ++i)
                    for (int k = 0; k < 3; ++k) {
                        const uint32_t v = corners[k][i] - first;
                        if (v >= size) continue;
                        g_pVertices[first + v].normal += faceNormals[i];
                        uses[v] += uses[v] != UINT32_MAX;
                    }
            }
            NormalizeVertexNormals(first, first + size, uses.data());
        }
    });
}
