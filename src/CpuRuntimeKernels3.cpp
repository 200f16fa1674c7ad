// Raycaster instances 24 .. 31 of the CPU runtime.
#define CPU_KERNEL_PART 3
#include "CpuRuntimeKernelPart.h"
