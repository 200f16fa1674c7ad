/*
 * Turns the argument list into a CommandLine, or ends the program with a text when it can't.
 * ParseCommandLine drives three passes: StripGlutOptions first sets GLUT's own options aside, a
 * second pass looks for help and version requests, and the last reads option and value pairs up to
 * the model path. The order matters, since the later passes index the stripped list. The strings
 * handed back still point into argv, so argv must outlive the settings.
 */
#include "CommandLine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Fatal.h"
#include "Loader.h"
#include "ViewOptions.h"

// A const at namespace scope is normally private to its source file; the extern declaration in the
// header gives this one external linkage.
const char* const g_banner = "Trivista 2.x";
// g_buildTimestamp: when the program was built, written by the build (cmake/BuildTimestamp.cmake).

namespace {

// The size limits and the option names are repeated in IsValueOption and in the messages of
// ParseValueOption, so change them together.
const char* const OPTIONS_AND_KEYS =
    "Options (in any order, before the model):\n"
    "  -b N                        benchmark: N frames on the orbiting camera, then the report\n"
    "  --size WxH                  frame and window size, 8x8 to 7680x4320 (default 800x600)\n"
    "  --camera EX,EY,EZ,LX,LY,LZ  start at this eye, looking at this point, orbit stopped\n"
    "  --light X,Y,Z               start with the light at this point\n"
    "  --up x|y|z|-x|-y|-z         the model's axis that points up (default z)\n"
    "  -h, --help                  this text\n"
    "  --version                   the version and the build date\n"
    "Keys: R orbit on/off; arrows turn; A/Z fly toward/away; S/F, E/D strafe; W/Q turn the\n"
    "  light; F4 points; F5 specular; F6 normal interpolation; F7 reflections; F8 shadows;\n"
    "  F9 anti-aliasing; F12 screenshot; C print the view as options; Home back to the start;\n"
    "  F2 frame rate; H help; ESC quit.\n"
    "Mouse: left drag turns; wheel flies toward/away; middle drag or Shift + left drag strafes.\n";

// GLUT's options and whether each takes a value.
const struct {
    const char* name;
    bool takesValue;
} g_glutOptions[] = {{"-display", true},   {"-geometry", true}, {"-iconic", false},
                     {"-indirect", false}, {"-direct", false},  {"-gldebug", false},
                     {"-sync", false}};

// Never returns, so callers carry on below a failed check as if the value were good.
[[noreturn]] void UsageError(const char* program, const std::string& problem) {
    printf("%s\n", problem.c_str());
    // The text goes in as an argument, not as the format, so a percent sign in the program name is
    // printed as it stands.
    FatalError("%s", UsageText(program).c_str());
}

// The arguments without GLUT's options; those go to glutArguments.
std::vector<char*> StripGlutOptions(int argc, char** argv, CommandLine& settings) {
    // The program name keeps index 0, so the later loops can start at 1 just as with argv.
    std::vector<char*> rest = {argv[0]};
    for (int i = 1; i < argc; ++i) {
        bool glut = false;
        for (const auto& option : g_glutOptions) {
            if (strcmp(argv[i], option.name) != 0) continue;
            glut = true;
            settings.glutArguments.push_back(argv[i]);
            if (option.takesValue) {
                if (i + 1 >= argc) UsageError(argv[0], std::string(argv[i]) + " needs a value");
                // Stepping past the value keeps it out of rest, where it would pass for an option
                // or the model. For "-geometry 800x600 m.ply", glutArguments gets the first two
                // and rest ends with m.ply.
                settings.glutArguments.push_back(argv[++i]);
            }
        }
        if (!glut) rest.push_back(argv[i]);
    }
    return rest;
}

// Must name the same options as ParseValueOption: one listed only here would be accepted and its
// value silently dropped.
bool IsValueOption(const char* arg) {
    return strcmp(arg, "-b") == 0 || strcmp(arg, "--size") == 0 || strcmp(arg, "--camera") == 0 ||
           strcmp(arg, "--light") == 0 || strcmp(arg, "--up") == 0;
}

// A repeated option overwrites the earlier value, so the last one wins.
void ParseValueOption(const char* program, const char* option, const char* value,
                      CommandLine& settings) {
    if (strcmp(option, "-b") == 0) {
        settings.benchmarkMode = true;
        // Reading stops at the first character that isn't a digit, so "100x" gives 100; a negative
        // count is accepted as well.
        settings.benchmarkFrames = atoi(value);  // no digits: 0 frames
    } else if (strcmp(option, "--size") == 0) {
        if (!ParseFrameSize(value, settings.frameSize))
            UsageError(program, std::string("--size needs WxH from 8x8 to 7680x4320, not '") +
                                    value + "'");
    } else if (strcmp(option, "--camera") == 0) {
        // The flag tells main whether to use eye and lookAt; without it the camera keeps its usual
        // start.
        settings.hasCamera = ParseCameraOption(value, settings.eye, settings.lookAt);
        if (!settings.hasCamera)
            UsageError(program, std::string("--camera needs six numbers EX,EY,EZ,LX,LY,LZ with "
                                            "the look-at point beside the eye, not '") +
                                    value + "'");
    } else if (strcmp(option, "--light") == 0) {
        settings.hasLight = ParseLightOption(value, settings.light);
        if (!settings.hasLight)
            UsageError(program, std::string("--light needs three numbers X,Y,Z, not '") + value + "'");
    } else if (strcmp(option, "--up") == 0) {
        if (!ParseUpAxis(value, settings.up))
            UsageError(program, std::string("--up needs x, y, z, -x, -y or -z, not '") + value + "'");
    }
}

}  // namespace

