// Choosing the runtime that renders: CUDA when built with it and a device is present, else the
// CPU; TRIVISTA_DEVICE=cpu|cuda forces the choice.
#pragma once

#include "GpuRuntime.h"

// Returns the CUDA runtime when a usable device is present, else null with the reason in *reason.
typedef const GpuRuntime* (*CudaProbe)(const char** reason);

// The decision behind ChooseGpuRuntime, for a TRIVISTA_DEVICE value (null or empty: not set) and
// a probe (null in a build without CUDA). The probe runs only when CUDA may be chosen. An unknown
// value, or cuda without a usable device, ends the process through FatalError.
const GpuRuntime* ChooseGpuRuntimeFor(const char* deviceSetting, CudaProbe probe);
