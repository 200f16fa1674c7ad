// Fuzzes the glTF reader (.gltf text with embedded buffers, and .glb by its magic) and the
// preparation passes.
#include "FuzzLoader.h"
#include "GltfWriter.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    gltfwriter::Mesh quad;
    quad.positions = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    quad.indices = {0, 1, 2, 0, 2, 3};
    gltfwriter::Mesh rich = quad;
    rich.normals = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
    rich.colours = {1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1, 1, 1, 1, 1};
    rich.material = R"({"pbrMetallicRoughness":{"baseColorFactor":[1,0.5,1,1]},"doubleSided":true})";
    rich.nodes = R"([{"mesh":0,"translation":[1,2,3],"rotation":[0,0.7071068,0,0.7071068],"children":[1]},)"
                 R"({"mesh":0,"matrix":[-1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1]}])";
    gltfwriter::Mesh strip = quad;
    strip.mode = 5;
    // Both kinds go through the same file name: the reader tells .glb by its magic.
    fuzzloader::SetUp("gltf", {
        {"quad.gltf", gltfwriter::EmbeddedGltf(quad)},
        {"rich.gltf", gltfwriter::EmbeddedGltf(rich)},
        {"strip.gltf", gltfwriter::EmbeddedGltf(strip)},
        {"quad.glb", gltfwriter::Glb(quad)},
        {"rich.glb", gltfwriter::Glb(rich)},
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzzloader::LoadOnce(data, size); }
