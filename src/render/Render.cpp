// Host side of rendering: the upload at start-up, one kernel per frame, and the shutdown order.
#include "Render.h"

#include <GL/gl.h>

#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <vector>

#include "BVH.h"
#include "DeviceLayout.h"
#include "Fatal.h"
#include "SceneTextures.h"
#include "ShadingVariants.h"
#include "Toggles.h"

const DeviceRuntime* g_pRuntime = nullptr;
unsigned g_pixelBuffer = 0;
unsigned g_displayTexture = 0;
void (*g_pPresentFrame)() = nullptr;
FrameSize g_frameSize = DEFAULT_FRAME_SIZE;
unsigned long long g_lastFramePrimaryRays = 0;

namespace {
// The target's pixel buffer is registered with g_pRuntime: from SetRenderTarget until
// ReleaseRenderTarget (or the next SetRenderTarget), across model changes.
bool g_targetRegistered = false;
}  // namespace

void ReleaseRenderTarget() {
    if (g_targetRegistered) CheckCudaCall(g_pRuntime->UnregisterPixelBuffer(g_pixelBuffer));
    g_targetRegistered = false;
}

void SetRenderTarget(const DeviceRuntime* runtime, unsigned pixelBuffer, unsigned displayTexture,
                     void (*presentFrame)(), FrameSize frameSize) {
    ReleaseRenderTarget();
    g_pRuntime = runtime;
    g_pixelBuffer = pixelBuffer;
    g_displayTexture = displayTexture;
    g_pPresentFrame = presentFrame;
    g_frameSize = frameSize;
    if (!runtime) return;
    CheckCudaCall(g_pRuntime->RegisterPixelBuffer(g_pixelBuffer, FrameBytes(g_frameSize)));
    g_targetRegistered = true;
}

