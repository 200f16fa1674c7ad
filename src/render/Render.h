// Host side of rendering: what goes to the device at start-up, and which kernel runs each frame.
#pragma once

#include <cstddef>

#include "DeviceRuntime.h"
#include "FrameSize.h"
#include "Types.h"

struct PackedVertex;
struct PackedTriangle;
struct PackedNodeLimits;
struct PackedNodeIndexes;

// Device memory of the scene, the hierarchy and the per-frame inputs.
struct DeviceScene {
    PackedVertex* cudaPackedVertices = nullptr;
    PackedTriangle* cudaPackedTriangles = nullptr;
    Triangle* cudaTriangles = nullptr;  // g_pTriangles itself when trianglesBorrowed
    unsigned* cudaTriIdxList = nullptr;
    PackedNodeLimits* cudaCFBVHlimits = nullptr;
    PackedNodeIndexes* cudaCFBVHindexesOrTrilists = nullptr;
    unsigned* cudaMortonTable = nullptr;
    Matrix3* cudaWorldToCameraSpace = nullptr;
    Vector3* cudaEyePosInWorldSpace = nullptr;
    Vector3* cudaLightPosInWorldSpace = nullptr;
    bool trianglesBorrowed = false;  // on a runtime whose device memory is host memory
};

// Where frames go; set together by SetRenderTarget.
extern const DeviceRuntime* g_pRuntime;  // chosen at start-up
extern unsigned g_pixelBuffer;        // GL pixel buffer object; 0 when rendering headless
extern unsigned g_displayTexture;     // GL texture shown in the window; 0 when headless
extern void (*g_pPresentFrame)();     // Window's PresentFrame; null when headless
extern FrameSize g_frameSize;         // the frame rendered and shown
// Primary rays the last frame traced: one per pixel, four with anti-aliasing, none for points.
extern unsigned long long g_lastFramePrimaryRays;

// The runtime that renders, the GL pixel buffer and display texture, the step that shows a
// frame, and the frame's size; a headless target has 0, 0 and null. The pixel buffer is
// registered with the runtime here (a target set before is released first) and stays so across
// model changes; a null runtime only releases.
void SetRenderTarget(const DeviceRuntime* runtime, unsigned pixelBuffer, unsigned displayTexture,
                     void (*presentFrame)(), FrameSize frameSize = DEFAULT_FRAME_SIZE);
// Unregisters the target's pixel buffer (shutdown, after the model's release).
void ReleaseRenderTarget();

// The bytes of the loaded scene's array that a texture is bound over (in RenderFrame's order).
size_t TextureBytes(DeviceTexture texture);

// The device memory that the upload of the loaded scene and hierarchy, and a frame of this size,
// take on a device whose memory is not host memory (what a device must have free).
size_t DeviceSceneBytes(FrameSize frameSize);

// First half: upload packed vertices and triangles, the triangle array
// (read in place where device memory is host memory) and VERTICES. Second half: per-frame
// buffers, hierarchy arrays and the Morton table, then the five textures bound and the runtime's
// own traversal data derived from them (PrepareTraversal).
void UploadSceneFirstHalf(DeviceScene& scene);
void UploadSceneSecondHalf(DeviceScene& scene);

// The pixel-order table of g_frameSize, allocated and copied (the end of the second half).
void UploadPixelOrderTable(DeviceScene& scene);

// A new frame size (a window resize): Detach unregisters the pixel buffer and frees the
// pixel-order table, so the window can replace its buffer and texture; Attach registers the new
// buffer for the new size and uploads the new table. Rendering then goes on at that size.
void DetachPixelBuffer(DeviceScene& scene);
void AttachPixelBuffer(DeviceScene& scene, unsigned pixelBuffer, unsigned displayTexture,
                       FrameSize frameSize);

// The 60 bytes of a frame: eye, light, camera matrix, in this order, each a checked copy.
void UploadFrameInputs(const DeviceScene& scene, const Vector3& eye, const Vector3& light,
                       const Matrix3& worldToCameraSpace);

// The five shading toggles from a variant number (ShadingVariants.h); RenderFrame reads them back.
void SetShadingToggles(unsigned variant);

// Map, launch one kernel chosen by the toggles, check, synchronise, unmap, present.
void RenderFrame(const DeviceScene& scene);

// Headless: copy the last frame (FramePixels(g_frameSize) words, row 0 first) into host memory.
void ReadFrame(unsigned* hostPixels);

// The device buffers freed in their fixed order (ReleaseModel calls it).
void FreeDeviceScene(DeviceScene& scene);
