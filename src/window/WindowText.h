// Drawing text over the window in the GLUT bitmap font, for the frame's help line and the help
// screen.
#pragma once

#include <GL/glew.h>
#include <GL/freeglut_std.h>

constexpr float TEXT_LEFT = -0.95f;
constexpr float TEXT_TOP = 0.9f;
constexpr float HELP_LINE_SPACING = 0.05f;
constexpr float RATE_LINE_Y = -0.95f;  // the F2 line, bottom left
constexpr float TEXT_LINE_PIXELS = 15.f;  // the 12-pixel font with room between lines

// Where the help screen's lines go in a window of this height: at 600 pixels and more the
// proportional layout (top line at 0.9, 0.05 apart); lower windows keep at least one text line
// of pixels per line and below the top edge, so lines never overlap (the last ones are cut off).
struct HelpLayout {
    float top, spacing;
};
HelpLayout HelpLayoutFor(unsigned windowHeight);

inline void DrawText(const char* text) {
    for (const char* c = text; *c; ++c) glutBitmapCharacter(GLUT_BITMAP_HELVETICA_12, *c);
}

// The colour is latched into the raster position, so it is set first.
inline void BeginWhiteText(float y) {
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    glColor3f(1.f, 1.f, 1.f);
    glRasterPos2f(TEXT_LEFT, y);
}
