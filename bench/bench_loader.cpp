// Loading speed of the model readers against their peers, in the same run: one generated model
// of 1,000,000 coloured triangles (a height field of 1000 x 500 quads, 501,501 vertices) written
// as ASCII .ply, binary .ply, .obj, binary .stl and text .stl; each file is read by Trivista's
// reader and by assimp's importer (no post-processing), the .obj also by tinyobjloader, and the
// .ply files are set against a memcpy of the file; the binary files also against the floor of any
// reader (the scene arrays taken fresh and written once), and the binary .stl against its weld
// alone. Runs alternate ours and the peers; medians are printed. Everything on one pinned core,
// then the binary readers, their weld and the floor (written by one thread and by all) on all
// cores, and the whole .ply loads. Prints the core count, OMP_WAIT_POLICY and the load average
// beside the figures. With --bunny BUNNY.ply, also the bunny after 6 rounds of midpoint
// subdivision (15,048,704 triangles) as ASCII .ply: its whole load on all cores and on one
// against the floor (its scene arrays written fresh on as many threads), with memory as a fresh
// start finds it (each run after a pause in which the system takes back the memory freed before)
// and right after another run.
//
// bench_loader [BASE] [--bunny BUNNY.ply]: BASE names the files kept (else they are removed).
#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#include <sched.h>
#include <tiny_obj_loader.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "BenchCommon.h"
#include "LargeBlocks.h"
#include "Loader.h"
#include "LoaderInternal.h"
#include "ParallelWeld.h"
#include "SubdividedMesh.h"
#include "Types.h"
#include "VertexWelder.h"

