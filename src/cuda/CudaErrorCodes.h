// The CUDA runtime's error codes that the plain C++ side of the CUDA runtime tells apart
// (CudaRuntime.cu checks them against cudaError_t).
#pragma once

constexpr int CUDA_ERROR_INSUFFICIENT_DRIVER = 35;  // cudaErrorInsufficientDriver
constexpr int CUDA_ERROR_NO_DEVICE = 100;           // cudaErrorNoDevice
