#include "SceneTextures.h"

#include "Fatal.h"
#include "ModelDirectoryFile.h"
#include "Types.h"
#include "Warning.h"

SceneTextures g_sceneTextures;

void PendingTexCoords::Store() {
    if (!m_any) return;
    if (m_textureOf.size() != g_trianglesCount) FatalError("Texture coordinates for %zu of %u triangles", m_textureOf.size(), g_trianglesCount);
    g_sceneTextures.textureOf = std::move(m_textureOf);
    g_sceneTextures.coords = std::move(m_coords);
}

int32_t TextureFiles::AddTexture(int32_t image, TextureWrap wrapU, TextureWrap wrapV) {
    if (image == NO_TEXTURE) return NO_TEXTURE;
    std::vector<SceneTexture>& textures = g_sceneTextures.textures;
    for (size_t t = 0; t < textures.size(); ++t)
        if (textures[t].image == (uint32_t)image && textures[t].wrapU == wrapU && textures[t].wrapV == wrapV) return (int32_t)t;
    textures.push_back(SceneTexture{(uint32_t)image, wrapU, wrapV});
    return (int32_t)textures.size() - 1;
}

int32_t TextureFiles::Decode(const std::string& what, const unsigned char* data, size_t size) {
    TextureImage image;
    std::string reason;
    if (!DecodeTextureImage(data, size, image, reason)) {
        Warning("%s: texture %s %s: shown in its plain colour", m_format, what.c_str(), reason.c_str());
        return NO_TEXTURE;
    }
    g_sceneTextures.images.push_back(std::move(image));
    return (int32_t)g_sceneTextures.images.size() - 1;
}

int32_t TextureFiles::Texture(const std::string& name, TextureWrap wrapU, TextureWrap wrapV) {
    auto known = m_imageOfName.find(name);
    if (known == m_imageOfName.end()) {
        const std::string what = "'" + PrintableName(name) + "'";
        std::string reason;
        // A compressed image is far smaller than its texels: the decoded limit bounds the file.
        const ModelDirectoryFile* file = m_directory.Open(name, MAX_TEXTURE_BYTES, reason);
        int32_t image = NO_TEXTURE;
        if (!file)
            Warning("%s: texture %s %s: shown in its plain colour", m_format, what.c_str(), reason.c_str());
        else
            image = Decode(what, file->begin(), file->size());
        known = m_imageOfName.emplace(name, image).first;
    }
    return AddTexture(known->second, wrapU, wrapV);
}

int32_t TextureFiles::TextureFromBytes(const std::string& what, const unsigned char* data, size_t size, TextureWrap wrapU,
                                       TextureWrap wrapV) {
    auto known = m_imageOfName.find("\n" + what);  // no file name holds a line end
    if (known == m_imageOfName.end()) known = m_imageOfName.emplace("\n" + what, Decode(what, data, size)).first;
    return AddTexture(known->second, wrapU, wrapV);
}

void KeepTriangleTextures(const std::vector<uint8_t>& keep) {
    SceneTextures& s = g_sceneTextures;
    if (s.empty()) return;
    size_t kept = 0;
    for (size_t t = 0; t < s.textureOf.size(); ++t) {
        if (!keep[t]) continue;
        s.textureOf[kept] = s.textureOf[t];
        s.coords[kept] = s.coords[t];
        ++kept;
    }
    s.textureOf.resize(kept);
    s.coords.resize(kept);
}
