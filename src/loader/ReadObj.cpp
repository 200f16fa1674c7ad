// The .obj reader (Wavefront): v (x y z, an optional w, or x y z r g b with colours on 0..1),
// vn, vt, and f with i, i/t, i//n or i/t/n corners, 1-based or negative (relative to the vertices
// read so far); polygons are fan-triangulated. o, g, s, l, p are accepted and not used;
// usemtl names a material whose Kd becomes the colour of the faces that follow, from the mtllib
// files found beside the model; colours of the v lines, where there are any, take precedence
// (each triangle the mean of its corners). A face whose material has a map_Kd image and whose
// corners all name vt coordinates shows that image (v counted from its bottom row). Written by hand over the mapped file and the shared number
// parser: several times faster than the packaged library on large files (bench_loader measures
// both). Triangles are one-sided.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "FanTriangulation.h"
#include "Fatal.h"
#include "Loader.h"
#include "LoadProgress.h"
#include "LoaderFile.h"
#include "LineTokens.h"
#include "LoaderInternal.h"
#include "NumberParsing.h"
#include "ModelDirectoryFile.h"
#include "ObjMaterials.h"
#include "SceneTextures.h"
#include "Types.h"
#include "Warning.h"

namespace {

constexpr int32_t NO_NORMAL = -1;
constexpr int32_t NO_TEXCOORD = -1;
constexpr uint32_t NO_MATERIAL = UINT32_MAX;

struct Corner {
    uint32_t position;
    int32_t normal;  // NO_NORMAL when the corner names none
};

struct Face {
    uint64_t firstCorner;
    uint32_t cornerCount;
    uint32_t material;  // index into ObjModel::materialNames, or NO_MATERIAL
};

// Faces from firstFace on use this material (until the next run).
struct MaterialRun {
    uint64_t firstFace;
    uint32_t material;
};

struct ObjModel {
    std::vector<Vector3> positions;
    std::vector<float> colours;  // 3 per position, when the v lines carry them
    std::vector<Vector3> normals;
    std::vector<float> texcoords;  // u and v of each vt line
    // Corner c names position cornerPositions[c] and normal cornerNormals[c]; the normals are
    // kept only from the first corner that names one on (the earlier ones then NO_NORMAL).
    std::vector<uint32_t> cornerPositions;
    std::vector<int32_t> cornerNormals;
    bool keepsCornerNormals = false;
    // The same for the vt coordinates each corner names.
    std::vector<int32_t> cornerTexcoords;
    bool keepsCornerTexcoords = false;
    uint32_t largestPosition = 0;  // the largest position a corner names
    // While every face is a triangle, face i is corners 3i .. 3i + 2 and no face records are
    // kept; from the first other face on, every face has one.
    std::vector<Face> faces;
    uint64_t faceCount = 0;
    std::vector<MaterialRun> materialRuns;  // none while no material is used
    std::vector<std::string> materialNames;
    std::vector<std::string> libraries;
    uint64_t ignoredLines = 0;
    bool everyCornerHasNormal = true;
    bool onlyTriangles = true;  // every face has three corners
    bool someColours = false;
};

// The material of face `face`, from the run at or before `run`, which moves forward: faces asked
// for in increasing order cost one step each.
inline uint32_t MaterialOf(const ObjModel& model, uint64_t face, size_t& run) {
    while (run + 1 < model.materialRuns.size() && model.materialRuns[run + 1].firstFace <= face) ++run;
    return run < model.materialRuns.size() && model.materialRuns[run].firstFace <= face ? model.materialRuns[run].material
                                                                                        : NO_MATERIAL;
}

inline int32_t CornerNormal(const ObjModel& model, uint64_t c) {
    return model.keepsCornerNormals ? model.cornerNormals[c] : NO_NORMAL;
}

inline int32_t CornerTexcoord(const ObjModel& model, uint64_t c) {
    return model.keepsCornerTexcoords ? model.cornerTexcoords[c] : NO_TEXCOORD;
}

inline void AddCorner(ObjModel& model, uint32_t position, int32_t normal, int32_t texcoord = NO_TEXCOORD) {
    if (normal != NO_NORMAL && !model.keepsCornerNormals) {
        model.cornerNormals.assign(model.cornerPositions.size(), NO_NORMAL);
        model.keepsCornerNormals = true;
    }
    if (texcoord != NO_TEXCOORD && !model.keepsCornerTexcoords) {
        model.cornerTexcoords.assign(model.cornerPositions.size(), NO_TEXCOORD);
        model.keepsCornerTexcoords = true;
    }
    model.cornerPositions.push_back(position);
    model.largestPosition = std::max(model.largestPosition, position);
    if (model.keepsCornerNormals) model.cornerNormals.push_back(normal);
    if (model.keepsCornerTexcoords) model.cornerTexcoords.push_back(texcoord);
}

// AddFace for a face that changes the material or is not a triangle, or after such a face.
__attribute__((noinline)) void AddOtherFace(ObjModel& model, uint64_t firstCorner, uint32_t cornerCount, uint32_t material) {
    const uint32_t current = model.materialRuns.empty() ? NO_MATERIAL : model.materialRuns.back().material;
    if (material != current) model.materialRuns.push_back(MaterialRun{model.faceCount, material});
    if (cornerCount != 3 && model.onlyTriangles) {
        // The first face that is not a triangle: the triangles before it get their records.
        model.onlyTriangles = false;
        model.faces.reserve(model.faceCount + 1);
        size_t run = 0;
        for (uint64_t f = 0; f < model.faceCount; ++f) model.faces.push_back(Face{3 * f, 3, MaterialOf(model, f, run)});
    }
    if (!model.onlyTriangles) model.faces.push_back(Face{firstCorner, cornerCount, material});
    ++model.faceCount;
}

// Records a face of `cornerCount` corners from corner `firstCorner` on.
inline void AddFace(ObjModel& model, uint64_t firstCorner, uint32_t cornerCount, uint32_t material) {
    const uint32_t current = model.materialRuns.empty() ? NO_MATERIAL : model.materialRuns.back().material;
    if (cornerCount == 3 && model.onlyTriangles && material == current)
        ++model.faceCount;
    else
        AddOtherFace(model, firstCorner, cornerCount, material);
}

[[noreturn]] void Malformed(uint64_t line) {
    FatalError("Malformed 3D file (line %llu)", (unsigned long long)line);
}

inline bool Word(const char*& p, const char* end, const char* word) {
    const size_t length = strlen(word);
    if ((size_t)(end - p) < length || memcmp(p, word, length) != 0) return false;
    if (p + length < end && !IsBlank(p[length])) return false;
    p += length;
    return true;
}

// The rest of the line without the blanks around it.
std::string RestOfLine(const char* p, const char* end) {
    p = SkipBlanks(p, end);
    while (end > p && IsBlank(end[-1])) --end;
    return std::string(p, end);
}

// A 1-based or negative index, resolved against the `count` elements read so far. Positive indices
// may name elements defined later; they are checked once the file is read.
// Bytes up to `limit` may be read (see NumberParsing.h).
__attribute__((always_inline)) inline bool ParseIndex(const char*& p, const char* end, const char* limit, uint64_t count,
                                                      int64_t& index) {
    const bool negative = p < end && *p == '-';
    const char* digits = p + negative;
    uint32_t magnitude;
    if (!ParseUnsigned(digits, end, limit, magnitude) || magnitude == 0) return false;
    p = digits;
    index = negative ? (int64_t)count - magnitude : (int64_t)magnitude - 1;
    return index >= 0;
}

void ParseVertex(const char* p, const char* end, const char* limit, ObjModel& model, uint64_t line) {
    float values[7];
    int count = 0;
    while (count < 7 && ParseFloat(p, end, limit, values[count])) ++count;
    if (count < 3 || SkipBlanks(p, end) != end) Malformed(line);
    model.positions.emplace_back(values[0], values[1], values[2]);
    if (count >= 6) {
        // v x y z r g b: colours on 0..1, kept for every vertex once one has them.
        if (!model.someColours) model.colours.assign(3 * (model.positions.size() - 1), 255.f);
        model.someColours = true;
        for (int c = 3; c < 6; ++c) model.colours.push_back(values[c] * 255.f);
    } else if (model.someColours) {
        model.colours.insert(model.colours.end(), {255.f, 255.f, 255.f});
    }
}

void ParseNormal(const char* p, const char* end, const char* limit, ObjModel& model, uint64_t line) {
    Vector3 n;
    if (!ParseFloat(p, end, limit, n.x) || !ParseFloat(p, end, limit, n.y) || !ParseFloat(p, end, limit, n.z))
        Malformed(line);
    model.normals.push_back(n);
}

// vt u [v [w]]: v is 0 where the line gives none; w is not used.
void ParseTexcoord(const char* p, const char* end, const char* limit, ObjModel& model, uint64_t line) {
    float values[3] = {0.f, 0.f, 0.f};
    int count = 0;
    while (count < 3 && ParseFloat(p, end, limit, values[count])) ++count;
    if (count < 1 || SkipBlanks(p, end) != end) Malformed(line);
    model.texcoords.push_back(values[0]);
    model.texcoords.push_back(values[1]);
}

void ParseFace(const char* p, const char* end, const char* limit, ObjModel& model, uint32_t material, uint64_t line) {
    const uint64_t firstCorner = model.cornerPositions.size();
    uint32_t cornerCount = 0;
    for (;;) {
        p = SkipBlanks(p, end);
        if (p == end) break;
        int64_t position, texture = NO_TEXCOORD, normal = NO_NORMAL;
        if (!ParseIndex(p, end, limit, model.positions.size(), position)) Malformed(line);
        if (p < end && *p == '/') {
            ++p;
            if (p < end && *p != '/' && !ParseIndex(p, end, limit, model.texcoords.size() / 2, texture)) Malformed(line);
            if (p < end && *p == '/') {
                ++p;
                if (!ParseIndex(p, end, limit, model.normals.size(), normal)) Malformed(line);
            }
        }
        if (p < end && !IsBlank(*p)) Malformed(line);
        if (position > UINT32_MAX || normal > INT32_MAX || texture > INT32_MAX) Malformed(line);
        model.everyCornerHasNormal &= normal != NO_NORMAL;
        AddCorner(model, (uint32_t)position, (int32_t)normal, (int32_t)texture);
        ++cornerCount;
    }
    AddFace(model, firstCorner, cornerCount, material);
}

// The two lines that make up most files, "v x y z" and "f i j k" of plain positive indices, from
// the line split at once (see LineTokens.h); false for any other line, which is then parsed
// number by number.
inline bool ParseSplitLine(LineTokens& line, ObjModel& model, uint32_t material) {
    if (line.count != 4) return false;
    const uint64_t signsInside = line.signs & ~line.starts;
    unsigned start, end;
    NextToken(line, start, end);
    if (end - start != 1) return false;
    const uint64_t keyword = 1ull << start;
    if (line.base[start] == 'v') {
        if ((line.nonBlank & ~(line.digits | line.points | line.signs)) != keyword || signsInside) return false;
        float x, y, z;
#if defined(TRIVISTA_TOKEN_LANES)
        // The usual short decimals, all three at once (the keyword is off the line).
        __m128 values;
        if (!HasRunOver8(line.nonBlank & ~line.signs) && DecimalLanes<3>(line, values)) {
            x = _mm_cvtss_f32(values);
            y = _mm_cvtss_f32(_mm_permute_ps(values, 1));
            z = _mm_cvtss_f32(_mm_permute_ps(values, 2));
        } else
#endif
        if (!NextDecimal(line, x) || !NextDecimal(line, y) || !NextDecimal(line, z)) {
            return false;
        }
        model.positions.emplace_back(x, y, z);
        if (model.someColours) model.colours.insert(model.colours.end(), {255.f, 255.f, 255.f});
        return true;
    }
    if (line.base[start] == 'f') {
        if ((line.nonBlank & ~line.digits) != keyword) return false;
        uint32_t corners[3];
#if defined(TRIVISTA_TOKEN_LANES)
        if (HasRunOver8(line.nonBlank)) return false;
        uint64_t ends = line.ends;
        const __m128i indices = NextUnsignedLanes<3>(line.base, ends);
        corners[0] = (uint32_t)_mm_cvtsi128_si32(indices);
        corners[1] = (uint32_t)_mm_extract_epi32(indices, 1);
        corners[2] = (uint32_t)_mm_extract_epi32(indices, 2);
        if (!corners[0] || !corners[1] || !corners[2]) return false;
#else
        if (!NextUnsigneds(line, 3, corners) || !corners[0] || !corners[1] || !corners[2]) return false;
#endif
        const uint32_t i = corners[0], j = corners[1], k = corners[2];
        AddFace(model, model.cornerPositions.size(), 3, material);
        if (!model.keepsCornerNormals && !model.keepsCornerTexcoords) {
            model.cornerPositions.push_back(i - 1);
            model.cornerPositions.push_back(j - 1);
            model.cornerPositions.push_back(k - 1);
            model.largestPosition = std::max(model.largestPosition, std::max(i, std::max(j, k)) - 1);
        } else {
            for (uint32_t index : {i, j, k}) AddCorner(model, index - 1, NO_NORMAL);
        }
        model.everyCornerHasNormal = false;
        return true;
    }
    return false;
}

ObjModel ParseObj(const char* begin, const char* end) {
    ObjModel model;
    // Room for the usual share of v and f lines, so that large files do not copy their arrays as
    // they grow; an estimate only (untouched capacity costs address space, not memory).
    const size_t estimate = std::min<size_t>((size_t)(end - begin) / 32, (size_t)1 << 24);
    model.positions.reserve(estimate);
    model.cornerPositions.reserve(3 * estimate);
    std::map<std::string, uint32_t> materialIndex;
    uint32_t material = NO_MATERIAL;
    uint64_t line = 0;
    LineSplitter<true> lines(begin);
    ParseProgress progress(begin);
    for (const char* p = begin; p < end;) {
        progress.Every(++line, p);
        LineTokens tokens;
        if (lines.Split(p, end, tokens) && ParseSplitLine(tokens, model, material)) {
            p += tokens.length + 1;
            continue;
        }
        const char* eol = static_cast<const char*>(memchr(p, '\n', (size_t)(end - p)));
        if (!eol) eol = end;
        const char* s = SkipBlanks(p, eol);
        if (s == eol || *s == '#') {
        } else if (Word(s, eol, "v")) {
            ParseVertex(s, eol, end, model, line);
        } else if (Word(s, eol, "f")) {
            ParseFace(s, eol, end, model, material, line);
        } else if (Word(s, eol, "vn")) {
            ParseNormal(s, eol, end, model, line);
        } else if (Word(s, eol, "usemtl")) {
            const std::string name = RestOfLine(s, eol);
            const auto found = materialIndex.emplace(name, (uint32_t)model.materialNames.size());
            if (found.second) model.materialNames.push_back(name);
            material = found.first->second;
        } else if (Word(s, eol, "mtllib")) {
            for (const char* t = s;;) {
                t = SkipBlanks(t, eol);
                if (t == eol) break;
                const char* start = t;
                while (t < eol && !IsBlank(*t)) ++t;
                model.libraries.emplace_back(start, t);
            }
        } else if (Word(s, eol, "vt")) {
            ParseTexcoord(s, eol, end, model, line);
        } else if (Word(s, eol, "o") || Word(s, eol, "g") || Word(s, eol, "s") ||
                   Word(s, eol, "l") || Word(s, eol, "p")) {
        } else {
            ++model.ignoredLines;
        }
        p = eol < end ? eol + 1 : end;
    }
    progress.At(end);
    return model;
}

// Scene vertices: the positions as they are (corner c is then vertex cornerPositions[c], and the
// result is empty), or, when every corner names a normal, one vertex per distinct (position,
// normal) pair in order of first use, carrying that normal (the result: each corner's vertex).
std::vector<uint32_t> BuildVertices(const ObjModel& model) {
    if (!model.everyCornerHasNormal || model.cornerPositions.empty()) {
        AllocateScene(model.positions.size(), 0);
        for (size_t i = 0; i < model.positions.size(); ++i)
            g_pVertices[i] = Vertex{model.positions[i], Vector3(0.f, 0.f, 0.f), DEFAULT_AMBIENT_FACTOR};
        return {};
    }
    std::vector<uint32_t> cornerVertex(model.cornerPositions.size());
    // Most positions have one normal: the first pair of each position is kept in arrays, the
    // others in a map.
    std::vector<int32_t> firstNormal(model.positions.size(), NO_NORMAL);
    std::vector<uint32_t> firstVertex(model.positions.size());
    std::unordered_map<uint64_t, uint32_t> others;
    std::vector<Corner> pairs;
    for (size_t c = 0; c < model.cornerPositions.size(); ++c) {
        const Corner corner{model.cornerPositions[c], model.cornerNormals[c]};
        uint32_t vertex;
        if (firstNormal[corner.position] == corner.normal) {
            vertex = firstVertex[corner.position];
        } else if (firstNormal[corner.position] == NO_NORMAL) {
            firstNormal[corner.position] = corner.normal;
            vertex = firstVertex[corner.position] = (uint32_t)pairs.size();
            pairs.push_back(corner);
        } else {
            const uint64_t key = (uint64_t)corner.position << 32 | (uint32_t)corner.normal;
            const auto found = others.emplace(key, (uint32_t)pairs.size());
            if (found.second) pairs.push_back(corner);
            vertex = found.first->second;
        }
        cornerVertex[c] = vertex;
    }
    AllocateScene(pairs.size(), 0);
    for (size_t i = 0; i < pairs.size(); ++i)
        g_pVertices[i] = Vertex{model.positions[pairs[i].position], model.normals[pairs[i].normal], DEFAULT_AMBIENT_FACTOR};
    return cornerVertex;
}

// The colour of a face of this material: its Kd, else white.
void FaceColour(uint32_t material, const std::vector<ObjMaterial>& materials, float colour[3]) {
    colour[0] = colour[1] = colour[2] = 255.f;
    if (material != NO_MATERIAL && materials[material].found) memcpy(colour, materials[material].diffuse, 3 * sizeof(float));
}

// The scene vertex of corner c (see BuildVertices).
inline uint32_t CornerVertex(const ObjModel& model, const std::vector<uint32_t>& cornerVertex, uint64_t c) {
    return cornerVertex.empty() ? model.cornerPositions[c] : cornerVertex[c];
}

// Every face a triangle: face i is triangle i, stored straight into the scene with the records
// the fan triangulation would give. Vertex normals are summed on the way on one thread, else
// computed after.
void StoreTriangleFaces(const ObjModel& model, const std::vector<uint32_t>& cornerVertex,
                        const std::vector<ObjMaterial>& materials, bool computeNormals) {
    AllocateTriangles(model.faceCount);
    std::unique_ptr<VertexNormalAccumulator> normals;
    if (computeNormals && LoaderThreadCount() == 1) normals.reset(new VertexNormalAccumulator);
    // Corner c's vertex: cornerVertex[c], or its position where that is empty (see BuildVertices).
    const uint32_t* vertexOfCorner = cornerVertex.empty() ? model.cornerPositions.data() : cornerVertex.data();
    ParallelRanges(model.faceCount, g_loaderParallelMinRecords, [&](uint64_t first, uint64_t last) {
        // The material run of the range's first face, found by bisection; the faces then walk on.
        size_t run = (size_t)(std::upper_bound(model.materialRuns.begin(), model.materialRuns.end(), first,
                                               [](uint64_t face, const MaterialRun& r) { return face < r.firstFace; }) -
                              model.materialRuns.begin());
        run = run ? run - 1 : 0;
        for (uint64_t i = first; i < last; ++i) {
            const uint32_t* corners = vertexOfCorner + 3 * i;
            float colour[3] = {255.f, 255.f, 255.f};
            if (!model.materialRuns.empty()) FaceColour(MaterialOf(model, i, run), materials, colour);
            if (model.someColours) {
                // Vertex colours: the mean of the corners' colours.
                const uint32_t* positions = model.cornerPositions.data() + 3 * i;
                for (int c = 0; c < 3; ++c)
                    colour[c] = (model.colours[3 * (size_t)positions[0] + c] + model.colours[3 * (size_t)positions[1] + c] +
                                 model.colours[3 * (size_t)positions[2] + c]) / 3.f;
            }
            StreamTriangle(g_pTriangles[i], corners[0], corners[1], corners[2], colour[0], colour[1], colour[2], false);
            if (normals) normals->Add(corners[0], corners[1], corners[2]);
        }
        StreamedTrianglesDone();
    });
    if (normals)
        normals->Finish();
    else if (computeNormals)
        ComputeVertexNormals();
}

// The texture and coordinates of each triangle, in the order the faces give their triangles: a
// face shows its material's map_Kd image where every corner names vt coordinates, each t turned
// by the map's scale and offset and v counted from the image's bottom row. Images are opened only
// for a model whose corners name coordinates; none at all when no face is textured.
PendingTexCoords ObjTexCoords(const ObjModel& model, const std::vector<ObjMaterial>& materials, TextureFiles& files) {
    PendingTexCoords texCoords;
    if (!model.keepsCornerTexcoords) return texCoords;
    std::vector<int32_t> textureOf(materials.size(), NO_TEXTURE);
    bool anyTexture = false;
    for (size_t m = 0; m < materials.size(); ++m) {
        if (materials[m].diffuseMap.empty()) continue;
        const TextureWrap wrap = materials[m].mapClamp ? TextureWrap::CLAMP : TextureWrap::REPEAT;
        textureOf[m] = files.Texture(materials[m].diffuseMap, wrap, wrap);
        anyTexture |= textureOf[m] != NO_TEXTURE;
    }
    if (!anyTexture) return texCoords;
    std::vector<float> u, v;
    size_t run = 0;
    for (uint64_t f = 0; f < model.faceCount; ++f) {
        const Face face = model.onlyTriangles ? Face{3 * f, 3, MaterialOf(model, f, run)} : model.faces[f];
        if (face.cornerCount < 3) continue;
        const int32_t texture = face.material == NO_MATERIAL ? NO_TEXTURE : textureOf[face.material];
        bool textured = texture != NO_TEXTURE;
        for (uint64_t c = face.firstCorner; textured && c < face.firstCorner + face.cornerCount; ++c)
            textured = model.cornerTexcoords[c] != NO_TEXCOORD;
        if (!textured) {
            for (uint32_t t = 2; t < face.cornerCount; ++t) texCoords.AddUntextured();
            continue;
        }
        const ObjMaterial& material = materials[face.material];
        u.clear();
        v.clear();
        for (uint64_t c = face.firstCorner; c < face.firstCorner + face.cornerCount; ++c) {
            const float* t = &model.texcoords[2 * (size_t)model.cornerTexcoords[c]];
            u.push_back(t[0] * material.mapScale[0] + material.mapOffset[0]);
            v.push_back(1.f - (t[1] * material.mapScale[1] + material.mapOffset[1]));
        }
        texCoords.AddPolygon(texture, u.data(), v.data(), face.cornerCount);
    }
    return texCoords;
}

// Bytes at the start of a file that show whether it is text at all.
constexpr size_t TEXT_SNIFF_BYTES = 4096;

// A control byte that no text file holds: not a blank, a line end or the old end-of-file mark.
bool HasBinaryByte(const char* p, size_t size) {
    for (const char* end = p + (size < TEXT_SNIFF_BYTES ? size : TEXT_SNIFF_BYTES); p < end; ++p) {
        const unsigned char c = (unsigned char)*p;
        if (c < 0x20 && c != '\n' && !IsBlank((char)c) && c != 0x1A) return true;
    }
    return false;
}

// The reader refuses a file with binary bytes at its start: a stream of them is read no further.
uint64_t ObjStreamCap(const char* data, size_t size) { return HasBinaryByte(data, size) ? size : UINT64_MAX; }

void ReadObjFile(const char* path) {
    LoaderFile file;
    if (!file.Open(path, ObjStreamCap)) FatalMissing(path, file);
    const char* begin = file.begin();
    if (file.size() >= 2 && ((unsigned char)begin[0] == 0xFE || (unsigned char)begin[0] == 0xFF) &&
        ((unsigned char)begin[1] == 0xFE || (unsigned char)begin[1] == 0xFF))
        FatalError("Malformed 3D file (UTF-16 text: .obj files are read as ASCII or UTF-8)");
    if (HasBinaryByte(begin, file.size())) FatalError("Malformed 3D file (binary bytes: .obj files are text)");
    // A UTF-8 byte-order mark is not part of the first line.
    if (file.size() >= 3 && memcmp(begin, "\xEF\xBB\xBF", 3) == 0) begin += 3;
    const ObjModel model = ParseObj(begin, file.end());
    // Every corner checked in order (the first bad one is named) when one may be out of range.
    const bool positionsInRange = model.cornerPositions.empty() || model.largestPosition < model.positions.size();
    if (!positionsInRange || model.keepsCornerNormals || model.keepsCornerTexcoords) {
        const size_t texcoordCount = model.texcoords.size() / 2;
        for (size_t c = 0; c < model.cornerPositions.size(); ++c) {
            const uint32_t position = model.cornerPositions[c];
            const int32_t normal = CornerNormal(model, c), texcoord = CornerTexcoord(model, c);
            if (position >= model.positions.size())
                FatalError("Malformed 3D file (a face names vertex %u of %zu)", position + 1, model.positions.size());
            if (normal != NO_NORMAL && (size_t)normal >= model.normals.size())
                FatalError("Malformed 3D file (a face names normal %d of %zu)", normal + 1, model.normals.size());
            if (texcoord != NO_TEXCOORD && (size_t)texcoord >= texcoordCount)
                FatalError("Malformed 3D file (a face names texture coordinate %d of %zu)", texcoord + 1, texcoordCount);
        }
    }
    if (model.ignoredLines) {
        Warning("Ignored %llu lines of .obj statements other than v, vn, vt, f, o, g, s, l, p, usemtl, mtllib",
                (unsigned long long)model.ignoredLines);
    }
    // Material libraries and maps are often named as written on Windows.
    ModelDirectory directory(path, true);
    const std::vector<ObjMaterial> materials = LoadObjMaterials(directory, model.libraries, model.materialNames);
    const std::vector<uint32_t> cornerVertex = BuildVertices(model);
    TextureFiles textureFiles(directory, "OBJ");
    PendingTexCoords texCoords = ObjTexCoords(model, materials, textureFiles);

    if (model.onlyTriangles && model.faceCount) {
        StoreTriangleFaces(model, cornerVertex, materials, !model.everyCornerHasNormal);
        return texCoords.Store();
    }
    PendingTriangles pending;
    const size_t cornerCount = model.cornerPositions.size();
    pending.triangles().reserve(cornerCount >= 2 * model.faces.size() ? cornerCount - 2 * model.faces.size() : 0);
    std::vector<uint32_t> corners;
    for (const Face& face : model.faces) {
        corners.clear();
        for (uint64_t c = face.firstCorner; c < face.firstCorner + face.cornerCount; ++c)
            corners.push_back(CornerVertex(model, cornerVertex, c));
        float colour[3];
        FaceColour(face.material, materials, colour);
        const size_t first = pending.triangles().size();
        pending.AddPolygon(corners.data(), corners.size(), colour[0], colour[1], colour[2], false);
        if (!model.someColours) continue;
        // Vertex colours: each triangle gets the mean of its corners' colours.
        for (size_t t = first; t < pending.triangles().size(); ++t) {
            PendingTriangle& triangle = pending.triangles()[t];
            const uint64_t fan = t - first;
            const uint32_t positions[3] = {model.cornerPositions[face.firstCorner],
                                           model.cornerPositions[face.firstCorner + fan + 1],
                                           model.cornerPositions[face.firstCorner + fan + 2]};
            float* channels[3] = {&triangle.red, &triangle.green, &triangle.blue};
            for (int c = 0; c < 3; ++c)
                *channels[c] = (model.colours[3 * (size_t)positions[0] + c] + model.colours[3 * (size_t)positions[1] + c] +
                                model.colours[3 * (size_t)positions[2] + c]) / 3.f;
        }
    }
    StorePendingTriangles(pending);
    texCoords.Store();
    if (!model.everyCornerHasNormal || model.cornerPositions.empty()) ComputeVertexNormals();
}

}  // namespace

void ReadObj(const char* path) {
    try {
        ReadObjFile(path);
    } catch (const std::bad_alloc&) {
        FatalError("Out of memory reading %s", path);
    }
}
