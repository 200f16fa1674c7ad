// The frame the program renders and shows: width x height pixels, one 32-bit word each, row 0
// at the top. The size is a value that travels from the command line (or a window resize)
// through the upload and the launch arguments into the device code; 800 x 600 is the default.
#pragma once

#include <cstddef>

#include "Base3d.h"  // TRIVISTA_HD

constexpr unsigned FRAME_WIDTH = 800;  // the default frame
constexpr unsigned FRAME_HEIGHT = 600;
constexpr unsigned FRAME_PIXELS = FRAME_WIDTH * FRAME_HEIGHT;
constexpr size_t FRAME_BYTES = (size_t)FRAME_PIXELS * sizeof(int);

// Sizes accepted from the command line and window resizes.
constexpr unsigned MIN_FRAME_SIDE = 8;
constexpr unsigned MAX_FRAME_WIDTH = 7680;
constexpr unsigned MAX_FRAME_HEIGHT = 4320;

// The device threads work on aligned 8 x 8 tiles of pixels, one tile per block of 64 threads;
// the tiles at the right and bottom edges may stick out of the frame.
constexpr unsigned FRAME_TILE_SIDE = 8;
constexpr unsigned FRAME_TILE_PIXELS = FRAME_TILE_SIDE * FRAME_TILE_SIDE;

struct FrameSize {
    unsigned width;
    unsigned height;
};

constexpr FrameSize DEFAULT_FRAME_SIZE = {FRAME_WIDTH, FRAME_HEIGHT};

inline bool operator==(FrameSize a, FrameSize b) { return a.width == b.width && a.height == b.height; }
inline bool operator!=(FrameSize a, FrameSize b) { return !(a == b); }

inline size_t FramePixels(FrameSize size) { return (size_t)size.width * size.height; }
inline size_t FrameBytes(FrameSize size) { return FramePixels(size) * sizeof(int); }

TRIVISTA_HD inline unsigned FrameTilesAcross(FrameSize size) {
    return (size.width + FRAME_TILE_SIDE - 1) / FRAME_TILE_SIDE;
}
TRIVISTA_HD inline unsigned FrameTilesDown(FrameSize size) {
    return (size.height + FRAME_TILE_SIDE - 1) / FRAME_TILE_SIDE;
}
// Device threads of a ray-traced frame: 64 per tile, the pixel-order table's length.
TRIVISTA_HD inline unsigned FrameThreads(FrameSize size) {
    return FrameTilesAcross(size) * FrameTilesDown(size) * FRAME_TILE_PIXELS;
}

// Within MIN_FRAME_SIDE .. MAX_FRAME_WIDTH by MIN_FRAME_SIDE .. MAX_FRAME_HEIGHT.
bool FrameSizeIsValid(FrameSize size);

// "WxH" in decimal digits (for example "1024x768"), a valid size; false for anything else.
bool ParseFrameSize(const char* text, FrameSize& size);
