#include "ObjMaterials.h"

#include <cstdio>
#include <cstring>
#include <map>

#include "LoaderFile.h"
#include "NumberParsing.h"
#include "Warning.h"

namespace {

// Inside the model's directory: relative, and no ".." component.
bool IsSafeRelativePath(const std::string& name) {
    if (name.empty() || name[0] == '/') return false;
    size_t start = 0;
    for (;;) {
        const size_t slash = name.find('/', start);
        if (name.compare(start, slash == std::string::npos ? std::string::npos : slash - start, "..") == 0) return false;
        if (slash == std::string::npos) return true;
        start = slash + 1;
    }
}

std::string Trimmed(const char* p, const char* end) {
    p = SkipBlanks(p, end);
    while (end > p && IsBlank(end[-1])) --end;
    return std::string(p, end);
}

// newmtl and Kd of one library; the first definition of a name stays.
void ReadLibrary(const LoaderFile& file, std::map<std::string, ObjMaterial>& materials) {
    ObjMaterial* current = nullptr;
    const char* const end = file.end();
    for (const char* p = file.begin(); p < end;) {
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
    const char* slash = strrchr(modelPath, '/');
    const std::string directory = slash ? std::string(modelPath, slash + 1) : std::string();
    std::map<std::string, ObjMaterial> materials;
    for (const std::string& library : libraries) {
        LoaderFile file;
        if (!IsSafeRelativePath(library) || !file.Open((directory + library).c_str())) {
            Warning("Material library %s not found beside the model: its materials are white", library.c_str());
            continue;
        }
        ReadLibrary(file, materials);
    }
    for (size_t i = 0; i < used.size(); ++i) {
        const auto found = materials.find(used[i]);
        if (found != materials.end()) result[i] = found->second;
    }
    return result;
}
