// The view as command-line text: "--camera EX,EY,EZ,LX,LY,LZ --light X,Y,Z", written with the
// shortest text that reads back to the same float, so a view found in the window renders
// headless bit for bit the same.
#pragma once

#include <string>

#include "Base3d.h"
#include "FrameSize.h"

// The shortest decimal text that strtof reads back to exactly this value.
std::string ShortestFloatText(float value);

// "--camera EX,EY,EZ,LX,LY,LZ --light X,Y,Z".
std::string ViewOptionsText(const Vector3& eye, const Vector3& lookAt, const Vector3& light);

// The whole view, as both programs take it: "--size WxH [--up A] --camera ... --light ...
// --features SPRAX [--points] [--no-textures]". upName is null when the model's up is its format's own.
struct WholeView {
    FrameSize size;
    const char* upName;
    Vector3 eye, lookAt, light;
    unsigned features;  // a shading variant
    bool points;
    bool noTextures = false;
};
std::string WholeViewText(const WholeView& view);

// count finite floats separated by commas, nothing else; false on any other text.
bool ParseFloatList(const char* text, float* values, int count);

// "EX,EY,EZ,LX,LY,LZ": false unless six finite numbers with the look-at point apart from the
// eye and not straight above or below it (the camera's up would be undefined).
bool ParseCameraOption(const char* text, Vector3& eye, Vector3& lookAt);

// "X,Y,Z": three finite numbers.
bool ParseLightOption(const char* text, Vector3& light);
