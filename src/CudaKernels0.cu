// Raycaster instances 0 to 7 (specular and normal interpolation off, and the points kernel).
#define CUDA_KERNEL_PART 0
#include "CudaKernelPart.h"

const CudaKernelPart g_cudaKernelPart0 = {
    LaunchRaycaster,
    LaunchVertices,
    SetTexture,
    SetVerticesCount,
};
