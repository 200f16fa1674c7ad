// The command-line grammar of both programs, trivista and trivista-render: options and model
// paths in any order, "--" ends the options, one usage text. Each program takes the options of
// its own kind and refuses the other's.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Base3d.h"
#include "FrameSize.h"
#include "ModelUpAxis.h"

enum class Program { Viewer, Render };

struct ProgramOptions {
    std::vector<const char*> models;  // at least one; trivista-render takes exactly one
    FrameSize frameSize = DEFAULT_FRAME_SIZE;
    bool hasCamera = false;
    Vector3 eye, lookAt;
    bool hasLight = false;
    Vector3 light;
    bool hasUp = false;  // --up given: otherwise the model format's own up axis
    UpAxis up = UpAxis::PLUS_Z;
    std::optional<UpAxis> GivenUp() const { return hasUp ? std::optional<UpAxis>(up) : std::nullopt; }
    // "--up"'s value as C prints it: null unless given and other than the model format's own.
    const char* UpNameFor(const char* modelPath) const;
    bool hasFeatures = false;
    unsigned features = 0;  // F5-F9 as a shading variant, when hasFeatures
    bool points = false;
    bool noTextures = false;
    bool fit = false;
    // trivista only.
    bool benchmarkMode = false;
    int benchmarkFrames = 0;
    bool watch = false;
    // trivista-render only.
    const char* out = nullptr;
    long orbitSteps = 1;
    long frames = 1;
};

extern const char* const g_banner;          // "Trivista 2.x"
extern const char* const g_buildTimestamp;  // "Sun Feb  6 11:45:24 2011" form

// The usage text: banner, build line, the usage line with this program name, the options of
// both programs (each marked with the one it belongs to where only one takes it), the model
// formats and the keys.
std::string UsageText(const char* program);

// --help / -h: the usage text on standard output, status 0. --version: banner and build line,
// status 0. No model, an unknown option, a missing or bad value: a line saying what is wrong and
// the usage text, through FatalError (standard error, status 1).
ProgramOptions ParseProgramOptions(Program program, int argc, char** argv);
