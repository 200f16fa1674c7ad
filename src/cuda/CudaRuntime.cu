// The runtime operations on a CUDA device: device memory, texture objects over linear memory,
// the GL pixel buffer through graphics interoperation, kernel launches and error queries.
#include "CudaRuntime.h"

#include <cuda_gl_interop.h>
#include <cuda_runtime.h>

#include <cstdio>

#include "CudaKernels.h"
#include "FrameSize.h"

namespace {


char g_deviceName[300] = "CUDA";
char g_noDeviceReason[400];

// The pixel buffer: a registered GL buffer, or with glBuffer 0 a device frame of our own.
cudaGraphicsResource_t g_pixelResource = nullptr;
int* g_headlessFrame = nullptr;
bool g_pixelBufferRegistered = false;
unsigned g_registeredBuffer = 0;
bool g_pixelBufferMapped = false;
size_t g_frameBytes = 0;  // the registered frame's size

cudaTextureObject_t g_textureObjects[DEVICE_TEXTURE_COUNT] = {};

// A launch refused before it reached CUDA, reported by the next last-error query as CUDA's own
// launch errors are.
int g_refusedLaunch = cudaSuccess;

const CudaKernelPart* const g_kernelParts[CUDA_KERNEL_PARTS] = {
    &g_cudaKernelPart0, &g_cudaKernelPart1, &g_cudaKernelPart2, &g_cudaKernelPart3};

int Malloc(void** devPtr, size_t bytes) { return cudaMalloc(devPtr, bytes); }

int MemcpyHostToDevice(void* dst, const void* src, size_t bytes) {
    return cudaMemcpy(dst, src, bytes, cudaMemcpyHostToDevice);
}

int MemcpyDeviceToHost(void* dst, const void* src, size_t bytes) {
    return cudaMemcpy(dst, src, bytes, cudaMemcpyDeviceToHost);
}

int Memset(void* devPtr, int value, size_t bytes) { return cudaMemset(devPtr, value, bytes); }

int Free(void* devPtr) { return cudaFree(devPtr); }

// Every kernel file has its own VERTICES.
int CopyVerticesToSymbol(const unsigned* verticesCount) {
    for (const CudaKernelPart* part : g_kernelParts) {
        const int error = part->setVerticesCount(*verticesCount);
        if (error != cudaSuccess) return error;
    }
    return cudaSuccess;
}

// The channel format of each texture's texel: 32 bits per used channel.
cudaChannelFormatDesc TexelFormat(DeviceTexture texture) {
    switch (texture) {
        case TEXTURE_TRI_IDX_LIST:
            return cudaCreateChannelDesc(32, 0, 0, 0, cudaChannelFormatKindUnsigned);
        case TEXTURE_CFBVH_LIMITS:
            return cudaCreateChannelDesc(32, 32, 0, 0, cudaChannelFormatKindFloat);
        case TEXTURE_CFBVH_INDEXES_OR_TRILISTS:
            return cudaCreateChannelDesc(32, 32, 32, 32, cudaChannelFormatKindUnsigned);
        default:  // TEXTURE_VERTICES, TEXTURE_TRIANGLES
            return cudaCreateChannelDesc(32, 32, 32, 32, cudaChannelFormatKindFloat);
    }
}

// A one-dimensional texture object over the linear block: integer element indexes, point
// filtering, element-type reads. Its handle goes into the texture's __constant__ variable of
// every kernel file.
// The kernels trace with the plain traversal over the bound textures: nothing to derive.
int PrepareShading(const Triangle*, bool* trianglesUnused) {
    *trianglesUnused = false;
    return cudaSuccess;
}

int PrepareTraversal(bool* hierarchyUnused) {
    *hierarchyUnused = false;
    return cudaSuccess;
}

int BindTexture(DeviceTexture texture, const void* devPtr, size_t bytes) {
    if (texture < 0 || texture >= DEVICE_TEXTURE_COUNT) return cudaErrorInvalidValue;

    cudaResourceDesc resource = {};
    resource.resType = cudaResourceTypeLinear;
    resource.res.linear.devPtr = const_cast<void*>(devPtr);
    resource.res.linear.desc = TexelFormat(texture);
    resource.res.linear.sizeInBytes = bytes;

    cudaTextureDesc sampling = {};
    sampling.addressMode[0] = cudaAddressModeClamp;
    sampling.filterMode = cudaFilterModePoint;
    sampling.readMode = cudaReadModeElementType;
    sampling.normalizedCoords = 0;

    // An empty array (a scene without triangles) has nothing to fetch: no object, as an unbound
    // texture; creating one over 0 bytes would fail and leave an error for the launch check.
    cudaTextureObject_t object = 0;
    cudaError_t error = bytes ? cudaCreateTextureObject(&object, &resource, &sampling, nullptr) : cudaSuccess;
    if (error != cudaSuccess) return error;
    for (const CudaKernelPart* part : g_kernelParts) {
        error = static_cast<cudaError_t>(part->setTexture(texture, object));
        if (error != cudaSuccess) {
            cudaDestroyTextureObject(object);
            return error;
        }
    }
    if (g_textureObjects[texture]) cudaDestroyTextureObject(g_textureObjects[texture]);
    g_textureObjects[texture] = object;
    return cudaSuccess;
}

// The kernels write every pixel, so GL's previous contents need not be kept. The buffer is
// handled as by the CPU runtime: one registered buffer, mapped at most once at a time.
int RegisterPixelBuffer(unsigned glBuffer, size_t bytes) {
    if (g_pixelBufferRegistered) return cudaErrorInvalidResourceHandle;
    cudaError_t error;
    g_frameBytes = bytes;
    if (glBuffer == 0)
        error = cudaMalloc(reinterpret_cast<void**>(&g_headlessFrame), bytes);
    else
        error = cudaGraphicsGLRegisterBuffer(&g_pixelResource, glBuffer,
                                             cudaGraphicsRegisterFlagsWriteDiscard);
    g_pixelBufferRegistered = error == cudaSuccess;
    g_registeredBuffer = glBuffer;
    return error;
}

bool IsRegistered(unsigned glBuffer) {
    return g_pixelBufferRegistered && glBuffer == g_registeredBuffer;
}

int MapPixelBuffer(int** pixels, unsigned glBuffer) {
    if (!pixels) return cudaErrorInvalidValue;
    if (!IsRegistered(glBuffer)) return cudaErrorInvalidResourceHandle;
    if (g_pixelBufferMapped) return cudaErrorAlreadyMapped;
    if (glBuffer == 0) {
        *pixels = g_headlessFrame;
        g_pixelBufferMapped = true;
        return cudaSuccess;
    }
    cudaError_t error = cudaGraphicsMapResources(1, &g_pixelResource, 0);
    if (error != cudaSuccess) return error;
    void* address = nullptr;
    size_t bytes = 0;
    error = cudaGraphicsResourceGetMappedPointer(&address, &bytes, g_pixelResource);
    // A buffer smaller than a frame would let the kernel write past its end.
    if (error == cudaSuccess && bytes < g_frameBytes) error = cudaErrorInvalidValue;
    if (error != cudaSuccess) {
        cudaGraphicsUnmapResources(1, &g_pixelResource, 0);
        return error;
    }
    *pixels = static_cast<int*>(address);
    g_pixelBufferMapped = true;
    return cudaSuccess;
}

int UnmapPixelBuffer(unsigned glBuffer) {
    if (!IsRegistered(glBuffer)) return cudaErrorInvalidResourceHandle;
    if (!g_pixelBufferMapped) return cudaErrorNotMapped;
    g_pixelBufferMapped = false;
    if (glBuffer == 0) return cudaSuccess;
    return cudaGraphicsUnmapResources(1, &g_pixelResource, 0);
}

int UnregisterPixelBuffer(unsigned glBuffer) {
    if (!IsRegistered(glBuffer)) return cudaErrorInvalidResourceHandle;
    if (g_pixelBufferMapped) UnmapPixelBuffer(glBuffer);
    cudaError_t error;
    if (glBuffer == 0) {
        error = cudaFree(g_headlessFrame);
        g_headlessFrame = nullptr;
    } else {
        error = cudaGraphicsUnregisterResource(g_pixelResource);
        g_pixelResource = nullptr;
    }
    g_pixelBufferRegistered = false;
    g_registeredBuffer = 0;
    return error;
}

int LaunchRaycaster(unsigned features, unsigned blocks, unsigned threadsPerBlock,
                    const RaycasterArgs& args) {
    if (features >= CUDA_KERNEL_PARTS * RAYCASTERS_PER_PART)
        return g_refusedLaunch = cudaErrorInvalidValue;
    return g_kernelParts[features / RAYCASTERS_PER_PART]->launchRaycaster(features, blocks,
                                                                         threadsPerBlock, args);
}

int LaunchVertices(unsigned blocks, unsigned threadsPerBlock, const VerticesArgs& args) {
    return g_cudaKernelPart0.launchVertices(blocks, threadsPerBlock, args);
}

int GetLastError() {
    const int refused = g_refusedLaunch;
    g_refusedLaunch = cudaSuccess;
    const int error = cudaGetLastError();
    return refused != cudaSuccess ? refused : error;
}

const char* GetErrorString(int error) { return cudaGetErrorString(static_cast<cudaError_t>(error)); }

int Synchronize() { return cudaDeviceSynchronize(); }

// The device traces the bound arrays themselves: nothing derived to free.
int ReleaseTraversal() { return cudaSuccess; }

}  // namespace

