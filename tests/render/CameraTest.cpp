// Camera maths: start state, the world-to-camera matrix, the keys' camera and light effects,
// the orbit/free-flight switch and the adaptive angle step.
#include <gtest/gtest.h>

#include <cmath>

#include "Algebra.h"
#include "Camera.h"

namespace {
// Scale passed to InitCameraControl. Literals in the tests follow from it: the eye starts at
// distance 4 * 1.2 = 4.8, and the light circles at that radius and height.
constexpr float S = 1.2f;
constexpr float PI = 3.14159265358979323846f;

CameraControl StartState() {
    CameraControl c;
    InitCameraControl(c, S);
    PlaceLight(c);
    return c;
}

Vector3 Normalized(Vector3 v) {
    v.normalize();
    return v;
}

// Compares component by component. A tolerance of 0 demands equal values and is used for points
// that must not move at all.
void ExpectNear(const Vector3& actual, const Vector3& expected, float tolerance) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// Row r of the matrix is one camera axis in world coordinates: 0 is up, 1 is right, 2 is forward.
Vector3 Row(const Camera& camera, int r) {
    const auto& m = camera.worldToCameraSpace.m;
    return Vector3(m[r][0], m[r][1], m[r][2]);
}

// Azimuths compared modulo a full turn.
float AngleDifference(float a, float b) {
    // remainder returns the signed rest nearest to zero, so 7.0 against 7.0 - 2 pi gives about 0,
    // not a full turn.
    return std::remainder(a - b, 2.f * PI);
}
}  // namespace

TEST(CameraTest, StartsOnTheXAxisLookingAlongItWithTheLightAt45Degrees) {
    CameraControl c = StartState();
    ExpectNear(c.eye, Vector3(4.8f, 0.f, 0.f), 1e-6f);
    ExpectNear(c.lookAt, Vector3(5.8f, 0.f, 0.f), 1e-6f);
    ExpectNear(c.lightPos, Vector3(3.394113f, 3.394113f, 4.8f), 1e-5f);
    EXPECT_TRUE(c.autoRotate);
    EXPECT_FLOAT_EQ(c.angleStep, 0.3f * PI / 180.f);

    // The first frame orbits: the eye moves to azimuth -0.3 degrees and looks at the origin.
    StepCamera(c);
    ExpectNear(c.lookAt, Vector3(0.f, 0.f, 0.f), 0.f);
    EXPECT_NEAR(c.eye.length(), 4.8f, 1e-5f);
    EXPECT_LT(c.eye.y, 0.f);
    EXPECT_NEAR(std::atan2(c.eye.y, c.eye.x), -0.3f * PI / 180.f, 1e-6f);
}

TEST(CameraTest, MatrixRowsAreUpRightForward) {
    Camera camera(Vector3(4.8f, 0.f, 0.f), Vector3(0.f, 0.f, 0.f));
    // Forward is lookAt - eye, (-4.8, 0, 0), normalised to (-1, 0, 0). With right along +y,
    // cross(right, forward) = (0, 0, 1) gives up.
    ExpectNear(Row(camera, 0), Vector3(0.f, 0.f, 1.f), 1e-7f);
    ExpectNear(Row(camera, 1), Vector3(0.f, 1.f, 0.f), 1e-7f);
    ExpectNear(Row(camera, 2), Vector3(-1.f, 0.f, 0.f), 1e-7f);

    // Any view not along z gives an orthonormal, right-handed set that follows Update.
    camera.Update(Vector3(1.f, -2.f, 0.7f), Vector3(-0.3f, 0.5f, -0.2f));
    const Vector3 up = Row(camera, 0), right = Row(camera, 1), forward = Row(camera, 2);
    ExpectNear(forward, Normalized(Vector3(-1.3f, 2.5f, -0.9f)), 1e-6f);
    EXPECT_NEAR(dot(up, right), 0.f, 1e-6f);
    EXPECT_NEAR(dot(up, forward), 0.f, 1e-6f);
    EXPECT_NEAR(dot(right, forward), 0.f, 1e-6f);
    EXPECT_NEAR(right.z, 0.f, 1e-7f);  // right stays horizontal
    EXPECT_GT(up.z, 0.f);
    // The order of the factors fixes the handedness: a mirrored set would pass the dot products
    // above but give -up here.
    ExpectNear(cross(right, forward), up, 1e-6f);
}

