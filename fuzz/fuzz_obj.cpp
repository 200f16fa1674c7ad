// Fuzzes the .obj reader (and its material libraries, looked up beside the temp file) and the
// preparation passes.
#include "FuzzLoader.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string square = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n";
    std::string repeated;  // one library named again and again, each read once
    for (int i = 0; i < 100; ++i) repeated += "mtllib none.mtl ./none.mtl\n";
    fuzzloader::SetUp("obj", {
        {"plain.obj", square + "f 1 2 3 4\n"},
        {"forms.obj", square + "vt 0 0\nvn 0 0 1\nf 1/1/1 2/1/1 3//1\nf -4/-1/-1 -2/1/1 -1//1\n"},
        {"colours.obj", "o a\ng b\ns 1\nv 0 0 0 1 0 0\nv 1 0 0 0 1 0\nv 1 1 0 0 0 1 1\nv 0 1 0 1\nf 1 2 3 4\n"},
        {"materials.obj", "mtllib none.mtl\n" + square + "usemtl red\nf 1 2 3\nusemtl other\nf 1 3 4\nl 1 2\np 1\n"},
        {"short.obj", square + "f 1 2\nf\nf 1 2 3 4 1 2 3\n"},
        {"byte-order-mark.obj", "\xEF\xBB\xBF" + square + "f 1 2 3 4\n"},
        {"non-finite.obj", square + "v inf 0 0\nv 0 nan 0\nf 1 2 3\nf 2 5 3\nf 6 1 2\n"},
        {"libraries.obj", repeated + "mtllib ../up.mtl /abs.mtl\n" + square + "usemtl a\nf 1 2 3\n"},
        {"windows-names.obj", "mtllib .\\none.mtl mats\\none.mtl ..\\up.mtl \\abs.mtl C:\\x.mtl\n" + square + "usemtl a\nf 1 2 3\n"},
    });
    return 0;
}

// Every input is also read with and without the line split, which must not change the outcome.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzloader::LoadOnce(data, size);
    fuzzloader::ExpectSplitReadsAsNumberByNumber(ReadObj);
    return 0;
}
