// The 32 raycaster instances of the CPU runtime, compiled in four files of eight so that the
// build of the heavily inlined kernels runs in parallel.
#pragma once

#include <array>

#include "DeviceRuntime.h"

// One block: the threads first .. first + count - 1, one after another.
typedef void (*RaycasterBlock)(unsigned first, unsigned count, const RaycasterArgs& args);
typedef std::array<RaycasterBlock, 8> RaycasterPart;

// Part p holds the instances 8p .. 8p + 7; an instance number has specular in bit 4 down to
// anti-aliasing in bit 0.
extern const RaycasterPart g_raycasterPart0;
extern const RaycasterPart g_raycasterPart1;
extern const RaycasterPart g_raycasterPart2;
extern const RaycasterPart g_raycasterPart3;

// The same instances tracing packets of rays (the packet engine).
extern const RaycasterPart g_packetRaycasterPart0;
extern const RaycasterPart g_packetRaycasterPart1;
extern const RaycasterPart g_packetRaycasterPart2;
extern const RaycasterPart g_packetRaycasterPart3;
