// The scene's textures, beside the scene records: the decoded images, the textures (an image and
// its wrap modes), and per triangle the texture it shows and its corners' coordinates. A scene
// without textures has all of them empty, and nothing about its triangles changes.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "TextureImage.h"

class ModelDirectory;
class ModelDirectoryFile;

enum class TextureWrap : uint8_t { REPEAT, CLAMP, MIRROR };

struct SceneTexture {
    uint32_t image;  // into SceneTextures::images
    TextureWrap wrapU = TextureWrap::REPEAT, wrapV = TextureWrap::REPEAT;
};

// Texture coordinates of corners A, B, C; v counts from the image's top row (the readers of
// formats that count from the bottom store 1 - v).
struct TriangleTexCoords {
    float u[3], v[3];
};
static_assert(sizeof(TriangleTexCoords) == 24, "24 bytes a textured triangle");

constexpr int32_t NO_TEXTURE = -1;

struct SceneTextures {
    std::vector<TextureImage> images;
    std::vector<SceneTexture> textures;
    // Both empty, or one entry per triangle, in the triangle array's order.
    std::vector<int32_t> textureOf;  // into textures, or NO_TEXTURE
    std::vector<TriangleTexCoords> coords;

    bool empty() const { return textureOf.empty(); }
    void clear() { *this = SceneTextures(); }
};

// The loaded scene's textures (LoadObject fills them; ReleaseScene empties them).
extern SceneTextures g_sceneTextures;

// Per triangle the reader adds, in the order of its triangles: the texture and coordinates, or
// none. Store() makes them the scene's once the triangles are stored, and only if any triangle
// has a texture.
class PendingTexCoords {
public:
    void Add(int32_t texture, const TriangleTexCoords& coords) {
        if (texture != NO_TEXTURE) m_any = true;
        m_textureOf.push_back(texture);
        m_coords.push_back(coords);
    }
    void AddUntextured() { Add(NO_TEXTURE, TriangleTexCoords{}); }
    // A fan of `count` corners, as PendingTriangles::AddPolygon makes it: (c0, c1, c2), (c0, c2, c3), ...
    void AddPolygon(int32_t texture, const float* u, const float* v, uint64_t count) {
        for (uint64_t i = 1; i + 1 < count; ++i)
            Add(texture, TriangleTexCoords{{u[0], u[i], u[i + 1]}, {v[0], v[i], v[i + 1]}});
    }
    size_t size() const { return m_textureOf.size(); }
    // Moves the entries into g_sceneTextures (images and textures must already be there); the
    // count must be the scene's triangle count.
    void Store();

private:
    std::vector<int32_t> m_textureOf;
    std::vector<TriangleTexCoords> m_coords;
    bool m_any = false;
};

// The images a model names, each opened beside the model (ModelDirectoryFile.h) and decoded once;
// a missing, refused or undecodable image is one warning ("<format>: texture '<name>' <reason>:
// shown in its plain colour") and NO_TEXTURE, never an end to the load.
// With anyCase, a name whose file is missing finds the one file of its directory that has the
// same name but for ASCII case (TEST.PNG for test.png: formats of the 8.3 era wrote names in
// capitals); the file then passes the same checks as any other.
class TextureFiles {
public:
    TextureFiles(ModelDirectory& directory, const char* format, bool anyCase = false)
        : m_directory(directory), m_format(format), m_anyCase(anyCase) {}
    // The texture of the named file with these wraps, or NO_TEXTURE.
    int32_t Texture(const std::string& name, TextureWrap wrapU = TextureWrap::REPEAT, TextureWrap wrapV = TextureWrap::REPEAT);
    // The same for an image whose bytes the model holds (`what` names it in a warning).
    int32_t TextureFromBytes(const std::string& what, const unsigned char* data, size_t size, TextureWrap wrapU,
                             TextureWrap wrapV);

private:
    int32_t AddTexture(int32_t image, TextureWrap wrapU, TextureWrap wrapV);
    int32_t Decode(const std::string& what, const unsigned char* data, size_t size);
    const ModelDirectoryFile* Open(const std::string& name, std::string& reason);
    ModelDirectory& m_directory;
    const char* m_format;
    bool m_anyCase;
    std::map<std::string, int32_t> m_imageOfName;  // NO_TEXTURE: refused before
};

// Keeps the entries of the triangles whose `keep` flag is set, in order (the preparation's skip
// of triangles with non-finite corners).
void KeepTriangleTextures(const std::vector<uint8_t>& keep);
