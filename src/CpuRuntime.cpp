// The runtime operations on the CPU: device memory is aligned host memory, a texture is a
// pointer and a count, and a launch runs the blocks of the grid over all cores with OpenMP.
// The device code of Trivista.h runs unchanged: every thread index of every block calls the
// same per-thread body as on a GPU.
#include <GL/glew.h>
#include <omp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "CpuRuntimeKernels.h"
#include "DeviceLayout.h"
#include "GpuRuntime.h"
#include "Trivista.h"

namespace {

using namespace trivista_cpu;

// Error codes, numbered as the CUDA runtime numbers the same conditions.
enum CpuError {
    CPU_SUCCESS = 0,
    CPU_ERROR_INVALID_VALUE = 1,
    CPU_ERROR_MEMORY_ALLOCATION = 2,
    CPU_ERROR_INVALID_CONFIGURATION = 9,
    CPU_ERROR_INVALID_DEVICE_POINTER = 17,
    CPU_ERROR_INVALID_TEXTURE = 18,
    CPU_ERROR_MAP_FAILED = 205,
    CPU_ERROR_UNMAP_FAILED = 206,
    CPU_ERROR_ALREADY_MAPPED = 208,
    CPU_ERROR_NOT_MAPPED = 211,
    CPU_ERROR_INVALID_RESOURCE_HANDLE = 400,
};

// Holds the latest failure until GetLastError collects it; a later successful call leaves it in
// place.
int g_lastError = CPU_SUCCESS;

int Fail(int error) {
    g_lastError = error;
    return error;
}

// The pixel buffer: a GL buffer object, or (no window) a frame of our own, allocated once.
bool g_pixelBufferRegistered = false;
// 0 is a valid value here and stands for the host frame, so a separate flag has to tell whether a
// buffer is registered.
unsigned g_registeredBuffer = 0;
int* g_hostFrame = nullptr;
bool g_pixelBufferMapped = false;

// Whether the nearest-first traversal is known to be exact for the bound scene; decided once per
// binding, at the first launch that follows it.
bool g_traversalChecked = false;
// The triangle array arrives with each launch and not through BindTexture, so the decision also
// has to remember which array it was made for.
const Triangle* g_checkedTriangles = nullptr;

constexpr size_t DEVICE_ALIGNMENT = 64;  // one cache line

int Malloc(void** devPtr, size_t bytes) {
    if (!devPtr) return Fail(CPU_ERROR_INVALID_VALUE);
    *devPtr = nullptr;
    // An empty request succeeds and leaves a null pointer, which Memcpy, Memset and BindTexture
    // accept as long as their size is 0 too.
    if (bytes == 0) return CPU_SUCCESS;
    // aligned_alloc wants a size that is a multiple of the alignment: 100 bytes become 128. Close
    // to the top of size_t the addition wraps round to a small number, which the next line
    // catches.
    const size_t rounded = (bytes + DEVICE_ALIGNMENT - 1) / DEVICE_ALIGNMENT * DEVICE_ALIGNMENT;
    if (rounded < bytes) return Fail(CPU_ERROR_MEMORY_ALLOCATION);
    *devPtr = aligned_alloc(DEVICE_ALIGNMENT, rounded);
    if (!*devPtr) return Fail(CPU_ERROR_MEMORY_ALLOCATION);
    return CPU_SUCCESS;
}

int Memcpy(void* dst, const void* src, size_t bytes) {
    if (bytes == 0) return CPU_SUCCESS;
    if (!dst || !src) return Fail(CPU_ERROR_INVALID_VALUE);
    memcpy(dst, src, bytes);
    return CPU_SUCCESS;
}

int Memset(void* devPtr, int value, size_t bytes) {
    if (bytes == 0) return CPU_SUCCESS;
    if (!devPtr) return Fail(CPU_ERROR_INVALID_VALUE);
    memset(devPtr, value, bytes);
    return CPU_SUCCESS;
}

int Free(void* devPtr) {
    free(devPtr);
    return CPU_SUCCESS;
}

int CopyVerticesToSymbol(const unsigned* verticesCount) {
    if (!verticesCount) return Fail(CPU_ERROR_INVALID_VALUE);
    VERTICES = *verticesCount;
    return CPU_SUCCESS;
}

// Keeps the pointer without copying, so the memory must outlive the binding. The count is in
// elements of T, and a trailing part of an element is dropped.
template <typename T>
void Bind(Texture1D<T>& texture, const void* devPtr, size_t bytes) {
    texture.data = static_cast<const T*>(devPtr);
    texture.count = (unsigned)(bytes / sizeof(T));
}

// Both children's boxes per inner node, derived from the bound node arrays (Trivista.h).
ChildPairBoxes* g_childPairs = nullptr;

ListTriangle* g_listTriangles = nullptr;

// Clears the pointers the device code reads along with the owning ones, so neither is left on
// freed memory. free accepts null, so this also works before the first build and after a partial
// one.
void ReleaseChildPairs() {
    free(g_childPairs);
    g_childPairs = nullptr;
    g_pChildPairs = nullptr;
    free(g_listTriangles);
    g_listTriangles = nullptr;
    g_pListTriangles = nullptr;
}

// The leaves' triangles in list order (Trivista.h); the list entries are known to be in range.
bool BuildListTriangles() {
    const unsigned count = g_triIdxListTexture.count;
    // The one extra record keeps the size above zero when the list is empty, so a null result can
    // be taken as a failed allocation.
    g_listTriangles = static_cast<ListTriangle*>(
        aligned_alloc(alignof(ListTriangle), ((size_t)count + 1) * sizeof(ListTriangle)));
    if (!g_listTriangles) return false;
    for (unsigned p = 0; p < count; ++p) {
        const unsigned t = g_triIdxListTexture.data[p];
        ListTriangle& record = g_listTriangles[p];
        // A triangle takes five consecutive texels, so triangle 2 is copied from texels 10 to 14.
        // The cast to size_t keeps the product from wrapping in 32 bits.
        for (int k = 0; k < 5; ++k) record.texel[k] = g_trianglesTexture.data[5 * (size_t)t + k];
        record.triangle = t;
        record.unused[0] = record.unused[1] = record.unused[2] = 0;
    }
    g_pListTriangles = g_listTriangles;
    return true;
}

bool BuildChildPairs(const PackedNodeIndexes* nodes, const PackedNodeLimits* limits, unsigned count) {
    // This drops the list triangles as well, so BuildListTriangles has to run after this function,
    // not before it.
    ReleaseChildPairs();
    g_childPairs = static_cast<ChildPairBoxes*>(
        aligned_alloc(alignof(ChildPairBoxes), (size_t)count * sizeof(ChildPairBoxes)));
    if (!g_childPairs) return false;
    for (unsigned n = 0; n < count; ++n) {
        ChildPairBoxes& pair = g_childPairs[n];
        memset(&pair, 0, sizeof pair);
        const uint4& words = nodes[n].words;
        // Leaves, and inner nodes with a child index out of range, keep the zeroed record. The
        // range test comes before the indexes are used on limits and nodes below.
        if ((words.x & 0x80000000u) || words.y >= count || words.z >= count) continue;
        // The left child's index is in z and the right one's in y; pair.axis, pair.child and
        // pair.words all put left before right.
        const PackedNodeLimits& left = limits[words.z];
        const PackedNodeLimits& right = limits[words.y];
        for (int a = 0; a < 3; ++a)
            pair.axis[a] = float4{left.limits[a].x, right.limits[a].x, left.limits[a].y,
                                  right.limits[a].y};
        const unsigned children[2] = {words.z, words.y};
        for (int c = 0; c < 2; ++c) {
            const uint4& child = nodes[children[c]].words;
            const bool leaf = (child.x & 0x80000000u) != 0;
            // Copies what a visit needs from the child's own record: an inner child is named by
            // its node index, a leaf child by its w word. The top bit of the x word stored next to
            // it tells the two apart.
            pair.child[c] = leaf ? child.w : children[c];
            pair.words[c] = child.x;
        }
    }
    g_pChildPairs = g_childPairs;
    return true;
}

int BindTexture(GpuTexture texture, const void* devPtr, size_t bytes) {
    if (bytes && !devPtr) return Fail(CPU_ERROR_INVALID_DEVICE_POINTER);
    // Texture1D counts elements in 32 bits; dividing by 4 bounds that count for elements of four
    // bytes or more.
    if (bytes / 4 > 0xFFFFFFFFu) return Fail(CPU_ERROR_INVALID_VALUE);
    switch (texture) {
        case TEXTURE_TRI_IDX_LIST: Bind(g_triIdxListTexture, devPtr, bytes); break;
        case TEXTURE_CFBVH_LIMITS: Bind(g_pCFBVHlimitsTexture, devPtr, bytes); break;
        case TEXTURE_CFBVH_INDEXES_OR_TRILISTS:
            Bind(g_pCFBVHindexesOrTrilistsTexture, devPtr, bytes);
            break;
        case TEXTURE_VERTICES: Bind(g_verticesTexture, devPtr, bytes); break;
        case TEXTURE_TRIANGLES: Bind(g_trianglesTexture, devPtr, bytes); break;
        default: return Fail(CPU_ERROR_INVALID_TEXTURE);
    }
    // The decision and both derived tables were made from the old bindings, so they are dropped
    // here and the next launch decides afresh. An unknown texture has returned already and leaves
    // them alone.
    g_traversalChecked = false;
    ORDERED_TRAVERSAL = 0;
    ReleaseChildPairs();
    return CPU_SUCCESS;
}

int RegisterPixelBuffer(unsigned glBuffer) {
    // One buffer can be registered at a time; a second call fails, even for the same buffer, until
    // UnregisterPixelBuffer has run.
    if (g_pixelBufferRegistered) return Fail(CPU_ERROR_INVALID_RESOURCE_HANDLE);
    if (glBuffer == 0 && !g_hostFrame) {
        void* frame = nullptr;
        if (Malloc(&frame, FRAME_PIXELS * sizeof(int)) != CPU_SUCCESS)
            return Fail(CPU_ERROR_MEMORY_ALLOCATION);
        g_hostFrame = static_cast<int*>(frame);
        memset(g_hostFrame, 0, FRAME_PIXELS * sizeof(int));
    }
    g_pixelBufferRegistered = true;
    g_registeredBuffer = glBuffer;
    return CPU_SUCCESS;
}

// Hands out a pointer that is valid until the matching unmap. Buffer 0 gives the host frame, which
// needs no GL call and so works without a GL context.
int MapPixelBuffer(int** pixels, unsigned glBuffer) {
    if (!pixels) return Fail(CPU_ERROR_INVALID_VALUE);
    if (!g_pixelBufferRegistered || glBuffer != g_registeredBuffer)
        return Fail(CPU_ERROR_INVALID_RESOURCE_HANDLE);
    if (g_pixelBufferMapped) return Fail(CPU_ERROR_ALREADY_MAPPED);
    if (glBuffer == 0) {
        *pixels = g_hostFrame;
    } else {
        // The kernel writes straight into the GL buffer; unbound again so that GL's own pixel
        // operations (text, the display copy) see no unpack buffer they did not bind.
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, glBuffer);
        void* mapped = glMapBuffer(GL_PIXEL_UNPACK_BUFFER, GL_WRITE_ONLY);
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        // Returns before the mapped flag is set, so a later attempt is not turned away as already
        // mapped.
        if (!mapped) return Fail(CPU_ERROR_MAP_FAILED);
        *pixels = static_cast<int*>(mapped);
    }
    g_pixelBufferMapped = true;
    return CPU_SUCCESS;
}

