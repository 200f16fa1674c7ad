// The window and everything the user sees: SDL video and the OpenGL surface, the pixel buffer the
// kernels write into, the display texture, the frame with its help line, the help screen, the
// caption, and the speed report.
#pragma once

#include <string>

#include "FrameSize.h"

// SDL video (x11 unless SDL_VIDEODRIVER says otherwise), SDL_Quit at exit, the stop signals, the
// OpenGL window of the frame's size, resizable unless told otherwise (a benchmark keeps its
// size). Ends the process with SDL's message when any step fails.
void OpenWindow(FrameSize size, bool resizable = true);
void SetVideoMode(FrameSize size);

// GLUT serves only the bitmap font. It is started once the window is open: freeglut ends the
// process when it finds no display, which must not stop the usage text, loading and the
// hierarchy build.
void InitGlutFont(int* argc, char** argv);

// glewInit with its "Loading extensions: " line; ends the process without GL 1.5 and pixel
// buffer objects.
void LoadExtensions();

// Viewport, grey clear colour, 2-D texturing, identity model-view.
void SetGLState(FrameSize size);

// The pixel buffer and the display texture of a frame of this size.
void CreatePixelBuffer(unsigned* name, FrameSize size);
void DeletePixelBuffer(unsigned* name);
void CreateDisplayTexture(unsigned* name, FrameSize size);
void DeleteDisplayTexture(unsigned* name);

// "Points(F4):OFF, Specular(F5):ON, ..." from the six toggles.
std::string CaptionText();
void UpdateWindowCaption();

// Copies the pixel buffer into the display texture on the GL side, draws it as one quad with
// "Press H for help" (and the frame-rate line when F2 shows it), and swaps. RenderFrame calls it last, with the display texture bound.
void PresentFrame();

// The lines of help text, one newline after each.
extern const char* const g_helpText;
void ShowHelpScreen();

// TRIVISTA_CAPTURE_FIRST_FRAME=path: PresentFrame writes its first frame, read back from the
// back buffer before the swap, as a PNG there. Used by the GUI tests and the demo screenshot.
void ConfigureFirstFrameCapture(const char* path);

// "Rendering N frames in S seconds. (F fps)\n" in standard stream formatting; a rate that is not
// finite (0 frames in 0 ms) prints as 0.
std::string SpeedReportText(int frameCount, unsigned t1, unsigned t2);

// No message box on this platform: the report goes to standard output as one line under its
// title, "Speed of rendering: Rendering ...".
void ShowSpeedReport(const std::string& text);
