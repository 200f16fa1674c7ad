// Images made in code for the texture tests and fuzz seeds: PNG through libpng's simplified
// writer, JPEG through libjpeg.
#pragma once

#include <png.h>
#include <cstdio>
#include <jpeglib.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace testimages {

// texels: red, green, blue, alpha bytes per texel, top row first.
inline std::string Png(uint32_t width, uint32_t height, const std::vector<uint8_t>& texels) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, texels.data(), 0, nullptr)) abort();
    std::string bytes(size, '\0');
    if (!png_image_write_to_memory(&image, &bytes[0], &size, 0, texels.data(), 0, nullptr)) abort();
    bytes.resize(size);
    return bytes;
}

// texels: red, green, blue bytes per texel, top row first; quality 100.
inline std::string Jpeg(uint32_t width, uint32_t height, const std::vector<uint8_t>& texels) {
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = width;
    info.image_height = height;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 100, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < height) {
        JSAMPROW row = const_cast<JSAMPROW>(texels.data() + (size_t)info.next_scanline * width * 3);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    std::string bytes(reinterpret_cast<char*>(out), size);
    free(out);
    jpeg_destroy_compress(&info);
    return bytes;
}

// A 2 x 2 checker: top left red, top right green, bottom left blue, bottom right white.
inline std::vector<uint8_t> Checker2x2() { return {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255}; }

}  // namespace testimages
