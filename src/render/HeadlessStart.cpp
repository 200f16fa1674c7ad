/*
 * Runs both upload halves around InitCameraControl, whose light angle and scale PlaceLight needs.
 */
#include "HeadlessStart.h"

void UploadSceneWithStartView(DeviceScene& scene, CameraControl& control, float scale) {
    UploadSceneFirstHalf(scene);
    InitCameraControl(control, scale);
    UploadSceneSecondHalf(scene);
    PlaceLight(control);
}