namespace {

// One block of threads per 8 x 8 tile of the pixel-order table (7500 blocks at 800 x 600).
constexpr unsigned THREADS_PER_BLOCK = FRAME_TILE_PIXELS;

// Allocates device memory for count records and copies them from host; a checked pair of calls
// whose failure names the array and its size.
// An empty array (a scene without triangles) still gets one zeroed record: a 0-byte allocation
// gives a null pointer, which a launch may refuse. Its texture is bound over the true count.
template <typename T>
T* UploadArray(const char* name, const T* host, size_t count) {
    static const T zero{};
    if (count == 0) {
        host = &zero;
        count = 1;
    }
    void* device = nullptr;
    CheckCudaCallFor(g_pRuntime->Malloc(&device, count * sizeof(T)), name, count * sizeof(T));
    CheckCudaCallFor(g_pRuntime->MemcpyHostToDevice(device, host, count * sizeof(T)), name, count * sizeof(T));
    return static_cast<T*>(device);
}

template <typename T>
T* AllocateDevice(const char* name, size_t bytes) {
    void* device = nullptr;
    CheckCudaCallFor(g_pRuntime->Malloc(&device, bytes), name, bytes);
    return static_cast<T*>(device);
}

// Records packed from the host arrays. Where device memory is host memory they are packed straight
// into the device array (no staging array, no copy); elsewhere into a staging array copied over.
template <typename T>
T* UploadPacked(const char* name, size_t count, T* (*pack)(), void (*packInto)(T*)) {
    if (count == 0 || !g_pRuntime->hostMemory) {
        T* staging = pack();
        T* device = UploadArray(name, staging, count);
        free(staging);
        return device;
    }
    T* device = AllocateDevice<T>(name, count * sizeof(T));
    packInto(device);
    return device;
}

template <typename T>
void CopyToDevice(const char* name, T* device, const T& value) {
    CheckCudaCallFor(g_pRuntime->MemcpyHostToDevice(device, &value, sizeof value), name, sizeof value);
}

template <typename T>
void FreeDevice(T*& device) {
    CheckCudaCall(g_pRuntime->Free(device));
    device = nullptr;
}

// The five textures over the uploaded arrays (then PrepareTraversal: what the runtime derives
// from them), all at start-up, so the first frame costs what any frame costs.
void BindSceneTextures(const DeviceScene& scene) {
    // Not checked: a failed binding shows as a wrong frame, never as a lost process.
    const void* const arrays[DEVICE_TEXTURE_COUNT] = {
        scene.cudaTriIdxList, scene.cudaCFBVHlimits, scene.cudaCFBVHindexesOrTrilists,
        scene.cudaPackedVertices, scene.cudaPackedTriangles};
    for (int t = 0; t < DEVICE_TEXTURE_COUNT; ++t)
        g_pRuntime->BindTexture(static_cast<DeviceTexture>(t), arrays[t], TextureBytes(static_cast<DeviceTexture>(t)));
}

// The runtime's own shading and traversal data; the arrays it no longer reads are freed at once,
// each before the next step allocates (one copy of the scene: on the CPU the shading records and
// the engines' layouts replace them). The scene's triangle and vertex records go too: nothing
// reads them after start-up, and a model's release frees what is left (free of a null pointer).
void PrepareTraversal(DeviceScene& scene) {
    bool trianglesUnused = false, hierarchyUnused = false;
    CheckCudaCall(g_pRuntime->PrepareShading(scene.cudaTriangles, &trianglesUnused));
    if (trianglesUnused) {
        free(g_pVertices);  // the device reads its packed vertices
        g_pVertices = nullptr;
        if (scene.trianglesBorrowed) {
            free(g_pTriangles);
            g_pTriangles = nullptr;
            scene.cudaTriangles = nullptr;
            scene.trianglesBorrowed = false;
        } else {
            FreeDevice(scene.cudaTriangles);
        }
    }
    CheckCudaCall(g_pRuntime->PrepareTraversal(&hierarchyUnused));
    if (!hierarchyUnused) return;
    FreeDevice(scene.cudaPackedTriangles);
    FreeDevice(scene.cudaTriIdxList);
    FreeDevice(scene.cudaCFBVHlimits);
    FreeDevice(scene.cudaCFBVHindexesOrTrilists);
}

// The loaded scene's textures for the runtime, as the loader's host arrays: a runtime whose device
// memory is host memory reads them in place, another copies them once per scene. Bound at the
// upload, and again when T switches them.
int g_boundTexturesOn = -1;  // g_texturesOn as last bound; -1: nothing bound yet
void BindTextures() {
    g_boundTexturesOn = g_texturesOn;
    if (!g_pRuntime->BindSceneTextures) return;
    static std::vector<DeviceTextureImage> images;
    const SceneTextures& scene = g_sceneTextures;
    const bool on = g_texturesOn && !scene.empty() && scene.textureOf.size() == g_trianglesCount;
    images.clear();
    if (on) {
        static_assert(sizeof(TriangleTexCoords) == 6 * sizeof(float), "u0 u1 u2 v0 v1 v2");
        for (const SceneTexture& texture : scene.textures) {
            const TextureImage& image = scene.images[texture.image];
            images.push_back(DeviceTextureImage{image.texels.data(), (int)image.width, (int)image.height,
                                                (int)texture.wrapU, (int)texture.wrapV});
        }
    }
    const DeviceTextures textures{on ? scene.textureOf.data() : nullptr,
                                  on ? reinterpret_cast<const float*>(scene.coords.data()) : nullptr,
                                  on ? images.data() : nullptr};
    g_pRuntime->BindSceneTextures(textures, on ? g_trianglesCount : 0u, (unsigned)images.size(), on ? 1u : 0u);
}

}  // namespace

