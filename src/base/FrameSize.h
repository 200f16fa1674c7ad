// The frame the program renders and shows: 800 x 600 pixels, one 32-bit word each, row 0 at the
// top. The one place that says so.
#pragma once

#include <cstddef>

constexpr unsigned FRAME_WIDTH = 800;
constexpr unsigned FRAME_HEIGHT = 600;
constexpr unsigned FRAME_PIXELS = FRAME_WIDTH * FRAME_HEIGHT;
constexpr size_t FRAME_BYTES = (size_t)FRAME_PIXELS * sizeof(int);
