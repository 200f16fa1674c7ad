// The runtime operations on a CUDA device: device memory, texture objects over linear memory,
// the GL pixel buffer through graphics interoperation, kernel launches and error queries.
#include "CudaRuntime.h"

// GLEW before the interoperation header, which includes GL's own.
#include <GL/glew.h>
#include <cuda_gl_interop.h>
#include <cuda_runtime.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "CudaErrorCodes.h"
#include "CudaKernels.h"
#include "FrameSize.h"
#include "Warning.h"

static_assert(CUDA_ERROR_INSUFFICIENT_DRIVER == cudaErrorInsufficientDriver &&
                  CUDA_ERROR_NO_DEVICE == cudaErrorNoDevice,
              "the plain C++ side names CUDA's error codes");
static_assert(sizeof(CudaTextureBinding::object) == sizeof(cudaTextureObject_t),
              "a binding holds a texture object");
static_assert(sizeof(DeviceTextureImage::object) == sizeof(cudaTextureObject_t),
              "an image holds a texture object");

namespace {

char g_deviceName[400] = "CUDA";
char g_noDeviceReason[sizeof(CudaDeviceChoice::reason)];

// The device the probe chose and left open; frames go through host memory when the GL context
// is on no CUDA device.
int g_device = 0;
bool g_copyThroughHost = false;

// The pixel buffer: a registered GL buffer; or a device frame of our own, with glBuffer 0 (no
// window) or when frames go through host memory (then copied into the GL buffer at each unmap
// through a page-locked host frame).
cudaGraphicsResource_t g_pixelResource = nullptr;
int* g_deviceFrame = nullptr;
void* g_hostFrame = nullptr;
bool g_pixelBufferRegistered = false;
unsigned g_registeredBuffer = 0;
bool g_pixelBufferMapped = false;
size_t g_frameBytes = 0;  // the registered frame's size

CudaTextureBinding g_textures[DEVICE_TEXTURE_COUNT] = {};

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

const char* const TEXTURE_NAMES[DEVICE_TEXTURE_COUNT] = {
    "g_triIdxListTexture", "g_pCFBVHlimitsTexture", "g_pCFBVHindexesOrTrilistsTexture",
    "g_verticesTexture", "g_trianglesTexture"};

int SetInEveryPart(DeviceTexture texture, const CudaTextureBinding& next) {
    return BindInEveryPart(
        CUDA_KERNEL_PARTS,
        [texture](unsigned part, const CudaTextureBinding& binding) {
            return g_kernelParts[part]->setTexture(texture, binding);
        },
        next, g_textures[texture]);
}

// The binding replaces the texture's previous one, whose object is destroyed only once no kernel
// file holds it.
int Rebind(DeviceTexture texture, const CudaTextureBinding& next) {
    const int error = SetInEveryPart(texture, next);
    if (error != cudaSuccess) return error;
    if (g_textures[texture].object && g_textures[texture].object != next.object)
        cudaDestroyTextureObject(g_textures[texture].object);
    g_textures[texture] = next;
    return cudaSuccess;
}

size_t TexelBytes(const cudaChannelFormatDesc& format) {
    return (size_t)(format.x + format.y + format.z + format.w) / 8;
}

bool IsLarge(DeviceTexture texture) { return g_cudaKernelPart0.largeTextures >> texture & 1; }

// The device's limit for a one-dimensional texture over linear memory of this texel format.
int MaxTexels(DeviceTexture texture, size_t* texels) {
    const cudaChannelFormatDesc format = TexelFormat(texture);
    return cudaDeviceGetTexture1DLinearMaxWidth(texels, &format, g_device);
}

// The kernels trace with the plain traversal over the bound textures: nothing to derive.
int PrepareShading(const Triangle*, bool* trianglesUnused) {
    *trianglesUnused = false;
    return cudaSuccess;
}

int PrepareTraversal(bool* hierarchyUnused) {
    *hierarchyUnused = false;
    return cudaSuccess;
}

// A one-dimensional texture object over the linear block: integer element indexes, point
// filtering, element-type reads. A large texture with more texels than the device's limit is read
// with plain loads instead (one line says so); any other is refused. An empty array (a scene
// without triangles) gets no object either: creating one over 0 bytes would fail.
int BindTexture(DeviceTexture texture, const void* devPtr, size_t bytes) {
    if (texture < 0 || texture >= DEVICE_TEXTURE_COUNT) return cudaErrorInvalidValue;
    const cudaChannelFormatDesc format = TexelFormat(texture);
    const size_t texels = bytes / TexelBytes(format);

    size_t maxTexels = 0;
    cudaError_t error = static_cast<cudaError_t>(MaxTexels(texture, &maxTexels));
    if (error != cudaSuccess) return error;
    CudaTextureBinding next = {0, devPtr};
    if (texels > maxTexels) {
        Warning("%s: %zu texels, more than the %zu a texture may hold on this device%s",
                TEXTURE_NAMES[texture], texels, maxTexels,
                IsLarge(texture) ? ": read with plain loads" : "");
        if (!IsLarge(texture)) return cudaErrorInvalidValue;
    } else if (bytes) {
        cudaResourceDesc resource = {};
        resource.resType = cudaResourceTypeLinear;
        resource.res.linear.devPtr = const_cast<void*>(devPtr);
        resource.res.linear.desc = format;
        resource.res.linear.sizeInBytes = texels * TexelBytes(format);

        cudaTextureDesc sampling = {};
        sampling.addressMode[0] = cudaAddressModeClamp;  // not applied to linear memory: zeros outside
        sampling.filterMode = cudaFilterModePoint;
        sampling.readMode = cudaReadModeElementType;
        sampling.normalizedCoords = 0;
        cudaTextureObject_t object = 0;
        error = cudaCreateTextureObject(&object, &resource, &sampling, nullptr);
        if (error != cudaSuccess) return error;
        next.object = object;
    }
    error = static_cast<cudaError_t>(Rebind(texture, next));
    if (error != cudaSuccess && next.object) cudaDestroyTextureObject(next.object);
    return error;
}

// The scene's textures in device memory: copies of the host arrays last given (the key they are
// compared with each frame), made once per scene. Each image's texels are read through a texture
// object of its own (32-bit texels, point fetches, the same arithmetic as on the CPU); the
// per-triangle texture indexes and coordinates with plain loads.
struct DeviceTextureCopies {
    DeviceTextures host = {};  // the host arrays copied
    std::vector<DeviceTextureImage> hostImages;
    unsigned triangles = 0;
    int* textureOf = nullptr;
    float* coords = nullptr;
    DeviceTextureImage* images = nullptr;
    std::vector<void*> texels;
    std::vector<cudaTextureObject_t> objects;  // one per image, over its texels
    bool failed = false;  // the copy was refused: plain colours until the arrays change
    unsigned on = 0;      // TEXTURES_ON as every kernel file holds it
};
DeviceTextureCopies g_sceneTextures;

int SetSceneTexturesInEveryPart(const DeviceTextures& textures, unsigned on) {
    int first = cudaSuccess;
    for (const CudaKernelPart* part : g_kernelParts) {
        const int error = part->setSceneTextures(textures, on);
        if (first == cudaSuccess) first = error;
    }
    return first;
}

// Every kernel file's textures off, the device copies freed.
int FreeSceneTextures() {
    DeviceTextureCopies& c = g_sceneTextures;
    int first = c.textureOf || c.on ? SetSceneTexturesInEveryPart(DeviceTextures{}, 0) : cudaSuccess;
    const auto release = [&first](void* devPtr) {
        const cudaError_t error = cudaFree(devPtr);
        if (first == cudaSuccess) first = error;
    };
    for (cudaTextureObject_t object : c.objects) {
        const cudaError_t error = cudaDestroyTextureObject(object);
        if (first == cudaSuccess) first = error;
    }
    for (void* texels : c.texels) release(texels);
    release(c.images);
    release(c.coords);
    release(c.textureOf);
    c = DeviceTextureCopies{};
    return first;
}

template <typename T>
cudaError_t UploadToDevice(T** devPtr, const void* host, size_t bytes) {
    cudaError_t error = cudaMalloc(reinterpret_cast<void**>(devPtr), bytes);
    if (error != cudaSuccess) {
        *devPtr = nullptr;
        return error;
    }
    return cudaMemcpy(*devPtr, host, bytes, cudaMemcpyHostToDevice);
}

bool SameHostArrays(const DeviceTextures& textures, unsigned triangles, unsigned images) {
    const DeviceTextureCopies& c = g_sceneTextures;
    return c.host.textureOf == textures.textureOf && c.host.coords == textures.coords &&
           c.host.images == textures.images && c.triangles == triangles && c.hostImages.size() == images &&
           !memcmp(c.hostImages.data(), textures.images, images * sizeof(DeviceTextureImage));
}

// A one-dimensional texture object over an image's texels in device memory: integer indexes,
// point filtering, the 32-bit words as they are. An image past the device's limit is refused.
cudaError_t ImageTextureObject(const void* devPtr, size_t texels, cudaTextureObject_t* object) {
    const cudaChannelFormatDesc format = cudaCreateChannelDesc<unsigned>();
    size_t maxTexels = 0;
    cudaError_t error = cudaDeviceGetTexture1DLinearMaxWidth(&maxTexels, &format, g_device);
    if (error != cudaSuccess) return error;
    if (texels > maxTexels) {
        Warning("textures: an image of %zu texels, more than the %zu a texture may hold on this device",
                texels, maxTexels);
        return cudaErrorInvalidValue;
    }
    cudaResourceDesc resource = {};
    resource.resType = cudaResourceTypeLinear;
    resource.res.linear.devPtr = const_cast<void*>(devPtr);
    resource.res.linear.desc = format;
    resource.res.linear.sizeInBytes = texels * sizeof(unsigned);
    cudaTextureDesc sampling = {};
    sampling.addressMode[0] = cudaAddressModeClamp;  // the wrap modes are applied before the fetch
    sampling.filterMode = cudaFilterModePoint;
    sampling.readMode = cudaReadModeElementType;
    sampling.normalizedCoords = 0;
    return cudaCreateTextureObject(object, &resource, &sampling, nullptr);
}

// Copies the host arrays to device memory, each image's texels to their own block with a texture
// object over it.
cudaError_t UploadSceneTextures(const DeviceTextures& textures, unsigned triangles, unsigned images) {
    DeviceTextureCopies& c = g_sceneTextures;
    c.host = textures;
    c.hostImages.assign(textures.images, textures.images + images);
    c.triangles = triangles;
    cudaError_t error = UploadToDevice(&c.textureOf, textures.textureOf, (size_t)triangles * sizeof(int));
    if (error == cudaSuccess)
        error = UploadToDevice(&c.coords, textures.coords, (size_t)triangles * 6 * sizeof(float));
    std::vector<DeviceTextureImage> deviceImages = c.hostImages;
    for (DeviceTextureImage& image : deviceImages) {
        if (error != cudaSuccess) break;
        void* texels = nullptr;
        const size_t count = (size_t)image.width * (size_t)image.height;
        error = UploadToDevice(&texels, image.texels, count * sizeof(unsigned));
        if (texels) c.texels.push_back(texels);
        image.texels = static_cast<const unsigned*>(texels);
        if (error != cudaSuccess) break;
        cudaTextureObject_t object = 0;
        error = ImageTextureObject(texels, count, &object);
        if (error == cudaSuccess) c.objects.push_back(object);
        image.object = object;
    }
    if (error == cudaSuccess)
        error = UploadToDevice(&c.images, deviceImages.data(), deviceImages.size() * sizeof(DeviceTextureImage));
    return error;
}

// Called before every frame: the arrays are copied when they differ from the last ones (a new
// scene), the T key only switches TEXTURES_ON. A refused copy is one warning and the plain colours.
int BindSceneTextures(const DeviceTextures& textures, unsigned triangles, unsigned images, unsigned on) {
    if (on && (!textures.textureOf || !textures.coords || !textures.images || !triangles || !images))
        return cudaErrorInvalidValue;
    int error = cudaSuccess;
    if (on && !SameHostArrays(textures, triangles, images)) {
        FreeSceneTextures();
        error = UploadSceneTextures(textures, triangles, images);
        if (error != cudaSuccess) {
            Warning("textures: cannot copy them to the device (%s): plain colours",
                    cudaGetErrorString(static_cast<cudaError_t>(error)));
            FreeSceneTextures();
            // The key stays, so the copy is not tried again at every frame.
            g_sceneTextures.host = textures;
            g_sceneTextures.hostImages.assign(textures.images, textures.images + images);
            g_sceneTextures.triangles = triangles;
            g_sceneTextures.failed = true;
        }
    }
    const unsigned next = on && !g_sceneTextures.failed ? 1u : 0u;
    if (next == g_sceneTextures.on) return error;
    const DeviceTextures device = {g_sceneTextures.textureOf, g_sceneTextures.coords, g_sceneTextures.images};
    const int switched = SetSceneTexturesInEveryPart(device, next);
    if (switched == cudaSuccess) g_sceneTextures.on = next;
    return error != cudaSuccess ? error : switched;
}

// The model's release: no kernel file keeps a texture over the arrays just freed, and the
// scene's texture copies go.
int ReleaseTraversal() {
    int first = FreeSceneTextures();
    for (int t = 0; t < DEVICE_TEXTURE_COUNT; ++t) {
        const int error = Rebind(static_cast<DeviceTexture>(t), CudaTextureBinding{0, nullptr});
        if (first == cudaSuccess) first = error;
    }
    return first;
}

// The kernels write every pixel, so GL's previous contents need not be kept. The buffer is
// handled as by the CPU runtime: one registered buffer, mapped at most once at a time.
bool UsesOwnFrame(unsigned glBuffer) { return glBuffer == 0 || g_copyThroughHost; }

int RegisterPixelBuffer(unsigned glBuffer, size_t bytes) {
    if (g_pixelBufferRegistered) return cudaErrorInvalidResourceHandle;
    cudaError_t error;
    g_frameBytes = bytes;
    if (!UsesOwnFrame(glBuffer)) {
        error = cudaGraphicsGLRegisterBuffer(&g_pixelResource, glBuffer,
                                             cudaGraphicsRegisterFlagsWriteDiscard);
    } else {
        error = cudaMalloc(reinterpret_cast<void**>(&g_deviceFrame), bytes);
        if (error == cudaSuccess && glBuffer) {
            error = cudaMallocHost(&g_hostFrame, bytes);
            if (error != cudaSuccess) {
                cudaFree(g_deviceFrame);
                g_hostFrame = nullptr;
            }
        }
        if (error != cudaSuccess) g_deviceFrame = nullptr;
    }
    g_pixelBufferRegistered = error == cudaSuccess;
    g_registeredBuffer = glBuffer;
    return error;
}

// Through host memory: the frame to the page-locked host frame, then into the GL buffer.
int CopyFrameToGLBuffer() {
    const cudaError_t error = cudaMemcpy(g_hostFrame, g_deviceFrame, g_frameBytes, cudaMemcpyDeviceToHost);
    if (error != cudaSuccess) return error;
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, g_registeredBuffer);
    glBufferSubData(GL_PIXEL_UNPACK_BUFFER, 0, (GLsizeiptr)g_frameBytes, g_hostFrame);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    return glGetError() == GL_NO_ERROR ? cudaSuccess : cudaErrorUnknown;
}

