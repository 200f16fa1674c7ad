// Model loading: choose a reader by extension, fill the scene arrays, prepare the scene.
#pragma once

// The accepted model extensions, as the extension messages and the usage text list them.
extern const char* const g_acceptedExtensionsText;

// Reads and prepares the model; returns the scene half-extent S, always 1.2. Ends the process
// through FatalError on a missing or malformed file.
float LoadObject(const char* path);

// Every vertex gets the normalised sum of the unit normals of the triangles that use it.
void ComputeVertexNormals();
