/*
 * Splits the command line in two passes. The first moves GLUT's options, with their values, into
 * glutArguments and gathers what remains, program name first; the second hands that remainder to
 * ParseProgramOptions. Both lists hold argv's own pointers, so argv must outlive them.
 */
#include "CommandLine.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "Fatal.h"

namespace {

// GLUT's options and whether each takes a value.
const struct {
    const char* name;
    bool takesValue;
} g_glutOptions[] = {{"-display", true},   {"-geometry", true}, {"-iconic", false},
                     {"-indirect", false}, {"-direct", false},  {"-gldebug", false},
                     {"-sync", false}};

// The arguments without GLUT's options (up to "--"); those go to glutArguments.
std::vector<char*> StripGlutOptions(int argc, char** argv, CommandLine& settings) {
    std::vector<char*> rest = {argv[0]};
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        bool glut = false;
        // The "--" itself stays in the remainder, and so does a later "-sync", since no option
        // matches once this is set.
        if (strcmp(argv[i], "--") == 0) optionsEnded = true;
        for (const auto& option : g_glutOptions) {
            if (optionsEnded || strcmp(argv[i], option.name) != 0) continue;
            glut = true;
            settings.glutArguments.push_back(argv[i]);
            if (option.takesValue) {
                if (i + 1 >= argc)
                    FatalError("%s needs a value\n%s", argv[i], UsageText(argv[0]).c_str());
                settings.glutArguments.push_back(argv[++i]);
            }
        }
        if (!glut) rest.push_back(argv[i]);
    }
    return rest;
}

}  // namespace

CommandLine ParseCommandLine(int argc, char** argv) {
    CommandLine settings;
    std::vector<char*> args = StripGlutOptions(argc, argv, settings);
    // Assigning through the base reference fills only the ProgramOptions part, so the
    // glutArguments collected above survive.
    static_cast<ProgramOptions&>(settings) = ParseProgramOptions(Program::Viewer, (int)args.size(), args.data());
    printf("%s\nBuilt on: %s\n", g_banner, g_buildTimestamp);
    return settings;
}
