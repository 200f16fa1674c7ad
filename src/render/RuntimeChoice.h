// Choosing the runtime that renders: CUDA when built with it and a usable device is present, else
// the CPU; TRIVISTA_DEVICE=cpu|cuda forces the choice.
#pragma once

#include <cstddef>

#include "DeviceRuntime.h"
#include "FrameSize.h"

// Where frames go: a GL pixel buffer of the current GL context (the window), or a frame of the
// runtime's own (headless).
enum class FrameTarget { GL_PIXEL_BUFFER, HOST_FRAME };

// What the device must offer this run.
struct DeviceNeeds {
    bool glContext;      // the window's GL context is current: frames go into its pixel buffer
    size_t deviceBytes;  // the scene's device arrays and the frame (DeviceSceneBytes)
    size_t textureBytes[DEVICE_TEXTURE_COUNT];  // the arrays the textures are bound over
};

// Why no CUDA device renders. driverFound: an NVIDIA driver is there and reports a device or
// refuses this build, so falling back to the CPU is worth a warning (without a driver or a
// device the CPU is the plain case).
struct CudaRefusal {
    const char* reason;
    bool driverFound;
};

// Returns the CUDA runtime when a usable device is present, else null with *refusal filled in.
typedef const DeviceRuntime* (*CudaProbe)(const DeviceNeeds& needs, CudaRefusal* refusal);

// The decision behind ChooseDeviceRuntime, for a TRIVISTA_DEVICE value (null or empty: not set) and
// a probe (null in a build without CUDA). The probe runs only when CUDA may be chosen. An unknown
// value, or cuda without a usable device, ends the process through FatalError; a device that
// is there but refused gets a warning with the reason, and the CPU renders.
const DeviceRuntime* ChooseDeviceRuntimeFor(const char* deviceSetting, CudaProbe probe,
                                            const DeviceNeeds& needs);

// The runtime that renders this run, for the loaded scene and hierarchy and frames of this size
// (after the window's GL context exists, for a window). Ends the process when CUDA is forced
// but no device is usable.
const DeviceRuntime* ChooseDeviceRuntime(FrameTarget target, FrameSize frameSize);
