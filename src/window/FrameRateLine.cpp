/*
 * Measures frames and primary rays over intervals of at least a second and keeps the result as
 * text. CountPresentedFrame gathers the counts while the line is shown, FrameRateText formats
 * them, and ToggleFrameRateLine clears them.
 */
#include "FrameRateLine.h"

#include <cstdio>

namespace {
bool g_shown = false;
unsigned g_windowStartMs = 0;
unsigned g_frames = 0;
unsigned long long g_rays = 0;
std::string g_text = "measuring";
}  // namespace

void ToggleFrameRateLine() {
    g_shown = !g_shown;
    // A fresh measurement each time the line appears.
    g_frames = 0;
    g_rays = 0;
    g_windowStartMs = 0;
    g_text = "measuring";
}

bool FrameRateLineShown() { return g_shown; }

std::string FrameRateText(unsigned frames, unsigned long long rays, unsigned elapsedMs) {
    const double seconds = elapsedMs / 1000.0;
    char text[64];
    // 60 frames in 1003 ms give 60 / 1.003 = 59.8 fps; zero elapsed time gives 0.0 instead of a
    // division by zero.
    snprintf(text, sizeof text, "%.1f fps, %.1f Mrays/s", seconds > 0 ? frames / seconds : 0.0,
             seconds > 0 ? rays / seconds / 1e6 : 0.0);
    return text;
}

void CountPresentedFrame(unsigned long long primaryRays, unsigned nowMs) {
    if (!g_shown) return;
    // The first frame only starts the clock: each counted frame then lies inside the interval.
    if (g_windowStartMs == 0) {
        // 0 means the clock has not started, so a time of 0 is stored as 1.
        g_windowStartMs = nowMs ? nowMs : 1;
        return;
    }
    ++g_frames;
    g_rays += primaryRays;
    // Unsigned subtraction stays right when the millisecond counter wraps to 0.
    const unsigned elapsed = nowMs - g_windowStartMs;
    if (elapsed < 1000) return;
    g_text = FrameRateText(g_frames, g_rays, elapsed);
    g_frames = 0;
    g_rays = 0;
    g_windowStartMs = nowMs ? nowMs : 1;
}

const std::string& FrameRateLineText() { return g_text; }