int UnmapPixelBuffer(unsigned glBuffer) {
    if (!g_pixelBufferRegistered || glBuffer != g_registeredBuffer)
        return Fail(CPU_ERROR_INVALID_RESOURCE_HANDLE);
    if (!g_pixelBufferMapped) return Fail(CPU_ERROR_NOT_MAPPED);
    // Cleared before GL is asked, so the buffer counts as unmapped even when the call below
    // reports failure.
    g_pixelBufferMapped = false;
    if (glBuffer != 0) {
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, glBuffer);
        // GL returns false when the buffer's contents were lost while it was mapped; the frame
        // just written is then undefined.
        const GLboolean intact = glUnmapBuffer(GL_PIXEL_UNPACK_BUFFER);
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        if (!intact) return Fail(CPU_ERROR_UNMAP_FAILED);
    }
    return CPU_SUCCESS;
}

int UnregisterPixelBuffer(unsigned glBuffer) {
    if (!g_pixelBufferRegistered || glBuffer != g_registeredBuffer)
        return Fail(CPU_ERROR_INVALID_RESOURCE_HANDLE);
    // The result is not passed on, but a failed unmap still shows up in GetLastError.
    if (g_pixelBufferMapped) UnmapPixelBuffer(glBuffer);
    g_pixelBufferRegistered = false;
    g_registeredBuffer = 0;
    // Pointers handed out by MapPixelBuffer for buffer 0 end here; registering 0 again allocates a
    // new, zeroed frame.
    free(g_hostFrame);
    g_hostFrame = nullptr;
    return CPU_SUCCESS;
}

