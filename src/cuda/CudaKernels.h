// The kernel files (CudaKernels0.cu .. CudaKernels3.cu) as the CUDA runtime table sees them.
// CUDA host code only.
//
// nvcc compiles each file into a module of its own, and each module holds its own copy of the
// device constants (the five texture objects, VERTICES, g_textures and TEXTURES_ON): setting them means setting them in
// every part.
#pragma once

#include <cuda_runtime.h>

#include "CudaTextureBinding.h"
#include "DeviceRuntime.h"

// Part p holds the raycaster instances RAYCASTERS_PER_PART * p .. RAYCASTERS_PER_PART * (p + 1) - 1;
// part 0 also holds the points kernel.
constexpr unsigned CUDA_KERNEL_PARTS = 4;
constexpr unsigned RAYCASTERS_PER_PART = 32 / CUDA_KERNEL_PARTS;

struct CudaKernelPart {
    // Launch the instance for these feature bits (one of this part's) or the points kernel; the
    // launch's error code is returned without being cleared.
    int (*launchRaycaster)(unsigned features, unsigned blocks, unsigned threadsPerBlock,
                           const RaycasterArgs& args);
    int (*launchVertices)(unsigned blocks, unsigned threadsPerBlock, const VerticesArgs& args);
    // Store a texture's binding under its device name, and the vertex count in VERTICES.
    int (*setTexture)(DeviceTexture texture, const CudaTextureBinding& binding);
    int (*setVerticesCount)(unsigned verticesCount);
    // The scene's textures in device memory, and whether the shading reads them (TEXTURES_ON).
    int (*setSceneTextures)(const DeviceTextures& textures, unsigned on);
    // Loads this file's raycasters on the current device; raises *localBytesPerThread to the
    // largest local memory one of them needs.
    int (*checkKernels)(size_t* localBytesPerThread);
    // Bit t: texture t is read with plain loads when it has more texels than a texture may.
    unsigned largeTextures;
};

extern const CudaKernelPart g_cudaKernelPart0;
extern const CudaKernelPart g_cudaKernelPart1;
extern const CudaKernelPart g_cudaKernelPart2;
extern const CudaKernelPart g_cudaKernelPart3;
