// Model loading: choose a reader by extension, fill the scene arrays, prepare the scene.
#pragma once

#include "ModelUpAxis.h"

// The accepted model extensions, as the extension messages and the usage text list them.
extern const char* const g_acceptedExtensionsText;

// Reads the model, turns it so that the up axis points to +z, and prepares it; returns the scene
// half-extent S, always 1.2. Ends the process through FatalError on a missing or malformed file.
float LoadObject(const char* path, UpAxis up = UpAxis::PLUS_Z);

// Every vertex gets the normalised sum of the unit normals of the triangles that use it.
void ComputeVertexNormals();
