// The camera record, the camera and light state, and the per-frame camera step. No SDL here, so
// the headless renderer follows exactly the program's camera.
#pragma once

#include "Base3d.h"

constexpr float DEGREES_TO_RADIANS = 3.14159265358979323846f / 180.f;

// Rows of worldToCameraSpace: 0 = up, 1 = right, 2 = forward.
struct Camera {
    Vector3 eye;
    Vector3 lookAt;
    Matrix3 worldToCameraSpace;

    Camera(const Vector3& eye_, const Vector3& lookAt_);
    void Update(const Vector3& eye_, const Vector3& lookAt_);
    void ComputeWorldToCameraSpace();
};

// Camera and light control state owned by the frame loop (angles in radians).
struct CameraControl {
    float scale;  // S from LoadObject
    float azimuth;
    float elevation;
    float angleStep;
    float lightAngle;
    bool autoRotate;
    Vector3 eye;
    Vector3 lookAt;
    Vector3 lightPos;
};

// Start-up state: eye at (4S, 0, 0) looking along +x, light at 45 degrees.
void InitCameraControl(CameraControl& control, float scale);

// lightPos.x and .y from lightAngle at distance 4S; z stays.
void PlaceLight(CameraControl& control);

// One frame's camera step: an orbit step, or the free-flight look-at point.
void StepCamera(CameraControl& control);