TEST(CameraTest, ElevationStopsAtExactly89DegreesInBothModes) {
    const float limit = 89.f * PI / 180.f;
    for (bool autoRotate : {true, false}) {
        SCOPED_TRACE(autoRotate ? "orbit" : "free flight");
        CameraControl c = StartState();
        c.autoRotate = autoRotate;
        c.angleStep = 0.7f * PI / 180.f;  // does not divide 89 degrees evenly
        // 89 / 0.7 is about 127.1: 127 presses reach 88.9 degrees and the 128th, which would give
        // 89.6, is cut to the limit. The remaining frames must change nothing.
        for (int frame = 0; frame < 200; ++frame) {
            TurnCamera(c, false, false, true, false);
            StepCamera(c);
            ASSERT_LE(c.elevation, limit);
        }
        // Exact equality: the limit itself must be stored, not the last whole step below it.
        EXPECT_EQ(c.elevation, limit);
        EXPECT_NEAR(c.elevation, 1.5533430f, 1e-7f);
        // From 89 down to -89 degrees takes 255 steps of 0.7, so 400 presses are enough to reach
        // the lower limit.
        for (int frame = 0; frame < 400; ++frame) TurnCamera(c, false, false, false, true);
        EXPECT_EQ(c.elevation, -limit);
        // The matrix stays defined at the limit.
        StepCamera(c);
        Camera camera(c.eye, c.lookAt);
        // One degree short of vertical the view keeps a horizontal part of cos(89 degrees), about
        // 0.017, from which right can be derived. Straight up or down it would have none.
        for (int r = 0; r < 3; ++r) EXPECT_NEAR(Row(camera, r).length(), 1.f, 1e-5f);
    }
}

TEST(CameraTest, ArrowsTurnAzimuthByOneStep) {
    CameraControl c = StartState();
    const float step = c.angleStep;
    // The flags are left, right, up, down. StepCamera is not called in this test, because in orbit
    // mode it would add its own azimuth step to the arrows'.
    TurnCamera(c, true, false, false, false);
    EXPECT_FLOAT_EQ(c.azimuth, -step);
    TurnCamera(c, false, true, false, false);
    TurnCamera(c, false, true, false, false);
    EXPECT_FLOAT_EQ(c.azimuth, step);
    TurnCamera(c, true, true, false, false);  // both: back and forth
    EXPECT_FLOAT_EQ(c.azimuth, step);
}

TEST(CameraTest, FlyingInOrbitScalesTheDistanceBy5PercentPerFrame) {
    // With both keys held, toward wins: the factor is 0.95, not the product 0.95 * 1.05 = 0.9975.
    struct Case {
        bool toward, away;
        double factor;
    } cases[] = {{true, false, 0.95}, {false, true, 1.05}, {true, true, 0.95}};
    for (const Case& k : cases) {
        CameraControl c = StartState();
        StepCamera(c);  // the orbit looks at the origin from here on
        const double start = c.eye.length();
        for (int frame = 0; frame < 20; ++frame) {
            // The key changes the eye's distance and StepCamera keeps the new distance on the
            // orbit, so the factors multiply over the frames: 0.95^20 is about 0.358, 1.05^20
            // about 2.653.
            FlyCamera(c, k.toward, k.away);
            StepCamera(c);
        }
        EXPECT_NEAR(c.eye.length() / start, std::pow(k.factor, 20), 1e-5)
            << "A " << k.toward << " Z " << k.away;
    }
    EXPECT_NEAR(std::pow(0.95, 20), 0.358, 1e-3);
}

