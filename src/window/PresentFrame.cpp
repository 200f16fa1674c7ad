// Showing a frame: the pixel buffer becomes the display texture, drawn as one quad with its help
// line, then the swap.
#include <GL/glew.h>
#include <SDL/SDL.h>

#include "FrameRateLine.h"
#include "Render.h"
#include "Window.h"
#include "WindowText.h"

// Defined in WindowCapture.cpp: writes the back buffer once when a capture path is set.
void CaptureFirstFrameIfRequested();

void PresentFrame() {
    // The pixel buffer becomes the texture on the GL side; the frame never visits host memory.
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, g_pixelBuffer);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, (int)g_frameSize.width, (int)g_frameSize.height, GL_RGBA,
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
    CountPresentedFrame(g_lastFramePrimaryRays, SDL_GetTicks());
    if (FrameRateLineShown()) {
        glRasterPos2f(TEXT_LEFT, RATE_LINE_Y);
        DrawText(FrameRateLineText().c_str());
    }

    CaptureFirstFrameIfRequested();
    SDL_GL_SwapBuffers();
}
