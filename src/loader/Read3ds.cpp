// The .3ds reader through lib3ds 1.3: every face gets three vertices of its own, normals from the
// library's smoothing groups, and the colour and two-sidedness of its material; a face of a mesh
// with texture coordinates for its corners shows its material's texture map (v counted from the
// image's bottom row), placed by the map's scale, offset, angle and tiling flags, its file found
// in the model's directory in any case.
//
// lib3ds trusts its input: it indexes point lists by unchecked corner indices, writes face
// materials by unchecked face indices and reads past a chunk's end when a count says so. The file
// is therefore first rebuilt here from the chunks the reader uses (materials: name, diffuse
// colour, two-sided flag, texture map name, tiling, scales, offsets and angle; meshes: points,
// texture coordinates, matrix, faces, material groups, smoothing groups), each checked against
// its chunk's length and its mesh, and only that checked copy reaches lib3ds, through a memory
// stream. Everything else (keyframer, cameras, lights, other maps) is dropped, as the reader
// never uses it.
#include <lib3ds/file.h>
#include <lib3ds/io.h>
#include <lib3ds/material.h>
#include <lib3ds/mesh.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "Fatal.h"
#include "Loader.h"
#include "LoadProgress.h"
#include "LoaderFile.h"
#include "LoaderInternal.h"
#include "ModelDirectoryFile.h"
#include "SceneTextures.h"
#include "Types.h"

