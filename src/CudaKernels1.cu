// Raycaster instances 8 to 15 (specular off, normal interpolation on).
#define CUDA_KERNEL_PART 1
#include "CudaKernelPart.h"

const CudaKernelPart g_cudaKernelPart1 = {
    LaunchRaycaster,
    nullptr,
    SetTexture,
    SetVerticesCount,
};
