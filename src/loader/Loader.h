// Model loading: choose a reader by extension, fill the scene arrays, prepare the scene.
#pragma once

#include <memory>
#include <optional>

#include "ModelUpAxis.h"
#include "SceneTextures.h"
#include "Types.h"

// The accepted model extensions, as the extension messages and the usage text list them.
extern const char* const g_acceptedExtensionsText;

// The up axis of the model's format: +y for glTF, +z for the others.
UpAxis FormatUpAxis(const char* path);

// Reads the model, turns it so that the file's up axis (the format's own when none is given)
// points to +z, and prepares it; returns the scene half-extent S, always 1.2. A glTF file taken
// as +y up also has its front (+z) turned to +x. Ends the process through FatalError on a missing
// or malformed file.
float LoadObject(const char* path, std::optional<UpAxis> up = std::nullopt);

// The loaded scene's arrays, set aside while another model is loaded (the viewer keeps the model
// on screen until the next one has loaded), and put back.
struct SceneArrays {
    Vertex* vertices;
    unsigned verticesCount;
    Triangle* triangles;
    unsigned trianglesCount;
    SceneTurn up;
    std::shared_ptr<SceneTextures> textures;  // moved out of g_sceneTextures and back
};
// Moves the scene globals into the record and leaves them empty.
SceneArrays TakeSceneArrays();
// Makes the record the scene globals again; the globals must be empty.
void PutSceneArrays(const SceneArrays& scene);

// Frees the scene arrays and zeroes the counts (ReleaseModel calls it for the program, tests
// and tools that load more than one model).
void ReleaseScene();

// Every vertex gets the normalised sum of the unit normals of the triangles that use it.
void ComputeVertexNormals();
