// The runtime operations on the CPU (CpuRuntime.cpp): always built, the fallback where no CUDA
// device renders.
#pragma once

#include "DeviceRuntime.h"

extern const DeviceRuntime g_cpuRuntime;

// Whether the CPU runtime's launches since the last binding use the nearest-first traversal
// (CpuTraversal.h) rather than the plain one.
bool CpuUsesOrderedTraversal();

// For tests that trace the plain traversal over the uploaded arrays (or switch to the plain
// engine) after an upload: the upload keeps the arrays only that traversal reads, which it frees
// by default where the engine's layouts hold everything they trace.
void KeepPlainTraversalArrays(bool keep);
