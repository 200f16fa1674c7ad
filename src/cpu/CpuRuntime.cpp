// The runtime operations on the CPU: device memory is aligned host memory, a texture is a
// pointer and a count, and a launch runs the blocks of the grid over all cores with OpenMP.
// The device code of Trivista.h runs unchanged: every thread index of every block calls the
// same per-thread body as on a GPU.
#include <GL/glew.h>
#include <omp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "CpuEngine.h"
#include "CpuKernels.h"
#include "DeviceRuntime.h"
#include "CpuDeviceCode.h"
#include "CpuRuntime.h"
#include "LargeBlocks.h"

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

int g_lastError = CPU_SUCCESS;

int Fail(int error) {
    g_lastError = error;
    return error;
}

// The pixel buffer: a GL buffer object, or (no window) a frame of our own, allocated once.
bool g_pixelBufferRegistered = false;
unsigned g_registeredBuffer = 0;
int* g_hostFrame = nullptr;
bool g_pixelBufferMapped = false;

constexpr size_t DEVICE_ALIGNMENT = 64;  // one cache line

int Malloc(void** devPtr, size_t bytes) {
    if (!devPtr) return Fail(CPU_ERROR_INVALID_VALUE);
    *devPtr = nullptr;
    if (bytes == 0) return CPU_SUCCESS;
    *devPtr = AllocateLargeBlock(bytes, DEVICE_ALIGNMENT);
    if (!*devPtr) return Fail(CPU_ERROR_MEMORY_ALLOCATION);
    return CPU_SUCCESS;
}

// Copies of whole scene arrays go in 2 MiB pieces over all threads: each thread touches the
// destination pages it fills, and no single core's bandwidth limits the upload.
int Memcpy(void* dst, const void* src, size_t bytes) {
    if (bytes == 0) return CPU_SUCCESS;
    if (!dst || !src) return Fail(CPU_ERROR_INVALID_VALUE);
    if (bytes < LARGE_BLOCK_BYTES || omp_in_parallel()) {
        memcpy(dst, src, bytes);
        return CPU_SUCCESS;
    }
    const long long pieces = (long long)((bytes + HUGE_PAGE_BYTES - 1) / HUGE_PAGE_BYTES);
#pragma omp parallel for schedule(static)
    for (long long k = 0; k < pieces; ++k) {
        const size_t offset = (size_t)k * HUGE_PAGE_BYTES;
        const size_t length = bytes - offset < HUGE_PAGE_BYTES ? bytes - offset : HUGE_PAGE_BYTES;
        memcpy(static_cast<char*>(dst) + offset, static_cast<const char*>(src) + offset, length);
    }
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

template <typename T>
void Bind(Texture1D<T>& texture, const void* devPtr, size_t bytes) {
    texture.data = static_cast<const T*>(devPtr);
    texture.count = (unsigned)(bytes / sizeof(T));
}

int BindSceneTextures(const DeviceTextures& textures, unsigned, unsigned, unsigned on) {
    if (on && (!textures.textureOf || !textures.coords || !textures.images)) return Fail(CPU_ERROR_INVALID_DEVICE_POINTER);
    g_textures = textures;
    TEXTURES_ON = on;
    return CPU_SUCCESS;
}

int ReleaseTraversal() {
    ResetCpuTraversal();
    return CPU_SUCCESS;
}

int BindTexture(DeviceTexture texture, const void* devPtr, size_t bytes) {
    if (bytes && !devPtr) return Fail(CPU_ERROR_INVALID_DEVICE_POINTER);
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
    ResetCpuTraversal();
    return CPU_SUCCESS;
}

bool g_keepPlainTraversalArrays = false;

int PrepareShading(const Triangle* triangles, bool* trianglesUnused) {
    if (!triangles || !trianglesUnused) return Fail(CPU_ERROR_INVALID_DEVICE_POINTER);
    if (!PrepareCpuShading(triangles)) return Fail(CPU_ERROR_MEMORY_ALLOCATION);
    *trianglesUnused = !g_keepPlainTraversalArrays;
    return CPU_SUCCESS;
}

int PrepareTraversal(bool* hierarchyUnused) {
    if (!hierarchyUnused) return Fail(CPU_ERROR_INVALID_VALUE);
    if (!PrepareCpuTraversal()) return Fail(CPU_ERROR_INVALID_DEVICE_POINTER);
    *hierarchyUnused = !g_keepPlainTraversalArrays && CpuTraversalSelfContained();
    if (*hierarchyUnused) ReleasedCpuTraversalArrays();
    return CPU_SUCCESS;
}

int PrepareFromHost(const HostScene& scene, bool* adopted) {
    if (!adopted) return Fail(CPU_ERROR_INVALID_VALUE);
    *adopted = false;
    // Tests that trace the plain traversal after the upload need the texel arrays.
    if (g_keepPlainTraversalArrays || RequestedCpuEngine() == CPU_ENGINE_PLAIN) return CPU_SUCCESS;
    if (scene.vertexRecordsUnused) scene.vertexRecordsUnused();
    *adopted = PrepareCpuTracingFromHost(scene.triangles, scene.trianglesCount, scene.nodes, scene.nodeCount,
                                         scene.triIdxList, scene.triIdxListCount, scene.vertices,
                                         scene.verticesCount, scene.leavesHoldCorners);
    return CPU_SUCCESS;
}

int RegisterPixelBuffer(unsigned glBuffer, size_t bytes) {
    if (g_pixelBufferRegistered) return Fail(CPU_ERROR_INVALID_RESOURCE_HANDLE);
    if (glBuffer == 0) {
        void* frame = nullptr;
        if (Malloc(&frame, bytes) != CPU_SUCCESS) return Fail(CPU_ERROR_MEMORY_ALLOCATION);
        g_hostFrame = static_cast<int*>(frame);
        if (g_hostFrame) memset(g_hostFrame, 0, bytes);
    } else {
        // The kernels write a whole frame into the buffer: it must hold one.
        GLint size = 0;
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, glBuffer);
        glGetBufferParameteriv(GL_PIXEL_UNPACK_BUFFER, GL_BUFFER_SIZE, &size);
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        if (size < 0 || (size_t)size < bytes) return Fail(CPU_ERROR_INVALID_VALUE);
    }
    g_pixelBufferRegistered = true;
    g_registeredBuffer = glBuffer;
    return CPU_SUCCESS;
}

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
    g_pixelBufferMapped = false;
    if (glBuffer != 0) {
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, glBuffer);
        const GLboolean intact = glUnmapBuffer(GL_PIXEL_UNPACK_BUFFER);
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        if (!intact) return Fail(CPU_ERROR_UNMAP_FAILED);
    }
    return CPU_SUCCESS;
}

