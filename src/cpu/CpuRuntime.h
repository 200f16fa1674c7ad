// The runtime operations on the CPU (CpuRuntime.cpp): always built, the fallback where no CUDA
// device renders.
#pragma once

#include "DeviceRuntime.h"

extern const DeviceRuntime g_cpuRuntime;

// A launch hands its blocks (8 x 8 pixel tiles in Z order) to the threads sixteen at a time,
// mostly a 32 x 32 square (not where the Z order skips tiles past the frame's edge) whose rows
// are whole 64-byte lines of the frame, so threads seldom write one line. Grabs of one tile
// made the shared loop counter the bottleneck on all cores where a tile takes a microsecond
// (the CPU time per ray on 15 threads was 1.9x that on one, against 1.13x in grabs of sixteen);
// a frame still has about 30 grabs per thread, so the tail stays short.
constexpr int CPU_TILES_PER_GRAB = 16;

// Whether the CPU runtime's launches since the last binding use the nearest-first traversal
// (CpuTraversal.h) rather than the plain one.
bool CpuUsesOrderedTraversal();

// For tests that trace the plain traversal over the uploaded arrays (or switch to the plain
// engine) after an upload: the upload keeps the arrays only that traversal reads, which it frees
// by default where the engine's layouts hold everything they trace.
void KeepPlainTraversalArrays(bool keep);
