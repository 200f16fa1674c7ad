// The first-frame capture: the frame exactly as the window shows it, for tests and screenshots.
#include <GL/glew.h>
#include <png.h>

#include <vector>

#include "Fatal.h"
#include "Render.h"
#include "Window.h"

namespace {
const char* g_capturePath = nullptr;
bool g_captured = false;
}  // namespace

void ConfigureFirstFrameCapture(const char* path) {
    g_capturePath = path && *path ? path : nullptr;
    g_captured = false;
}

void CaptureFirstFrameIfRequested() {
    if (!g_capturePath || g_captured) return;
    g_captured = true;

    // GL rows run bottom-up; the PNG's run top-down like the pixel buffer's.
    const int rowBytes = (int)g_frameSize.width * 3;
    std::vector<unsigned char> rows(rowBytes * (int)g_frameSize.height);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, (int)g_frameSize.width, (int)g_frameSize.height, GL_RGB, GL_UNSIGNED_BYTE, rows.data());

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = (int)g_frameSize.width;
    image.height = (int)g_frameSize.height;
    image.format = PNG_FORMAT_RGB;
    // A negative stride tells libpng that the buffer holds the rows bottom-up.
    if (!png_image_write_to_file(&image, g_capturePath, 0, rows.data(), -rowBytes, nullptr))
        FatalError("Couldn't write the first frame to %s: %s\n", g_capturePath, image.message);
}