namespace {

const char* const CANNOT_LOAD = "Lib3DS couldn't load this .3ds file";

// Chunk ids of the 3DS format that the rebuilt file keeps.
enum : uint16_t {
    ROOT_M3DMAGIC = 0x4D4D, ROOT_MLIBMAGIC = 0x3DAA, ROOT_CMAGIC = 0xC23D,
    MDATA = 0x3D3D, MESH_VERSION = 0x3D3E,
    MAT_ENTRY = 0xAFFF, MAT_NAME = 0xA000, MAT_DIFFUSE = 0xA020, MAT_TWO_SIDE = 0xA081,
    MAT_TEXMAP = 0xA200, MAT_MAPNAME = 0xA300, MAT_MAP_TILING = 0xA351, MAT_MAP_USCALE = 0xA354,
    MAT_MAP_VSCALE = 0xA356, MAT_MAP_UOFFSET = 0xA358, MAT_MAP_VOFFSET = 0xA35A, MAT_MAP_ANG = 0xA35C,
    COLOR_F = 0x0010, COLOR_24 = 0x0011, LIN_COLOR_24 = 0x0012, LIN_COLOR_F = 0x0013,
    NAMED_OBJECT = 0x4000, N_TRI_OBJECT = 0x4100, POINT_ARRAY = 0x4110, FACE_ARRAY = 0x4120, TEX_VERTS = 0x4140,
    MSH_MAT_GROUP = 0x4130, SMOOTH_GROUP = 0x4150, MESH_MATRIX = 0x4160,
};

struct ChunkView {
    uint16_t id;
    const char* data;  // content, after the 6-byte header
    size_t size;
};

uint16_t Word(const char* p) {
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
}

// The chunks of [p, end), each header and length inside the range, or a FatalError.
std::vector<ChunkView> SplitChunks(const char* p, const char* end) {
    std::vector<ChunkView> chunks;
    while (end - p >= 6) {
        uint32_t length;
        memcpy(&length, p + 2, 4);
        if (length < 6 || length > (size_t)(end - p)) FatalError("%s", CANNOT_LOAD);
        chunks.push_back({Word(p), p + 6, length - 6u});
        p += length;
    }
    return chunks;  // fewer than 6 trailing bytes: lib3ds ignores them too
}

std::string MakeChunk(uint16_t id, const std::string& content) {
    const uint32_t length = (uint32_t)(6 + content.size());
    std::string chunk(6, '\0');
    memcpy(&chunk[0], &id, 2);
    memcpy(&chunk[2], &length, 4);
    return chunk + content;
}

// A zero-terminated name that fits the library's 64-byte field, terminator included.
size_t NameBytes(const char* p, size_t size) {
    const void* zero = memchr(p, 0, size < 64 ? size : 64);
    if (!zero) FatalError("%s", CANNOT_LOAD);
    return (size_t)(static_cast<const char*>(zero) - p) + 1;
}

// A checked material entry, with the name lib3ds gives it (the last name chunk; none: empty).
struct CheckedMaterial {
    std::string name;
    std::string chunk;
};

CheckedMaterial CheckMaterial(const ChunkView& entry) {
    std::string out, name;
    for (const ChunkView& c : SplitChunks(entry.data, entry.data + entry.size)) {
        if (c.id == MAT_NAME) {
            const size_t bytes = NameBytes(c.data, c.size);
            name.assign(c.data, bytes - 1);
            out += MakeChunk(MAT_NAME, std::string(c.data, bytes));
        } else if (c.id == MAT_DIFFUSE) {
            std::string colours;
            for (const ChunkView& colour : SplitChunks(c.data, c.data + c.size)) {
                const bool floats = colour.id == COLOR_F || colour.id == LIN_COLOR_F;
                const bool bytes = colour.id == COLOR_24 || colour.id == LIN_COLOR_24;
                const size_t need = floats ? 12 : 3;
                if (!floats && !bytes) continue;
                if (colour.size < need) FatalError("%s", CANNOT_LOAD);
                colours += MakeChunk(colour.id, std::string(colour.data, need));
            }
            out += MakeChunk(MAT_DIFFUSE, colours);
        } else if (c.id == MAT_TWO_SIDE) {
            out += MakeChunk(MAT_TWO_SIDE, "");
        } else if (c.id == MAT_TEXMAP) {
            // The map's file name, tiling flags, scales, offsets and angle: the last of each, as
            // lib3ds keeps them. A map without tiling flags repeats, as 3ds Max writes them (lib3ds
            // alone would assume no tiling).
            std::string map, tiling = MakeChunk(MAT_MAP_TILING, std::string(2, '\0'));
            std::map<uint16_t, std::string> numbers;
            for (const ChunkView& m : SplitChunks(c.data, c.data + c.size)) {
                if (m.id == MAT_MAPNAME) {
                    map = MakeChunk(MAT_MAPNAME, std::string(m.data, NameBytes(m.data, m.size)));
                } else if (m.id == MAT_MAP_TILING) {
                    if (m.size < 2) FatalError("%s", CANNOT_LOAD);
                    tiling = MakeChunk(MAT_MAP_TILING, std::string(m.data, 2));
                } else if (m.id == MAT_MAP_USCALE || m.id == MAT_MAP_VSCALE || m.id == MAT_MAP_UOFFSET ||
                           m.id == MAT_MAP_VOFFSET || m.id == MAT_MAP_ANG) {
                    if (m.size < 4) FatalError("%s", CANNOT_LOAD);
                    numbers[m.id] = MakeChunk(m.id, std::string(m.data, 4));
                }
            }
            for (const auto& number : numbers) map += number.second;
            out += MakeChunk(MAT_TEXMAP, map + tiling);
        }
    }
    return {name, MakeChunk(MAT_ENTRY, out)};
}

std::string CheckedTriObject(const ChunkView& object) {
    std::string points, texels, matrix;
    const ChunkView* faces = nullptr;
    uint16_t pointCount = 0;
    const std::vector<ChunkView> chunks = SplitChunks(object.data, object.data + object.size);
    for (const ChunkView& c : chunks) {  // a later list replaces an earlier one, as in lib3ds
        if (c.id == POINT_ARRAY) {
            if (c.size < 2 || (c.size - 2) / 12 < Word(c.data)) FatalError("%s", CANNOT_LOAD);
            pointCount = Word(c.data);
            points = MakeChunk(POINT_ARRAY, std::string(c.data, 2 + 12 * (size_t)pointCount));
        } else if (c.id == TEX_VERTS) {
            // u v per point; an empty list is left out, which lib3ds could not allocate.
            if (c.size < 2 || (c.size - 2) / 8 < Word(c.data)) FatalError("%s", CANNOT_LOAD);
            texels = Word(c.data) ? MakeChunk(TEX_VERTS, std::string(c.data, 2 + 8 * (size_t)Word(c.data))) : std::string();
        } else if (c.id == MESH_MATRIX) {
            if (c.size < 48) FatalError("%s", CANNOT_LOAD);
            matrix = MakeChunk(MESH_MATRIX, std::string(c.data, 48));
        } else if (c.id == FACE_ARRAY) {
            faces = &c;
        }
    }
    std::string out = points + texels + matrix;
    if (!faces) return MakeChunk(N_TRI_OBJECT, out);
    if (faces->size < 2 || (faces->size - 2) / 8 < Word(faces->data)) FatalError("%s", CANNOT_LOAD);
    const uint16_t faceCount = Word(faces->data);
    const size_t faceBytes = 2 + 8 * (size_t)faceCount;
    // Faces without points are left out: the mesh then has no face list and no records.
    if (pointCount == 0 || faceCount == 0) return MakeChunk(N_TRI_OBJECT, out);
    for (uint16_t s = 0; s < faceCount; ++s)
        for (int k = 0; k < 3; ++k)
            if (Word(faces->data + 2 + 8 * (size_t)s + 2 * k) >= pointCount) FatalError("Malformed 3D file");
    std::string faceContent(faces->data, faceBytes);
    for (const ChunkView& c : SplitChunks(faces->data + faceBytes, faces->data + faces->size)) {
        if (c.id == MSH_MAT_GROUP) {
            const size_t name = NameBytes(c.data, c.size);
            if (c.size - name < 2) FatalError("%s", CANNOT_LOAD);
            const uint16_t count = Word(c.data + name);
            if ((c.size - name - 2) / 2 < count) FatalError("%s", CANNOT_LOAD);
            for (uint16_t i = 0; i < count; ++i)
                if (Word(c.data + name + 2 + 2 * (size_t)i) >= faceCount) FatalError("Malformed 3D file");
            faceContent += MakeChunk(MSH_MAT_GROUP, std::string(c.data, name + 2 + 2 * (size_t)count));
        } else if (c.id == SMOOTH_GROUP) {
            if (c.size / 4 < faceCount) FatalError("%s", CANNOT_LOAD);
            faceContent += MakeChunk(SMOOTH_GROUP, std::string(c.data, 4 * (size_t)faceCount));
        }
    }
    return MakeChunk(N_TRI_OBJECT, out + MakeChunk(FACE_ARRAY, faceContent));
}

// One mesh of the file: lib3ds makes one of every triangle object, named after its object.
struct CheckedMesh {
    std::string name;
    std::string triObject;
};

void CheckNamedObject(const ChunkView& object, std::vector<CheckedMesh>& meshes) {
    const size_t name = NameBytes(object.data, object.size);
    for (const ChunkView& c : SplitChunks(object.data + name, object.data + object.size))
        if (c.id == N_TRI_OBJECT) meshes.push_back({std::string(object.data, name - 1), CheckedTriObject(c)});
}

bool NameBefore(const std::string& a, const std::string& b) { return strcmp(a.c_str(), b.c_str()) < 0; }

// lib3ds keeps its material and mesh lists sorted by name (stable: equal names in file order) and
// inserts each new entry by walking the list from its head, which is quadratic in their number:
// 20,000 meshes take seconds, 200,000 never finish. The copy hands both over in descending name
// order without ties, so every insertion stops at its first comparison, and the lists end up in
// the order lib3ds would have made:
// - materials: only the first of a name is ever used, so later ones are left out;
// - meshes: the reader never uses their names, so each is named for its place in that order.
std::string OrderedForInsertion(std::vector<CheckedMaterial> materials, std::vector<CheckedMesh> meshes) {
    std::stable_sort(materials.begin(), materials.end(),
                     [](const CheckedMaterial& a, const CheckedMaterial& b) { return NameBefore(a.name, b.name); });
    std::stable_sort(meshes.begin(), meshes.end(),
                     [](const CheckedMesh& a, const CheckedMesh& b) { return NameBefore(a.name, b.name); });
    std::string mdata;
    for (size_t i = materials.size(); i-- > 0;)
        if (i == 0 || materials[i - 1].name != materials[i].name) mdata += materials[i].chunk;
    for (size_t i = meshes.size(); i-- > 0;) {
        char name[24];  // ten digits for every 32-bit position
        snprintf(name, sizeof name, "%010zu", i);
        mdata += MakeChunk(NAMED_OBJECT, std::string(name, strlen(name) + 1) + meshes[i].triObject);
    }
    return mdata;
}

// The root chunk of the file. Bytes after it are never read (padding to a block size is common),
// and a root whose length overstates the file ends at the file's end, as in lib3ds.
ChunkView RootChunk(const char* begin, const char* end) {
    if (end - begin < 6) FatalError("%s", CANNOT_LOAD);
    uint32_t length;
    memcpy(&length, begin + 2, 4);
    if (length < 6) FatalError("%s", CANNOT_LOAD);
    if (length > (size_t)(end - begin)) length = (uint32_t)(end - begin);
    const ChunkView root{Word(begin), begin + 6, length - 6u};
    if (root.id != ROOT_M3DMAGIC && root.id != ROOT_MLIBMAGIC && root.id != ROOT_CMAGIC) FatalError("%s", CANNOT_LOAD);
    return root;
}

// Of a stream: the root chunk's length is the file's size, and nothing after the root is read;
// bytes that begin no root are refused as they are.
uint64_t Stream3dsCap(const char* data, size_t size) {
    if (size < 6) return UINT64_MAX;
    const uint16_t id = Word(data);
    uint32_t length;
    memcpy(&length, data + 2, 4);
    if ((id != ROOT_M3DMAGIC && id != ROOT_MLIBMAGIC && id != ROOT_CMAGIC) || length < 6) return size;
    return length;
}

}  // namespace

