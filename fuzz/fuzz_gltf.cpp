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
    // Files that once crashed, ran for hours or copied a buffer per entry, cut to seed size.
    gltfwriter::Mesh deep = quad;  // one level past the nesting bound
    deep.rootMembers = ",\"extras\":" + std::string(1000, '[') + std::string(1000, ']');
    gltfwriter::Mesh doubled = quad;  // each node lists the next twice
    doubled.nodes = "[";
    for (int n = 0; n < 40; ++n) doubled.nodes += "{\"children\":[" + std::to_string(n + 1) + "," + std::to_string(n + 1) + "]},";
    doubled.nodes += "{\"mesh\":0}]";
    gltfwriter::Mesh entries = quad;  // many buffers over one binary chunk
    entries.moreBuffers.assign(150, R"({"byteLength":60})");
    gltfwriter::Mesh image = quad;
    image.rootMembers = R"(,"images":[{"uri":"../outside.png"}],"textures":[{"source":0}])";
    gltfwriter::Mesh draco = quad;
    draco.rootMembers = R"(,"extensionsUsed":["KHR_draco_mesh_compression"],"extensionsRequired":["KHR_draco_mesh_compression"])";
    std::string nul, badArray = gltfwriter::EmbeddedGltf(quad);
    badArray.replace(badArray.find(R"("primitives":[)"), 14, R"("primitives":{"not an array":)");
    badArray.replace(badArray.find("}]}]"), 4, "}}}]");
    // Both kinds go through the same file name: the reader tells .glb by its magic.
    fuzzloader::SetUp("gltf", {
        {"quad.gltf", gltfwriter::EmbeddedGltf(quad)},
        {"rich.gltf", gltfwriter::EmbeddedGltf(rich)},
        {"strip.gltf", gltfwriter::EmbeddedGltf(strip)},
        {"quad.glb", gltfwriter::Glb(quad)},
        {"rich.glb", gltfwriter::Glb(rich)},
        {"deep.gltf", gltfwriter::EmbeddedGltf(deep)},
        {"doubled-children.gltf", gltfwriter::EmbeddedGltf(doubled)},
        {"entries.glb", gltfwriter::Glb(entries)},
        {"unused-image.gltf", gltfwriter::EmbeddedGltf(image)},
        {"draco.gltf", gltfwriter::EmbeddedGltf(draco)},
        {"nul-uri.gltf", gltfwriter::ExternalGltf(quad, "evil\\u0000.bin", nul)},
        {"bad-array.gltf", badArray},
        {"version1.glb", gltfwriter::PackGlb(R"({"asset":{"version":"1.0"}})", "", 1)},
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzzloader::LoadOnce(data, size); }
