// The view as command-line text: shortest round-trip numbers, and what --camera and --light
// accept.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>

#include "ViewOptions.h"

namespace {
// Turns floats into text and back, and checks that numbers, whole views and the --camera and
// --light options survive the trip or are refused. Floats are compared through their bits, here or
// with memcmp, because == treats 0 and -0 as equal and would hide a lost sign.
uint32_t Bits(float f) {
    uint32_t u;
    memcpy(&u, &f, 4);
    return u;
}
}  // namespace

TEST(ViewOptionsTest, NumbersReadBackToTheSameBitsInTheShortestText) {
    const struct {
        float value;
        const char* text;
    } cases[] = {{0.f, "0"},        {-0.f, "-0"},      {4.8f, "4.8"},     {0.1f, "0.1"},
                 {-1.5f, "-1.5"},   {1e-45f, "1e-45"}, {FLT_MAX, "3.4028235e+38"},
                 {1.2e-38f, "1.2e-38"}, {3.3941126f, "3.3941126"}};
    // The cases reach both ends of the range: 1e-45 reads back as the smallest denormal, while
    // FLT_MAX needs eight digits to be told from its neighbour.
    for (const auto& c : cases) EXPECT_EQ(ShortestFloatText(c.value), c.text);

    // A fixed seed, so a failing value comes up again on the next run.
    std::mt19937 random(7);
    std::uniform_int_distribution<uint32_t> bits;
    for (int i = 0; i < 20000; ++i) {
        uint32_t u = bits(random);
        float f;
        memcpy(&f, &u, 4);
        // Random bits also form infinities and NaNs, about one in 256, which have no plain number
        // text.
        if (!std::isfinite(f)) continue;
        const std::string text = ShortestFloatText(f);
        ASSERT_EQ(Bits(strtof(text.c_str(), nullptr)), u) << text;
    }
}

TEST(ViewOptionsTest, TextOfAViewParsesBackToTheSameView) {
    const Vector3 eye(4.8f, -0.5f, 1.25f), lookAt(0.f, 0.1f, 0.f), light(3.394113f, 3.394113f, 4.8f);
    const std::string text = ViewOptionsText(eye, lookAt, light);
    EXPECT_EQ(text, "--camera 4.8,-0.5,1.25,0,0.1,0 --light 3.394113,3.394113,4.8");

    // The prefix "--camera " is 9 characters long and " --light" starts at 30, so this cuts out
    // the 21 characters between them.
    const std::string camera = text.substr(9, text.find(" --light") - 9);
    const std::string lightText = text.substr(text.find("--light ") + 8);
    Vector3 e, l, li;
    ASSERT_TRUE(ParseCameraOption(camera.c_str(), e, l));
    ASSERT_TRUE(ParseLightOption(lightText.c_str(), li));
    EXPECT_EQ(memcmp(&e, &eye, sizeof e), 0);
    EXPECT_EQ(memcmp(&l, &lookAt, sizeof l), 0);
    EXPECT_EQ(memcmp(&li, &light, sizeof li), 0);
}

TEST(ViewOptionsTest, OnlyPlainFiniteNumbersSeparatedByCommas) {
    const struct {
        const char* text;
        bool accepted;
    } cases[] = {{"1,2,3", true},     {"-1.5,+2e3,.5", true}, {"1,2", false},
                 {"1,2,3,4", false},  {"1,,3", false},        {"", false},
                 {" 1,2,3", false},   {"1,2,3 ", false},      {"1, 2,3", false},
                 {"a,b,c", false},    {"inf,0,0", false},     {"-inf,0,0", false},
                 {"nan,0,0", false},  {"0x1p3,0,0", false},   {"1e39,0,0", false},
                 {"1;2;3", false}};
    for (const auto& c : cases) {
        // The last argument is the exact count wanted: two numbers and four are both refused.
        float v[3];
        EXPECT_EQ(ParseFloatList(c.text, v, 3), c.accepted) << c.text;
    }
    // Accepting a text is not enough, so one of the accepted cases is also checked for its values.
    Vector3 light;
    ASSERT_TRUE(ParseLightOption("-1.5,+2e3,.5", light));
    EXPECT_EQ(light.x, -1.5f);
    EXPECT_EQ(light.y, 2000.f);
    EXPECT_EQ(light.z, 0.5f);
}

TEST(ViewOptionsTest, CameraNeedsALookAtPointBesideTheEye) {
    const struct {
        const char* text;
        bool accepted;
    } cases[] = {{"4.8,0,0,0,0,0", true},
                 {"1,2,3,1,2.5,3", true},
                 {"1,2,3,1,2,3", false},   // the look-at point is the eye
                 {"0,0,5,0,0,0", false},   // straight down: no right axis
                 {"0,0,-5,0,0,9", false},  // straight up
                 {"1,2,3,4,5", false}};
    // The second case differs from the refused third one only by 0.5 in y, so a small offset
    // beside the eye is sufficient.
    for (const auto& c : cases) {
        Vector3 eye, lookAt;
        EXPECT_EQ(ParseCameraOption(c.text, eye, lookAt), c.accepted) << c.text;
    }
}
