// Lets the device code of Trivista.h compile as CUDA (nvcc) or as plain C++ (g++).
//
// What the device code needs from its platform:
//   TRIVISTA_DEVICE          qualifier of every device function (always expanded in place)
//   TRIVISTA_NS              the namespace that holds one build of the device code; the CPU and
//                            the CUDA builds live apart, so their inline functions never collide
//   float2, float4, uint4    texel types with CUDA's layout and alignment
//   Texture1D<T>             a one-dimensional texture over linear memory: element fetch by
//                            integer index, point filtering, zeros outside
//   TRIVISTA_TEXTURE(T, n)   a texture global of the device code (TRIVISTA_LARGE_TEXTURE: one that
//                            may exceed a device's texture size limit)
//   TRIVISTA_CONSTANT(T, n)  a value in constant memory
// The CPU build includes no CUDA header, so it builds where no toolkit is installed.
#pragma once

#if defined(__CUDACC__)

#include <cuda_runtime.h>

#define TRIVISTA_DEVICE __device__ __forceinline__
#define TRIVISTA_NS trivista_cuda

namespace trivista_cuda {

// A texture object. A large texture may instead (object 0: an array past the device's limit for
// 1-D textures over linear memory) name the array itself, read through the read-only data cache;
// the records live in constant memory (TRIVISTA_TEXTURE), so every thread takes the same branch.
// Only the array that reaches the limit first is large: the branch costs registers.
template <typename T, bool large = false>
struct Texture1D {
    cudaTextureObject_t object;
    const T* data;
};

template <typename T, bool large>
__device__ __forceinline__ T TextureFetch(const Texture1D<T, large>& texture, int index) {
    if (large && !texture.object) return __ldg(texture.data + index);
    return tex1Dfetch<T>(texture.object, index);
}

}  // namespace trivista_cuda

// Internal linkage: the kernels are split over several files, each compiled into a module of
// its own without relocatable device code, so each file holds (and the runtime sets) its own copy.
#define TRIVISTA_TEXTURE(T, name) static __constant__ Texture1D<T> name
#define TRIVISTA_LARGE_TEXTURE(T, name) static __constant__ Texture1D<T, true> name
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

// An index outside the texture (or any index of an unbound, empty one) reads a zero record, as a
// device's fetch from linear memory does: its address mode does not apply there. The device code
// makes no such fetch on valid data, so debug and sanitizer builds stop at one.
#if !defined(__OPTIMIZE__) || defined(__SANITIZE_ADDRESS__)
#define TRIVISTA_CHECKED_FETCHES 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TRIVISTA_CHECKED_FETCHES 1
#endif
#endif

#ifdef TRIVISTA_CHECKED_FETCHES
#include <cstdio>
#include <cstdlib>
[[noreturn]] __attribute__((noinline, cold)) inline void TextureFetchOutOfRange(int index,
                                                                                 unsigned count) {
    fprintf(stderr, "texture fetch out of range: index %d of %u texels\n", index, count);
    abort();
}
#endif

template <typename T>
inline __attribute__((always_inline)) T TextureFetch(const Texture1D<T>& texture, int index) {
    if ((unsigned)index >= texture.count) {
#ifdef TRIVISTA_CHECKED_FETCHES
        TextureFetchOutOfRange(index, texture.count);
#endif
        return T{};
    }
    return texture.data[index];
}

// Inline variables: one object in the program however many files include the device code.
#define TRIVISTA_TEXTURE(T, name) inline Texture1D<T> name = {nullptr, 0}
#define TRIVISTA_LARGE_TEXTURE(T, name) TRIVISTA_TEXTURE(T, name)
#define TRIVISTA_CONSTANT(T, name) inline T name = T()

#endif
