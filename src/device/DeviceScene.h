// The scene as the device code sees it: the five textures over the texel arrays of
// DeviceLayout.h, the vertex count in constant memory, and the distance constants.
#pragma once

#include "DeviceCompat.h"
#include "FrameSize.h"

namespace TRIVISTA_NS {



TRIVISTA_TEXTURE(float4, g_verticesTexture);                  // 2v: position, ambient; 2v+1: normal
TRIVISTA_LARGE_TEXTURE(float4, g_trianglesTexture);           // 5t .. 5t+4: planes of triangle t
TRIVISTA_TEXTURE(float2, g_pCFBVHlimitsTexture);              // 3n + axis: (min, max) of node n
TRIVISTA_TEXTURE(uint4, g_pCFBVHindexesOrTrilistsTexture);    // n: the node's four words
TRIVISTA_TEXTURE(unsigned, g_triIdxListTexture);              // p: a triangle index

TRIVISTA_CONSTANT(unsigned, VERTICES);  // the vertex count, for points mode

constexpr float FLOAT_MAX = 3.40282347e38f;
constexpr float MIN_HIT_DISTANCE = 0.00001f;  // rejects hits at or behind the origin

}  // namespace TRIVISTA_NS
