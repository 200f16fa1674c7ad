// The scene's textures as the device code reads them (TextureSampling.h): built by the upload
// from the loader's arrays, bound through the runtime.
#pragma once

enum DeviceTextureWrap : int { WRAP_REPEAT = 0, WRAP_CLAMP = 1, WRAP_MIRROR = 2 };

// One image as the device reads it: width x height texels of red, green, blue, alpha bytes
// (red lowest), row 0 the image's top row. The CPU reads the texels; CUDA reads them through a
// one-dimensional texture object over the same block (texel y * width + x).
struct DeviceTextureImage {
    const unsigned* texels;
    int width, height;
    int wrapU, wrapV;
    unsigned long long object = 0;  // cudaTextureObject_t on CUDA; 0 on the CPU
};

// The scene's textures: per triangle its texture (or -1) and the (u, v) of its corners as six
// floats u0 u1 u2 v0 v1 v2; the images by texture index.
struct DeviceTextures {
    const int* textureOf;
    const float* coords;
    const DeviceTextureImage* images;
};

