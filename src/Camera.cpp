/*
 * Builds a camera's three viewing axes from an eye and a look-at point, and moves the eye and the
 * light from frame to frame. InitCameraControl must fill the control state first; StepCamera then
 * derives a new eye or look-at point from its angles, and PlaceLight a new light position. A
 * Camera takes such an eye and look-at pair and rebuilds its matrix in the constructor and in
 * Update.
 */
#include "Camera.h"

#include <cmath>

#include "Algebra.h"

Camera::Camera(const Vector3& eye_, const Vector3& lookAt_) : eye(eye_), lookAt(lookAt_) {
    ComputeWorldToCameraSpace();
}

void Camera::Update(const Vector3& eye_, const Vector3& lookAt_) {
    eye = eye_;
    lookAt = lookAt_;
    ComputeWorldToCameraSpace();
}

void Camera::ComputeWorldToCameraSpace() {
    Vector3 forward = lookAt - eye;
    forward.normalize();
    // World z serves as the up hint: looking along +x gives right (0, -1, 0), and the second cross
    // product then gives up (0, 0, 1).
    Vector3 right = cross(forward, Vector3(0.f, 0.f, 1.f));
    right.normalize();
    Vector3 up = cross(right, forward);
    up.normalize();
    const Vector3 rows[3] = {up, right, forward};
    for (int r = 0; r < 3; ++r) {
        worldToCameraSpace.m[r][0] = rows[r].x;
        worldToCameraSpace.m[r][1] = rows[r].y;
        worldToCameraSpace.m[r][2] = rows[r].z;
    }
}

void InitCameraControl(CameraControl& control, float scale) {
    const float distance = 4.f * scale;
    control.scale = scale;
    control.azimuth = 0.f;
    control.elevation = 0.f;
    control.angleStep = 0.3f * DEGREES_TO_RADIANS;
    control.lightAngle = 45.f * DEGREES_TO_RADIANS;
    control.lightPos = Vector3(distance, distance, distance);
    control.autoRotate = true;
    control.eye = Vector3(distance, 0.f, 0.f);
    control.lookAt = control.eye + Vector3(cosf(control.elevation) * cosf(control.azimuth),
                                           cosf(control.elevation) * sinf(control.azimuth),
                                           sinf(control.elevation));
}

void PlaceLight(CameraControl& control) {
    control.lightPos.x = 4.f * control.scale * cosf(control.lightAngle);
    control.lightPos.y = 4.f * control.scale * sinf(control.lightAngle);
}

void StepCamera(CameraControl& c) {
    const float cosElevation = cosf(c.elevation);
    if (c.autoRotate) {
        c.azimuth -= c.angleStep;
        c.lookAt = Vector3(0.f, 0.f, 0.f);
        // The radius comes from the present eye, so an orbit keeps whatever distance from the
        // origin the eye already had.
        const float r = c.eye.length();
        c.eye = Vector3(r * cosf(c.elevation) * cosf(c.azimuth),
                        r * cosf(c.elevation) * sinf(c.azimuth), r * sinf(c.elevation));
    } else {
        c.lookAt = Vector3(c.eye.x - cosElevation * cosf(c.azimuth),
                           c.eye.y + cosElevation * sinf(c.azimuth), c.eye.z + sinf(c.elevation));
    }
}