const DeviceRuntime g_cudaRuntime = {
    g_deviceName,
    false,
    Malloc,
    MemcpyHostToDevice,
    MemcpyDeviceToHost,
    Memset,
    Free,
    CopyVerticesToSymbol,
    BindTexture,
    PrepareShading,
    PrepareTraversal,
    RegisterPixelBuffer,
    MapPixelBuffer,
    UnmapPixelBuffer,
    UnregisterPixelBuffer,
    LaunchRaycaster,
    LaunchVertices,
    GetLastError,
    GetErrorString,
    Synchronize,
    ReleaseTraversal,
};

// The kernels carry machine code for Turing and newer (and PTX that only newer GPUs can load).
const char* ProbeCudaDevice() {
    int count = 0;  // left unwritten when the call fails (no driver)
    if (cudaGetDeviceCount(&count) != cudaSuccess || count <= 0) return "no CUDA device is present";
    cudaDeviceProp properties;
    if (cudaGetDeviceProperties(&properties, 0) != cudaSuccess)
        return "the CUDA device cannot be queried";
    if (properties.major * 10 + properties.minor < 75) {
        snprintf(g_noDeviceReason, sizeof g_noDeviceReason,
                 "the CUDA device %s has compute capability %d.%d; Turing (7.5) or newer is needed",
                 properties.name, properties.major, properties.minor);
        return g_noDeviceReason;
    }
    snprintf(g_deviceName, sizeof g_deviceName, "CUDA: %s", properties.name);
    return nullptr;
}
