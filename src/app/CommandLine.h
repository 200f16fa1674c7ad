// The command line: optional "-b frames", then the model path as the last argument.
#pragma once

extern const char* const g_banner;          // "Trivista 2.x"
extern const char* const g_buildTimestamp;  // "Sun Feb  6 11:45:24 2011" form

struct CommandLine {
    bool benchmarkMode = false;
    int benchmarkFrames = 0;
    const char* modelPath = nullptr;
};

// Prints the usage text and ends with status 1 when there is no model argument; otherwise prints
// the banner and the build line and returns the settings.
CommandLine ParseCommandLine(int argc, char** argv);
