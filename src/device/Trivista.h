// The device code, written once: BVH traversal and triangle intersection, shading, ray
// generation, points mode and the per-thread bodies of the kernels. nvcc builds it as CUDA (the
// __global__ wrappers in src/cuda/ compute the thread index and call the bodies here); g++ builds
// it as plain C++ for the CPU runtime, which calls the same bodies for every index.
//
// Everything is single precision and every comparison is written out, so that both builds
// follow the same arithmetic; minimum and maximum are plain comparisons.
//
// The shading traces through IntersectScene. Here it is the plain traversal; the CPU runtime
// brings its own engines instead (src/cpu/CpuDeviceCode.h, included in place of this header).
#pragma once

#include "DeviceScene.h"
#include "Intersection.h"
#include "Traversal.h"

#if !defined(TRIVISTA_SCENE_TRAVERSAL)
#if defined(TRIVISTA_DEFAULT_CPU_NAMESPACE)
// One definition per namespace: the CPU runtime's namespace traces with the CPU engines.
#error "CPU code of the runtime's namespace includes CpuDeviceCode.h, not Trivista.h"
#endif
namespace TRIVISTA_NS {

template <bool isShadowRay>
TRIVISTA_DEVICE bool IntersectScene(const Vector3& origin, const Vector3& ray, unsigned avoidSelf,
                                    int& bestTriIdx, Vector3& pointHit, float& kAB, float& kBC,
                                    float& kCA) {
    return BVH_IntersectTriangles<isShadowRay>(origin, ray, avoidSelf, bestTriIdx, pointHit, kAB,
                                               kBC, kCA);
}

}  // namespace TRIVISTA_NS
#endif

#include "Kernels.h"
#include "Shading.h"
