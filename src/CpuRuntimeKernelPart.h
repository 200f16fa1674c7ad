// Body of CpuRuntimeKernels<p>.cpp: defines g_raycasterPart<p> for CPU_KERNEL_PART = p.
#include <utility>

#include "CpuRuntimeKernels.h"
#include "Trivista.h"

#define TRIVISTA_PART_NAME2(p) g_raycasterPart##p
// The extra level makes CPU_KERNEL_PART expand before ## pastes it; pasting directly would give
// g_raycasterPartCPU_KERNEL_PART.
#define TRIVISTA_PART_NAME(p) TRIVISTA_PART_NAME2(p)

namespace {
using namespace trivista_cpu;

template <bool doSpecular, bool doPhongInterpolation, bool doReflections, bool doShadows,
          bool doAntialias>
void RaycasterThreads(unsigned first, unsigned count, const RaycasterArgs& args) {
    for (unsigned idx = first; idx < first + count; ++idx)
        CoreLoopTrianglesRaycaster<doSpecular, doPhongInterpolation, doReflections, doShadows,
                                   doAntialias>(idx, args.pixels, args.worldToCameraSpace,
                                                args.pTriangles, args.eyePosInWorldSpace,
                                                args.lightPosInWorldSpace, args.mortonTable);
}

template <unsigned f>
constexpr RaycasterBlock RaycasterInstance() {
    // Bit 4 of f is specular, down to anti-aliasing in bit 0: 18 is 10010 in binary, so it turns
    // on specular and shadows.
    return &RaycasterThreads<(f >> 4 & 1) != 0, (f >> 3 & 1) != 0, (f >> 2 & 1) != 0,
                             (f >> 1 & 1) != 0, (f & 1) != 0>;
}

template <unsigned... k>
constexpr RaycasterPart MakeRaycasterPart(std::integer_sequence<unsigned, k...>) {
    // Expands to eight pointers in rising feature order, so entry k of part 2 is instance 16 + k,
    // which the lookup by features & 7 relies on.
    return RaycasterPart{RaycasterInstance<CPU_KERNEL_PART * 8 + k>()...};
}
}  // namespace

extern const RaycasterPart TRIVISTA_PART_NAME(CPU_KERNEL_PART) =
    MakeRaycasterPart(std::make_integer_sequence<unsigned, 8>());