size_t TextureBytes(DeviceTexture texture) {
    switch (texture) {
        case TEXTURE_TRI_IDX_LIST: return (size_t)g_triIdxListCount * sizeof(unsigned);
        case TEXTURE_CFBVH_LIMITS: return (size_t)g_cfbvhNodeCount * sizeof(PackedNodeLimits);
        case TEXTURE_CFBVH_INDEXES_OR_TRILISTS: return (size_t)g_cfbvhNodeCount * sizeof(PackedNodeIndexes);
        case TEXTURE_VERTICES: return (size_t)g_verticesCount * sizeof(PackedVertex);
        case TEXTURE_TRIANGLES: return (size_t)g_trianglesCount * sizeof(PackedTriangle);
        default: return 0;
    }
}

size_t DeviceSceneBytes(FrameSize frameSize) {
    // As UploadArray allocates: an empty array still takes one record.
    const auto records = [](size_t count, size_t bytes) { return (count ? count : 1) * bytes; };
    return records(g_verticesCount, sizeof(PackedVertex)) +
           records(g_trianglesCount, sizeof(PackedTriangle)) + records(g_trianglesCount, sizeof(Triangle)) +
           sizeof(Matrix3) + 2 * sizeof(Vector3) + records(g_triIdxListCount, sizeof(unsigned)) +
           records(g_cfbvhNodeCount, sizeof(PackedNodeLimits) + sizeof(PackedNodeIndexes)) +
           (size_t)FrameThreads(frameSize) * sizeof(unsigned) + FrameBytes(frameSize);
}

namespace {

void UploadTriangles(DeviceScene& scene) {
    scene.cudaPackedTriangles =
        UploadPacked("cudaPackedTriangles", g_trianglesCount, PackTriangles, PackTrianglesInto);

    // The scene's triangles stay unchanged until the scene is released, after the device scene:
    // device memory that is host memory reads them where they are.
    scene.trianglesBorrowed = g_pRuntime->hostMemory && g_trianglesCount > 0;
    scene.cudaTriangles = scene.trianglesBorrowed ? g_pTriangles
                                                  : UploadArray("cudaTriangles", g_pTriangles, g_trianglesCount);
}

// Only where device memory is host memory: the runtime reads the packed vertices in place.
bool DerivesFromHost() { return g_pRuntime->PrepareFromHost && g_pRuntime->hostMemory; }

void FreeSceneVertices() {
    free(g_pVertices);
    g_pVertices = nullptr;
}

// A runtime with layouts of its own derives them straight from the host arrays: no triangle or
// node texels, no list copy. Each host array goes as soon as its last reader is done: the
// vertex records once the runtime starts (it reads the packed vertices), the triangle records
// as the runtime turns them into its shading records, the flat hierarchy after it (or after the
// cache writer). False where the runtime declines; the upload then goes on as for any runtime.
bool PrepareFromHost(DeviceScene& scene) {
    if (!DerivesFromHost() || !g_pTriangles || g_trianglesCount == 0 || !g_pCFBVH) return false;
    // The vertex texels alone are bound; the other textures are empty.
    for (int t = 0; t < DEVICE_TEXTURE_COUNT; ++t) {
        const bool vertices = t == TEXTURE_VERTICES;
        g_pRuntime->BindTexture(static_cast<DeviceTexture>(t), vertices ? scene.cudaPackedVertices : nullptr,
                                vertices ? TextureBytes(TEXTURE_VERTICES) : 0);
    }
    const HostScene host{g_pTriangles, g_trianglesCount, g_pCFBVH, g_cfbvhNodeCount,
                         reinterpret_cast<const unsigned*>(g_triIdxList), g_triIdxListCount,
                         scene.cudaPackedVertices, g_verticesCount, FreeSceneVertices,
                         LeavesHoldCornersOfCurrentScene()};
    bool adopted = false;
    CheckCudaCall(g_pRuntime->PrepareFromHost(host, &adopted));
    if (!adopted) return false;
    g_pTriangles = nullptr;  // the runtime's shading records now
    ReleaseFlatBVHOnceWritten();
    return true;
}

}  // namespace

