// LoadObject: the reader for the file's extension, then the preparation passes.
#include "Loader.h"

#include <cstdio>
#include <cstring>
#include <strings.h>
#include <new>

#include "Fatal.h"
#include "LoadProgress.h"
#include "LoaderInternal.h"
#include "Types.h"

const char* const g_acceptedExtensionsText = ".tri .ra2 .3ds .ply .obj .stl .gltf or .glb";

namespace {

bool ExtensionIs(const char* extension, const char* a, const char* b = nullptr) {
    return strcmp(extension, a) == 0 || (b && strcmp(extension, b) == 0);
}

// The newer formats take their extension in any case (.OBJ, .Stl).
bool ExtensionIsAnyCase(const char* extension, const char* lowerCase) { return strcasecmp(extension, lowerCase) == 0; }

bool IsGltf(const char* path) {
    const char* dot = strrchr(path, '.');
    return dot && (ExtensionIsAnyCase(dot + 1, "gltf") || ExtensionIsAnyCase(dot + 1, "glb"));
}

}  // namespace

UpAxis FormatUpAxis(const char* path) { return IsGltf(path) ? UpAxis::PLUS_Y : UpAxis::PLUS_Z; }

float LoadObject(const char* path, std::optional<UpAxis> up) {
    printf("Loading object...\n");
    fflush(stdout);
    const char* dot = strrchr(path, '.');
    if (!dot) FatalError("No extension in filename (only %s accepted)", g_acceptedExtensionsText);
    const char* extension = dot + 1;
    // The one boundary for std::bad_alloc from the readers, the library calls and the loader's
    // worker threads: running out of memory ends here.
    try {
        g_sceneTextures.clear();
        {
            LoadProgress progress;  // its line ends before the counts are printed
            if (ExtensionIs(extension, "tri"))
                ReadTri(path);
            else if (ExtensionIs(extension, "ra2"))
                ReadRa2(path);
            else if (ExtensionIs(extension, "3ds", "3DS"))
                Read3ds(path);
            else if (ExtensionIs(extension, "ply", "PLY"))
                ReadPly(path);
            else if (ExtensionIsAnyCase(extension, "stl"))
                ReadStl(path);
            else if (ExtensionIsAnyCase(extension, "obj"))
                ReadObj(path);
            else if (ExtensionIsAnyCase(extension, "gltf") || ExtensionIsAnyCase(extension, "glb"))
                ReadGltf(path);
            else
                FatalError("Unknown extension (only %s accepted)", g_acceptedExtensionsText);
            progress.Done();
        }
        printf("Vertexes: %u Triangles: %u\n", g_verticesCount, g_trianglesCount);
        fflush(stdout);
        const UpAxis axis = up ? *up : FormatUpAxis(path);
        TurnSceneUp(SceneTurn{axis, IsGltf(path)});  // before centring and scaling
        PrepareScene();
    } catch (const std::bad_alloc&) {
        FatalError("Out of memory reading %s", path);
    }
    return 1.2f;
}
