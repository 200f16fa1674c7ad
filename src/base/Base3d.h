// Vector3 and Matrix3: the value types shared by host and device code.
#pragma once

#include <cmath>

#if defined(__CUDACC__)
#define TRIVISTA_HD __host__ __device__
#else
#define TRIVISTA_HD
#endif

struct Vector3 {
    float x, y, z;

    TRIVISTA_HD Vector3() : x(0.f), y(0.f), z(0.f) {}
    TRIVISTA_HD Vector3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}

    TRIVISTA_HD Vector3 operator+(const Vector3& b) const { return Vector3(x + b.x, y + b.y, z + b.z); }
    TRIVISTA_HD Vector3 operator-(const Vector3& b) const { return Vector3(x - b.x, y - b.y, z - b.z); }
    TRIVISTA_HD Vector3 operator*(float s) const { return Vector3(x * s, y * s, z * s); }
    TRIVISTA_HD Vector3 operator/(float s) const { return Vector3(x / s, y / s, z / s); }
    TRIVISTA_HD Vector3& operator+=(const Vector3& b) { x += b.x; y += b.y; z += b.z; return *this; }
    TRIVISTA_HD Vector3& operator-=(const Vector3& b) { x -= b.x; y -= b.y; z -= b.z; return *this; }
    TRIVISTA_HD Vector3& operator*=(float s) { x *= s; y *= s; z *= s; return *this; }

    TRIVISTA_HD float length() const { return sqrtf(x * x + y * y + z * z); }

    // No guard: a zero vector becomes three NaNs, which later stages rely on seeing.
    TRIVISTA_HD void normalize() {
        float norm = length();
        x /= norm; y /= norm; z /= norm;
    }

    // Grow a box corner. Written as comparisons so NaN behaves the same everywhere.
    TRIVISTA_HD void assignMin(const Vector3& p) {
        x = (p.x > x) ? x : p.x;
        y = (p.y > y) ? y : p.y;
        z = (p.z > z) ? z : p.z;
    }
    TRIVISTA_HD void assignMax(const Vector3& p) {
        x = (p.x > x) ? p.x : x;
        y = (p.y > y) ? p.y : y;
        z = (p.z > z) ? p.z : z;
    }
};
static_assert(sizeof(Vector3) == 12, "Vector3 is three packed floats");

// Three rows of three floats, row 0 first; all zero when constructed.
struct Matrix3 {
    float m[3][3];
    TRIVISTA_HD Matrix3() {
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) m[r][c] = 0.f;
    }
};
static_assert(sizeof(Matrix3) == 36, "Matrix3 is nine packed floats");