void UploadSceneFirstHalf(DeviceScene& scene) {
    scene.cudaPackedVertices =
        UploadPacked("cudaPackedVertices", g_verticesCount, PackVertices, PackVerticesInto);
    // A runtime that may derive its own layouts gets the triangles in the second half, if at all.
    if (!DerivesFromHost()) UploadTriangles(scene);
    CheckCudaCall(g_pRuntime->CopyVerticesToSymbol(&g_verticesCount));
}

void UploadSceneSecondHalf(DeviceScene& scene) {
    scene.cudaWorldToCameraSpace = AllocateDevice<Matrix3>("cudaWorldToCameraSpace", sizeof(Matrix3));
    scene.cudaEyePosInWorldSpace = AllocateDevice<Vector3>("cudaEyePosInWorldSpace", sizeof(Vector3));
    scene.cudaLightPosInWorldSpace = AllocateDevice<Vector3>("cudaLightPosInWorldSpace", sizeof(Vector3));

    if (PrepareFromHost(scene)) {
        UploadPixelOrderTable(scene);
        BindTextures();
        malloc_trim(0);
        return;
    }
    if (DerivesFromHost()) UploadTriangles(scene);
    scene.cudaTriIdxList =
        UploadArray("cudaTriIdxList", reinterpret_cast<const unsigned*>(g_triIdxList), g_triIdxListCount);

    scene.cudaCFBVHlimits =
        UploadPacked("cudaCFBVHlimits", g_cfbvhNodeCount, PackNodeLimits, PackNodeLimitsInto);
    scene.cudaCFBVHindexesOrTrilists = UploadPacked("cudaCFBVHindexesOrTrilists", g_cfbvhNodeCount,
                                                    PackNodeIndexes, PackNodeIndexesInto);

    UploadPixelOrderTable(scene);
    BindSceneTextures(scene);
    BindTextures();
    PrepareTraversal(scene);
    // What the reading, the hierarchy build and the steps above freed goes back to the system
    // (glibc keeps freed blocks in its heaps: 50-80 bytes per triangle of a big scan).
    malloc_trim(0);
}

void UploadPixelOrderTable(DeviceScene& scene) {
    const size_t bytes = (size_t)FrameThreads(g_frameSize) * sizeof(unsigned);
    scene.cudaMortonTable = AllocateDevice<unsigned>("cudaMortonTable", bytes);
    // Device memory that is host memory takes the table as it is built: no staging copy.
    if (g_pRuntime->hostMemory) {
        BuildMortonTableInto(scene.cudaMortonTable, g_frameSize);
        return;
    }
    unsigned* morton = BuildMortonTable(g_frameSize);
    CheckCudaCallFor(g_pRuntime->MemcpyHostToDevice(scene.cudaMortonTable, morton, bytes),
                     "cudaMortonTable", bytes);
    free(morton);
}

void DetachPixelBuffer(DeviceScene& scene) {
    ReleaseRenderTarget();
    FreeDevice(scene.cudaMortonTable);
}

void AttachPixelBuffer(DeviceScene& scene, unsigned pixelBuffer, unsigned displayTexture,
                       FrameSize frameSize) {
    g_pixelBuffer = pixelBuffer;
    g_displayTexture = displayTexture;
    g_frameSize = frameSize;
    CheckCudaCall(g_pRuntime->RegisterPixelBuffer(g_pixelBuffer, FrameBytes(g_frameSize)));
    g_targetRegistered = true;
    UploadPixelOrderTable(scene);
}

void UploadFrameInputs(const DeviceScene& scene, const Vector3& eye, const Vector3& light,
                       const Matrix3& worldToCameraSpace) {
    CopyToDevice("cudaEyePosInWorldSpace", scene.cudaEyePosInWorldSpace, eye);
    CopyToDevice("cudaLightPosInWorldSpace", scene.cudaLightPosInWorldSpace, light);
    CopyToDevice("cudaWorldToCameraSpace", scene.cudaWorldToCameraSpace, worldToCameraSpace);
}

