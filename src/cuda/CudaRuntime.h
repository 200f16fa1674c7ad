// The CUDA runtime table, seen from plain C++: declared here so that RuntimeChoice.cpp can pick it
// without including a CUDA header. Exists only in builds with TRIVISTA_HAVE_CUDA.
#pragma once

#include "CudaDeviceChoice.h"
#include "DeviceRuntime.h"

extern const DeviceRuntime g_cudaRuntime;
// The real driver's calls, as the probe makes them.
extern const CudaDriverCalls g_cudaDriverCalls;

// Looks for a device that can render this run (ChooseCudaDevice) and leaves it open. On success
// returns null and names the device in g_cudaRuntime.name ("CUDA: <device name>", and how frames
// reach the window when they go through host memory); otherwise returns why there is none, and
// sets *driverFound when an NVIDIA driver is there all the same (CudaDeviceChoice::driverFound).
const char* ProbeCudaDevice(const CudaNeeds& needs, bool* driverFound);
