// Raycaster instances 16 .. 23 of the CPU runtime.
#define CPU_KERNEL_PART 2
#include "CpuRuntimeKernelPart.h"
