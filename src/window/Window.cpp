// The SDL window and its OpenGL surface: video, the GLUT font, the GL extensions, the GL state.
#include "Window.h"

#include <GL/glew.h>
#include <GL/freeglut_std.h>
#include <SDL/SDL.h>

#include <cstdio>
#include <cstdlib>

#include "Fatal.h"
#include "StopSignals.h"

namespace {
bool g_windowResizable = true;
}

void OpenWindow(FrameSize size, bool resizable) {
    g_windowResizable = resizable;
    // Debian's SDL 1.2 falls back to text-mode drivers that write escape codes over the terminal
    // and offer no OpenGL anyway; only X11 can give this window. A user's choice is kept.
    setenv("SDL_VIDEODRIVER", "x11", 0);
    if (SDL_Init(SDL_INIT_VIDEO) < 0) FatalError("Couldn't initialize SDL: %s\n", SDL_GetError());
    atexit(SDL_Quit);
    InstallStopSignals();  // over SDL's own, which turn Ctrl-C into the ignored quit event
    SetVideoMode(size);
}

void SetVideoMode(FrameSize size) {
    // Mouse motion stays on: the input takes a drag's motion events together, so they never
    // pile up in the queue.
    const Uint32 flags = SDL_OPENGL | (g_windowResizable ? SDL_RESIZABLE : 0u);
    if (!SDL_SetVideoMode((int)size.width, (int)size.height, 0, flags))
        FatalError("Couldn't set video mode: %s\n", SDL_GetError());
}

void InitGlutFont(int* argc, char** argv) { glutInit(argc, argv); }

void LoadExtensions() {
    const GLenum result = glewInit();
    printf("Loading extensions: %s\n", (const char*)glewGetErrorString(result));
    fflush(stdout);
    if (!glewIsSupported("GL_VERSION_1_5 GL_ARB_pixel_buffer_object"))
        FatalError("Missing GL_ARB_pixel_buffer_object\n");
}

void SetGLState(FrameSize size) {
    glViewport(0, 0, (int)size.width, (int)size.height);
    glClearColor(0.3f, 0.3f, 0.3f, 0.5f);
    glEnable(GL_TEXTURE_2D);
    glLoadIdentity();
}
