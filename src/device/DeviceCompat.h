// Lets the device code of Trivista.h compile as CUDA (nvcc) or as plain C++ (g++).
//
// What the device code needs from its platform:
//   TRIVISTA_DEVICE          qualifier of every device function (always expanded in place)
//   TRIVISTA_NS              the namespace that holds one build of the device code; the CPU and
//                            the CUDA builds live apart, so their inline functions never collide
//   float2, float4, uint4    texel types with CUDA's layout and alignment
//   Texture1D<T>             a one-dimensional texture over linear memory: element fetch by
//                            integer index, point filtering, clamped addressing
//   TRIVISTA_TEXTURE(T, n)   a texture global of the device code
//   TRIVISTA_CONSTANT(T, n)  a value in constant memory
// The CPU build includes no CUDA header, so it builds where no toolkit is installed.
#pragma once

#if defined(__CUDACC__)

#include <cuda_runtime.h>

#define TRIVISTA_DEVICE __device__ __forceinline__
#define TRIVISTA_NS trivista_cuda

namespace trivista_cuda {

// A texture object; the objects themselves live in constant memory (TRIVISTA_TEXTURE).
template <typename T>
struct Texture1D {
    cudaTextureObject_t object;
};

template <typename T>
__device__ __forceinline__ T TextureFetch(const Texture1D<T>& texture, int index) {
    return tex1Dfetch<T>(texture.object, index);
}

}  // namespace trivista_cuda

// Internal linkage: the kernels are split over several files, each compiled into a module of
// its own without relocatable device code, so each file holds (and the runtime sets) its own copy.
#define TRIVISTA_TEXTURE(T, name) static __constant__ Texture1D<T> name
#define TRIVISTA_CONSTANT(T, name) static __constant__ T name

#else  // the CPU build

#include <immintrin.h>

#define TRIVISTA_DEVICE inline __attribute__((always_inline))
// A test may build a second copy of the device code in a namespace of its own.
#ifndef TRIVISTA_NS
#define TRIVISTA_NS trivista_cpu
#define TRIVISTA_DEFAULT_CPU_NAMESPACE 1
#endif

// The same layout and alignment as CUDA's vector types, so a texel array built on the host is
// the byte image that either build reads.
struct alignas(8) float2 {
    float x, y;
};
struct alignas(16) float4 {
    float x, y, z, w;
};
struct alignas(16) uint4 {
    unsigned x, y, z, w;
};
static_assert(sizeof(float2) == 8 && sizeof(float4) == 16 && sizeof(uint4) == 16,
              "texel types have CUDA's sizes");

// Pointer and element count, set when the runtime binds the texture.
template <typename T>
struct Texture1D {
    const T* data;
    unsigned count;
};

// Clamped addressing: an index below 0 reads element 0, one past the end the last element.
// An unbound (empty) texture reads zeros, as an unbound texture does on a device.
template <typename T>
inline __attribute__((always_inline)) T TextureFetch(const Texture1D<T>& texture, int index) {
    if (texture.count == 0) return T{};
    const int last = (int)(texture.count - 1);
    const int clamped = index < 0 ? 0 : (index > last ? last : index);
    return texture.data[clamped];
}

// Inline variables: one object in the program however many files include the device code.
#define TRIVISTA_TEXTURE(T, name) inline Texture1D<T> name = {nullptr, 0}
#define TRIVISTA_CONSTANT(T, name) inline T name = T()

#endif
