/*
 * Turns the image names or bytes a model gives into indices of shared scene textures, and keeps
 * the per-triangle texture entries in step with the triangle array. A request goes from the name
 * cache through opening and decoding to an image index, which AddTexture then pairs with wrap
 * modes. Images and textures are only appended here, so indices already handed out keep their
 * meaning. PendingTexCoords::Store moves the per-triangle entries in, and KeepTriangleTextures may
 * compact them afterwards.
 */
#include "SceneTextures.h"

#include <dirent.h>
#include <strings.h>

#include "Fatal.h"
#include "ModelDirectoryFile.h"
#include "Types.h"
#include "Warning.h"

SceneTextures g_sceneTextures;

void PendingTexCoords::Store() {
    // Leaving before the count check keeps both scene arrays as they are, which is how a model
    // without textures stays empty().
    if (!m_any) return;
    if (m_textureOf.size() != g_trianglesCount) FatalError("Texture coordinates for %zu of %u triangles", m_textureOf.size(), g_trianglesCount);
    g_sceneTextures.textureOf = std::move(m_textureOf);
    g_sceneTextures.coords = std::move(m_coords);
}

int32_t TextureFiles::AddTexture(int32_t image, TextureWrap wrapU, TextureWrap wrapV) {
    if (image == NO_TEXTURE) return NO_TEXTURE;
    std::vector<SceneTexture>& textures = g_sceneTextures.textures;
    // The same image with other wraps is a texture of its own: image 0 asked for as REPEAT, then
    // as CLAMP, gives textures 0 and 1, and REPEAT again gives 0.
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

namespace {

// The entry of `directory` named `file` but for ASCII case; the first in byte order when several
// are, empty when none is.
std::string EntryOfAnyCase(const std::string& directory, const std::string& file) {
    std::string found;
    DIR* listing = opendir(directory.c_str());
    if (!listing) return found;
    // readdir promises no order, so the smallest match is kept: of Test.png and TEST.PNG the
    // latter wins, 'E' being below 'e'.
    while (const dirent* entry = readdir(listing))
        if (strcasecmp(entry->d_name, file.c_str()) == 0 && (found.empty() || found > entry->d_name))
            found = entry->d_name;
    closedir(listing);
    return found;
}

}  // namespace

// The named file; with m_anyCase a missing one is looked for once more by its last component in
// any case (the directories before it as named).
const ModelDirectoryFile* TextureFiles::Open(const std::string& name, std::string& reason) {
    // A compressed image is far smaller than its texels: the decoded limit bounds the file.
    const ModelDirectoryFile* file = m_directory.Open(name, MAX_TEXTURE_BYTES, reason);
    // Only the exact reason "is missing" earns a second look; this depends on the wording
    // ModelDirectory::Open uses.
    if (file || !m_anyCase || reason != "is missing") return file;
    const size_t slash = name.find_last_of('/');
    // "maps/Test.png" splits into "maps/" and "Test.png"; a name without a slash has an empty
    // head.
    const std::string head = slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
    const std::string tail = name.substr(head.size());
    if (tail.empty() || tail == "." || tail == "..") return nullptr;
    const std::string entry = EntryOfAnyCase(m_directory.path() + "/" + head, tail);
    if (entry.empty() || entry == tail) return nullptr;
    std::string retry;
    file = m_directory.Open(head + entry, MAX_TEXTURE_BYTES, retry);
    if (!file) reason = retry;
    return file;
}

int32_t TextureFiles::Texture(const std::string& name, TextureWrap wrapU, TextureWrap wrapV) {
    auto known = m_imageOfName.find(name);
    if (known == m_imageOfName.end()) {
        const std::string what = "'" + PrintableName(name) + "'";
        std::string reason;
        const ModelDirectoryFile* file = Open(name, reason);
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
    // Later calls with the same `what` get the first image without reading `data`, so each image
    // needs its own.
    auto known = m_imageOfName.find("\n" + what);  // no file name holds a line end
    if (known == m_imageOfName.end()) known = m_imageOfName.emplace("\n" + what, Decode(what, data, size)).first;
    return AddTexture(known->second, wrapU, wrapV);
}

void KeepTriangleTextures(const std::vector<uint8_t>& keep) {
    SceneTextures& s = g_sceneTextures;
    if (s.empty()) return;
    size_t kept = 0;
    for (size_t t = 0; t < s.textureOf.size(); ++t) {
        // `kept` never passes t, so copying in place loses nothing: flags 1, 0, 1 move entry 2 to
        // place 1 and leave two entries. `keep` needs a flag for every entry.
        if (!keep[t]) continue;
        s.textureOf[kept] = s.textureOf[t];
        s.coords[kept] = s.coords[t];
        ++kept;
    }
    s.textureOf.resize(kept);
    s.coords.resize(kept);
}