// Four parts of eight instances each, in feature order, which gives the 32 combinations
// LaunchRaycaster accepts.
const RaycasterPart* const g_raycasterParts[4] = {&g_raycasterPart0, &g_raycasterPart1,
                                                   &g_raycasterPart2, &g_raycasterPart3};

// The launch loops count blocks in an int, hence the 0x7FFFFFFF limit, and thread indexes are
// unsigned, so blocks times threads must fit 32 bits. The product is formed in 64 bits so that it
// cannot wrap before the comparison.
bool ValidLaunch(unsigned blocks, unsigned threadsPerBlock) {
    return blocks > 0 && threadsPerBlock > 0 && threadsPerBlock <= 1024 && blocks <= 0x7FFFFFFFu &&
           (unsigned long long)blocks * threadsPerBlock <= 0xFFFFFFFFull;
}

// The nearest-first traversal needs a hierarchy it can rely on (DeviceLayout.h).
void DecideTraversal(const Triangle* pTriangles) {
    if (g_traversalChecked && g_checkedTriangles == pTriangles) return;
    g_traversalChecked = true;
    g_checkedTriangles = pTriangles;
    const auto* nodes =
        reinterpret_cast<const PackedNodeIndexes*>(g_pCFBVHindexesOrTrilistsTexture.data);
    const auto* limits = reinterpret_cast<const PackedNodeLimits*>(g_pCFBVHlimitsTexture.data);
    // A node has three elements in the limits texture and one in the index texture. Taking the
    // smaller count keeps node indexes inside both arrays if their sizes differ.
    const unsigned nodeCount =
        (unsigned)(g_pCFBVHlimitsTexture.count / 3) < g_pCFBVHindexesOrTrilistsTexture.count
            ? g_pCFBVHlimitsTexture.count / 3
            : g_pCFBVHindexesOrTrilistsTexture.count;
    bool exact = OrderedTraversalIsExact(
        nodes, limits, nodeCount, g_triIdxListTexture.data, g_triIdxListTexture.count, pTriangles,
        g_trianglesTexture.count / 5, reinterpret_cast<const PackedVertex*>(g_verticesTexture.data),
        g_verticesTexture.count / 2);
    // The tables are built after the check has passed, because BuildListTriangles uses the list
    // entries as indexes without testing them. If memory runs out the launch still goes ahead,
    // with ordered traversal off and whatever was built released.
    if (exact) exact = BuildChildPairs(nodes, limits, nodeCount) && BuildListTriangles();
    if (!exact) ReleaseChildPairs();
    ORDERED_TRAVERSAL = exact ? 1 : 0;
}

