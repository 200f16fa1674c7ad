/*
 * Every call selects the CPU runtime, returning a pointer to one shared object.
 */
#include "GpuRuntime.h"

const GpuRuntime* ChooseGpuRuntime() { return &g_cpuRuntime; }
