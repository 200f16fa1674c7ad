// What the window says: the caption from the toggles, and the help screen.
#include <SDL/SDL.h>

#include <algorithm>

#include "Render.h"
#include "Toggles.h"
#include "Window.h"
#include "WindowText.h"

// The toggles are read at the moment of the call, so a caption goes stale when one changes until
// UpdateWindowCaption runs again. Labels after the first begin with a blank, which with the loop's
// comma gives ", " between pieces.
std::string CaptionText() {
    const struct {
        const char* label;
        int toggle;
    } pieces[] = {{"Points(F4):", g_pointsMode},        {" Specular(F5):", g_specular},
                  {" NrmIntrp(F6):", g_phongInterpolation}, {" Reflect(F7):", g_reflections},
                  {" Shadows(F8):", g_shadows},         {" Antialias(F9):", g_antialias}};
    std::string caption;
    const int last = sizeof pieces / sizeof pieces[0] - 1;
    for (int i = 0; i <= last; ++i) {
        caption += pieces[i].label;
        caption += pieces[i].toggle ? "ON" : "OFF";
        if (i < last) caption += ",";
    }
    return caption;
}

void UpdateWindowCaption() {
    const std::string caption = CaptionText();
    SDL_WM_SetCaption(caption.c_str(), caption.c_str());
}

// ShowHelpScreen gives only the newline a special meaning and never wraps, so a long line has to
// be split here by hand.
const char* const g_helpText =
    "KEYS: (available only when not benchmarking)\n"
    "\n"
    "- Hit 'R' to stop/start auto-rotation of the camera around the object.\n"
    "- Fly using the cursor keys,A,Z - and rotate the light with W and Q.\n"
    "- S and F are 'strafe' left/right\n"
    "- E and D are 'strafe' up/down\n"
    "  (strafe keys don't work in auto-rotation mode).\n"
    "- F4 toggles points mode\n"
    "- F5 toggles specular lighting\n"
    "- F6 toggles phong normal interpolation\n"
    "- F7 toggles reflections\n"
    "- F8 toggles shadows\n"
    "- F9 toggles anti-aliasing, T textures\n"
    "- ESC quits.\n"
    "- Mouse: left drag turns, the wheel flies, middle or Shift + left drag strafes.\n"
    "- F12 saves a screenshot, C prints the view as options, Home goes back to the start.\n"
    "- Enter switches between the default and the fitted view.\n"
    "- PageDown / PageUp open the next / previous model.\n"
    "- F2 shows the frame rate.\n"
    "\n"
    "Now press H to get out of this help screen\n";

HelpLayout HelpLayoutFor(unsigned windowHeight) {
    // One pixel is 2 / height in normalised device coordinates.
    const float line = 2.f * TEXT_LINE_PIXELS / (float)(windowHeight ? windowHeight : 1);
    // At 200 pixels a line is 30 / 200 = 0.15, giving top 0.85 and spacing 0.15; at 600 it is
    // 0.05, and the constants 0.9 and 0.05 hold. A height of 0 counts as 1 to avoid dividing by
    // zero.
    return HelpLayout{std::min(TEXT_TOP, 1.f - line), std::max(HELP_LINE_SPACING, line)};
}

void ShowHelpScreen() {
    glClear(GL_COLOR_BUFFER_BIT);
    const HelpLayout layout = HelpLayoutFor(g_frameSize.height);
    BeginWhiteText(layout.top);
    int line = 0;
    for (const char* c = g_helpText; *c; ++c) {
        if (*c == '\n') {
            ++line;
            // Each character drawn moves the raster position to the right, so every new line has
            // to start again from the left edge.
            glRasterPos2f(TEXT_LEFT, layout.top - layout.spacing * line);
        } else {
            glutBitmapCharacter(GLUT_BITMAP_HELVETICA_12, *c);
        }
    }
    SDL_GL_SwapBuffers();
}
