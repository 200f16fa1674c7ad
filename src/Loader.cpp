#include "Loader.h"

#include "Types.h"

Vertex* g_pVertices = nullptr;
unsigned g_verticesCount = 0;
Triangle* g_pTriangles = nullptr;
unsigned g_trianglesCount = 0;