TEST(CameraTest, FlyingInFreeFlightMoves006AlongTheView) {
    CameraControl c = StartState();
    // Set directly, not through SwitchAutoRotate, which would replace the angles with ones that
    // look at the origin.
    c.autoRotate = false;
    c.azimuth = 0.4f;
    c.elevation = -0.2f;
    StepCamera(c);
    const Vector3 view = c.lookAt - c.eye;
    EXPECT_NEAR(view.length(), 1.f, 1e-6f);
    const Vector3 before = c.eye;
    FlyCamera(c, true, false);
    ExpectNear(c.eye - before, view * 0.06f, 1e-6f);
    // One step forward and two back leave 0.06 - 2 * 0.06 = -0.06 along the same view.
    for (int frame = 0; frame < 2; ++frame) {
        StepCamera(c);  // each frame looks one unit ahead of the moved eye
        FlyCamera(c, false, true);
    }
    ExpectNear(c.eye - before, view * -0.06f, 1e-6f);
}

TEST(CameraTest, StrafingInFreeFlightMovesSidewaysAndUpButLeavesLookAt) {
    CameraControl c = StartState();
    c.autoRotate = false;
    StepCamera(c);  // looking along -x from (4.8, 0, 0): right is +y, up is +z
    const Vector3 lookAt = c.lookAt;
    const Vector3 start = c.eye;
    struct Case {
        bool s, f, d, e;
        Vector3 move;
    } cases[] = {{true, false, false, false, Vector3(0.f, -0.06f, 0.f)},
                 {false, true, false, false, Vector3(0.f, 0.06f, 0.f)},
                 {false, false, true, false, Vector3(0.f, 0.f, -0.06f)},
                 {false, false, false, true, Vector3(0.f, 0.f, 0.06f)},
                 {true, false, false, true, Vector3(0.f, -0.06f, 0.06f)}};
    for (const Case& k : cases) {
        // Each case starts from the same eye. lookAt is not reset, since a strafe must leave it
        // alone.
        c.eye = start;
        StrafeCamera(c, k.s, k.f, k.d, k.e);
        ExpectNear(c.eye - start, k.move, 1e-6f);
        ExpectNear(c.lookAt, lookAt, 0.f);
    }
    // The next free-flight step keeps the direction: the look-at point moves with the eye.
    StepCamera(c);
    ExpectNear(c.lookAt - c.eye, Vector3(-1.f, 0.f, 0.f), 1e-6f);
}

TEST(CameraTest, StrafingInOrbitOnlyLengthensTheDistanceSlightly) {
    CameraControl c = StartState();
    StepCamera(c);
    const float r = c.eye.length();
    const float azimuth = c.azimuth;
    StrafeCamera(c, false, true, false, false);
    StepCamera(c);
    // The strafe is perpendicular to the radius, so the new distance is sqrt(4.8^2 + 0.06^2),
    // about 4.8004. The sideways offset is lost, as StepCamera places the eye by its angles.
    EXPECT_NEAR(c.eye.length(), std::sqrt(r * r + 0.06f * 0.06f), 1e-5f);
    EXPECT_FLOAT_EQ(c.azimuth, azimuth - c.angleStep);  // the orbit's own angles rule
    ExpectNear(c.lookAt, Vector3(0.f, 0.f, 0.f), 0.f);
}

