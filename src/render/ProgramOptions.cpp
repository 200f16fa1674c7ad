/*
 * Turns argv into a ProgramOptions in two passes: the first looks only for help and version
 * requests and exits on one, the second hands dashed arguments to Parser::Option and collects the
 * rest as models. Checks that need the whole command line, such as the model count, follow both
 * passes. Rejected input ends in UsageError, which does not return, so the code after a check can
 * rely on the value. Model and output paths stay pointers into argv, which must outlive the
 * result.
 */
#include "ProgramOptions.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Fatal.h"
#include "Loader.h"
#include "ShadingVariants.h"
#include "ViewOptions.h"

// Const at namespace scope would be local to this file; the extern declaration in the header gives
// it external linkage.
const char* const g_banner = "Trivista 2.x";
// g_buildTimestamp: when the program was built, written by the build (cmake/BuildTimestamp.cmake).

namespace {

// Ranges and defaults are written out by hand here, so a changed default in ProgramOptions or a
// changed minimum passed to ParseCount needs the same edit in this text.
const char* const OPTIONS_AND_KEYS =
    "Options and models in any order; -- ends the options:\n"
    "  --size WxH                  frame and window size, 8x8 to 7680x4320 (default 800x600)\n"
    "  --camera EX,EY,EZ,LX,LY,LZ  start at this eye, looking at this point, orbit stopped\n"
    "  --light X,Y,Z               start with the light at this point\n"
    "  --up x|y|z|-x|-y|-z         the model file's axis that points up (default the format's:\n"
    "                              y for .gltf/.glb, z for the others)\n"
    "  --fit                       start where the whole model fills the view, seen from\n"
    "                              azimuth 30 and elevation 20 degrees (--camera wins)\n"
    "  --features SPRAX            five 0/1 digits, F5-F9: specular, normal interpolation,\n"
    "                              reflections, shadows, anti-aliasing (default 11110)\n"
    "  --points                    points mode (F4): the vertices as white dots\n"
    "  --no-textures               textured triangles in their plain colours (T)\n"
    "  -h, --help                  this text\n"
    "  --version                   the version and the build date\n"
    "trivista only:\n"
    "  -b N                        benchmark: N frames on the orbiting camera, then the report\n"
    "  --watch                     reload the model when its file changes, keeping the view\n"
    "  several models              PageDown / PageUp open the next / previous one\n"
    "trivista-render only (one model):\n"
    "  --out FILE                  the PNG to write (required)\n"
    "  --orbit-steps K             the camera after K orbit steps of 0.3 degrees (default 1)\n"
    "  --frames N                  render N frames and print frames per second (default 1)\n"
    "Keys: R orbit on/off; arrows turn; A/Z fly toward/away; S/F, E/D strafe; W/Q turn the\n"
    "  light; F4 points; F5 specular; F6 normal interpolation; F7 reflections; F8 shadows;\n"
    "  F9 anti-aliasing; T textures; F12 screenshot; C print the view as options; Home back to the start;\n"
    "  Enter default / fitted view; PageDown / PageUp next / previous model; F2 frame rate;\n"
    "  H help; ESC quit.\n"
    "Mouse: left drag turns; wheel flies toward/away; middle drag or Shift + left drag strafes.\n";

// The problem text may quote the user's argument, so it is passed as a %s value and a percent sign
// in it prints literally.
[[noreturn]] void UsageError(const char* program, const std::string& problem) {
    FatalError("%s\n%s", problem.c_str(), UsageText(program).c_str());
}

long ParseCount(const char* program, const char* option, const char* text, long minimum) {
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old error would reject
    // a good number.
    errno = 0;
    const long value = strtol(text, &end, 10);
    // end == text catches text without digits, *end catches trailing characters: "12x" stops at
    // the x and is refused. The upper limit of 100000000 also fits a 32-bit long.
    if (errno || end == text || *end || value < minimum || value > 100000000L)
        UsageError(program, std::string(option) +
                                (minimum > 0 ? " needs a positive whole number" : " needs a whole number of 0 or more") +
                                ", not '" + text + "'");
    return value;
}

// Which program takes an option.
enum class Owner { Both, Viewer, Render };

// For an option of one program the two comparisons must agree: Owner::Render with Program::Render
// is false == false, so it is taken; Owner::Viewer with Program::Render is true == false, so it is
// not.
bool Takes(Program program, Owner owner) {
    return owner == Owner::Both || (owner == Owner::Viewer) == (program == Program::Viewer);
}

struct Parser {
    Program program;
    const char* name;
    ProgramOptions options;

