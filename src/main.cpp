// Trivista: command line, start-up, frame loop, report, shutdown.
#include <cstdio>

#include "BVH.h"
#include "CommandLine.h"
#include "Loader.h"

int main(int argc, char** argv) {
    CommandLine settings = ParseCommandLine(argc, argv);
    LoadObject(settings.modelPath);
    PrepareBVH(settings.modelPath);
    printf("Scene and hierarchy are ready; this build has no renderer yet.\n");
    return 0;
}