int UnregisterPixelBuffer(unsigned glBuffer) {
    if (!g_pixelBufferRegistered || glBuffer != g_registeredBuffer)
        return Fail(CPU_ERROR_INVALID_RESOURCE_HANDLE);
    if (g_pixelBufferMapped) UnmapPixelBuffer(glBuffer);
    g_pixelBufferRegistered = false;
    g_registeredBuffer = 0;
    free(g_hostFrame);
    g_hostFrame = nullptr;
    return CPU_SUCCESS;
}

const RaycasterPart* const g_raycasterParts[4] = {&g_raycasterPart0, &g_raycasterPart1,
                                                   &g_raycasterPart2, &g_raycasterPart3};
const RaycasterPart* const g_packetRaycasterParts[4] = {
    &g_packetRaycasterPart0, &g_packetRaycasterPart1, &g_packetRaycasterPart2,
    &g_packetRaycasterPart3};

bool ValidLaunch(unsigned blocks, unsigned threadsPerBlock) {
    return blocks > 0 && threadsPerBlock > 0 && threadsPerBlock <= 1024 && blocks <= 0x7FFFFFFFu &&
           (unsigned long long)blocks * threadsPerBlock <= 0xFFFFFFFFull;
}

int LaunchRaycaster(unsigned features, unsigned blocks, unsigned threadsPerBlock,
                    const RaycasterArgs& args) {
    if (!ValidLaunch(blocks, threadsPerBlock)) return Fail(CPU_ERROR_INVALID_CONFIGURATION);
    if (features >= 32) return Fail(CPU_ERROR_INVALID_VALUE);
    // The triangle records may be gone after start-up (PrepareShading): the kernels shade from
    // their own records.
    if (!args.pixels || !args.worldToCameraSpace || !args.eyePosInWorldSpace ||
        !args.lightPosInWorldSpace || !args.mortonTable || (!args.pTriangles && !g_pShadingTriangles))
        return Fail(CPU_ERROR_INVALID_DEVICE_POINTER);
    // Done at start-up, unless the engine asked for changed since.
    if (!PrepareCpuShading(args.pTriangles)) return Fail(CPU_ERROR_MEMORY_ALLOCATION);
    PrepareCpuTraversal();
    const RaycasterPart* const* parts =
        ActiveCpuEngine() == CPU_ENGINE_PACKET ? g_packetRaycasterParts : g_raycasterParts;
    const RaycasterBlock run = (*parts[features >> 3])[features & 7];
    // Tiles vary a lot in cost: handed out dynamically, a few neighbours per grab.
#pragma omp parallel for schedule(dynamic, CPU_TILES_PER_GRAB)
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
        const unsigned first = (unsigned)block * threadsPerBlock;
        for (unsigned idx = first; idx < first + threadsPerBlock; ++idx)
            CoreLoopVertices(idx, args.frame, args.pixels, args.worldToCameraSpace, args.eye);
    }
    return CPU_SUCCESS;
}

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

// "CPU (OpenMP, 15 threads, AVX2 packets)": the start-up line names the device, how wide it is
// and the engine asked for.
const char* CpuRuntimeName() {
    static char name[96];
    snprintf(name, sizeof name, "CPU (OpenMP, %d threads, %s)", omp_get_max_threads(),
             CpuEngineDescription(RequestedCpuEngine()));
    return name;
}

}  // namespace

void KeepPlainTraversalArrays(bool keep) { g_keepPlainTraversalArrays = keep; }

const DeviceRuntime g_cpuRuntime = {
    CpuRuntimeName(),
    true,
    Malloc,
    Memcpy,
    Memcpy,
    Memset,
    Free,
    CopyVerticesToSymbol,
    BindTexture,
    PrepareShading,
    PrepareTraversal,
    RegisterPixelBuffer,
    MapPixelBuffer,
    UnmapPixelBuffer,
    UnregisterPixelBuffer,
    LaunchRaycaster,
    LaunchVertices,
    GetLastError,
    GetErrorString,
    Synchronize,
    ReleaseTraversal,
    BindSceneTextures,
    PrepareFromHost,
};
