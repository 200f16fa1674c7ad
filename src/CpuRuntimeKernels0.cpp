// Raycaster instances 0 .. 7 of the CPU runtime.
#define CPU_KERNEL_PART 0
#include "CpuRuntimeKernelPart.h"
