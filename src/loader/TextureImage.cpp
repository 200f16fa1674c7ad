/*
 * Decodes an image held in memory into one array of RGBA texels, or returns false with a reason.
 * DecodeTextureImage resets the results and picks the decoder from the leading bytes. Each decoder
 * has TextureSizeAllowed judge the header's dimensions, sizes the array and lets the library write
 * straight into it. Library failures come back as return values from libpng and as a jump from
 * libjpeg.
 */
#include "TextureImage.h"

#include <png.h>
#include <jpeglib.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

bool TextureSizeAllowed(uint64_t width, uint64_t height, std::string& reason) {
    char text[160];
    if (width == 0 || height == 0) {
        reason = "has no texels";
        return false;
    }
    if (width > MAX_TEXTURE_SIDE || height > MAX_TEXTURE_SIDE) {
        snprintf(text, sizeof text, "is %llu x %llu texels, more than %u x %u", (unsigned long long)width,
                 (unsigned long long)height, MAX_TEXTURE_SIDE, MAX_TEXTURE_SIDE);
        reason = text;
        return false;
    }
    // With both sides at most 16384 the product is at most 2^30, far from overflow. 8192 x 8192 is
    // exactly 256 MB and passes; 16384 x 8192 is 512 MB and does not.
    if (width * height * 4 > MAX_TEXTURE_BYTES) {
        snprintf(text, sizeof text, "is %llu x %llu texels, more than %llu MB decoded", (unsigned long long)width,
                 (unsigned long long)height, (unsigned long long)(MAX_TEXTURE_BYTES >> 20));
        reason = text;
        return false;
    }
    return true;
}

namespace {

bool DecodePng(const unsigned char* data, size_t size, TextureImage& image, std::string& reason) {
    png_image png;
    memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, data, size)) {
        reason = std::string("is not a readable PNG image (") + png.message + ")";
        return false;
    }
    if (!TextureSizeAllowed(png.width, png.height, reason)) {
        // Stopping between a successful begin and the finish leaves libpng's read state to be
        // freed here; a failed begin and the finish free it themselves.
        png_image_free(&png);
        return false;
    }
    // Set after the begin call, which fills in the file's own format, and before the finish, which
    // converts to this one.
    png.format = PNG_FORMAT_RGBA;  // palette, grey and 16-bit images converted
    image.width = png.width;
    image.height = png.height;
    image.texels.assign((size_t)png.width * png.height, 0u);
    // Stride 0 means rows packed without gaps, as the array is sized.
    if (!png_image_finish_read(&png, nullptr, image.texels.data(), 0, nullptr)) {
        reason = std::string("is a damaged PNG image (") + png.message + ")";
        image = TextureImage();
        return false;
    }
    return true;
}

// libjpeg reports errors through a jump back to the decoder, which then frees its state.
struct JpegError {
    // Must stay the first member: JpegFailed casts libjpeg's pointer to it back to the whole
    // JpegError.
    jpeg_error_mgr manager;
    jmp_buf back;
    char message[JMSG_LENGTH_MAX];
};

void JpegFailed(j_common_ptr info) {
    JpegError* error = reinterpret_cast<JpegError*>(info->err);
    (*info->err->format_message)(info, error->message);
    // error_exit must not return to libjpeg. The message is formatted first, while the failed
    // state still exists.
    longjmp(error->back, 1);
}
void JpegWarning(j_common_ptr, int) {}  // corrupt-data warnings: the texels decoded stay

// No object with a destructor is made between setjmp and the last jump: the texel array is
// given its size only once the header has been read and checked.
bool DecodeJpeg(const unsigned char* data, size_t size, TextureImage& image, std::string& reason) {
    jpeg_decompress_struct info;
    JpegError error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = JpegFailed;
    error.manager.emit_message = JpegWarning;
    error.message[0] = 0;
    std::vector<uint32_t>& texels = image.texels;
    // Set before the first libjpeg call on `info`, since any of them may fail and jump here.
    if (setjmp(error.back)) {
        jpeg_destroy_decompress(&info);
        reason = std::string("is a damaged JPEG image (") + error.message + ")";
        texels.clear();
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, (unsigned long)size);
    jpeg_read_header(&info, TRUE);
    if (!TextureSizeAllowed(info.image_width, info.image_height, reason)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    info.out_color_space = JCS_EXT_RGBA;  // grey and CMYK converted too
    jpeg_start_decompress(&info);
    image.width = info.output_width;
    image.height = info.output_height;
    // The output size is what the rows are written at, so it is checked as well. Four components
    // make a row exactly width * 4 bytes.
    if (info.output_components != 4 || !TextureSizeAllowed(image.width, image.height, reason)) {
        if (reason.empty()) reason = "is a JPEG image of an unsupported colour space";
        jpeg_destroy_decompress(&info);
        texels.clear();
        return false;
    }
    texels.assign((size_t)image.width * image.height, 0u);
    // jpeg_read_scanlines advances output_scanline itself; at width 100, row 3 starts at texel
    // 300.
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = reinterpret_cast<JSAMPROW>(texels.data() + (size_t)info.output_scanline * image.width);
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

}  // namespace

bool DecodeTextureImage(const unsigned char* data, size_t size, TextureImage& image, std::string& reason) {
    image = TextureImage();
    reason.clear();
    static const unsigned char PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // The size is tested first, so a shorter buffer is not read past its end.
    if (size >= 8 && memcmp(data, PNG_SIGNATURE, 8) == 0) return DecodePng(data, size, image, reason);
    if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return DecodeJpeg(data, size, image, reason);
    reason = "is not a PNG or JPEG image";
    return false;
}
