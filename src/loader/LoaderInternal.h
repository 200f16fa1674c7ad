// Loader internals shared by the readers, the preparation passes, the tests and the fuzzers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "Loader.h"
#include "Types.h"

// The ambient factor of a vertex whose file gives none.
constexpr float DEFAULT_AMBIENT_FACTOR = 60.f;

// Allocates g_pVertices and g_pTriangles for the given counts and sets the two counts. A count
// beyond 32 bits or a byte size that overflows is "Malformed 3D file"; an allocation that fails
// ends with an out-of-memory FatalError. Arrays of an earlier load are released first.
void AllocateScene(uint64_t vertexCount, uint64_t triangleCount);

// Replaces the triangle array by one of the given count (its records unset), keeping the vertices:
// for readers that learn the triangle count only after reading the vertices.
void AllocateTriangles(uint64_t triangleCount);


// Writes a complete reader record: corners, colour (0..255), twoSided, center = (A + B + C) / 3
// from the corner positions as read, the empty box; every other byte zero. The corner indices
// must already be below g_verticesCount.
void StoreTriangle(Triangle& t, uint32_t i1, uint32_t i2, uint32_t i3, float red, float green,
                   float blue, bool twoSided);

// StoreTriangle for a reader that fills the array in order and does not read the records back:
// the record goes to memory with streaming stores, bypassing the caches (the array is far larger
// than they are), so its lines are not first read for ownership. Call StreamedTrianglesDone once
// the records are stored, before anything reads them.
void StreamTriangle(Triangle& t, uint32_t i1, uint32_t i2, uint32_t i3, float red, float green, float blue,
                    bool twoSided);
void StreamedTrianglesDone();

// ComputeVertexNormals in two halves, for a reader that adds each triangle as it stores it:
// Add for every triangle in array order, after all vertices are read, then Finish. Gives the
// same bits as ComputeVertexNormals. The vertex normals are complete only after Finish: Add keeps
// a few triangles back to compute their face normals together.
class VertexNormalAccumulator {
public:
    VertexNormalAccumulator();  // for the g_verticesCount vertices, whose normals must be zero
    ~VertexNormalAccumulator();
    VertexNormalAccumulator(const VertexNormalAccumulator&) = delete;
    VertexNormalAccumulator& operator=(const VertexNormalAccumulator&) = delete;
    void Add(const Triangle& t) { Add(t.idx1, t.idx2, t.idx3); }
    void Add(uint32_t i1, uint32_t i2, uint32_t i3) {  // the triangle of these corners
        m_pending[0][m_pendingCount] = i1;
        m_pending[1][m_pendingCount] = i2;
        m_pending[2][m_pendingCount] = i3;
        if (++m_pendingCount == PENDING) AddPending();
    }
    void AddFaceNormal(const Triangle& t, const Vector3& unitNormal);  // Add with its face normal
    void Finish();

private:
    static constexpr unsigned PENDING = 64;  // a multiple of the 8 face normals computed at once
    void AddPending();
    template <bool saturating>
    void AddPendingNormals(const Vector3* faceNormals);
    uint32_t* m_uses;  // corners naming each vertex, saturating
    uint32_t m_pending[3][PENDING];  // corners A, B, C of the triangles not added yet
    unsigned m_pendingCount = 0;
    uint64_t m_added = 0;  // triangles added by Add and AddFaceNormal
};

// Unit normals cross(B - A, C - A) of the `count` triangles of corners a[i], b[i], c[i], each
// the same bits as Vector3::normalize gives for it (also NaN for a degenerate triangle). With
// `positionsOnly`, no byte of a vertex record but its position is read (other threads may be
// writing the normals meanwhile).
void FaceNormals(const uint32_t* a, const uint32_t* b, const uint32_t* c, size_t count, Vector3* normals,
                 bool positionsOnly = false);

// Where the corner indices of the g_trianglesCount triangles lie: triangle t's three 32-bit
// indices (each below g_verticesCount) at base + t * stride, in the scene's triangle records or
// in a reader's own array.
struct CornerTriples {
    const char* base;
    size_t stride;
};
// The last step of the vertex normals for vertices [first, last): each normal, the sum of its
// triangles' face normals, normalised uses[v - first] times in a row (the corners naming it).
void NormalizeVertexNormals(uint32_t first, uint32_t last, const uint32_t* uses);
// ComputeVertexNormals on the loader's threads, with the same bits, for the triangles of these
// corners; the vertex normals must be zero.
void ComputeVertexNormalsInParallel(const CornerTriples& triangles);

// The readers: each allocates and fills the scene arrays, or ends through FatalError.
void ReadPly(const char* path);
void ReadTri(const char* path);
void ReadRa2(const char* path);
void Read3ds(const char* path);
void ReadStl(const char* path);
void ReadObj(const char* path);
void ReadGltf(const char* path);
// The copy of a .3ds file that the .3ds reader hands to lib3ds: only the chunks it uses, each
// checked; FatalError when one is damaged.
std::string Checked3dsCopy(const char* begin, const char* end);

// Preparation passes, in the order PrepareScene runs them.
struct ModelFrame {
    Vector3 center;    // c: centre of the box of the used corners
    float halfExtent;  // m: largest absolute coordinate of that box once centred
};
ModelFrame ComputeModelFrame();                           // pass 1
void CenterAndScaleVertices(const ModelFrame& frame);     // pass 2
void CenterAndScaleTriangles(const ModelFrame& frame);    // pass 3
void UpdateTriangleBoxes();                               // pass 4
void ComputeTriangleIntersectionData();                   // pass 5
// Plane and edge planes of one triangle from its corner positions (pass 5 for one record).
void ComputeIntersectionData(Triangle& t, const Vector3& a, const Vector3& b, const Vector3& c);

// Runs passes 1 to 5, each announced on standard output.
void PrepareScene();

// Worker threads for data-parallel steps; the work functions must not call FatalError.
constexpr unsigned MAX_LOADER_THREADS = 16;
extern unsigned g_loaderThreads;            // 0: one per processor this process may use
extern uint64_t g_loaderParallelMinBytes;   // smaller .ply bodies are parsed on one thread
extern uint64_t g_loaderParallelMinRecords; // smaller record ranges are not split
unsigned LoaderThreadCount();
// True (the default): the text readers split simple lines into their numbers at once
// (LineTokens.h); false: every line number by number, for tests comparing the two.
extern bool g_loaderSplitLines;
// work(0) .. work(parts - 1), part 0 on the calling thread.
void ParallelFor(unsigned parts, const std::function<void(unsigned)>& work);
// [0, count) in up to LoaderThreadCount() contiguous ranges of at least minimumPerPart.
void ParallelRanges(uint64_t count, uint64_t minimumPerPart, const std::function<void(uint64_t, uint64_t)>& work);
// work(0) .. work(parts - 1) on up to LoaderThreadCount() threads, each taking the next part
// when it is done with one.
void ParallelParts(unsigned parts, const std::function<void(unsigned)>& work);
// ParallelRanges in up to BALANCED_PARTS_PER_THREAD times as many ranges, each taken by the next
// thread to come free: a thread that the system holds back (a busy machine) delays the step by
// one small range, not by a whole thread's share.
constexpr unsigned BALANCED_PARTS_PER_THREAD = 4;
void ParallelRangesBalanced(uint64_t count, uint64_t minimumPerPart, const std::function<void(uint64_t, uint64_t)>& work);
