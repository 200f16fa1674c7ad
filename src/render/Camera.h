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
    // Started from a given view (--camera): free flight keeps that exact look-at point until
    // the first move, so the first frame is the given camera bit for bit.
    bool viewHeld;
};

// Start-up state: eye at (4S, 0, 0) looking along +x, light at 45 degrees.
void InitCameraControl(CameraControl& control, float scale);

// lightPos.x and .y from lightAngle at distance 4S; z stays.
void PlaceLight(CameraControl& control);

// One frame's camera step: an orbit step, or the free-flight look-at point.
void StepCamera(CameraControl& control);

// The camera and light effects of the held keys, one frame each (the keyboard handling calls
// them in its fixed order).

// Arrows: azimuth by one angle step, elevation by one step but never beyond +-89 degrees.
void TurnCamera(CameraControl& control, bool left, bool right, bool up, bool down);

// A (toward) or Z (away; ignored while A is held) along lookAt - eye: 5 % of it per frame in
// orbit, 0.05 S of the unit view direction in free flight.
void FlyCamera(CameraControl& control, bool toward, bool away);

// S/F move the eye left/right, D/E down/up, 0.05 S each; lookAt stays.
void StrafeCamera(CameraControl& control, bool left, bool right, bool down, bool up);

// R: flips autoRotate and converts the angles so the view does not jump.
void SwitchAutoRotate(CameraControl& control);

// W/Q turn the light by four angle steps around the z axis.
void TurnLight(CameraControl& control, bool forward, bool backward);

// A given start view (--camera, --light): free flight at that eye, the angles of its view
// direction, the look-at point held as given (see viewHeld). The light keeps its position until
// W or Q turns it; it then continues from its angle at the usual distance 4S.
void StartCameraAt(CameraControl& control, const Vector3& eye, const Vector3& lookAt);
void StartLightAt(CameraControl& control, const Vector3& light);

// Called before any move: a held look-at point becomes the free-flight one (one unit along the
// view direction of the angles), as the keys expect it.
void ReleaseHeldView(CameraControl& control);

// The mouse: a drag turns by the given angles as the arrows do (the elevation kept within
// +-89 degrees the same way), and strafes by the given distances along the camera's right and
// up axes as S/F and E/D do.
void TurnCameraBy(CameraControl& control, float azimuthDelta, float elevationDelta);
void StrafeCameraBy(CameraControl& control, float right, float up);

// The per-frame angle step follows the measured rate, 1/15 of the way per frame, toward the
// step that turns 9 degrees per second.
float AdaptAngleStep(float angleStep, int frameCount, unsigned elapsedMs);