std::string UsageText(const char* program) {
    // The first operand is made a std::string because two plain character pointers can't be joined
    // with +.
    std::string text = std::string(g_banner) + "\nBuilt on: " + g_buildTimestamp + "\nUsage: " +
                       program + " [-b frames] [options] <filenameOf3dObject.ply>\n";
    text += std::string("Models: ") + g_acceptedExtensionsText + "\n";
    text += OPTIONS_AND_KEYS;
    return text;
}

CommandLine ParseCommandLine(int argc, char** argv) {
    CommandLine settings;
    const std::vector<char*> args = StripGlutOptions(argc, argv, settings);
    const int count = (int)args.size();
    const char* program = args[0];
    // Counted after stripping, so a line holding only GLUT options also ends here.
    if (count < 2) FatalError("%s", UsageText(program).c_str());

    // A separate pass over all arguments, the last included, lets "--size bad --help" print the
    // help instead of complaining about the size, and neither request needs a model.
    for (int i = 1; i < count; ++i) {
        if (strcmp(args[i], "--help") == 0 || strcmp(args[i], "-h") == 0) {
            fputs(UsageText(program).c_str(), stdout);
            exit(0);
        }
        if (strcmp(args[i], "--version") == 0) {
            printf("%s\nBuilt on: %s\n", g_banner, g_buildTimestamp);
            exit(0);
        }
    }

    // Everything before the last argument is an option; the last is the model. "-b" may take
    // the last argument as its count, which then also stands as the model path (the loader
    // rejects it).
    const int last = count - 1;
    // For "-b 100 --size 640x480 m.ply", last is 5: i = 1 takes the pair at 1 and 2, i = 3 the
    // pair at 3 and 4, and the loop ends at 5.
    for (int i = 1; i < last; ++i) {
        const char* arg = args[i];
        if (!IsValueOption(arg)) UsageError(program, std::string("Unknown option: ") + arg);
        const bool countMayBeLast = strcmp(arg, "-b") == 0;
        if (i + 1 > last || (i + 1 == last && !countMayBeLast))
            UsageError(program, std::string(arg) + " needs a value before the model path");
        // The value is passed on even if it starts with a dash, which "--up -z" and negative
        // coordinates rely on.
        ParseValueOption(program, arg, args[i + 1], settings);
        ++i;
    }
    // "-b" alone, or an option where the model should be: no model given.
    if (IsValueOption(args[last]) && !(last >= 2 && strcmp(args[last - 1], "-b") == 0))
        UsageError(program, std::string(args[last]) + " needs a value, and a model path must follow");

    printf("%s\nBuilt on: %s\n", g_banner, g_buildTimestamp);
    settings.modelPath = args[last];
    return settings;
}