TEST(CameraTest, LeavingTheOrbitKeepsTheViewAndRTwiceRestoresTheOrbit) {
    // Orbit positions on both sides of the x-z plane, above and below the x-y plane.
    const float azimuths[] = {-2.5f, -0.3f, 0.4f, 2.9f, 7.0f};
    const float elevations[] = {-1.2f, 0.f, 0.5f};
    for (float azimuth : azimuths) {
        for (float elevation : elevations) {
            SCOPED_TRACE(testing::Message() << "azimuth " << azimuth << " elevation " << elevation);
            CameraControl c = StartState();
            c.azimuth = azimuth + c.angleStep;  // the orbit step lands on azimuth
            c.elevation = elevation;
            StepCamera(c);
            const Vector3 eye = c.eye;

            // The switch recomputes the angles so that free flight looks from the current eye to
            // the origin; the StepCamera after it turns them into a look-at point one unit away.
            SwitchAutoRotate(c);
            EXPECT_FALSE(c.autoRotate);
            StepCamera(c);
            ExpectNear(c.eye, eye, 0.f);  // the eye stays put
            ExpectNear(c.lookAt - c.eye, Normalized(eye) * -1.f, 1e-5f);  // still at the origin

            SwitchAutoRotate(c);
            EXPECT_TRUE(c.autoRotate);
            // Compared modulo a turn, because 7.0 lies beyond 2 pi and may come back as about
            // 0.717.
            EXPECT_NEAR(AngleDifference(c.azimuth, azimuth), 0.f, 1e-4f);
            EXPECT_NEAR(c.elevation, elevation, 1e-4f);
            // Puts back the step that the next orbit frame subtracts, so the eye must land where
            // it was.
            c.azimuth += c.angleStep;
            StepCamera(c);
            ExpectNear(c.eye, eye, 1e-4f);
            ExpectNear(c.lookAt, Vector3(0.f, 0.f, 0.f), 0.f);
        }
    }
}

TEST(CameraTest, LeavingTheOrbitNearTheXZPlaneClampsTheArcCosineRatio) {
    // Find eyes in the x-z plane where rounding pushes q.x / cos(asin(-q.z)) past 1 or -1.
    int found = 0;
    for (int i = 1; i < 20000 && found < 8; ++i) {
        const float z = 0.0001f * i;
        for (float x : {4.8f, -4.8f}) {
            Vector3 q(x, 0.f, z);
            q.normalize();
            // With y = 0 the cosine equals |q.x|, so exact maths gives 1 or -1. Float rounding can
            // land just outside, where an arc cosine is NaN.
            const float ratio = q.x / std::cos(std::asin(-q.z));
            if (std::fabs(ratio) <= 1.f) continue;
            ++found;
            CameraControl c = StartState();
            c.eye = Vector3(x, 0.f, z);
            SwitchAutoRotate(c);
            ASSERT_FALSE(std::isnan(c.azimuth)) << "eye (" << x << ", 0, " << z << ")";
            EXPECT_NEAR(std::fabs(AngleDifference(c.azimuth, x > 0 ? 0.f : PI)), 0.f, 1e-6f);
            StepCamera(c);
            ExpectNear(c.lookAt - c.eye, Normalized(Vector3(x, 0.f, z)) * -1.f, 1e-5f);
        }
    }
    // Without a hit the checks in the loop never run, and the test would pass without reaching the
    // clamp.
    ASSERT_GT(found, 0) << "no eye found whose ratio leaves [-1, 1]";
}

TEST(CameraTest, LightTurnsAtFourAngleStepsAtHeight4S) {
    CameraControl c = StartState();
    const float start = c.lightAngle;
    for (int frame = 0; frame < 10; ++frame) TurnLight(c, true, false);
    // Ten frames of four steps are 40 * 0.3 = 12 degrees, from 45 to 57. That lies within atan2's
    // range, so the next check needs no wrapping.
    EXPECT_NEAR(c.lightAngle, start + 40.f * c.angleStep, 1e-6f);
    EXPECT_NEAR(std::atan2(c.lightPos.y, c.lightPos.x), c.lightAngle, 1e-5f);
    EXPECT_NEAR(std::hypot(c.lightPos.x, c.lightPos.y), 4.8f, 1e-5f);
    EXPECT_EQ(c.lightPos.z, 4.8f);
    const float angle = c.lightAngle;
    TurnLight(c, true, true);
    EXPECT_NEAR(c.lightAngle, angle, 1e-6f);
}

