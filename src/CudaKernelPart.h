// One kernel file: the __global__ wrappers of its share of the raycaster instances (and, in part
// 0, of the points kernel) around the per-thread bodies of Trivista.h, and the set-up of this
// file's own copies of the device constants. Included once by each CudaKernels<part>.cu after it
// defines CUDA_KERNEL_PART.
#pragma once

#include <array>
#include <utility>

#include "CudaKernels.h"
// The device code's own traversal order: depth first, left child first (nvcc builds only this
// one; it fits the register budget better than the nearest-first variant).
#define TRIVISTA_PLAIN_TRAVERSAL
#include "Trivista.h"

namespace trivista_cuda {
namespace kernels {

template <bool doSpecular, bool doPhongInterpolation, bool doReflections, bool doShadows,
          bool doAntialias>
__global__ void CoreLoopTrianglesRaycaster(int* pixels, const Matrix3* cudaWorldToCameraSpace,
                                           const Triangle* pTriangles,
                                           const Vector3* cudaEyePosInWorldSpace,
                                           const Vector3* cudaLightPosInWorldSpace,
                                           const unsigned* cudaMortonTable) {
    trivista_cuda::CoreLoopTrianglesRaycaster<doSpecular, doPhongInterpolation, doReflections,
                                              doShadows, doAntialias>(
        blockIdx.x * blockDim.x + threadIdx.x, pixels, cudaWorldToCameraSpace, pTriangles,
        cudaEyePosInWorldSpace, cudaLightPosInWorldSpace, cudaMortonTable);
}

#if CUDA_KERNEL_PART == 0
__global__ void CoreLoopVertices(int* pixels, const Matrix3* cudaWorldToCameraSpace,
                                 const Vector3* eye) {
    trivista_cuda::CoreLoopVertices(blockIdx.x * blockDim.x + threadIdx.x, pixels,
                                    cudaWorldToCameraSpace, eye);
}
#endif

typedef void (*Raycaster)(int*, const Matrix3*, const Triangle*, const Vector3*, const Vector3*,
                          const unsigned*);

// Instance f has specular in bit 4 down to anti-aliasing in bit 0.
template <unsigned f>
constexpr Raycaster RaycasterInstance() {
    return &CoreLoopTrianglesRaycaster<(f >> 4 & 1) != 0, (f >> 3 & 1) != 0, (f >> 2 & 1) != 0,
                                       (f >> 1 & 1) != 0, (f & 1) != 0>;
}

template <unsigned... i>
constexpr std::array<Raycaster, sizeof...(i)> PartRaycasters(std::integer_sequence<unsigned, i...>) {
    return {RaycasterInstance<CUDA_KERNEL_PART * RAYCASTERS_PER_PART + i>()...};
}

}  // namespace kernels
}  // namespace trivista_cuda

namespace {

using namespace trivista_cuda;

constexpr unsigned FIRST_FEATURES = CUDA_KERNEL_PART * RAYCASTERS_PER_PART;
constexpr std::array<kernels::Raycaster, RAYCASTERS_PER_PART> g_raycasters =
    kernels::PartRaycasters(std::make_integer_sequence<unsigned, RAYCASTERS_PER_PART>());

int LaunchRaycaster(unsigned features, unsigned blocks, unsigned threadsPerBlock,
                    const RaycasterArgs& args) {
    if (features - FIRST_FEATURES >= RAYCASTERS_PER_PART)  // unsigned: also catches smaller ones
        return cudaErrorInvalidValue;
    g_raycasters[features - FIRST_FEATURES]<<<blocks, threadsPerBlock>>>(
        args.pixels, args.worldToCameraSpace, args.pTriangles, args.eyePosInWorldSpace,
        args.lightPosInWorldSpace, args.mortonTable);
    return cudaPeekAtLastError();
}

#if CUDA_KERNEL_PART == 0
int LaunchVertices(unsigned blocks, unsigned threadsPerBlock, const VerticesArgs& args) {
    kernels::CoreLoopVertices<<<blocks, threadsPerBlock>>>(args.pixels, args.worldToCameraSpace,
                                                          args.eye);
    return cudaPeekAtLastError();
}
#endif

template <typename T>
int SetTextureObject(const Texture1D<T>& symbol, cudaTextureObject_t object) {
    const Texture1D<T> texture = {object};
    return cudaMemcpyToSymbol(symbol, &texture, sizeof texture);
}

int SetTexture(GpuTexture texture, cudaTextureObject_t object) {
    switch (texture) {
        case TEXTURE_TRI_IDX_LIST: return SetTextureObject(g_triIdxListTexture, object);
        case TEXTURE_CFBVH_LIMITS: return SetTextureObject(g_pCFBVHlimitsTexture, object);
        case TEXTURE_CFBVH_INDEXES_OR_TRILISTS:
            return SetTextureObject(g_pCFBVHindexesOrTrilistsTexture, object);
        case TEXTURE_VERTICES: return SetTextureObject(g_verticesTexture, object);
        case TEXTURE_TRIANGLES: return SetTextureObject(g_trianglesTexture, object);
        default: return cudaErrorInvalidValue;
    }
}

int SetVerticesCount(unsigned verticesCount) {
    return cudaMemcpyToSymbol(VERTICES, &verticesCount, sizeof verticesCount);
}

}  // namespace
