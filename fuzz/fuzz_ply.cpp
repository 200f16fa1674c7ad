// Fuzzes the .ply reader and the preparation passes.
#include "FuzzLoader.h"
#include "LoaderFixtures.h"
#include "PlyWriter.h"

namespace {

// One small model with normals, vertex colours, an ambient factor, a skipped element and
// polygons, in the three encodings.
Seeds PropertySeeds() {
    using plywriter::Element;
    const std::vector<Element> elements = {
        {"vertex",
         {{"float", "x", ""}, {"float", "y", ""}, {"double", "z", ""}, {"float", "nx", ""}, {"float", "ny", ""},
          {"float", "nz", ""}, {"uchar", "red", ""}, {"uchar", "green", ""}, {"uchar", "blue", ""}, {"float", "ambient", ""}},
         {{0, 0, 0, 0, 0, 1, 255, 0, 0, 30}, {1, 0, 0, 0, 0, 1, 0, 255, 0, 40}, {1, 1, 0, 0, 0, 1, 0, 0, 255, 50},
          {0, 1, 0, 0, 0, 1, 9, 9, 9, 60}}},
        {"edge", {{"int", "vertex1", ""}, {"int", "vertex2", ""}}, {{0, 1}}},
        {"face", {{"int16", "id", ""}, {"uint32", "vertex_indices", "uint8"}, {"float", "texcoord", "int"}},
         {{1, 4, 0, 1, 2, 3, 2, 0.5, 0.5}, {2, 3, 0, 2, 3, 0}, {3, 2, 0, 1, 0}}},
    };
    // The common binary layout: scalar vertices, faces of an index list and a colour.
    const std::vector<Element> common = {
        {"vertex", {{"float", "x", ""}, {"float", "y", ""}, {"float", "z", ""}},
         {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}},
        {"face", {{"int", "vertex_indices", "uchar"}, {"uchar", "red", ""}, {"uchar", "green", ""}, {"uchar", "blue", ""}},
         {{3, 0, 1, 2, 255, 0, 0}, {4, 0, 1, 2, 3, 0, 255, 0}, {2, 0, 1, 1, 2, 3}}},
    };
    return {
        {"common-le.ply", plywriter::Write(common, plywriter::Encoding::LITTLE_ENDIAN_BINARY)},
        {"common-be.ply", plywriter::Write(common, plywriter::Encoding::BIG_ENDIAN_BINARY)},
        {"properties-ascii.ply", plywriter::Write(elements, plywriter::Encoding::ASCII)},
        {"properties-le.ply", plywriter::Write(elements, plywriter::Encoding::LITTLE_ENDIAN_BINARY)},
        {"properties-be.ply", plywriter::Write(elements, plywriter::Encoding::BIG_ENDIAN_BINARY)},
    };
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string tetra = fixtures::TetrahedronPly();
    std::string crlf;
    for (char c : tetra) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    Seeds seeds = PropertySeeds();
    const Seeds positional = {
        {"tetrahedron.ply", tetra},
        {"crlf.ply", crlf},
        {"numbers.ply", "ply\nelement vertex 4\nelement face 2\nend_header\n+1.5 -2e1 .5 0.25\n0x1p3 1e50 -0 inf\n"
                        "1e-60 7. 3 nan\n1 2 3\n3 0 1 2 255 0 0\n4 1 2 3 0\n"},
        {"quads.ply", "ply\nformat ascii 1.0\nelement vertex 4\nelement face 1\nend_header\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n"
                      "4 0 1 2 3\n"},
        {"empty.ply", "ply\nelement vertex 0\nelement face 0\nend_header\n"},
        {"hexadecimal-count.ply", "ply\nformat ascii 1.0\nelement vertex 0x10\nelement face 1\nend_header\n0 0 0\n3 0 0 0\n"},
        {"non-finite.ply", "ply\nelement vertex 4\nelement face 2\nend_header\n0 0 0\n1 0 0\n0 1 0\n-inf 0 0\n"
                           "3 0 1 2\n3 1 3 2\n"},
        {"polygons.ply", "ply\nformat ascii 1.0\nelement vertex 5\nelement face 4\nend_header\n0 0 0\n1 0 0\n1 1 0\n"
                         "0 1 0\n2 2 2\n3 0 1 2\n4 0 1 2 3 255 0 0\n5 0 1 2 3 4\n2 0 1\n"},
    };
    seeds.insert(seeds.end(), positional.begin(), positional.end());
    fuzzloader::SetUp("ply", seeds);
    return 0;
}

// Inputs of odd length go through the multi-threaded body parse and preparation (three threads,
// no size thresholds). Every input is also read on one thread and on three, and with and without
// the line split, none of which must change the outcome.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const bool split = size % 2 == 1;
    g_loaderThreads = split ? 3 : 1;
    g_loaderParallelMinBytes = split ? 0 : (uint64_t)4 << 20;
    g_loaderParallelMinRecords = split ? 1 : (uint64_t)1 << 16;
    fuzzloader::LoadOnce(data, size);
    fuzzloader::ExpectSameOnOneThreadAndOnMany(ReadPly);
    fuzzloader::ExpectSplitReadsAsNumberByNumber(ReadPly);
    return 0;
}
