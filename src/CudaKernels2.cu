// Raycaster instances 16 to 23 (specular on, normal interpolation off).
#define CUDA_KERNEL_PART 2
#include "CudaKernelPart.h"

const CudaKernelPart g_cudaKernelPart2 = {
    LaunchRaycaster,
    nullptr,
    SetTexture,
    SetVerticesCount,
};
