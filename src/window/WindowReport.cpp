// The speed report, printed where other platforms show a message box.
#include <cmath>
#include <cstdio>
#include <sstream>

#include "Window.h"

std::string SpeedReportText(int frameCount, unsigned t1, unsigned t2) {
    double rate = frameCount / (t1 / 1000.0);
    // 0 frames in 0 ms (0 / 0) has no rate; frames in 0 ms have an infinite one, printed "inf".
    if (std::isnan(rate)) rate = 0.0;
    std::ostringstream text;
    text << "Rendering " << frameCount << " frames in " << t2 / 1000.0 << " seconds. (" << rate
         << " fps)\n";
    return text.str();
}

void ShowSpeedReport(const std::string& text) {
    printf("Speed of rendering: %s", text.c_str());
    fflush(stdout);
}
