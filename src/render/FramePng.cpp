/*
 * Writes a frame row by row as an 8-bit RGB PNG through libpng, dropping the fourth byte of each
 * pixel word; the file stays open for the caller.
 */
#include "FramePng.h"

#include <png.h>

#include <cstring>
#include <vector>

bool WriteFramePng(FILE* file, const unsigned* frame, FrameSize size) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    std::vector<unsigned char> row(size.width * 3);
    // libpng reports an error in the calls below by jumping back here with a nonzero value, so the
    // write struct is freed and false returned.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, size.width, size.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (unsigned y = 0; y < size.height; ++y) {
        for (unsigned x = 0; x < size.width; ++x) {
            unsigned char bytes[4];
            memcpy(bytes, &frame[(size_t)y * size.width + x], 4);
            row[3 * x] = bytes[0];
            row[3 * x + 1] = bytes[1];
            row[3 * x + 2] = bytes[2];
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}
