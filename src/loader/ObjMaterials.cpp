#include "ObjMaterials.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "ModelDirectoryFile.h"
#include "NumberParsing.h"
#include "Warning.h"

namespace {

// A library larger than this is refused: a real one is a few megabytes at most.
constexpr uint64_t MAX_LIBRARY_BYTES = (uint64_t)64 << 20;

std::string Trimmed(const char* p, const char* end) {
    p = SkipBlanks(p, end);
    while (end > p && IsBlank(end[-1])) --end;
    return std::string(p, end);
}

// The options of a map_Kd line and then its file name (the rest of the line, which may hold
// blanks). -o and -s set the offset and scale (u, then optional v and w), -clamp on clamps; the
// other options are skipped with their arguments.
void ReadDiffuseMap(const char* p, const char* end, ObjMaterial& material) {
    // Options and how many arguments each takes (-o, -s and -t take one to three numbers).
    static const struct {
        const char* name;
        int arguments;
    } OPTIONS[] = {{"-blendu", 1}, {"-blendv", 1}, {"-bm", 1}, {"-boost", 1}, {"-cc", 1}, {"-clamp", 1},
                   {"-imfchan", 1}, {"-mm", 2}, {"-texres", 1}, {"-type", 1}, {"-o", -3}, {"-s", -3}, {"-t", -3}};
    material.mapOffset[0] = material.mapOffset[1] = 0.f;
    material.mapScale[0] = material.mapScale[1] = 1.f;
    material.mapClamp = false;
    for (;;) {
        p = SkipBlanks(p, end);
        if (p == end || *p != '-') break;
        const char* word = p;
        while (p < end && !IsBlank(*p)) ++p;
        const std::string option(word, p);
        int arguments = 0;
        for (const auto& o : OPTIONS)
            if (option == o.name) arguments = o.arguments;
        if (arguments == 0) break;  // not an option: a file name that starts with '-'
        if (arguments < 0) {
            float values[3] = {0.f, 0.f, 0.f};
            int count = 0;
            // A number only where a whole word is one: "-s 2 1.png" names the file "1.png".
            for (const char* q = p; count < -arguments && ParseFloat(q, end, values[count]) && (q == end || IsBlank(*q)); p = q)
                ++count;
            if (option == "-o" && count) material.mapOffset[0] = values[0], material.mapOffset[1] = count > 1 ? values[1] : 0.f;
            if (option == "-s" && count)
                material.mapScale[0] = values[0], material.mapScale[1] = count > 1 ? values[1] : 1.f;
            continue;
        }
        for (int a = 0; a < arguments; ++a) {
            p = SkipBlanks(p, end);
            const char* argument = p;
            while (p < end && !IsBlank(*p)) ++p;
            if (option == "-clamp") material.mapClamp = std::string(argument, p) == "on";
        }
    }
    material.diffuseMap = Trimmed(p, end);
}

// newmtl, Kd and map_Kd of one library; the first definition of a name stays.
void ReadLibrary(const char* begin, const char* end, std::map<std::string, ObjMaterial>& materials) {
    ObjMaterial* current = nullptr;
    for (const char* p = begin; p < end;) {
        const char* eol = static_cast<const char*>(memchr(p, '\n', (size_t)(end - p)));
        if (!eol) eol = end;
        const char* s = SkipBlanks(p, eol);
        if ((size_t)(eol - s) > 7 && memcmp(s, "newmtl", 6) == 0 && IsBlank(s[6])) {
            const auto added = materials.emplace(Trimmed(s + 7, eol), ObjMaterial());
            current = added.second ? &added.first->second : nullptr;
        } else if (current && (size_t)(eol - s) > 3 && memcmp(s, "Kd", 2) == 0 && IsBlank(s[2])) {
            const char* q = s + 3;
            float rgb[3];
            if (ParseFloat(q, eol, rgb[0]) && ParseFloat(q, eol, rgb[1]) && ParseFloat(q, eol, rgb[2])) {
                current->found = true;
                for (int c = 0; c < 3; ++c) current->diffuse[c] = rgb[c] * 255.f;
            }
        } else if (current && (size_t)(eol - s) > 7 && memcmp(s, "map_Kd", 6) == 0 && IsBlank(s[6])) {
            ReadDiffuseMap(s + 7, eol, *current);
        }
        p = eol < end ? eol + 1 : end;
    }
}

}  // namespace

std::vector<ObjMaterial> LoadObjMaterials(ModelDirectory& directory, const std::vector<std::string>& libraries,
                                          const std::vector<std::string>& used) {
    std::vector<ObjMaterial> result(used.size());
    if (used.empty()) return result;
    std::map<std::string, ObjMaterial> materials;
    // Each name is looked at once and each file read once, however often they are repeated.
    std::set<std::string> named;
    std::set<const ModelDirectoryFile*> read;
    for (const std::string& library : libraries) {
        if (!named.insert(library).second) continue;
        std::string reason;
        const ModelDirectoryFile* file = directory.Open(library, MAX_LIBRARY_BYTES, reason);
        if (!file) {
            Warning("Material library %s %s: its materials are white", PrintableName(library).c_str(), reason.c_str());
            continue;
        }
        if (read.insert(file).second)
            ReadLibrary(reinterpret_cast<const char*>(file->begin()), reinterpret_cast<const char*>(file->end()), materials);
    }
    for (size_t i = 0; i < used.size(); ++i) {
        const auto found = materials.find(used[i]);
        if (found != materials.end()) result[i] = found->second;
    }
    return result;
}