namespace {

// Two triangles per quad give 2 x 1000 x 500 = 1,000,000. The heading printed by main spells that
// number out as text, so it has to change together with these sizes.
constexpr unsigned QUADS_X = 1000, QUADS_Y = 500;
// Odd, so the median is a measured run: with 5 sorted values, index 5 / 2 = 2 is the middle one.
constexpr int RUNS = 5;

// An indexed mesh. Entries 3t to 3t + 2 of both triangles and colours belong to triangle t, so the
// two arrays must grow in step. Only the .ply writer stores the colours.
struct Model {
    std::vector<float> positions;     // 3 per vertex
    std::vector<unsigned> triangles;  // 3 per triangle
    std::vector<unsigned char> colours;  // 3 per triangle
};

// Vertices are laid row by row, so grid point (i, j) has index j * vx + i. The index arithmetic of
// the second loop depends on that order.
Model HeightField() {
    Model m;
    const unsigned vx = QUADS_X + 1, vy = QUADS_Y + 1;
    for (unsigned j = 0; j < vy; ++j)
        for (unsigned i = 0; i < vx; ++i) {
            // Both axes step by 0.002, over [-1, 1] and [-0.5, 0.5], so six decimals are enough to
            // write x and y as well.
            const double x = -1.0 + 2.0 * i / QUADS_X, y = -0.5 + 1.0 * j / QUADS_Y;
            // Rounded to six decimals, as the text files hold them.
            const double z = std::round(1e6 * 0.1 * sin(9 * x) * cos(13 * y)) / 1e6;
            m.positions.insert(m.positions.end(), {(float)x, (float)y, (float)z});
        }
    for (unsigned j = 0; j < QUADS_Y; ++j)
        for (unsigned i = 0; i < QUADS_X; ++i) {
            // Corners run counter-clockwise seen from +z, and both triangles share the diagonal
            // a-c. The first quad has a = 0, b = 1, c = 1002, d = 1001, giving (0, 1, 1002) and
            // (0, 1002, 1001).
            const unsigned a = j * vx + i, b = a + 1, c = a + vx + 1, d = a + vx;
            m.triangles.insert(m.triangles.end(), {a, b, c, a, c, d});
            // One RGB triple for each of the two triangles just added, in the same order.
            m.colours.insert(m.colours.end(), {(unsigned char)(i % 256), (unsigned char)(j % 256), 128,
                                               (unsigned char)(j % 256), (unsigned char)(i % 256), 64});
        }
    return m;
}

// Ends the program when the file cannot be created, so the writers use the result unchecked. The
// caller closes it.
FILE* Create(const std::string& path) {
    FILE* out = fopen(path.c_str(), "wb");
    if (!out) {
        perror(path.c_str());
        exit(1);
    }
    return out;
}

// Both variants share one header apart from the format word. The binary one copies floats and
// indices straight from memory, which matches the declared little-endian layout only on a
// little-endian host.
void WritePly(const Model& m, const std::string& path, bool binary) {
    FILE* out = Create(path);
    const size_t vertices = m.positions.size() / 3, triangles = m.triangles.size() / 3;
    fprintf(out,
            "ply\nformat %s 1.0\nelement vertex %zu\nproperty float x\nproperty float y\n"
            "property float z\nelement face %zu\nproperty list uchar int vertex_indices\n"
            "property uchar red\nproperty uchar green\nproperty uchar blue\nend_header\n",
            binary ? "binary_little_endian" : "ascii", vertices, triangles);
    if (binary) {
        fwrite(m.positions.data(), sizeof(float), m.positions.size(), out);
        for (size_t t = 0; t < triangles; ++t) {
            // One face is 1 count byte + 12 index bytes + 3 colour bytes = 16. The record is
            // packed by hand because a struct would get padding between the count and the first
            // index.
            unsigned char record[16];
            record[0] = 3;
            memcpy(record + 1, &m.triangles[3 * t], 12);
            memcpy(record + 13, &m.colours[3 * t], 3);
            fwrite(record, 1, sizeof record, out);
        }
    } else {
        for (size_t v = 0; v < vertices; ++v)
            fprintf(out, "%.6f %.6f %.6f\n", m.positions[3 * v], m.positions[3 * v + 1], m.positions[3 * v + 2]);
        for (size_t t = 0; t < triangles; ++t)
            fprintf(out, "3 %u %u %u %u %u %u\n", m.triangles[3 * t], m.triangles[3 * t + 1], m.triangles[3 * t + 2],
                    m.colours[3 * t], m.colours[3 * t + 1], m.colours[3 * t + 2]);
    }
    fclose(out);
}

// Positions and faces only. Indices in .obj count from 1, hence the + 1: triangle (0, 1, 1002) is
// written as "f 1 2 1003".
void WriteObj(const Model& m, const std::string& path) {
    FILE* out = Create(path);
    for (size_t v = 0; v < m.positions.size(); v += 3)
        fprintf(out, "v %.6f %.6f %.6f\n", m.positions[v], m.positions[v + 1], m.positions[v + 2]);
    for (size_t t = 0; t < m.triangles.size(); t += 3)
        fprintf(out, "f %u %u %u\n", m.triangles[t] + 1, m.triangles[t + 1] + 1, m.triangles[t + 2] + 1);
    fclose(out);
}

// STL has no shared vertices, so each triangle carries copies of its three corners. A binary facet
// takes 48 + 2 bytes, which makes the file 80 + 4 + 50 x 1,000,000 = 50,000,084 bytes.
void WriteStl(const Model& m, const std::string& path, bool binary) {
    FILE* out = Create(path);
    const uint32_t triangles = (uint32_t)(m.triangles.size() / 3);
    if (binary) {
        // The rest of the 80 bytes is zero-filled. The text must not begin with "solid", the word
        // that opens a text STL.
        char header[80] = "binary stl";
        fwrite(header, 1, 80, out);
        fwrite(&triangles, 4, 1, out);
    } else {
        fprintf(out, "solid field\n");
    }
    for (uint32_t t = 0; t < triangles; ++t) {
        // Floats 0 to 2 are the normal, the same (0, 0, 1) for every facet; corner k fills the
        // three from 3 + 3k, so corner 2 lands in 9 to 11.
        float record[12] = {0, 0, 1};
        for (int k = 0; k < 3; ++k) memcpy(&record[3 + 3 * k], &m.positions[3 * (size_t)m.triangles[3 * t + k]], 12);
        if (binary) {
            fwrite(record, 4, 12, out);
            // The two-byte attribute count, zero. The literal supplies both bytes: the written one
            // and its terminator.
            fwrite("\0", 1, 2, out);
        } else {
            fprintf(out, " facet normal 0 0 1\n  outer loop\n");
            for (int k = 0; k < 3; ++k)
                fprintf(out, "   vertex %.6e %.6e %.6e\n", record[3 + 3 * k], record[4 + 3 * k], record[5 + 3 * k]);
            fprintf(out, "  endloop\n endfacet\n");
        }
    }
    if (!binary) fprintf(out, "endsolid field\n");
    fclose(out);
}

// A file that cannot be opened gives an empty string, not an error.
std::string ReadWhole(const std::string& path) {
    FILE* f = fopen(path.c_str(), "rb");
    std::string bytes;
    char block[1 << 16];
    for (size_t got; f && (got = fread(block, 1, sizeof block, f)) > 0;) bytes.append(block, got);
    if (f) fclose(f);
    return bytes;
}

// Takes a copy, so the caller's order survives the sort. The list must not be empty.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Runs the contenders in turn, RUNS rounds; returns the median seconds of each.
std::vector<double> Alternate(const std::vector<std::function<void()>>& contenders) {
    // times[i] collects the runs of contender i, and the result keeps that order; callers pick
    // their figures by position.
    std::vector<std::vector<double>> times(contenders.size());
    {
        QuietStdout quiet;
        for (const auto& work : contenders) work();  // warms the page cache and the allocator
    }
    // Rounds are the outer loop, so a passing burst of machine load is spread over the contenders
    // instead of hitting all runs of one.
    for (int run = 0; run < RUNS; ++run)
        for (size_t i = 0; i < contenders.size(); ++i) {
            // Built before the clock is read and destroyed after the time is stored, so
            // redirecting the output is not part of the figure.
            QuietStdout quiet;
            const double start = Now();
            contenders[i]();
            times[i].push_back(Now() - start);
        }
    std::vector<double> medians;
    for (const auto& t : times) medians.push_back(Median(t));
    return medians;
}

// Set by the closures from Ours and read once Alternate has returned, when the scene itself has
// been released. It holds the count of the latest run.
unsigned g_lastTriangles = 0;

// The closure owns its copy of the path. Releasing the scene is inside the timed work, and each
// run starts without the previous one's scene.
std::function<void()> Ours(void (*reader)(const char*), const std::string& path) {
    return [reader, path] {
        reader(path.c_str());
        g_lastTriangles = g_trianglesCount;
        ReleaseScene();
    };
}

// Keeps a reference to faces, which must outlive the closure. The importer owns the scene and is
// destroyed inside the closure, so its release is timed just as ours is.
std::function<void()> AssimpImport(const std::string& path, unsigned& faces) {
    return [path, &faces] {
        Assimp::Importer importer;
        const aiScene* scene = importer.ReadFile(path, 0);
        // Stays 0 when the import yields no scene, which shows up as 0.00 Mtri/s in the row.
        faces = 0;
        for (unsigned m = 0; scene && m < scene->mNumMeshes; ++m) faces += scene->mMeshes[m]->mNumFaces;
    };
}

// Megabytes are millions of bytes. For example, 50 MB and 1,000,000 triangles in 0.1 s print as
// 500 MB/s and 10.00 Mtri/s.
void Row(const char* what, double seconds, double megabytes, unsigned triangles) {
    printf("  %-48s %8.3f s %8.0f MB/s %7.2f Mtri/s\n", what, seconds, megabytes / seconds, triangles / seconds / 1e6);
}

double Megabytes(const std::string& path) { return ReadWhole(path).size() / 1e6; }

// The floor of any reader of this scene: its arrays (128-byte triangles, 28-byte vertices,
// several times the file) taken fresh from the system and written once.
size_t SceneBytes(const Model& model) {
    return model.triangles.size() / 3 * sizeof(Triangle) + model.positions.size() / 3 * sizeof(Vertex);
}
std::function<void()> WriteFreshScene(size_t sceneBytes) {
    return [sceneBytes] {
        void* block = AllocateLargeBlock(sceneBytes, 64);
        memset(block, 1, sceneBytes);
        asm volatile("" : : "r"(block) : "memory");  // the stores are not dead before free
        free(block);
    };
}

// The same floor with the arrays written by all the loader's threads, each its own part (the
// pages faulted in by the threads that write them).
std::function<void()> WriteFreshSceneOnAllThreads(size_t sceneBytes) {
    return [sceneBytes] {
        char* block = static_cast<char*>(AllocateLargeBlock(sceneBytes, 64));
        const unsigned parts = LoaderThreadCount();
        ParallelFor(parts, [&](unsigned part) {
            const size_t first = sceneBytes * part / parts, last = sceneBytes * (part + 1) / parts;
            memset(block + first, 1, last - first);
        });
        asm volatile("" : : "r"(block) : "memory");
        free(block);
    };
}

// The parallel weld of a binary .stl alone, its vertex records included.
std::function<void()> ParallelWeldAlone(const std::string& bytes, uint64_t& vertices) {
    return [&bytes, &vertices] {
        uint32_t count;
        memcpy(&count, bytes.data() + 80, 4);
        const uint64_t corners = 3 * (uint64_t)count;
        uint32_t* cornerVertices = static_cast<uint32_t*>(AllocateLargeBlock(corners * 4, 64));
        Vertex* records = nullptr;
        WeldCornersInParallel(CornerLayout{bytes.data() + 96, 50}, corners, cornerVertices, 60.f, count * 50ull,
                              [&](uint64_t n) {
                                  vertices = n;
                                  return records = static_cast<Vertex*>(AllocateLargeBlock(n * sizeof(Vertex), 64));
                              });
        free(records);
        free(cornerVertices);
    };
}

// The welding of a binary .stl alone: every corner of the records in memory through the reader's
// VertexWelder, into a fresh array of corner vertices.
std::function<void()> WeldCorners(const std::string& bytes, uint64_t& vertices) {
    return [&bytes, &vertices] {
        uint32_t count;
        memcpy(&count, bytes.data() + 80, 4);
        const uint64_t corners = 3 * (uint64_t)count;
        const char* records = bytes.data() + 84;
        VertexWelder welder(corners);
        uint32_t* cornerVertices = static_cast<uint32_t*>(AllocateLargeBlock(corners * 4, 64));
        welder.AddAll(corners, [records](uint64_t i) { return records + i / 3 * 50 + 12 + i % 3 * 12; }, cornerVertices);
        vertices = welder.vertexCount();
        free(cornerVertices);
    };
}

// Seconds of one run of work, its output hushed; after `pause` seconds idle first.
double TimedRun(const std::function<void()>& work, unsigned pause) {
    if (pause) sleep(pause);
    QuietStdout quiet;
    const double start = Now();
    work();
    return Now() - start;
}

// The 15M-triangle bunny: LoadObject on all cores and on one against the floor on as many
// threads, cold (after a pause) and warm (right after), medians of `rounds`.
void BigBunny(const std::string& bunny, const std::string& path, const cpu_set_t& all, const cpu_set_t& one) {
    {
        QuietStdout quiet;
        LoadObject(bunny.c_str());
    }
    const subdivision::Mesh base = subdivision::SceneMesh();
    ReleaseScene();
    const subdivision::Mesh mesh = subdivision::Subdivide(base, 6);
    if (!subdivision::WriteTextPly(path, mesh)) {
        fprintf(stderr, "bench_loader: cannot write %s\n", path.c_str());
        return;
    }
    const size_t sceneBytes = mesh.triangles.size() * sizeof(Triangle) + mesh.positions.size() * sizeof(Vertex);
    const double megabytes = Megabytes(path);
    const auto load = [&path] {
        LoadObject(path.c_str());
        g_lastTriangles = g_trianglesCount;
        ReleaseScene();
    };
    // The system takes freed memory back within a second or two; a fresh start meets it so.
    constexpr unsigned PAUSE = 3;
    constexpr int ROUNDS = 3;
    printf("Bunny, 6 subdivisions: %zu triangles, ASCII .ply of %.0f MB; LoadObject (read + prepare) against the "
           "fresh scene arrays (%.0f MB) memset by as many threads; medians of %d\n",
           mesh.triangles.size(), megabytes, sceneBytes / 1e6, ROUNDS);
    for (const bool allCores : {true, false}) {
        sched_setaffinity(0, sizeof(cpu_set_t), allCores ? &all : &one);
        const unsigned threads = LoaderThreadCount();
        TimedRun(load, 0);  // the file in the page cache
        std::vector<double> cold[2], warm[2];
        for (int round = 0; round < ROUNDS; ++round) {
            cold[0].push_back(TimedRun(load, PAUSE));
            warm[0].push_back(TimedRun(load, 0));
            cold[1].push_back(TimedRun(threads > 1 ? WriteFreshSceneOnAllThreads(sceneBytes) : WriteFreshScene(sceneBytes), PAUSE));
            warm[1].push_back(TimedRun(threads > 1 ? WriteFreshSceneOnAllThreads(sceneBytes) : WriteFreshScene(sceneBytes), 0));
        }
        double average[3] = {0, 0, 0};
        getloadavg(average, 3);
        printf("  %2u thread%s (load average %.2f): LoadObject %.3f s after a %u s pause, %.3f s right after a run; the "
               "floor %.3f s / %.3f s; %.2fx / %.2fx the floor\n",
               threads, threads > 1 ? "s" : " ", average[0], Median(cold[0]), PAUSE, Median(warm[0]), Median(cold[1]),
               Median(warm[1]), Median(cold[0]) / Median(cold[1]), Median(warm[0]) / Median(warm[1]));
        fflush(stdout);
    }
    sched_setaffinity(0, sizeof(cpu_set_t), &one);
}

}  // namespace

