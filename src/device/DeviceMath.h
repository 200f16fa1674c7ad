// Vector helpers of the device code: the host operations of Algebra.h, with the same arithmetic,
// and the texel accessors.
#pragma once

#include "Base3d.h"
#include "BVHLayout.h"
#include "DeviceCompat.h"

namespace TRIVISTA_NS {


TRIVISTA_DEVICE float dotCUDA(const Vector3& a, const Vector3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

TRIVISTA_DEVICE Vector3 crossCUDA(const Vector3& a, const Vector3& b) {
    return Vector3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

TRIVISTA_DEVICE float distancesqCUDA(const Vector3& a, const Vector3& b) {
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}

TRIVISTA_DEVICE float distanceCUDA(const Vector3& a, const Vector3& b) {
    return sqrtf(distancesqCUDA(a, b));
}

TRIVISTA_DEVICE Vector3 XYZ(const float4& texel) { return Vector3(texel.x, texel.y, texel.z); }

TRIVISTA_DEVICE bool IsLeaf(const uint4& words) { return (words.x & BVH_LEAF_FLAG) != 0; }

}  // namespace TRIVISTA_NS
