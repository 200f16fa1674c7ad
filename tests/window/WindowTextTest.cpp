// What the window writes: the caption from the toggles, the help text and the speed report.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Toggles.h"
#include "FrameSize.h"
#include "Window.h"
#include "WindowText.h"

namespace {
// Filled by position, and every field is an int, so a swapped pair would compile unnoticed. The
// order follows the caption, F4 to F9.
struct ToggleValues {
    int points, specular, phong, reflections, shadows, antialias;
};

// Writes all six globals, so no case inherits a value from the one before it.
void SetToggles(const ToggleValues& v) {
    g_pointsMode = v.points;
    g_specular = v.specular;
    g_phongInterpolation = v.phong;
    g_reflections = v.reflections;
    g_shadows = v.shadows;
    g_antialias = v.antialias;
}
}  // namespace

TEST(CaptionTest, ListsEveryToggle) {
    // Taken before any toggle is changed, so that the last line of the test can put the values
    // back.
    const ToggleValues initial{g_pointsMode, g_specular, g_phongInterpolation,
                               g_reflections, g_shadows, g_antialias};
    // Expects the start values of the program, so it has to run before the first SetToggles and
    // relies on earlier tests in the process leaving the toggles as they were.
    EXPECT_EQ(CaptionText(),
              "Points(F4):OFF, Specular(F5):ON, NrmIntrp(F6):ON, Reflect(F7):ON, "
              "Shadows(F8):ON, Antialias(F9):OFF");
    // The first two rows each flip one start value (antialias, then points). The last alternates
    // on and off, so two neighbouring toggles read in the wrong order would show.
    const struct {
        ToggleValues toggles;
        const char* caption;
    } cases[] = {
        {{0, 1, 1, 1, 1, 1},
         "Points(F4):OFF, Specular(F5):ON, NrmIntrp(F6):ON, Reflect(F7):ON, Shadows(F8):ON, "
         "Antialias(F9):ON"},
        {{1, 1, 1, 1, 1, 0},
         "Points(F4):ON, Specular(F5):ON, NrmIntrp(F6):ON, Reflect(F7):ON, Shadows(F8):ON, "
         "Antialias(F9):OFF"},
        {{0, 0, 0, 0, 0, 0},
         "Points(F4):OFF, Specular(F5):OFF, NrmIntrp(F6):OFF, Reflect(F7):OFF, "
         "Shadows(F8):OFF, Antialias(F9):OFF"},
        {{1, 0, 1, 0, 1, 0},
         "Points(F4):ON, Specular(F5):OFF, NrmIntrp(F6):ON, Reflect(F7):OFF, Shadows(F8):ON, "
         "Antialias(F9):OFF"},
    };
    for (const auto& c : cases) {
        SetToggles(c.toggles);
        EXPECT_EQ(CaptionText(), c.caption);
    }
    // Reached even after a mismatch, because EXPECT_EQ records a failure without leaving the test.
    SetToggles(initial);
}

TEST(HelpTextTest, HasTwentyOneLinesEachEndedByANewline) {
    std::vector<std::string> lines;
    std::string text = g_helpText;
    ASSERT_FALSE(text.empty());
    // getline yields the same 21 lines with or without a final newline, so the count below can't
    // catch a missing one.
    EXPECT_EQ(text.back(), '\n');
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    // ASSERT rather than EXPECT: with fewer lines, the indexing below would run past the end of
    // the vector.
    ASSERT_EQ(lines.size(), 21u);
    EXPECT_EQ(lines[0], "KEYS: (available only when not benchmarking)");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], "- Hit 'R' to stop/start auto-rotation of the camera around the object.");
    EXPECT_EQ(lines[6], "  (strafe keys don't work in auto-rotation mode).");
    EXPECT_EQ(lines[12], "- F9 toggles anti-aliasing, T textures");
    EXPECT_EQ(lines[13], "- ESC quits.");
    EXPECT_EQ(lines[14], "- Mouse: left drag turns, the wheel flies, middle or Shift + left drag strafes.");
    EXPECT_EQ(lines[15], "- F12 saves a screenshot, C prints the view as options, Home goes back to the start.");
    EXPECT_EQ(lines[16], "- Enter switches between the default and the fitted view.");
    EXPECT_EQ(lines[17], "- PageDown / PageUp open the next / previous model.");
    EXPECT_EQ(lines[18], "- F2 shows the frame rate.");
    EXPECT_EQ(lines[19], "");
    EXPECT_EQ(lines[20], "Now press H to get out of this help screen");
}

// In pixels, a window of height h maps NDC y to (1 - y) * h / 2 from the top.
TEST(HelpTextTest, LinesNeverOverlapAtAnyWindowHeight) {
    const HelpLayout standard = HelpLayoutFor(DEFAULT_FRAME_SIZE.height);
    EXPECT_EQ(standard.top, TEXT_TOP);
    EXPECT_EQ(standard.spacing, HELP_LINE_SPACING);
    for (unsigned h = MIN_FRAME_SIDE; h <= MAX_FRAME_HEIGHT; ++h) {
        const HelpLayout layout = HelpLayoutFor(h);
        // NDC spans 2 units over the window height, hence h / 2: a spacing of 0.1 at height 480 is
        // 24 pixels.
        const float spacingPixels = layout.spacing * h / 2.f, topPixels = (1.f - layout.top) * h / 2.f;
        // The factor 0.999 leaves room for float rounding when a layout lands exactly on one text
        // line.
        ASSERT_GE(spacingPixels, TEXT_LINE_PIXELS * 0.999f) << "height " << h;
        ASSERT_GE(topPixels, TEXT_LINE_PIXELS * 0.999f) << "height " << h;
        // From the default height up the NDC values stay constant, so the pixel gaps grow with the
        // window; only smaller windows may get another layout.
        if (h >= DEFAULT_FRAME_SIZE.height) {
            ASSERT_EQ(layout.top, TEXT_TOP) << "height " << h;
            ASSERT_EQ(layout.spacing, HELP_LINE_SPACING) << "height " << h;
        }
    }
}

// The rate comes from t1 and the printed seconds from t2, both in milliseconds: 30 frames with
// 1234 and 1235 give 30 / 1.234 = 24.3112 fps beside 1.235 seconds. Default formatting keeps six
// significant digits and drops trailing zeros, so 200000 still prints without an exponent. Zero
// frames in zero time must read 0, not the NaN of a plain division.
TEST(SpeedReportTest, UsesDefaultStreamFormatting) {
    const struct {
        int frames;
        unsigned t1, t2;
        const char* text;
    } cases[] = {
        {100, 2500, 2500, "Rendering 100 frames in 2.5 seconds. (40 fps)\n"},
        {7, 3000, 3001, "Rendering 7 frames in 3.001 seconds. (2.33333 fps)\n"},
        {30, 1234, 1235, "Rendering 30 frames in 1.235 seconds. (24.3112 fps)\n"},
        {200000, 1000, 1000, "Rendering 200000 frames in 1 seconds. (200000 fps)\n"},
        {1, 0, 1, "Rendering 1 frames in 0.001 seconds. (inf fps)\n"},  // frames in 0 ms
        {25, 0, 0, "Rendering 25 frames in 0 seconds. (inf fps)\n"},
        {0, 0, 0, "Rendering 0 frames in 0 seconds. (0 fps)\n"},  // 0 / 0
        {0, 500, 500, "Rendering 0 frames in 0.5 seconds. (0 fps)\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(SpeedReportText(c.frames, c.t1, c.t2), c.text);
}
