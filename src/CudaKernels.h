// What the kernel files (CudaKernels*.cu) offer the CUDA runtime table: launching the kernels
// and setting the device constants they read. CUDA host code only.
#pragma once

#include <cuda_runtime.h>

#include "GpuRuntime.h"

// Each returns the launch's error code without clearing it, so that the following last-error
// query still reports it.
int LaunchCudaRaycaster(unsigned features, unsigned blocks, unsigned threadsPerBlock,
                        const RaycasterArgs& args);
int LaunchCudaVertices(unsigned blocks, unsigned threadsPerBlock, const VerticesArgs& args);

// Store a texture object under the texture's device name, and the vertex count in VERTICES.
int SetCudaTexture(GpuTexture texture, cudaTextureObject_t object);
int SetCudaVerticesCount(unsigned verticesCount);
