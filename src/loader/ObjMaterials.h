// The materials of an .obj model: the diffuse colour (Kd) and diffuse texture (map_Kd) of each
// material that its faces name, from the material libraries (mtllib) beside the model.
#pragma once

#include <string>
#include <vector>

class ModelDirectory;

struct ObjMaterial {
    bool found = false;
    float diffuse[3] = {255.f, 255.f, 255.f};  // Kd on the 0..255 scale
    // map_Kd: the image's name (empty: none), its -o offset and -s scale in u and v (a texture
    // coordinate t becomes t * scale + offset), and -clamp on.
    std::string diffuseMap;
    float mapOffset[2] = {0.f, 0.f}, mapScale[2] = {1.f, 1.f};
    bool mapClamp = false;
};

// One entry per name of `used`. Libraries are files beside the model (ModelDirectoryFile.h) of at
// most 64 MiB, each read once; a library that is refused or missing is one warning line and gives
// no materials. When two libraries define a name, the first wins.
std::vector<ObjMaterial> LoadObjMaterials(ModelDirectory& directory, const std::vector<std::string>& libraries,
                                          const std::vector<std::string>& used);