// The checked copy of a .3ds file: one root, one MDATA with the materials and meshes.
std::string Checked3dsCopy(const char* begin, const char* end) {
    const ChunkView root = RootChunk(begin, end);
    std::vector<CheckedMaterial> materials;
    std::vector<CheckedMesh> meshes;
    for (const ChunkView& c : SplitChunks(root.data, root.data + root.size)) {
        if (c.id != MDATA) continue;
        for (const ChunkView& m : SplitChunks(c.data, c.data + c.size)) {
            if (m.id == MAT_ENTRY) materials.push_back(CheckMaterial(m));
            else if (m.id == NAMED_OBJECT) CheckNamedObject(m, meshes);
        }
    }
    return MakeChunk(ROOT_M3DMAGIC, MakeChunk(MDATA, OrderedForInsertion(std::move(materials), std::move(meshes))));
}

namespace {

// A read-only lib3ds stream over memory.
struct MemoryStream {
    const std::string* data;
    size_t position;
};
Lib3dsBool StreamError(void*) { return 0; }
long StreamSeek(void* self, long offset, Lib3dsIoSeek origin) {
    MemoryStream* s = static_cast<MemoryStream*>(self);
    const long base = origin == LIB3DS_SEEK_SET ? 0 : origin == LIB3DS_SEEK_CUR ? (long)s->position : (long)s->data->size();
    if (base + offset < 0) return -1;
    s->position = (size_t)(base + offset);
    return 0;
}
long StreamTell(void* self) { return (long)static_cast<MemoryStream*>(self)->position; }
size_t StreamRead(void* self, void* buffer, size_t size) {
    MemoryStream* s = static_cast<MemoryStream*>(self);
    const size_t available = s->position < s->data->size() ? s->data->size() - s->position : 0;
    const size_t n = size < available ? size : available;
    if (n) memcpy(buffer, s->data->data() + s->position, n);
    s->position += n;
    return n;
}
size_t StreamWrite(void*, const void*, size_t) { return 0; }

struct Lib3dsFileRelease {
    void operator()(Lib3dsFile* file) const { lib3ds_file_free(file); }
};

// How a material's texture map lies on the texels of its faces: the file's (u, v) (v up) scaled,
// then offset, then turned by the angle (degrees, counter-clockwise) about the map's centre; its
// wraps from the tiling flags (no tiling: clamped; mirrored; otherwise repeated; a decal as no
// tiling). A value that is not finite is left at its default.
struct MapPlacement {
    float scale[2] = {1.f, 1.f}, offset[2] = {0.f, 0.f};
    float cosine = 1.f, sine = 0.f;
    bool turned = false;
    TextureWrap wrap = TextureWrap::REPEAT;

