// Which traversal the CPU runtime traces with: the plain one, the nearest-first one (one ray at
// a time), or packets of rays (AVX2 builds). All three give the same frames; the environment
// variable TRIVISTA_CPU_ENGINE=plain|ordered|packet picks one for comparison and debugging. The
// default is the fastest one built. A hierarchy the faster engines cannot rely on
// (OrderedTraversalIsExact) is always traced by the plain traversal.
#pragma once

enum CpuEngine { CPU_ENGINE_PLAIN, CPU_ENGINE_ORDERED, CPU_ENGINE_PACKET };

// The engine asked for: TRIVISTA_CPU_ENGINE, or the default. A value that names no engine ends
// the process with a message (first checked at the first launch, through CheckCpuEngineSetting).
CpuEngine RequestedCpuEngine();
void CheckCpuEngineSetting();

// For tests and benchmarks: the engine the next binding check enables (where the hierarchy
// allows it), instead of the environment's.
void RequestCpuEngine(CpuEngine engine);

// The engine of the launches since the last binding check.
CpuEngine ActiveCpuEngine();
void SetActiveCpuEngine(CpuEngine engine);

// "AVX2 packets", "nearest-first", "plain traversal": for the runtime's name.
const char* CpuEngineDescription(CpuEngine engine);

// Whether this build has the packet engine.
bool CpuPacketsBuilt();
