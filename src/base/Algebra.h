// Free vector operations used by host code; the device has its own copies in Trivista.h.
#pragma once

#include "Base3d.h"

inline TRIVISTA_HD float dot(const Vector3& a, const Vector3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

inline TRIVISTA_HD Vector3 cross(const Vector3& a, const Vector3& b) {
    return Vector3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

inline TRIVISTA_HD float distancesq(const Vector3& a, const Vector3& b) {
    float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}

inline TRIVISTA_HD float distance(const Vector3& a, const Vector3& b) {
    return sqrtf(distancesq(a, b));
}
