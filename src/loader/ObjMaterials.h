// The materials of an .obj model: the diffuse colour (Kd) of each material that its faces name,
// from the material libraries (mtllib) beside the model.
#pragma once

#include <string>
#include <vector>

struct ObjMaterial {
    bool found = false;
    float diffuse[3] = {255.f, 255.f, 255.f};  // Kd on the 0..255 scale
};

// One entry per name of `used`. Libraries are files beside the model (ModelDirectoryFile.h) of at
// most 64 MiB, each read once; a library that is refused or missing is one warning line and gives
// no materials. When two libraries define a name, the first wins.
std::vector<ObjMaterial> LoadObjMaterials(const char* modelPath, const std::vector<std::string>& libraries,
                                          const std::vector<std::string>& used);
