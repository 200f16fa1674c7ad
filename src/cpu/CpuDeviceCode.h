// The device code as the CPU runtime builds it: Trivista.h, tracing with the CPU engines of
// CpuTraversal.h. Every CPU file of the runtime's namespace includes this header instead of
// Trivista.h, so the inline device functions have one definition in the program.
#pragma once

#include "CpuTraversal.h"
#include "Trivista.h"