int main(int argc, char** argv) {
    std::string bunny, kept;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--bunny" && i + 1 < argc)
            bunny = argv[++i];
        else
            kept = argv[i];
    }
    const std::string base = !kept.empty() ? kept : "/tmp/trivista-bench-" + std::to_string(getpid());
    const unsigned cores = std::thread::hardware_concurrency();
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    const char* waitPolicy = getenv("OMP_WAIT_POLICY");
    printf("bench_loader: 1,000,000 triangles per file; %u cores, OMP_WAIT_POLICY=%s, load average %.2f %.2f %.2f\n",
           cores, waitPolicy ? waitPolicy : "(unset)", load[0], load[1], load[2]);
    printf("  medians of %d alternating runs; 'read' is the reader alone (no preparation), like assimp's ReadFile\n", RUNS);

    const Model model = HeightField();
    const std::string asciiPly = base + "-ascii.ply", binaryPly = base + "-binary.ply", obj = base + ".obj",
                      binaryStl = base + "-binary.stl", textStl = base + "-text.stl";
    WritePly(model, asciiPly, false);
    WritePly(model, binaryPly, true);
    WriteObj(model, obj);
    WriteStl(model, binaryStl, true);
    WriteStl(model, textStl, false);

    cpu_set_t all, one;
    sched_getaffinity(0, sizeof all, &all);
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    const bool pinned = sched_setaffinity(0, sizeof one, &one) == 0;
    printf("One core%s:\n", pinned ? "" : " (could not pin: these rows are not on one core)");
    unsigned assimpFaces = 0;

    // The .ply files against copying their bytes (memory bandwidth is the ceiling) and assimp.
    for (const auto& ply : {std::make_pair("binary .ply", binaryPly), std::make_pair("ASCII .ply", asciiPly)}) {
        const std::string bytes = ReadWhole(ply.second);
        std::string copy(bytes.size(), '\0');
        const size_t sceneBytes = SceneBytes(model);
        const std::vector<double> t = Alternate({Ours(ReadPly, ply.second), [&] { memcpy(&copy[0], bytes.data(), bytes.size()); },
                                                 AssimpImport(ply.second, assimpFaces), WriteFreshScene(sceneBytes)});
        const double mb = bytes.size() / 1e6;
        printf(" %s, %.1f MB\n", ply.first, mb);
        Row("Trivista ReadPly, read", t[0], mb, g_lastTriangles);
        Row("memcpy of the file", t[1], mb, g_lastTriangles);
        Row("assimp ReadFile", t[2], mb, assimpFaces);
        printf("  %-48s %8.3f s (%.0f MB)\n", "fresh scene arrays, memset once", t[3], sceneBytes / 1e6);
        printf("  ReadPly runs at %.2fx the speed of memcpy, %.1fx assimp; it takes %.2fx the fresh scene arrays%s\n",
               t[1] / t[0], t[2] / t[0], t[0] / t[3], ply.second == binaryPly ? " (goal 1.5x or less)" : "");
    }
    {  // Binary .stl: the reader, the weld alone and the floor, in turns.
        const std::string bytes = ReadWhole(binaryStl);
        uint64_t welded = 0;
        const std::vector<double> t = Alternate({Ours(ReadStl, binaryStl), WeldCorners(bytes, welded),
                                                 AssimpImport(binaryStl, assimpFaces), WriteFreshScene(SceneBytes(model))});
        const double mb = bytes.size() / 1e6;
        printf(" binary .stl, %.1f MB\n", mb);
        Row("Trivista ReadStl, read (welding included)", t[0], mb, g_lastTriangles);
        printf("  %-48s %8.3f s (%.1f ns per corner, %llu vertices)\n", "the weld alone (VertexWelder)", t[1],
               t[1] * 1e9 / (3.0 * g_lastTriangles), (unsigned long long)welded);
        Row("assimp ReadFile", t[2], mb, assimpFaces);
        printf("  %-48s %8.3f s (%.0f MB)\n", "fresh scene arrays, memset once", t[3], SceneBytes(model) / 1e6);
        printf("  ReadStl %.1fx assimp; it takes %.2fx the fresh scene arrays (goal 2x or less), the weld alone %.2fx\n",
               t[2] / t[0], t[0] / t[3], t[1] / t[3]);
    }
    const struct TextCase {
        const char* what;
        const std::string& path;
        void (*reader)(const char*);
    } cases[] = {
        {"text .stl", textStl, ReadStl},
    };
    for (const TextCase& c : cases) {
        const std::vector<double> t = Alternate({Ours(c.reader, c.path), AssimpImport(c.path, assimpFaces)});
        const double mb = Megabytes(c.path);
        printf(" %s, %.1f MB\n", c.what, mb);
        Row("Trivista reader, read", t[0], mb, g_lastTriangles);
        Row("assimp ReadFile", t[1], mb, assimpFaces);
        printf("  Trivista %.1fx assimp\n", t[1] / t[0]);
    }
    {  // .obj: ours, assimp and tinyobjloader.
        size_t tinyTriangles = 0;
        const auto tiny = [&] {
            tinyobj::attrib_t attributes;
            std::vector<tinyobj::shape_t> shapes;
            std::vector<tinyobj::material_t> materials;
            std::string warning, error;
            tinyobj::LoadObj(&attributes, &shapes, &materials, &warning, &error, obj.c_str(), nullptr, true);
            tinyTriangles = 0;
            for (const tinyobj::shape_t& s : shapes) tinyTriangles += s.mesh.num_face_vertices.size();
        };
        const std::vector<double> t = Alternate({Ours(ReadObj, obj), AssimpImport(obj, assimpFaces), tiny});
        const double mb = Megabytes(obj);
        printf(" .obj, %.1f MB\n", mb);
        Row("Trivista ReadObj, read", t[0], mb, g_lastTriangles);
        Row("assimp ReadFile", t[1], mb, assimpFaces);
        Row("tinyobjloader LoadObj (triangulating)", t[2], mb, (unsigned)tinyTriangles);
        printf("  Trivista %.1fx assimp, %.1fx tinyobjloader\n", t[1] / t[0], t[2] / t[0]);
    }
    {  // The binary readers on all cores against the floor written by one thread and by all.
        sched_setaffinity(0, sizeof all, &all);
        const size_t sceneBytes = SceneBytes(model);
        const std::string plyBytes = ReadWhole(binaryPly), stlBytes = ReadWhole(binaryStl);
        uint64_t welded = 0;
        unsigned stlTriangles = 0;
        const std::vector<double> t = Alternate({Ours(ReadPly, binaryPly),
                                                 [&] {
                                                     Ours(ReadStl, binaryStl)();
                                                     stlTriangles = g_lastTriangles;
                                                 },
                                                 ParallelWeldAlone(stlBytes, welded), WriteFreshScene(sceneBytes),
                                                 WriteFreshSceneOnAllThreads(sceneBytes)});
        printf("All cores (%u loader threads): binary readers\n", LoaderThreadCount());
        printf("  %-48s %8.3f s (%.0f MB), all threads %.3f s\n", "fresh scene arrays, memset once, one thread", t[3],
               sceneBytes / 1e6, t[4]);
        Row("Trivista ReadPly, binary .ply, read", t[0], plyBytes.size() / 1e6, g_lastTriangles);
        Row("Trivista ReadStl, binary .stl, read", t[1], stlBytes.size() / 1e6, stlTriangles);
        printf("  %-48s %8.3f s (%.1f ns per corner, %llu vertices)\n", "the parallel weld alone", t[2],
               t[2] * 1e9 / (3.0 * stlTriangles), (unsigned long long)welded);
        printf("  ReadPly takes %.2fx the one-thread floor (goal 1.5x or less), %.2fx the all-thread floor\n", t[0] / t[3],
               t[0] / t[4]);
        printf("  ReadStl takes %.2fx the one-thread floor (goal 2x or less), %.2fx the all-thread floor; the weld alone "
               "%.2fx\n",
               t[1] / t[3], t[1] / t[4], t[2] / t[3]);
        sched_setaffinity(0, sizeof one, &one);
    }
    {  // The whole load (read and prepare) of the two .ply files, on one core and on all.
        const auto load = [](const std::string& path) {
            return [path] {
                LoadObject(path.c_str());
                g_lastTriangles = g_trianglesCount;
                ReleaseScene();
            };
        };
        const std::vector<double> one1 = Alternate({load(asciiPly), load(binaryPly)});
        sched_setaffinity(0, sizeof all, &all);
        const std::vector<double> many = Alternate({load(asciiPly), load(binaryPly)});
        printf("LoadObject, read + prepare: 1 core / %u threads\n", LoaderThreadCount());
        printf("  %-48s %8.3f s / %.3f s\n", "ASCII .ply", one1[0], many[0]);
        printf("  %-48s %8.3f s / %.3f s\n", "binary .ply", one1[1], many[1]);
    }
    if (kept.empty())
        for (const std::string& path : {asciiPly, binaryPly, obj, binaryStl, textStl}) remove(path.c_str());
    if (!bunny.empty()) {
        const std::string big = base + "-bunny6.ply";
        BigBunny(bunny, big, all, one);
        if (kept.empty()) remove(big.c_str());
    }
    return 0;
}