    // One option with its value; false when arg is no option of either program.
    bool Option(const std::string& arg, int& i, int argc, char** argv) {
        // Moves the caller's loop index onto the value, so the loop's own increment then steps
        // past it. The next argument is taken whatever it looks like, which lets "--up -x" and
        // negative coordinates through.
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) UsageError(name, arg + " needs a value");
            return argv[++i];
        };
        // Called before value(), so an option of the other program is reported as such even when
        // its value is missing too.
        auto only = [&](Owner owner) {
            if (!Takes(program, owner))
                UsageError(name, arg + " is an option of " + (owner == Owner::Viewer ? "trivista" : "trivista-render") +
                                     " only");
        };
        // Names must match exactly; "--size=800x600" matches no branch and ends as an unknown
        // option.
        if (arg == "--size") {
            const char* text = value();
            if (!ParseFrameSize(text, options.frameSize))
                UsageError(name, std::string("--size needs WxH from 8x8 to 7680x4320, not '") + text + "'");
        } else if (arg == "--camera") {
            const char* text = value();
            options.hasCamera = ParseCameraOption(text, options.eye, options.lookAt);
            if (!options.hasCamera)
                UsageError(name, std::string("--camera needs six numbers EX,EY,EZ,LX,LY,LZ with the look-at "
                                             "point beside the eye, not '") + text + "'");
        } else if (arg == "--light") {
            const char* text = value();
            options.hasLight = ParseLightOption(text, options.light);
            if (!options.hasLight) UsageError(name, std::string("--light needs three numbers X,Y,Z, not '") + text + "'");
        } else if (arg == "--up") {
            const char* text = value();
            options.hasUp = ParseUpAxis(text, options.up);
            if (!options.hasUp) UsageError(name, std::string("--up needs x, y, z, -x, -y or -z, not '") + text + "'");
        } else if (arg == "--features") {
            const char* text = value();
            options.hasFeatures = ParseShadingVariant(text, options.features);
            if (!options.hasFeatures)
                UsageError(name, std::string("--features needs five digits 0 or 1 (SPRAX), not '") + text + "'");
        } else if (arg == "--points") {
            options.points = true;
        } else if (arg == "--no-textures") {
            options.noTextures = true;
        } else if (arg == "--fit") {
            options.fit = true;
        } else if (arg == "-b") {
            only(Owner::Viewer);
            options.benchmarkMode = true;
            options.benchmarkFrames = atoi(value());  // as atoi reads it: no digits, 0 frames
        } else if (arg == "--watch") {
            only(Owner::Viewer);
            options.watch = true;
        } else if (arg == "--out") {
            only(Owner::Render);
            options.out = value();
        } else if (arg == "--orbit-steps") {
            only(Owner::Render);
            // Zero steps are accepted here, while --frames below needs at least 1.
            options.orbitSteps = ParseCount(name, "--orbit-steps", value(), 0);
        } else if (arg == "--frames") {
            only(Owner::Render);
            options.frames = ParseCount(name, "--frames", value(), 1);
        } else {
            // No value has been consumed at this point, so i is unchanged and the caller can
            // report the argument.
            return false;
        }
        return true;
    }
};

}  // namespace

std::string UsageText(const char* program) {
    std::string text = std::string(g_banner) + "\nBuilt on: " + g_buildTimestamp + "\nUsage: " + program +
                       " [options] <filenameOf3dObject.ply>...\n";
    text += std::string("Models: ") + g_acceptedExtensionsText + "\n";
    text += OPTIONS_AND_KEYS;
    return text;
}

// The answer depends on the path, so it can differ between models of one run: with "--up y" a
// .gltf model gives null, since y is its format's axis, and a .ply model gives the name of y.
const char* ProgramOptions::UpNameFor(const char* modelPath) const {
    return hasUp && up != FormatUpAxis(modelPath) ? UpAxisName(up) : nullptr;
}

ProgramOptions ParseProgramOptions(Program program, int argc, char** argv) {
    Parser parser{program, argv[0], {}};
    bool optionsEnded = false;
    // --help and --version before anything else is judged, wherever they stand among the options.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Arguments after "--" are model paths, so a file named --help can still be opened. Before
        // it, this pass does not know which arguments are values: "--out --help" prints the help.
        if (arg == "--") break;
        if (arg == "--help" || arg == "-h") {
            fputs(UsageText(parser.name).c_str(), stdout);
            fflush(stdout);
            exit(0);
        }
        if (arg == "--version") {
            printf("%s\nBuilt on: %s\n", g_banner, g_buildTimestamp);
            fflush(stdout);
            exit(0);
        }
    }
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!optionsEnded && arg == "--") {
            // Only the first "--" is dropped; a second one is taken as a model path.
            optionsEnded = true;
        } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            // Option may advance i past a value. A lone "-" never gets here: the size test sends
            // it to the models.
            if (!parser.Option(arg, i, argc, argv)) UsageError(parser.name, "Unknown option: " + arg);
        } else {
            // Stores the argv pointer, not arg.c_str(), because arg is destroyed at the end of
            // this iteration.
            parser.options.models.push_back(argv[i]);
        }
    }
    ProgramOptions& options = parser.options;
    // Tested after the loop, since models and options may come in any order.
    if (options.models.empty()) UsageError(parser.name, "No model given");
    if (program == Program::Render) {
        if (options.models.size() > 1)
            UsageError(parser.name, std::string("trivista-render takes one model, not also '") + options.models[1] + "'");
        if (!options.out) UsageError(parser.name, "No output file given (--out FRAME.png)");
    }
    return options;
}
