/*
 * Turns a view into command-line options and reads camera and light values back from such text.
 * Floats are written by to_chars and read by strtof behind checks that narrow what it accepts.
 * Both option parsers go through ParseFloatList and assign their outputs only after every check
 * has passed, so a rejected text leaves the caller's vectors unchanged.
 */
#include "ViewOptions.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

std::string ShortestFloatText(float value) {
    char text[32];
    // The shortest form of a float takes at most about 15 characters, as in -1.17549435e-38, so 32
    // are enough. No terminating null is written, so the string ends at result.ptr.
    const std::to_chars_result result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

std::string ViewOptionsText(const Vector3& eye, const Vector3& lookAt, const Vector3& light) {
    const float camera[6] = {eye.x, eye.y, eye.z, lookAt.x, lookAt.y, lookAt.z};
    std::string text = "--camera ";
    for (int i = 0; i < 6; ++i) text += (i ? "," : "") + ShortestFloatText(camera[i]);
    text += " --light " + ShortestFloatText(light.x) + "," + ShortestFloatText(light.y) + "," +
            ShortestFloatText(light.z);
    return text;
}

std::string WholeViewText(const WholeView& view) {
    std::string text = "--size " + std::to_string(view.size.width) + "x" + std::to_string(view.size.height);
    if (view.upName) text += std::string(" --up ") + view.upName;
    text += " " + ViewOptionsText(view.eye, view.lookAt, view.light) + " --features ";
    // Five binary digits, bit 4 first: features 18 is written as 10010.
    for (int bit = 4; bit >= 0; --bit) text += (view.features >> bit & 1u) ? '1' : '0';
    if (view.points) text += " --points";
    if (view.noTextures) text += " --no-textures";
    return text;
}

bool ParseFloatList(const char* text, float* values, int count) {
    const char* p = text;
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            if (*p != ',') return false;
            ++p;
        }
        // strtof skips leading blanks and reads hexadecimal, "inf" and "nan": only plain
        // decimal numbers are accepted, and only finite ones.
        if (!(*p == '-' || *p == '+' || *p == '.' || (*p >= '0' && *p <= '9'))) return false;
        char* end = nullptr;
        values[i] = strtof(p, &end);
        // A lone "-" passes the test above, but strtof reads nothing and leaves end at p. "-inf"
        // and the overflowing "1e99" are read and fail as not finite.
        if (end == p || !std::isfinite(values[i])) return false;
        // "0x10" starts with a digit and is read as 16, so the x shows only in the characters
        // consumed.
        for (const char* c = p; c < end; ++c)
            if (*c == 'x' || *c == 'X') return false;
        p = end;
    }
    return *p == '\0';
}

bool ParseCameraOption(const char* text, Vector3& eye, Vector3& lookAt) {
    float v[6];
    if (!ParseFloatList(text, v, 6)) return false;
    const Vector3 e(v[0], v[1], v[2]), l(v[3], v[4], v[5]);
    // The view direction must have a part across the z axis, or the camera has no right axis.
    const float dx = l.x - e.x, dy = l.y - e.y;
    if (!(dx != 0.f || dy != 0.f)) return false;
    // Two finite points can still be too far apart: from -3e38 to 3e38 the difference overflows to
    // infinity.
    if (!std::isfinite(dx) || !std::isfinite(dy) || !std::isfinite(l.z - e.z)) return false;
    eye = e;
    lookAt = l;
    return true;
}

bool ParseLightOption(const char* text, Vector3& light) {
    float v[3];
    if (!ParseFloatList(text, v, 3)) return false;
    light = Vector3(v[0], v[1], v[2]);
    return true;
}