TEST(AngleStepTest, SettlesAtNineDegreesPerSecond) {
    float step = 0.3f * PI / 180.f;
    // The ratio stays at 60 frames per 1000 ms, and 9 degrees per second over 60 frames is 0.15
    // degrees per frame. The step starts at twice that and approaches it call by call.
    for (int frame = 1; frame <= 1000; ++frame) step = AdaptAngleStep(step, 60 * frame, 1000 * frame);
    EXPECT_NEAR(step, 0.15f * PI / 180.f, 1e-7f);
}

TEST(AngleStepTest, ZeroElapsedShrinksTheStepByAFifteenth) {
    const float step = 0.3f * PI / 180.f;
    // With no elapsed time there is no frame rate to compute, yet the result must stay a number:
    // 0.3 degrees become 0.28.
    const float next = AdaptAngleStep(step, 1, 0);
    EXPECT_FALSE(std::isnan(next));
    EXPECT_FLOAT_EQ(next, step * 14.f / 15.f);
}

// --camera: free flight whose angles point along the given view, the look-at point held as
// given until the first move.
TEST(CameraTest, StartingAtAGivenViewHoldsItUntilTheFirstMove) {
    const struct {
        Vector3 eye, lookAt;
        float elevationDegrees;  // expected, after the +-89 degree limit
    } cases[] = {{Vector3(4.8f, 0.f, 0.f), Vector3(0.f, 0.f, 0.f), 0.f},
                 {Vector3(1.f, 2.f, 3.f), Vector3(-2.f, 0.5f, 1.f), -30.8070f},
                 {Vector3(0.f, -3.f, 0.f), Vector3(0.f, 0.f, 0.5f), 9.4623f},
                 {Vector3(0.01f, 0.f, 5.f), Vector3(0.f, 0.f, 0.f), -89.f}};
    for (const auto& c : cases) {
        CameraControl control = StartState();
        StartCameraAt(control, c.eye, c.lookAt);
        EXPECT_FALSE(control.autoRotate);
        // Looking down is negative. The second view is (-3, -1.5, -2) of length 3.905, and asin(-2
        // / 3.905) is -30.807 degrees. The last view is about 89.9 degrees down and is cut to -89.
        EXPECT_NEAR(control.elevation / (PI / 180.f), c.elevationDegrees, 1e-3f);
        for (int frame = 0; frame < 3; ++frame) StepCamera(control);
        // Compared as bytes: a look-at point recomputed from the angles would lie one unit from
        // the eye and differ.
        EXPECT_EQ(memcmp(&control.lookAt, &c.lookAt, sizeof c.lookAt), 0);
        EXPECT_EQ(memcmp(&control.eye, &c.eye, sizeof c.eye), 0);

        ReleaseHeldView(control);
        const Vector3 given = Normalized(c.lookAt - c.eye), now = control.lookAt - control.eye;
        EXPECT_NEAR(now.length(), 1.f, 1e-6f);
        // The clamped case is left out, since its angles point about 0.9 degrees away from the
        // given view.
        if (c.elevationDegrees > -89.f) ExpectNear(now, given, 1e-5f);
    }
}

TEST(CameraTest, TurnByAnglesKeepsTheElevationWithin89Degrees) {
    CameraControl control = StartState();
    const float limit = 89.f * PI / 180.f;
    TurnCameraBy(control, 0.5f, 1.5f);
    EXPECT_FLOAT_EQ(control.azimuth, 0.5f);
    EXPECT_FLOAT_EQ(control.elevation, 1.5f);
    // 1.5 + 0.2 = 1.7 radians exceeds the limit of about 1.553 and is cut to it; subtracting 4
    // then gives about -2.447, cut to the lower limit.
    TurnCameraBy(control, 0.f, 0.2f);
    EXPECT_EQ(control.elevation, limit);
    TurnCameraBy(control, -0.25f, -4.f);
    EXPECT_EQ(control.elevation, -limit);
    EXPECT_FLOAT_EQ(control.azimuth, 0.25f);
}
