// The .3ds reader through lib3ds 1.3: every face gets three vertices of its own, normals from the
// library's smoothing groups, and the colour and two-sidedness of its material.
#include <lib3ds/file.h>
#include <lib3ds/material.h>
#include <lib3ds/mesh.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "Fatal.h"
#include "Loader.h"
#include "LoaderInternal.h"
#include "Types.h"

namespace {

constexpr float DEFAULT_AMBIENT_FACTOR = 60.f;

struct Lib3dsFileRelease {
    void operator()(Lib3dsFile* file) const { lib3ds_file_free(file); }
};

struct MaterialLook {
    float red, green, blue;  // 0..255
    bool twoSided;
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

void Read3dsFile(Lib3dsFile* file) {
    lib3ds_file_eval(file, 0.f);
    if (!file->meshes) FatalError("This .3ds file has no meshes");

    std::vector<MeshNormals> meshes;
    uint64_t total = 0;
    for (Lib3dsMesh* mesh = file->meshes; mesh; mesh = mesh->next) {
        if (!IsUsable(mesh)) continue;
        // The library indexes the point list by the corner indices: check them first.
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
                                       m->two_sided != 0});
    // A face naming no material, or one the file does not define: white and one-sided.
    const MaterialLook fallback{255.f, 255.f, 255.f, false};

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
        }
        base += 3 * mesh->faces;
    }
}

}  // namespace

void Read3ds(const char* path) {
    // Released on every way out, also when FatalError unwinds in a test or a fuzzer.
    std::unique_ptr<Lib3dsFile, Lib3dsFileRelease> file(lib3ds_file_load(path));
    if (!file) FatalError("Lib3DS couldn't load this .3ds file");
    try {
        Read3dsFile(file.get());
    } catch (const std::bad_alloc&) {
        FatalError("Out of memory reading %s", path);
    }
}