void SetShadingToggles(unsigned variant) {
    g_specular = DoSpecular(variant);
    g_phongInterpolation = DoPhongInterpolation(variant);
    g_reflections = DoReflections(variant);
    g_shadows = DoShadows(variant);
    g_antialias = DoAntialias(variant);
}


void RenderFrame(const DeviceScene& scene) {
    if (g_boundTexturesOn != g_texturesOn) BindTextures();
    if (g_displayTexture) glBindTexture(GL_TEXTURE_2D, g_displayTexture);

    int* pixels = nullptr;
    CheckCudaCall(g_pRuntime->MapPixelBuffer(&pixels, g_pixelBuffer));
    if (g_pointsMode) {
        g_pRuntime->Memset(pixels, 0x40, FrameBytes(g_frameSize));  // dark grey (64, 64, 64)
        g_lastFramePrimaryRays = 0;
        const unsigned blocks = (unsigned)(((unsigned long long)g_verticesCount + 63) >> 6);
        // A scene without vertices has nothing to plot: no launch of an empty grid.
        if (blocks)
            g_pRuntime->LaunchVertices(
                blocks, THREADS_PER_BLOCK,
                VerticesArgs{pixels, scene.cudaWorldToCameraSpace, scene.cudaEyePosInWorldSpace,
                             g_frameSize});
    } else {
        g_pRuntime->LaunchRaycaster(
            ShadingVariant(g_specular, g_phongInterpolation, g_reflections, g_shadows, g_antialias),
            FrameThreads(g_frameSize) / THREADS_PER_BLOCK, THREADS_PER_BLOCK,
            RaycasterArgs{pixels, scene.cudaWorldToCameraSpace, scene.cudaTriangles,
                          scene.cudaEyePosInWorldSpace, scene.cudaLightPosInWorldSpace,
                          scene.cudaMortonTable, g_frameSize});
        g_lastFramePrimaryRays = FramePixels(g_frameSize) * (g_antialias ? 4 : 1);
    }
    const int error = g_pRuntime->GetLastError();
    if (error) {
        fflush(stdout);
        fprintf(stderr, "CUDA error: %s\n", g_pRuntime->GetErrorString(error));
        exit(-1);
    }
    CheckCudaCall(g_pRuntime->Synchronize());
    CheckCudaCall(g_pRuntime->UnmapPixelBuffer(g_pixelBuffer));
    if (g_pPresentFrame) g_pPresentFrame();
    // A freshly built hierarchy's cache is written once the first picture is out.
    StartDeferredBVHCacheWrite();
}

void ReadFrame(unsigned* hostPixels) {
    int* pixels = nullptr;
    CheckCudaCall(g_pRuntime->MapPixelBuffer(&pixels, g_pixelBuffer));
    CheckCudaCall(g_pRuntime->MemcpyDeviceToHost(hostPixels, pixels, FrameBytes(g_frameSize)));
    CheckCudaCall(g_pRuntime->UnmapPixelBuffer(g_pixelBuffer));
}

void FreeDeviceScene(DeviceScene& scene) {
    FreeDevice(scene.cudaMortonTable);
    FreeDevice(scene.cudaCFBVHindexesOrTrilists);
    FreeDevice(scene.cudaCFBVHlimits);
    FreeDevice(scene.cudaTriIdxList);
    FreeDevice(scene.cudaLightPosInWorldSpace);
    FreeDevice(scene.cudaEyePosInWorldSpace);
    FreeDevice(scene.cudaWorldToCameraSpace);
    if (scene.trianglesBorrowed)
        scene.cudaTriangles = nullptr;
    else
        FreeDevice(scene.cudaTriangles);
    scene.trianglesBorrowed = false;
    FreeDevice(scene.cudaPackedTriangles);
    FreeDevice(scene.cudaPackedVertices);
}