int LaunchRaycaster(unsigned features, unsigned blocks, unsigned threadsPerBlock,
                    const RaycasterArgs& args) {
    if (!ValidLaunch(blocks, threadsPerBlock)) return Fail(CPU_ERROR_INVALID_CONFIGURATION);
    if (features >= 32) return Fail(CPU_ERROR_INVALID_VALUE);
    if (!args.pixels || !args.worldToCameraSpace || !args.pTriangles || !args.eyePosInWorldSpace ||
        !args.lightPosInWorldSpace || !args.mortonTable)
        return Fail(CPU_ERROR_INVALID_DEVICE_POINTER);
    // Has to finish before the parallel loop starts: it writes the shared tables and
    // ORDERED_TRAVERSAL, which are globals common to the threads.
    DecideTraversal(args.pTriangles);
    // The upper two bits of features choose the part and the lower three the instance in it: 13 is
    // part 1, instance 5.
    const RaycasterBlock run = (*g_raycasterParts[features >> 3])[features & 7];
    // Blocks are 8 x 8 pixel tiles whose cost varies a lot: hand them out one at a time.
#pragma omp parallel for schedule(dynamic, 1)
    for (int block = 0; block < (int)blocks; ++block)
        run((unsigned)block * threadsPerBlock, threadsPerBlock, args);
    return CPU_SUCCESS;
}

