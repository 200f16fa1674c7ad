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

// "AVX-512 packets", "AVX2 packets", "nearest-first", "plain traversal": for the runtime's name.
const char* CpuEngineDescription(CpuEngine engine);

// Whether this build has the packet engine.
bool CpuPacketsBuilt();

// The lane sets the packet engine can compute on (PacketLanes.h): portable sixteen lanes (every
// build), AVX2 eight lanes, AVX-512 sixteen lanes (builds for those instruction sets).
enum CpuPacketLanes { PACKET_LANES_PORTABLE, PACKET_LANES_AVX2, PACKET_LANES_AVX512 };

// Whether this build has the lane set, and the widest set built that the processor runs.
bool PacketLanesBuilt(CpuPacketLanes lanes);
CpuPacketLanes BestPacketLanes();

// The lane set the packet engine uses: chosen at start-up (BestPacketLanes) unless asked for.
CpuPacketLanes ActivePacketLanes();
// For tests and benchmarks: a lane set this build has (another one is ignored).
void RequestPacketLanes(CpuPacketLanes lanes);

// "AVX-512", "AVX2", "portable".
const char* PacketLanesName(CpuPacketLanes lanes);