    MapPlacement() = default;
    explicit MapPlacement(const Lib3dsTextureMap& map) {
        for (int k = 0; k < 2; ++k) {
            if (std::isfinite(map.scale[k])) scale[k] = map.scale[k];
            if (std::isfinite(map.offset[k])) offset[k] = map.offset[k];
        }
        if (std::isfinite(map.rotation) && map.rotation != 0.f) {
            const double radians = map.rotation * M_PI / 180.0;
            cosine = (float)std::cos(radians);
            sine = (float)std::sin(radians);
            turned = true;
        }
        if (map.flags & (LIB3DS_NO_TILE | LIB3DS_DECALE))
            wrap = TextureWrap::CLAMP;
        else if (map.flags & LIB3DS_MIRROR)
            wrap = TextureWrap::MIRROR;
    }

    // The placed coordinates of a texel, v still up.
    void Place(float u, float v, float& placedU, float& placedV) const {
        placedU = u * scale[0] + offset[0];
        placedV = v * scale[1] + offset[1];
        if (!turned) return;
        const float du = placedU - 0.5f, dv = placedV - 0.5f;
        placedU = 0.5f + cosine * du - sine * dv;
        placedV = 0.5f + sine * du + cosine * dv;
    }
};

struct MaterialLook {
    float red, green, blue;  // 0..255
    bool twoSided;
    std::string textureMap;  // the image's file name, or empty
    MapPlacement placement;
};

// Names are fixed 64-byte fields; a name that fills the field has no terminator.
std::string FixedName(const char (&name)[64]) { return std::string(name, strnlen(name, sizeof name)); }

// A mesh takes part only with both a point list and a face list; one without either is left out
// of the totals, so no record is left unfilled.
bool IsUsable(const Lib3dsMesh* mesh) {
    return mesh->points > 0 && mesh->pointL && mesh->faces > 0 && mesh->faceL;
}

struct MeshNormals {
    Lib3dsMesh* mesh;
    std::unique_ptr<Lib3dsVector[]> corners;  // 3 per face, face by face
};

void Read3dsFile(const char* path, Lib3dsFile* file) {
    lib3ds_file_eval(file, 0.f);
    if (!file->meshes) FatalError("This .3ds file has no meshes");

    std::vector<MeshNormals> meshes;
    uint64_t total = 0;
    for (Lib3dsMesh* mesh = file->meshes; mesh; mesh = mesh->next) {
        if (!IsUsable(mesh)) continue;
        // Checked in the copy already; the records must never name a point that is not there.
        for (Lib3dsDword s = 0; s < mesh->faces; ++s)
            for (int k = 0; k < 3; ++k)
                if (mesh->faceL[s].points[k] >= mesh->points) FatalError("Malformed 3D file");
        total += mesh->faces;
        MeshNormals entry{mesh, std::unique_ptr<Lib3dsVector[]>(new Lib3dsVector[3 * (size_t)mesh->faces])};
        lib3ds_mesh_calculate_normals(mesh, entry.corners.get());
        meshes.push_back(std::move(entry));
    }
    AllocateScene(3 * total, total);

    // The first material of a name wins.
    std::map<std::string, MaterialLook> materials;
    for (Lib3dsMaterial* m = file->materials; m; m = m->next)
        materials.emplace(FixedName(m->name),
                          MaterialLook{255.f * m->diffuse[0], 255.f * m->diffuse[1], 255.f * m->diffuse[2],
                                       m->two_sided != 0, FixedName(m->texture1_map.name),
                                       MapPlacement(m->texture1_map)});
    // A face naming no material, or one the file does not define: white and one-sided.
    const MaterialLook fallback{255.f, 255.f, 255.f, false, std::string(), MapPlacement()};
    // Images are opened for the faces that would show them only; their names in any case.
    ModelDirectory directory(path);
    TextureFiles textureFiles(directory, "3DS", true);
    PendingTexCoords texCoords;

    uint32_t base = 0;
    Vertex* vertex = g_pVertices;
    Triangle* triangle = g_pTriangles;
    for (const MeshNormals& entry : meshes) {
        const Lib3dsMesh* mesh = entry.mesh;
        for (Lib3dsDword s = 0; s < mesh->faces; ++s) {
            const Lib3dsFace& face = mesh->faceL[s];
            const auto found = materials.find(FixedName(face.material));
            const MaterialLook& look = found != materials.end() ? found->second : fallback;
            for (int k = 0; k < 3; ++k, ++vertex) {
                const Lib3dsVector& p = mesh->pointL[face.points[k]].pos;
                const Lib3dsVector& n = entry.corners[3 * (size_t)s + k];
                vertex->position = Vector3(p[0], p[1], p[2]);
                vertex->normal = Vector3(n[0], n[1], n[2]);
                vertex->ambientFactor = DEFAULT_AMBIENT_FACTOR;
            }
            const uint32_t first = base + 3 * s;
            StoreTriangle(*triangle++, first, first + 1, first + 2, look.red, look.green, look.blue,
                          look.twoSided);
            // The texel list runs parallel to the point list; a corner past it has no coordinates.
            bool textured = !look.textureMap.empty() && mesh->texelL;
            for (int k = 0; k < 3 && textured; ++k) textured = face.points[k] < mesh->texels;
            const TextureWrap wrap = look.placement.wrap;
            const int32_t texture = textured ? textureFiles.Texture(look.textureMap, wrap, wrap) : NO_TEXTURE;
            if (texture == NO_TEXTURE) {
                texCoords.AddUntextured();
                continue;
            }
            TriangleTexCoords coords;
            for (int k = 0; k < 3; ++k) {
                float v;
                look.placement.Place(mesh->texelL[face.points[k]][0], mesh->texelL[face.points[k]][1], coords.u[k], v);
                coords.v[k] = 1.f - v;
            }
            texCoords.Add(texture, coords);
        }
        base += 3 * mesh->faces;
    }
    texCoords.Store();
}

}  // namespace

void Read3ds(const char* path) {
    std::string checked;
    {
        LoaderFile input;
        if (!input.Open(path, Stream3dsCap)) FatalError("%s", CANNOT_LOAD);
        checked = Checked3dsCopy(input.begin(), input.end());
        AddParsedBytes(input.size());
    }
    // Released on every way out, also when FatalError unwinds in a test or a fuzzer.
    std::unique_ptr<Lib3dsFile, Lib3dsFileRelease> file(lib3ds_file_new());
    MemoryStream stream{&checked, 0};
    Lib3dsIo* io = lib3ds_io_new(&stream, StreamError, StreamSeek, StreamTell, StreamRead, StreamWrite);
    if (!file || !io) FatalError("Out of memory reading %s", path);
    const bool loaded = lib3ds_file_read(file.get(), io) != 0;
    lib3ds_io_free(io);
    if (!loaded) FatalError("%s", CANNOT_LOAD);
    Read3dsFile(path, file.get());
}
