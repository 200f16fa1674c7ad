// A frame of pixel words written as an RGB PNG: the bytes of each word in memory order are red,
// green, blue, 0; row 0 is the top row. The window's screenshots and trivista-render share it,
// so the same frame gives the same file.
#pragma once

#include <cstdio>

#include "FrameSize.h"

bool WriteFramePng(FILE* file, const unsigned* frame, FrameSize size);
