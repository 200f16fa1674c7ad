// Texture images: PNG (libpng) and JPEG (libjpeg-turbo) decoded to 8-bit RGBA, whatever their
// own format (palette, grey, 16 bits, CMYK). Sizes are checked from the header, before any
// texel is allocated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t MAX_TEXTURE_SIDE = 16384;
constexpr uint64_t MAX_TEXTURE_BYTES = 256ull << 20;  // decoded, 4 bytes a texel

struct TextureImage {
    uint32_t width = 0, height = 0;
    // Row 0 is the image's top row; each texel is red, green, blue, alpha in its bytes (in
    // memory order), as the shading reads it.
    std::vector<uint32_t> texels;
};

// Decodes the bytes of a PNG or JPEG file (told by their signature). False with `reason` set to
// words that follow the image's name in a message ("is not a PNG or JPEG image", "is 20000 x 20000
// texels, more than 16384 x 16384", ...): a damaged image is refused, never half read.
bool DecodeTextureImage(const unsigned char* data, size_t size, TextureImage& image, std::string& reason);

// The size check on its own: true when width x height may be decoded.
bool TextureSizeAllowed(uint64_t width, uint64_t height, std::string& reason);
