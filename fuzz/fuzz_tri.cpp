// Fuzzes the .tri reader (all three variants) and the preparation passes.
#include "FuzzLoader.h"
#include "LoaderFixtures.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fixtures::Bytes two;
    two.U32(3).Floats({0, 0, 0, 1, 0, 0, 0, 1, 0}).U32(1).Words({0, 1, 2}).U32(1).Floats({0, 0, 1}).U32(1).Words({0, 3, 1});
    fixtures::Bytes emptyObjects;  // empty objects around an object: allowed in short runs
    emptyObjects.Words({0, 0, 0, 0}).Append(fixtures::TetrahedronTri(0)).Words({0, 0});
    fuzzloader::SetUp("tri", {
        {"plain.tri", fixtures::TetrahedronTri(0)},
        {"colours.tri", fixtures::TetrahedronTri(0xDEADBEEF)},
        {"normals.tri", fixtures::TetrahedronTri(0xDEADC0DE)},
        {"two-objects.tri", two.data},
        {"empty-objects.tri", emptyObjects.data},
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzzloader::LoadOnce(data, size); }
