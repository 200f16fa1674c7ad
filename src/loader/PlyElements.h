// The body of a .ply file read by its declared elements and properties, text or binary.
#pragma once

#include "PlyHeader.h"

// Reads the body that starts at header.body and ends at `end` into the scene arrays: positions
// from x y z, normals from nx ny nz (else computed), colours from red green blue or r g b per
// vertex or per face, the ambient factor from "ambient"; faces from the list vertex_indices (or
// vertex_index), fan-triangulated. Vertex texture coordinates (texture_u texture_v, u v or s t)
// with the header's TextureFile image, opened beside the model at `path`, texture the triangles
// (v counted from the image's bottom row). Other elements and properties are skipped by their types.
void ReadPlyElements(const char* path, const PlyHeader& header, const char* end);