int LaunchVertices(unsigned blocks, unsigned threadsPerBlock, const VerticesArgs& args) {
    if (!ValidLaunch(blocks, threadsPerBlock)) return Fail(CPU_ERROR_INVALID_CONFIGURATION);
    if (!args.pixels || !args.worldToCameraSpace || !args.eye)
        return Fail(CPU_ERROR_INVALID_DEVICE_POINTER);
    // Vertices that meet on one pixel store the same word, so the order does not matter.
#pragma omp parallel for schedule(dynamic, 16)
    for (int block = 0; block < (int)blocks; ++block) {
        // Blocks cover consecutive index ranges without overlap: with 64 threads per block, block
        // 3 runs 192 to 255.
        const unsigned first = (unsigned)block * threadsPerBlock;
        for (unsigned idx = first; idx < first + threadsPerBlock; ++idx)
            CoreLoopVertices(idx, args.pixels, args.worldToCameraSpace, args.eye);
    }
    return CPU_SUCCESS;
}

// Reading clears the stored code, so a second call in a row returns CPU_SUCCESS.
int GetLastError() {
    const int error = g_lastError;
    g_lastError = CPU_SUCCESS;
    return error;
}

const char* GetErrorString(int error) {
    switch (error) {
        case CPU_SUCCESS: return "no error";
        case CPU_ERROR_INVALID_VALUE: return "invalid argument";
        case CPU_ERROR_MEMORY_ALLOCATION: return "out of memory";
        case CPU_ERROR_INVALID_CONFIGURATION: return "invalid configuration argument";
        case CPU_ERROR_INVALID_DEVICE_POINTER: return "invalid device pointer";
        case CPU_ERROR_INVALID_TEXTURE: return "invalid texture reference";
        case CPU_ERROR_MAP_FAILED: return "mapping of buffer object failed";
        case CPU_ERROR_UNMAP_FAILED: return "unmapping of buffer object failed";
        case CPU_ERROR_ALREADY_MAPPED: return "resource already mapped";
        case CPU_ERROR_NOT_MAPPED: return "resource not mapped";
        case CPU_ERROR_INVALID_RESOURCE_HANDLE: return "invalid resource handle";
        default: return "unrecognized error code";
    }
}

// Launches return when their blocks are done.
int Synchronize() { return CPU_SUCCESS; }

// "CPU (OpenMP, 15 threads)": the start-up line names the device and how wide it is.
const char* CpuRuntimeName() {
    // Static because the caller keeps the pointer: g_cpuRuntime stores it for the life of the
    // program.
    static char name[64];
    snprintf(name, sizeof name, "CPU (OpenMP, %d threads)", omp_get_max_threads());
    return name;
}

}  // namespace

// Entries are matched by position, so their order must follow the fields of GpuRuntime. Memcpy
// fills two neighbouring entries, since device memory is host memory and one copy routine serves
// both. The name comes from a function call, so it is filled in while the program's static objects
// are initialized; initializers in other source files cannot count on it being there.
const GpuRuntime g_cpuRuntime = {
    CpuRuntimeName(),
    Malloc,
    Memcpy,
    Memcpy,
    Memset,
    Free,
    CopyVerticesToSymbol,
    BindTexture,
    RegisterPixelBuffer,
    MapPixelBuffer,
    UnmapPixelBuffer,
    UnregisterPixelBuffer,
    LaunchRaycaster,
    LaunchVertices,
    GetLastError,
    GetErrorString,
    Synchronize,
};
