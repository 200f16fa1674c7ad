// Fuzzes the .3ds reader: the checked copy, lib3ds on that copy, and the preparation passes.
#include "FuzzLoader.h"
#include "LoaderFixtures.h"

// Builds three seed models and hands them to SetUp, which has to run before the first input
// because LoadOnce writes each one to the temp path set there.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    using fixtures::Material3ds;
    using fixtures::Mesh3ds;
    Mesh3ds a;
    a.name = "a";
    a.points = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 1};
    a.faces = {{0, 1, 2}, {1, 3, 2}};
    a.material = "gold";
    // The first nine numbers have determinant 1 * 1 * -1 = -1, a mirroring; b and c copy it.
    a.matrix = {1, 0, 0, 0, 1, 0, 0, 0, -1, 1, 2, 3};
    Mesh3ds b = a;
    b.name = "b";
    // Matches neither gold nor blue, so this mesh names a material its file lacks.
    b.material = "none";
    b.smooth = false;
    Mesh3ds c = a;
    c.name = "c";
    c.writePoints = false;
    Material3ds gold{"gold", 0, 0, 0, true, true, 1.f, 0.8f, 0.1f};
    Material3ds blue{"blue", 0, 0, 255};
    fuzzloader::SetUp("3ds", {
        {"cube.3ds", fixtures::Cube3ds()},
        {"meshes.3ds", fixtures::Build3ds({gold, blue}, {a, b, c})},
        {"no-meshes.3ds", fixtures::Build3ds({blue}, {})},
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzzloader::LoadOnce(data, size); }
