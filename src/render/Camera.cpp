/*
 * Turns key and mouse input into an eye, a look-at point and a light position, and an eye and
 * look-at point into a world-to-camera rotation. The control functions share one CameraControl:
 * turning changes the angles, flying and strafing move the eye, and StepCamera then rebuilds the
 * look-at point, so a turn shows only after that step. The angles change meaning with the mode: in
 * orbit they place the eye as seen from the origin, in free flight they give the view direction as
 * (-cos e cos a, cos e sin a, sin e).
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
    // World z is the up reference, so this cross product vanishes for a vertical view; the turning
    // functions stop at 89 degrees of elevation, short of that.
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
    // 0.3 degrees a frame is 9 degrees per second at 30 frames per second, the rate AdaptAngleStep
    // steers toward.
    control.angleStep = 0.3f * DEGREES_TO_RADIANS;
    control.lightAngle = 45.f * DEGREES_TO_RADIANS;
    // PlaceLight leaves this z alone but puts x and y on a circle of radius 4S: at 45 degrees
    // about 2.83S each.
    control.lightPos = Vector3(distance, distance, distance);
    control.autoRotate = true;
    control.viewHeld = false;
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
        // The radius is taken from the eye, so a flight toward or away from the origin lasts; the
        // eye's direction comes from the angles alone.
        const float r = c.eye.length();
        c.eye = Vector3(r * cosf(c.elevation) * cosf(c.azimuth),
                        r * cosf(c.elevation) * sinf(c.azimuth), r * sinf(c.elevation));
    } else if (!c.viewHeld) {
        c.lookAt = Vector3(c.eye.x - cosElevation * cosf(c.azimuth),
                           c.eye.y + cosElevation * sinf(c.azimuth), c.eye.z + sinf(c.elevation));
    }
}

void TurnCamera(CameraControl& c, bool left, bool right, bool up, bool down) {
    const float limit = 89.f * DEGREES_TO_RADIANS;
    if (left) c.azimuth -= c.angleStep;
    if (right) c.azimuth += c.angleStep;
    if (up) {
        if (c.elevation + c.angleStep < limit) c.elevation += c.angleStep;
        else c.elevation = limit;
    }
    if (down) {
        if (c.elevation - c.angleStep > -limit) c.elevation -= c.angleStep;
        else c.elevation = -limit;
    }
}

void FlyCamera(CameraControl& c, bool toward, bool away) {
    if (!toward && !away) return;
    Vector3 v = c.lookAt - c.eye;
    // In orbit the look-at point is the origin, so flying toward it takes the distance from 4S to
    // 3.8S in one frame; in free flight the vector has length one and needs the scene scale.
    v *= c.autoRotate ? 0.05f : 0.05f * c.scale;
    if (toward) c.eye += v;
    else c.eye -= v;
}

namespace {
// The camera's right and up axes, as the world-to-camera matrix has them.
void SidewaysAndUpward(const CameraControl& c, Vector3& sideways, Vector3& upward) {
    Vector3 forward = c.lookAt - c.eye;
    forward.normalize();
    sideways = cross(forward, Vector3(0.f, 0.f, 1.f));
    sideways.normalize();
    upward = cross(sideways, forward);
    upward.normalize();
}
}  // namespace

void StrafeCamera(CameraControl& c, bool left, bool right, bool down, bool up) {
    if (!left && !right && !down && !up) return;
    Vector3 sideways, upward;
    SidewaysAndUpward(c, sideways, upward);
    const float step = 0.05f * c.scale;
    if (left) c.eye -= sideways * step;
    if (right) c.eye += sideways * step;
    if (down) c.eye -= upward * step;
    if (up) c.eye += upward * step;
}

void SwitchAutoRotate(CameraControl& c) {
    c.autoRotate = !c.autoRotate;
    if (!c.autoRotate) {
        // Leaving the orbit: angles of the view direction toward the origin. Rounding can push
        // the ratio just past +-1 for an eye near the x-z plane, where acos is undefined.
        Vector3 q = c.eye;
        q.normalize();
        c.elevation = asinf(-q.z);
        float ratio = q.x / cosf(c.elevation);
        ratio = ratio > 1.f ? 1.f : (ratio < -1.f ? -1.f : ratio);
        // acos gives only 0 to 180 degrees, so the sign comes from the eye's side: an eye at (0,
        // -r, 0) gives +90 degrees, a view along +y to the origin.
        c.azimuth = c.eye.y < 0.f ? acosf(ratio) : -acosf(ratio);
    } else {
        // Entering the orbit: the next orbit step puts the eye opposite its view direction.
        c.azimuth = -c.azimuth;
        c.elevation = -c.elevation;
    }
}

void TurnLight(CameraControl& c, bool forward, bool backward) {
    if (forward) {
        c.lightAngle += 4.f * c.angleStep;
        PlaceLight(c);
    }
    if (backward) {
        c.lightAngle -= 4.f * c.angleStep;
        PlaceLight(c);
    }
}

float AdaptAngleStep(float angleStep, int frameCount, unsigned elapsedMs) {
    // 0 ms gives an infinite rate and a target of 0: the step shrinks by 1/15 for that frame.
    const float fps = (float)frameCount / ((float)elapsedMs / 1000.f);
    // At 60 frames per second the target is 0.15 degrees; a step of 0.3 then moves to 0.29 in one
    // call.
    const float target = (9.f / fps) * DEGREES_TO_RADIANS;
    return angleStep + (target - angleStep) / 15.f;
}

void StartCameraAt(CameraControl& c, const Vector3& eye, const Vector3& lookAt) {
    // The free-flight direction is (-cos e cos a, cos e sin a, sin e).
    Vector3 d = lookAt - eye;
    d.normalize();
    const float limit = 89.f * DEGREES_TO_RADIANS;
    float elevation = asinf(d.z > 1.f ? 1.f : (d.z < -1.f ? -1.f : d.z));
    // Only the angle is limited, not the given look-at point: a steeper view is kept until
    // ReleaseHeldView rebuilds it at 89 degrees.
    elevation = elevation > limit ? limit : (elevation < -limit ? -limit : elevation);
    c.autoRotate = false;
    c.viewHeld = true;
    c.elevation = elevation;
    c.azimuth = atan2f(d.y, -d.x);
    c.eye = eye;
    c.lookAt = lookAt;
}

void StartLightAt(CameraControl& c, const Vector3& light) {
    c.lightPos = light;
    c.lightAngle = atan2f(light.y, light.x);
}

void ReleaseHeldView(CameraControl& c) {
    if (!c.viewHeld) return;
    // Cleared first, because StepCamera leaves the look-at point alone while the view is held.
    c.viewHeld = false;
    StepCamera(c);  // free flight: the look-at point from the angles
}

void TurnCameraBy(CameraControl& c, float azimuthDelta, float elevationDelta) {
    const float limit = 89.f * DEGREES_TO_RADIANS;
    c.azimuth += azimuthDelta;
    if (elevationDelta > 0.f) {
        if (c.elevation + elevationDelta < limit) c.elevation += elevationDelta;
        else c.elevation = limit;
    } else if (elevationDelta < 0.f) {
        if (c.elevation + elevationDelta > -limit) c.elevation += elevationDelta;
        else c.elevation = -limit;
    }
}

void StrafeCameraBy(CameraControl& c, float right, float up) {
    if (right == 0.f && up == 0.f) return;
    Vector3 sideways, upward;
    // Both axes are taken before the eye moves, so the upward part does not depend on the sideways
    // one.
    SidewaysAndUpward(c, sideways, upward);
    c.eye += sideways * right;
    c.eye += upward * up;
}
