// The command line: options in any order, then the model path as the last argument.
#pragma once

#include <string>
#include <vector>

#include "Base3d.h"
#include "FrameSize.h"
#include "ModelUpAxis.h"

extern const char* const g_banner;          // "Trivista 2.x"
extern const char* const g_buildTimestamp;  // "Sun Feb  6 11:45:24 2011" form

struct CommandLine {
    bool benchmarkMode = false;
    int benchmarkFrames = 0;
    const char* modelPath = nullptr;
    FrameSize frameSize = DEFAULT_FRAME_SIZE;
    bool hasCamera = false;
    Vector3 eye, lookAt;
    bool hasLight = false;
    Vector3 light;
    UpAxis up = UpAxis::PLUS_Z;
    // GLUT's own options with their values, after the program name: glutInit still gets them.
    std::vector<char*> glutArguments;
};

// The usage text: banner, build line, the options, the model formats and the keys.
std::string UsageText(const char* program);

// --help / -h: the usage text, status 0. --version: banner and build line, status 0. No model,
// an unknown option or a bad value: the usage text (after a line saying what is wrong) and
// status 1. Otherwise prints the banner and the build line and returns the settings. GLUT's own
// options (-display NAME, -geometry WxH+X+Y, -iconic, -indirect, -direct, -gldebug, -sync) are
// taken out first, wherever they stand.
CommandLine ParseCommandLine(int argc, char** argv);
