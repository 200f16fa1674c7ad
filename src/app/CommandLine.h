// trivista's command line: the grammar both programs share (ProgramOptions), with GLUT's own
// options taken out first, wherever they stand.
#pragma once

#include <vector>

#include "ProgramOptions.h"

struct CommandLine : ProgramOptions {
    // GLUT's own options with their values, after the program name: glutInit still gets them.
    std::vector<char*> glutArguments;
};

// As ParseProgramOptions for trivista; GLUT's options (-display NAME, -geometry WxH+X+Y, -iconic,
// -indirect, -direct, -gldebug, -sync) are kept apart for glutInit. Prints the banner and the
// build line and returns the settings.
CommandLine ParseCommandLine(int argc, char** argv);
