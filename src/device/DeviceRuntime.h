// The device operations that the upload and the frame loop call. Two implementations: the CPU
// runtime (src/cpu/, always built) and the CUDA runtime (src/cuda/, where nvcc is found). Every
// operation returns an error code, 0 on success.
#pragma once

#include <cstddef>

#include "BVHLayout.h"
#include "DeviceTextures.h"
#include "FrameSize.h"
#include "Types.h"

// The five textures the device code fetches from, in the order RenderFrame binds them.
enum DeviceTexture {
    TEXTURE_TRI_IDX_LIST,             // g_triIdxListTexture: one unsigned word per texel
    TEXTURE_CFBVH_LIMITS,             // g_pCFBVHlimitsTexture: two floats per texel
    TEXTURE_CFBVH_INDEXES_OR_TRILISTS,// g_pCFBVHindexesOrTrilistsTexture: four unsigned words
    TEXTURE_VERTICES,                 // g_verticesTexture: four floats per texel
    TEXTURE_TRIANGLES,                // g_trianglesTexture: four floats per texel
    DEVICE_TEXTURE_COUNT
};

// Kernel arguments: the device pointers in the kernels' argument order, then the frame's size
// (pixels holds width x height words; the pixel-order table FrameThreads(frame) entries).
struct RaycasterArgs {
    int* pixels;
    const Matrix3* worldToCameraSpace;
    const Triangle* pTriangles;
    const Vector3* eyePosInWorldSpace;
    const Vector3* lightPosInWorldSpace;
    const unsigned* mortonTable;
    FrameSize frame;
};

struct VerticesArgs {
    int* pixels;
    const Matrix3* worldToCameraSpace;
    const Vector3* eye;
    FrameSize frame;
};

struct PackedVertex;

// The host arrays a runtime with layouts of its own derives them from at start-up.
struct HostScene {
    Triangle* triangles;  // the scene's records: the runtime may take over their block
    unsigned trianglesCount;
    const CacheFriendlyBVHNode* nodes;
    unsigned nodeCount;
    const unsigned* triIdxList;
    unsigned triIdxListCount;
    const PackedVertex* vertices;  // the uploaded vertex texels
    unsigned verticesCount;
    // Called once the runtime has decided to derive its layouts (before it allocates them): the
    // scene's vertex records may go then, whatever the outcome.
    void (*vertexRecordsUnused)();
    // Every leaf box is known to hold its triangles' corners, and every list entry and corner
    // index to be in range (a validated cache of these very arrays): not checked again.
    bool leavesHoldCorners = false;
};

struct DeviceRuntime {
    const char* name;  // printed at start-up: the device that renders
    // Device memory is host memory: the upload packs records straight into device arrays and
    // lets the device read read-only host arrays in place instead of copying them.
    bool hostMemory;

    int (*Malloc)(void** devPtr, size_t bytes);
    int (*MemcpyHostToDevice)(void* dst, const void* src, size_t bytes);
    int (*MemcpyDeviceToHost)(void* dst, const void* src, size_t bytes);
    int (*Memset)(void* devPtr, int value, size_t bytes);
    int (*Free)(void* devPtr);
    int (*CopyVerticesToSymbol)(const unsigned* verticesCount);  // the device constant VERTICES
    int (*BindTexture)(DeviceTexture texture, const void* devPtr, size_t bytes);
    // Once the five textures are bound, at start-up, so that the first frame costs what any
    // frame costs: what the runtime shades with, derived from the kernels' triangle array
    // (trianglesUnused: the runtime reads that array no more), then what it traces with, derived
    // from the textures (the CPU runtime: its engines' layouts; hierarchyUnused: it reads the
    // triangle texels, the triangle list and the two node arrays no more). The caller frees the
    // arrays no longer read.
    int (*PrepareShading)(const Triangle* triangles, bool* trianglesUnused);
    int (*PrepareTraversal)(bool* hierarchyUnused);

    // glBuffer 0 means no window: the runtime maps a frame buffer of its own instead. bytes is
    // the frame's size; a GL buffer must hold at least that much.
    int (*RegisterPixelBuffer)(unsigned glBuffer, size_t bytes);
    int (*MapPixelBuffer)(int** pixels, unsigned glBuffer);
    int (*UnmapPixelBuffer)(unsigned glBuffer);
    int (*UnregisterPixelBuffer)(unsigned glBuffer);

    // features: the five shading switches, specular the most significant bit (0..31).
    int (*LaunchRaycaster)(unsigned features, unsigned blocks, unsigned threadsPerBlock,
                           const RaycasterArgs& args);
    int (*LaunchVertices)(unsigned blocks, unsigned threadsPerBlock, const VerticesArgs& args);

    int (*GetLastError)();
    const char* (*GetErrorString)(int error);
    int (*Synchronize)();
    // Frees what the runtime derived from the bound scene for its own tracing (the CPU
    // runtime's engine layouts); the model's release calls it with the device arrays.
    int (*ReleaseTraversal)();
    // The scene's textures for the next frames, in host memory: textureOf and coords for
    // `triangles` triangles, `images` image records (on 0: none, the triangles' own colours; the
    // arrays then need not exist). A runtime without host memory copies them to the device
    // while they change, and keeps its copies until ReleaseTraversal. Null on a runtime that
    // shows no textures.
    int (*BindSceneTextures)(const DeviceTextures& textures, unsigned triangles, unsigned images, unsigned on);
    // Instead of PrepareShading and PrepareTraversal over the five textures, with only the
    // vertex texture bound: what the runtime shades and traces with, derived straight from the
    // host arrays. *adopted: done, and the runtime owns scene.triangles' block (its records are
    // gone) and reads no host array again; false: nothing taken, the upload goes on as without
    // this operation. Null on a runtime that traces the uploaded arrays (CUDA).
    int (*PrepareFromHost)(const HostScene& scene, bool* adopted);
};
