// The CUDA runtime table, seen from plain C++: declared here so that RuntimeChoice.cpp can pick it
// without including a CUDA header. Exists only in builds with TRIVISTA_HAVE_CUDA.
#pragma once

#include "DeviceRuntime.h"

extern const DeviceRuntime g_cudaRuntime;

// Looks for a device the kernels can run on. On success returns null and names the device in
// g_cudaRuntime.name ("CUDA: <device name>"); otherwise returns why there is none. A failed
// device count (no driver) ends the probing: no further CUDA call is made.
const char* ProbeCudaDevice();
