// Fuzzes the .ra2 reader and the preparation passes, with and without RA2 (by input length).
#include "FuzzLoader.h"
#include "LoaderFixtures.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzloader::SetUp("ra2", {
        {"two.ra2", fixtures::TwoTrianglesRa2()},
        {"two-and-tail.ra2", fixtures::TwoTrianglesRa2() + std::string(28, '\x41')},
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size % 2)
        setenv("RA2", "1", 1);
    else
        unsetenv("RA2");
    return fuzzloader::LoadOnce(data, size);
}
