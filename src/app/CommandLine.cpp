#include "CommandLine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Fatal.h"

const char* const g_banner = "Trivista 2.x";
// The source's own timestamp, already in the "Sun Feb  6 11:45:24 2011" form.
const char* const g_buildTimestamp = __TIMESTAMP__;

CommandLine ParseCommandLine(int argc, char** argv) {
    const char* usage = "%s\nBuilt on: %s\nUsage: %s [-b frames] <filenameOf3dObject.ply>\n";
    // "-b" with nothing after it would read a missing frame count: treat it as no model given.
    bool benchmarkWithoutCount = argc == 2 && strcmp(argv[1], "-b") == 0;
    if (argc < 2 || benchmarkWithoutCount) FatalError(usage, g_banner, g_buildTimestamp, argv[0]);

    printf("%s\nBuilt on: %s\n", g_banner, g_buildTimestamp);
    CommandLine settings;
    if (strcmp(argv[1], "-b") == 0) {
        settings.benchmarkMode = true;
        settings.benchmarkFrames = atoi(argv[2]);
    }
    settings.modelPath = argv[argc - 1];
    return settings;
}
