// Choosing the runtime that renders: CUDA when built with it and a device is present, else the
// CPU; TRIVISTA_DEVICE=cpu|cuda forces the choice.
#pragma once

#include "DeviceRuntime.h"

// Returns the CUDA runtime when a usable device is present, else null with the reason in *reason.
typedef const DeviceRuntime* (*CudaProbe)(const char** reason);

// The decision behind ChooseDeviceRuntime, for a TRIVISTA_DEVICE value (null or empty: not set) and
// a probe (null in a build without CUDA). The probe runs only when CUDA may be chosen. An unknown
// value, or cuda without a usable device, ends the process through FatalError.
const DeviceRuntime* ChooseDeviceRuntimeFor(const char* deviceSetting, CudaProbe probe);

// The runtime that renders this run: CUDA when built with it and a device is present, else the
// CPU; TRIVISTA_DEVICE=cpu|cuda forces the choice. Ends the process when CUDA is forced but absent.
const DeviceRuntime* ChooseDeviceRuntime();
