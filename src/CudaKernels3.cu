// Raycaster instances 24 to 31 (specular and normal interpolation on).
#define CUDA_KERNEL_PART 3
#include "CudaKernelPart.h"

const CudaKernelPart g_cudaKernelPart3 = {
    LaunchRaycaster,
    nullptr,
    SetTexture,
    SetVerticesCount,
};
