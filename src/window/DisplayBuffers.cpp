// The GL objects a frame travels through: the pixel buffer the kernels write into and the texture
// the window shows.
#include <GL/glew.h>

#include "Window.h"

void CreatePixelBuffer(unsigned* name, FrameSize size) {
    glGenBuffersARB(1, name);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, *name);
    // Null data reserves the frame's bytes and leaves their contents undefined until something
    // writes them.
    glBufferData(GL_PIXEL_PACK_BUFFER, (GLsizeiptr)FrameBytes(size), nullptr, GL_DYNAMIC_DRAW);
    // While a pack buffer is bound, pixel reads such as glReadPixels go into it and not to host
    // memory.
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
}

void DeletePixelBuffer(unsigned* name) {
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glDeleteBuffers(1, name);
    *name = 0;
}

void CreateDisplayTexture(unsigned* name, FrameSize size) {
    glGenTextures(1, name);
    glBindTexture(GL_TEXTURE_2D, *name);
    // The default minifying filter wants mipmaps; with only level 0 given, the texture would be
    // incomplete without this.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, (int)size.width, (int)size.height, 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
}

void DeleteDisplayTexture(unsigned* name) {
    glBindTexture(GL_TEXTURE_2D, *name);
    // A 0 x 0 image gives up the texel storage before the name is deleted.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 0, 0, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, name);
    *name = 0;
}
