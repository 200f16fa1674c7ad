/*
 * Saves the frame on screen as a numbered PNG. SaveScreenshot copies the pixel buffer to host
 * memory, has CreateScreenshotFile claim an unused name, and writes into the file that call
 * opened. It needs a current GL context and a pixel buffer holding at least g_frameSize pixels.
 */
#include "Screenshot.h"

#include <GL/glew.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "FramePng.h"
#include "Render.h"
#include "Warning.h"

std::string ScreenshotStem(const char* modelPath) {
    std::string name = modelPath;
    const size_t slash = name.find_last_of('/');
    if (slash != std::string::npos) name.erase(0, slash + 1);
    const size_t dot = name.find_last_of('.');
    // A dot in first place is kept, so ".ply" stays whole; "a.b.ply" becomes "a.b".
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    return name;
}

std::string CreateScreenshotFile(const std::string& stem, FILE** file) {
    for (unsigned n = 1; n < 100000; ++n) {
        const std::string path = stem + "_" + std::to_string(n) + ".png";
        *file = fopen(path.c_str(), "wbx");  // x: fails when the file exists
        if (*file) return path;
        // Only a taken name leads on to the next number. Any other error ends the search, with
        // errno left for the caller's warning.
        if (errno != EEXIST) return std::string();
    }
    return std::string();
}

void SaveScreenshot(const std::string& stem) {
    const FrameSize size = g_frameSize;
    std::vector<unsigned> frame(FramePixels(size));
    // The buffer holds the frame on screen: the kernel's words, before any text is drawn.
    glBindBuffer(GL_PIXEL_PACK_BUFFER, g_pixelBuffer);
    glGetBufferSubData(GL_PIXEL_PACK_BUFFER, 0, frame.size() * sizeof(unsigned), frame.data());
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);

    FILE* file = nullptr;
    const std::string path = CreateScreenshotFile(stem, &file);
    if (path.empty()) {
        Warning("Screenshot not saved: cannot create %s_<n>.png: %s", stem.c_str(), strerror(errno));
    } else {
        const bool written = WriteFramePng(file, frame.data(), size);
        // fclose stands first so that it runs even after a failed write. It can fail itself, as
        // buffered data may reach the disk only then.
        if (fclose(file) != 0 || !written) {
            remove(path.c_str());
            Warning("Screenshot not saved: cannot write %s", path.c_str());
        } else {
            printf("Screenshot saved: %s\n", path.c_str());
        }
    }
    fflush(stdout);
}
