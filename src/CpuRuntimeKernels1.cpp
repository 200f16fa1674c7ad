// Raycaster instances 8 .. 15 of the CPU runtime.
#define CPU_KERNEL_PART 1
#include "CpuRuntimeKernelPart.h"
