// F2: a small line in the window's bottom-left corner with the frames per second and the
// million primary rays per second of the last whole second. Off at start-up.
#pragma once

#include <string>

void ToggleFrameRateLine();
bool FrameRateLineShown();

// "59.8 fps, 28.7 Mrays/s" for frames and primary rays counted over elapsedMs.
std::string FrameRateText(unsigned frames, unsigned long long rays, unsigned elapsedMs);

// PresentFrame counts each frame it shows with the primary rays the device traced for it; the
// text is renewed once a second.
void CountPresentedFrame(unsigned long long primaryRays, unsigned nowMs);

// The current text ("measuring" until a second has passed), drawn when the line is shown.
const std::string& FrameRateLineText();
