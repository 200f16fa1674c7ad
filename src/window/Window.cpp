#include "Window.h"

#include <GL/glew.h>
#include <GL/freeglut_std.h>
#include <SDL/SDL.h>

#include <cstdio>
#include <cstdlib>

#include "Fatal.h"
#include "Render.h"
#include "Toggles.h"

namespace {
constexpr float TEXT_LEFT = -0.95f;
constexpr float TEXT_TOP = 0.9f;
constexpr float HELP_LINE_SPACING = 0.05f;

void DrawText(const char* text) {
    for (const char* c = text; *c; ++c) glutBitmapCharacter(GLUT_BITMAP_HELVETICA_12, *c);
}

// The colour is latched into the raster position, so it is set first.
void BeginWhiteText(float y) {
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    glColor3f(1.f, 1.f, 1.f);
    glRasterPos2f(TEXT_LEFT, y);
}
}  // namespace

// Defined in WindowCapture.cpp: writes the back buffer once when a capture path is set.
void CaptureFirstFrameIfRequested();

void OpenWindow() {
    // Debian's SDL 1.2 falls back to text-mode drivers that write escape codes over the terminal
    // and offer no OpenGL anyway; only X11 can give this window. A user's choice is kept.
    setenv("SDL_VIDEODRIVER", "x11", 0);
    if (SDL_Init(SDL_INIT_VIDEO) < 0) FatalError("Couldn't initialize SDL: %s\n", SDL_GetError());
    atexit(SDL_Quit);
    if (!SDL_SetVideoMode((int)FRAME_WIDTH, (int)FRAME_HEIGHT, 0, SDL_OPENGL))
        FatalError("Couldn't set video mode: %s\n", SDL_GetError());
    SDL_EventState(SDL_MOUSEMOTION, SDL_IGNORE);
}

void InitGlutFont(int* argc, char** argv) { glutInit(argc, argv); }

void LoadExtensions() {
    const GLenum result = glewInit();
    printf("Loading extensions: %s\n", (const char*)glewGetErrorString(result));
    fflush(stdout);
    if (!glewIsSupported("GL_VERSION_1_5 GL_ARB_pixel_buffer_object"))
        FatalError("Missing GL_ARB_pixel_buffer_object\n");
}

void SetGLState() {
    glViewport(0, 0, (int)FRAME_WIDTH, (int)FRAME_HEIGHT);
    glClearColor(0.3f, 0.3f, 0.3f, 0.5f);
    glEnable(GL_TEXTURE_2D);
    glLoadIdentity();
}

void CreatePixelBuffer(unsigned* name) {
    glGenBuffersARB(1, name);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, *name);
    glBufferData(GL_PIXEL_PACK_BUFFER, (GLsizeiptr)FRAME_BYTES, nullptr, GL_DYNAMIC_DRAW);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
}

void DeletePixelBuffer(unsigned* name) {
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glDeleteBuffers(1, name);
    *name = 0;
}

void CreateDisplayTexture(unsigned* name) {
    glGenTextures(1, name);
    glBindTexture(GL_TEXTURE_2D, *name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, (int)FRAME_WIDTH, (int)FRAME_HEIGHT, 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
}

void DeleteDisplayTexture(unsigned* name) {
    glBindTexture(GL_TEXTURE_2D, *name);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 0, 0, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, name);
    *name = 0;
}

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

void PresentFrame() {
    // The pixel buffer becomes the texture on the GL side; the frame never visits host memory.
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, g_pixelBuffer);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, (int)FRAME_WIDTH, (int)FRAME_HEIGHT, GL_RGBA,
                    GL_UNSIGNED_BYTE, nullptr);
    // Unbound before the text: glBitmap would read its bitmaps from a bound unpack buffer.
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);

    // Texture row 0 (the first 800 words of the buffer) at the top, one texel per pixel.
    glEnable(GL_TEXTURE_2D);
    glBegin(GL_QUADS);
    glTexCoord2f(0.f, 1.f);
    glVertex2f(-1.f, -1.f);
    glTexCoord2f(1.f, 1.f);
    glVertex2f(1.f, -1.f);
    glTexCoord2f(1.f, 0.f);
    glVertex2f(1.f, 1.f);
    glTexCoord2f(0.f, 0.f);
    glVertex2f(-1.f, 1.f);
    glEnd();

    BeginWhiteText(TEXT_TOP);
    DrawText("Press H for help");

    CaptureFirstFrameIfRequested();
    SDL_GL_SwapBuffers();
}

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
    "- F9 toggles anti-aliasing\n"
    "- ESC quits.\n"
    "\n"
    "Now press H to get out of this help screen\n";

void ShowHelpScreen() {
    glClear(GL_COLOR_BUFFER_BIT);
    BeginWhiteText(TEXT_TOP);
    int line = 0;
    for (const char* c = g_helpText; *c; ++c) {
        if (*c == '\n') {
            ++line;
            glRasterPos2f(TEXT_LEFT, TEXT_TOP - HELP_LINE_SPACING * line);
        } else {
            glutBitmapCharacter(GLUT_BITMAP_HELVETICA_12, *c);
        }
    }
    SDL_GL_SwapBuffers();
}
