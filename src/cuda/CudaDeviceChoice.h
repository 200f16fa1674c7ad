// Choosing the CUDA device that renders, and what refuses one: the driver, the device count, the
// device that drives the window's GL context, and for each candidate its capability, its compute
// mode, its context, the kernels' code, its free memory and its texture size limit. Written against a table of driver
// calls, so that every refusal can be shown without a GPU. Plain C++: no CUDA header.
#pragma once

#include <cstddef>

#include "DeviceRuntime.h"

// Turing: the oldest architecture the kernels are built for.
constexpr int CUDA_MIN_CAPABILITY = 75;

struct CudaDeviceInfo {
    char name[256];
    int capability;          // major * 10 + minor
    bool prohibited;         // compute mode "prohibited": no context can be made on it
    bool watchdog;           // kernels run under a run-time limit (a display GPU)
    size_t residentThreads;  // multiprocessors x threads per multiprocessor
};

// Every call returns a CUDA error code, 0 on success.
struct CudaDriverCalls {
    int runtimeVersion;                     // CUDART_VERSION, e.g. 13000
    int (*DriverVersion)(int* version);     // 0 when no driver is installed
    int (*DeviceCount)(int* count);
    int (*DeviceInfo)(int device, CudaDeviceInfo* info);
    // The devices that drive the current GL context; an error or none when no CUDA device does.
    int (*GLDevices)(int* devices, int capacity, int* count);
    int (*OpenDevice)(int device);  // makes the device current and creates its context
    // On the open device: each kernel file's code loads; the largest per-thread local memory.
    int (*CheckKernels)(size_t* localBytesPerThread);
    int (*FreeMemory)(size_t* bytes);
    // On the open device: how many bytes of the texture's array the kernels can read (its texels
    // times the device's limit for a 1-D texture of its format; no limit for a large texture).
    int (*TextureByteLimit)(DeviceTexture texture, size_t* bytes);
    int (*CloseDevice)();  // destroys the open device's context
    const char* (*ErrorName)(int error);
};

// What the device must offer the run.
struct CudaNeeds {
    bool glContext;      // frames go into a GL pixel buffer of the current context
    size_t deviceBytes;  // the scene's device arrays and the frame
    size_t textureBytes[DEVICE_TEXTURE_COUNT];  // the arrays the textures are bound over
};

// Memory left beyond the scene and the kernels' local memory: the texture objects, the launch
// configuration, the driver's own allocations.
constexpr size_t CUDA_SPARE_BYTES = size_t(32) << 20;

struct CudaDeviceChoice {
    int device;              // -1: no usable device; the open device otherwise
    bool copyThroughHost;    // a GL context that no CUDA device drives: frames go through host memory
    bool driverFound;        // an NVIDIA driver is installed, and reports devices or refuses this build
    CudaDeviceInfo info;     // the chosen device
    char reason[600];        // why no device is usable
};

// Tries the devices that drive the GL context first, then the others by index; the first that
// passes every check stays open. Each refused candidate's context is destroyed again.
CudaDeviceChoice ChooseCudaDevice(const CudaDriverCalls& calls, const CudaNeeds& needs);
