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

// newmtl and Kd of one library; the first definition of a name stays.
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
        }
        p = eol < end ? eol + 1 : end;
    }
}

}  // namespace

std::vector<ObjMaterial> LoadObjMaterials(const char* modelPath, const std::vector<std::string>& libraries,
                                          const std::vector<std::string>& used) {
    std::vector<ObjMaterial> result(used.size());
    if (used.empty()) return result;
    ModelDirectory directory(modelPath);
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
