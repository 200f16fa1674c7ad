/*
 * Parses the text in one left-to-right pass and writes the caller's size only after both sides
 * pass the range check, so a failure leaves it unchanged.
 */
#include "FrameSize.h"

namespace {
// Decimal digits up to the stop character; false on anything else or beyond a million.
bool ParseSide(const char*& p, char stop, unsigned& value) {
    value = 0;
    const char* start = p;
    while (*p >= '0' && *p <= '9') {
        value = value * 10 + (unsigned)(*p - '0');
        // Checked after each digit, so value peaks at 10000009 and cannot wrap, however many
        // digits follow.
        if (value > 1000000u) return false;
        ++p;
    }
    return p != start && *p == stop;
}
}  // namespace

bool FrameSizeIsValid(FrameSize size) {
    return size.width >= MIN_FRAME_SIDE && size.width <= MAX_FRAME_WIDTH &&
           size.height >= MIN_FRAME_SIDE && size.height <= MAX_FRAME_HEIGHT;
}

bool ParseFrameSize(const char* text, FrameSize& size) {
    FrameSize parsed;
    const char* p = text;
    if (!ParseSide(p, 'x', parsed.width)) return false;
    ++p;
    if (!ParseSide(p, '\0', parsed.height) || !FrameSizeIsValid(parsed)) return false;
    size = parsed;
    return true;
}