bool IsRegistered(unsigned glBuffer) {
    return g_pixelBufferRegistered && glBuffer == g_registeredBuffer;
}

int MapPixelBuffer(int** pixels, unsigned glBuffer) {
    if (!pixels) return cudaErrorInvalidValue;
    if (!IsRegistered(glBuffer)) return cudaErrorInvalidResourceHandle;
    if (g_pixelBufferMapped) return cudaErrorAlreadyMapped;
    if (UsesOwnFrame(glBuffer)) {
        *pixels = g_deviceFrame;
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
    if (g_copyThroughHost) return CopyFrameToGLBuffer();
    return cudaGraphicsUnmapResources(1, &g_pixelResource, 0);
}

int UnregisterPixelBuffer(unsigned glBuffer) {
    if (!IsRegistered(glBuffer)) return cudaErrorInvalidResourceHandle;
    if (g_pixelBufferMapped) UnmapPixelBuffer(glBuffer);
    cudaError_t error;
    if (UsesOwnFrame(glBuffer)) {
        error = cudaFree(g_deviceFrame);
        g_deviceFrame = nullptr;
        if (g_hostFrame) {
            const cudaError_t hostError = cudaFreeHost(g_hostFrame);
            if (error == cudaSuccess) error = hostError;
            g_hostFrame = nullptr;
        }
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

// The probe's driver calls.
int DriverVersion(int* version) { return cudaDriverGetVersion(version); }
int DeviceCount(int* count) { return cudaGetDeviceCount(count); }

int DeviceInfo(int device, CudaDeviceInfo* info) {
    cudaDeviceProp properties;
    cudaError_t error = cudaGetDeviceProperties(&properties, device);
    int computeMode = 0, watchdog = 0;
    if (error == cudaSuccess) error = cudaDeviceGetAttribute(&computeMode, cudaDevAttrComputeMode, device);
    if (error == cudaSuccess) error = cudaDeviceGetAttribute(&watchdog, cudaDevAttrKernelExecTimeout, device);
    if (error != cudaSuccess) return error;
    snprintf(info->name, sizeof info->name, "%s", properties.name);
    info->capability = properties.major * 10 + properties.minor;
    info->prohibited = computeMode == cudaComputeModeProhibited;
    info->watchdog = watchdog != 0;
    info->residentThreads = (size_t)properties.multiProcessorCount * properties.maxThreadsPerMultiProcessor;
    return cudaSuccess;
}

int GLDevices(int* devices, int capacity, int* count) {
    unsigned found = 0;
    const cudaError_t error = cudaGLGetDevices(&found, devices, (unsigned)capacity, cudaGLDeviceListAll);
    *count = error == cudaSuccess ? (int)(found < (unsigned)capacity ? found : (unsigned)capacity) : 0;
    return error;
}

int OpenDevice(int device) {
    g_device = device;
    cudaError_t error = cudaSetDevice(device);
    if (error == cudaSuccess) error = cudaFree(nullptr);  // creates the context
    return error;
}

int CheckKernels(size_t* localBytesPerThread) {
    for (const CudaKernelPart* part : g_kernelParts) {
        const int error = part->checkKernels(localBytesPerThread);
        if (error != cudaSuccess) return error;
    }
    return cudaSuccess;
}

int FreeMemory(size_t* bytes) {
    size_t total = 0;
    return cudaMemGetInfo(bytes, &total);
}

int TextureByteLimit(DeviceTexture texture, size_t* bytes) {
    if (IsLarge(texture)) {
        *bytes = SIZE_MAX;
        return cudaSuccess;
    }
    size_t texels = 0;
    const int error = MaxTexels(texture, &texels);
    *bytes = texels * TexelBytes(TexelFormat(texture));
    return error;
}

int CloseDevice() { return cudaDeviceReset(); }

const char* ErrorName(int error) { return cudaGetErrorName(static_cast<cudaError_t>(error)); }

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
    BindSceneTextures,
    nullptr,  // PrepareFromHost: the kernels trace the uploaded arrays
};

const CudaDriverCalls g_cudaDriverCalls = {
    CUDART_VERSION, DriverVersion, DeviceCount,      DeviceInfo,  GLDevices, OpenDevice,
    CheckKernels,   FreeMemory,    TextureByteLimit, CloseDevice, ErrorName,
};

const char* ProbeCudaDevice(const CudaNeeds& needs, bool* driverFound) {
    const CudaDeviceChoice choice = ChooseCudaDevice(g_cudaDriverCalls, needs);
    *driverFound = choice.driverFound;
    if (choice.device < 0) {
        snprintf(g_noDeviceReason, sizeof g_noDeviceReason, "%s", choice.reason);
        return g_noDeviceReason;
    }
    g_device = choice.device;
    g_copyThroughHost = choice.copyThroughHost;
    snprintf(g_deviceName, sizeof g_deviceName, "CUDA: %s%s", choice.info.name,
             choice.copyThroughHost ? ", frames copied through host memory (the display is not on a CUDA device)" : "");
    return nullptr;
}
