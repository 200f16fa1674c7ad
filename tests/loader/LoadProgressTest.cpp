// The progress line of a long load: its text and pace for given times (ProgressLine), and whole
// loads that are slow (a pipe fed slowly, a reader slowed by the hook) with the delays shortened.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "GltfWriter.h"
#include "LoadProgress.h"
#include "LoaderTestUtil.h"
#include "PlyWriter.h"
#include "StlWriter.h"

namespace {

using loadertest::LoaderTest;
using loadertest::TempDir;

// What a ProgressLine writes, driven by calls at given times.
class ProgressText {
public:
    // The members are initialised in declaration order, not in the order written here: m_buffer
    // and m_size get their null and zero first, then open_memstream takes their addresses, and
    // line comes last because it needs the open m_out. Were the two declared after m_out, their
    // initialisers would overwrite what the stream had stored. The line starts after 1.0 s and is
    // rewritten at most every 0.1 s.
    ProgressText() : m_out(open_memstream(&m_buffer, &m_size)), line(m_out, 1.0, 0.1) {}
    ~ProgressText() {
        // fclose still writes to the buffer and may move it, so free has to come second; the
        // stream does not release the buffer itself.
        fclose(m_out);
        free(m_buffer);
    }
    std::string Written() {
        // open_memstream brings m_buffer and m_size up to date only on a flush or close. The text
        // is copied because the next write may move the buffer.
        fflush(m_out);
        return std::string(m_buffer, m_size);
    }

private:
    char* m_buffer = nullptr;
    size_t m_size = 0;
    FILE* m_out;

public:
    ProgressLine line;
};

// The total goes in ahead of the parsed count, the reverse of the parameters: Parsed(37, 100)
// becomes {false, 0, 100, 37}.
LoadProgressState Parsed(uint64_t parsed, uint64_t total) { return LoadProgressState{false, 0, total, parsed}; }
LoadProgressState Streamed(uint64_t read) { return LoadProgressState{true, read, 0, 0}; }

TEST(ProgressLine, NothingBeforeTheFirstSecondThenTheShareParsedInPlace) {
    ProgressText t;
    t.line.Update(0.0, Parsed(10, 100));
    t.line.Update(0.99, Parsed(30, 100));
    EXPECT_EQ(t.Written(), "");
    t.line.Update(1.0, Parsed(37, 100));
    EXPECT_EQ(t.Written(), "Reading the model... 37%");
    t.line.Update(1.05, Parsed(45, 100));  // within a tenth of a second of the last update
    t.line.Update(1.1, Parsed(45, 100));
    // At 1.25 s the 45% is 0.15 s old but this repeat only 0.05 s, so the 46% appears only if a
    // repeat leaves the time of the last update alone.
    t.line.Update(1.2, Parsed(45, 100));   // the same text does not count as an update,
    t.line.Update(1.25, Parsed(46, 100));  // so this one is due
    EXPECT_EQ(t.Written(), "Reading the model... 37%\b\b\b45%\b\b\b46%");
    t.line.Update(1.4, Parsed(100, 100));  // 100% only once the reader is done
    // A total of zero gives 0%. That text is one character shorter than 99%, so a blank wipes the
    // old percent sign, and three backspaces (one for the blank, two for the text) lead back to
    // the start for the 100%.
    t.line.Update(1.5, Parsed(5, 0));      // no size known yet
    t.line.End(true);
    EXPECT_EQ(t.Written(), "Reading the model... 37%\b\b\b45%\b\b\b46%\b\b\b99%\b\b\b0% \b\b\b100%\n");
}

TEST(ProgressLine, AStreamShowsTheMiBReadThenTheShareParsed) {
    ProgressText t;
    // 3 << 19 bytes is one and a half times 2^20, hence "1.5 MiB read".
    t.line.Update(1.0, Streamed(3 << 19));
    t.line.Update(1.1, Streamed(25 << 20));
    t.line.Update(1.25, Parsed(1, 2));
    t.line.End(false);  // an error ends the line without "100%"
    // Each rewrite steps back over the text before it, 12 characters and then 13. The 50% fills up
    // the 13 with ten blanks and steps back over those ten, so the line end follows directly after
    // the visible text.
    EXPECT_EQ(t.Written(), "Reading the model... 1.5 MiB read\b\b\b\b\b\b\b\b\b\b\b\b25.0 MiB read"
                           "\b\b\b\b\b\b\b\b\b\b\b\b\b50%          \b\b\b\b\b\b\b\b\b\b\n");
}

TEST(ProgressLine, AShortLoadWritesNothing) {
    for (bool completed : {true, false}) {
        ProgressText t;
        t.line.Update(0.5, Parsed(50, 100));
        // Neither ending may add anything, not even a line end, when no text was shown before.
        t.line.End(completed);
        EXPECT_EQ(t.Written(), "") << completed;
    }
}

TEST(ProgressLine, AtMostTenUpdatesASecond) {
    ProgressText t;
    // Asked every millisecond for three seconds, the text changing every time.
    for (int ms = 0; ms <= 3000; ++ms) t.line.Update(ms / 1000.0, Streamed((uint64_t)ms << 20));
    const std::string written = t.Written();
    size_t updates = 0;
    // Replaced texts stay in the buffer, since backspaces only move the cursor, and each text
    // holds the phrase once. The ++at moves past the match just counted.
    for (size_t at = 0; (at = written.find("MiB read", at)) != std::string::npos; ++at) ++updates;
    // At 1.0, 1.1, ..., 3.0 s, give or take the rounding of the times.
    EXPECT_LE(updates, 21u);
    // If rounding made every gap 101 ms instead of 100, the two seconds would still hold 1 + 19 =
    // 20 updates.
    EXPECT_GE(updates, 19u);
}

// Whole loads with the delay and the pace shortened: the line appears, rises and ends before the
// counts, at no more updates than the pace allows.
class LoadProgressTest : public LoaderTest {
protected:
    void SetUp() override {
        LoaderTest::SetUp();
        g_loadProgressDelaySeconds = 0.05;
        g_loadProgressIntervalSeconds = 0.05;
    }
    // The delays and the hook are globals shared by all tests of the process. They are reset here
    // rather than in the tests because this also runs after a failed ASSERT has left a test early.
    void TearDown() override {
        g_loadProgressDelaySeconds = 1.0;
        g_loadProgressIntervalSeconds = 0.1;
        g_loadProgressParsedHook = nullptr;
        LoaderTest::TearDown();
    }
    // Load with its wall time.
    std::string TimedLoad(const std::string& path, double& seconds) {
        const auto start = std::chrono::steady_clock::now();
        const std::string result = Load(path);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return result;
    }
    // The progress line of the console: from its prefix to its line end.
    std::string ProgressLineOf() const {
        // The line end stays in the result: Texts needs it to close the last text, and a caller
        // can check what the console prints right after it.
        const size_t start = console.find("Reading the model... ");
        if (start == std::string::npos) return "";
        return console.substr(start, console.find('\n', start) + 1 - start);
    }
    // The texts shown in turn, each rewritten over the last.
    static std::vector<std::string> Texts(const std::string& line) {
        std::vector<std::string> texts;
        std::string current;
        // A run of backspaces or the line end closes a text, and blanks are dropped, so padding
        // leaves no trace: "99%\b\b\b0% \b\b\b100%\n" gives 99%, 0% and 100%, while "1.5 MiB read"
        // comes out as "1.5MiBread". Empty pieces are skipped, as when a line end follows padding.
        for (size_t i = strlen("Reading the model... "); i < line.size(); ++i) {
            if (line[i] == '\b' || line[i] == '\n') {
                if (!current.empty()) texts.push_back(current);
                current.clear();
                while (i + 1 < line.size() && line[i + 1] == '\b') ++i;
            } else if (line[i] != ' ') {
                current += line[i];
            }
        }
        return texts;
    }
};

// Nine header lines, one line per vertex and one face. The face uses vertices 0 to 2, so at least
// three are needed. Vertices lie on a grid 1000 wide: number 2345 is at (345, 2).
std::string PlyText(unsigned vertices) {
    std::string text = "ply\nformat ascii 1.0\nelement vertex " + std::to_string(vertices) +
                       "\nproperty float x\nproperty float y\nproperty float z\nelement face 1\n"
                       "property list uchar int vertex_indices\nend_header\n";
    for (unsigned i = 0; i < vertices; ++i) text += std::to_string(i % 1000) + " " + std::to_string(i / 1000) + " 0.5\n";
    return text + "3 0 1 2\n";
}

TEST_F(LoadProgressTest, APipeFedSlowlyShowsTheMiBRead) {
    const std::string model = PlyText(60000);
    // The malformed model swaps the last 8 characters, "3 0 1 2\n", for a face with a letter. Its
    // line is 9 + 60000 + 1 = 60010, at the very end, so the progress line is already showing when
    // the error comes.
    const struct {
        const char* what;
        std::string bytes, result;
    } cases[] = {
        {"whole", model, "ok"},
        {"malformed", model.substr(0, model.size() - 8) + "3 0 1 x\n", "Malformed 3D file (line 60010)"},
    };
    // The loader may close the pipe before everything is written; with the signal ignored, that
    // makes fwrite fail instead of killing the test process.
    void (*previous)(int) = signal(SIGPIPE, SIG_IGN);
    int made = 0;
    for (const auto& c : cases) {
        const std::string path = TempDir() + "/slow" + std::to_string(made++) + ".ply";
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        // Opening a named pipe blocks until the other side opens it too, so writer and loader need
        // separate threads.
        std::thread writer([&] {  // ten pieces, 30 ms apart
            FILE* f = fopen(path.c_str(), "wb");
            if (!f) return;
            // Rounding up keeps it to ten pieces, the last one shorter. With the pauses the load
            // lasts about 300 ms, well past the 50 ms delay.
            const size_t piece = c.bytes.size() / 10 + 1;
            for (size_t at = 0; at < c.bytes.size(); at += piece) {
                fwrite(c.bytes.data() + at, 1, std::min(piece, c.bytes.size() - at), f);
                // Without the flush, part of a piece would wait in the stdio buffer through the
                // pause.
                fflush(f);
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
            }
            fclose(f);
        });
        double seconds = 0;
        // EXPECT, not ASSERT: returning before the join would destroy a running thread, which
        // terminates the process.
        EXPECT_EQ(TimedLoad(path, seconds), c.result) << c.what;
        writer.join();
        const std::string line = ProgressLineOf();
        ASSERT_FALSE(line.empty()) << c.what << ": " << console;
        const std::vector<std::string> texts = Texts(line);
        ASSERT_FALSE(texts.empty()) << c.what;
        EXPECT_NE(texts.front().find("MiBread"), std::string::npos) << c.what << ": " << line;
        // One text per interval, plus two for the first text and the closing 100%, which does not
        // wait for the pace: a load of 0.4 s may show 10.
        EXPECT_LE(texts.size(), seconds / 0.05 + 2) << c.what << ": " << line;
        if (c.result == "ok") {
            EXPECT_EQ(texts.back(), "100%") << line;
            EXPECT_NE(console.find(line + "Vertexes: 60000 Triangles: 1\n"), std::string::npos) << console;
        } else {
            EXPECT_EQ(line.find("100%"), std::string::npos) << line;  // an error ends the line bare
        }
    }
    signal(SIGPIPE, previous);
}

// A .glb of `meshes` meshes of one node each, every mesh its own accessor of `vertices` corners.
std::string ManyMeshesGlb(unsigned meshes, unsigned vertices) {
    std::string bin, accessors, views, meshList, nodes, scene;
    for (unsigned m = 0; m < meshes; ++m) {
        const size_t offset = bin.size();
        for (unsigned v = 0; v < vertices; ++v) {
            // Every three corners form a triangle in the plane x = m, moved up by one for each
            // triangle: corners 3 to 5 are (m, 0, 1), (m, 1, 1) and (m, 0, 2).
            const float corner[3] = {(float)m, (float)(v % 3 == 1), (float)(v % 3 == 2) + v / 3};
            bin.append(reinterpret_cast<const char*>(corner), sizeof corner);
        }
        // View, accessor, mesh and node of one round all share the index m, so a single string
        // serves for every reference.
        const std::string i = std::to_string(m), sep = m ? "," : "";
        views += sep + R"({"buffer":0,"byteOffset":)" + std::to_string(offset) + R"(,"byteLength":)" + std::to_string(vertices * 12) + "}";
        accessors += sep + R"({"bufferView":)" + i + R"(,"componentType":5126,"count":)" + std::to_string(vertices) +
                     R"(,"type":"VEC3","min":[0,0,0],"max":[1,1,1]})";
        meshList += sep + R"({"primitives":[{"attributes":{"POSITION":)" + i + "}}]}";
        nodes += sep + R"({"mesh":)" + i + "}";
        scene += sep + i;
    }
    const std::string json = R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[)" + scene + R"(]}],"nodes":[)" + nodes +
                             R"(],"meshes":[)" + meshList + R"(],"accessors":[)" + accessors + R"(],"bufferViews":[)" + views +
                             R"(],"buffers":[{"byteLength":)" + std::to_string(bin.size()) + "}]}";
    return gltfwriter::PackGlb(json, bin);
}

TEST_F(LoadProgressTest, ASlowParseShowsTheShareParsedRising) {
    UseThreads(1);
    const struct {
        const char* name;
        std::string bytes;
        void (*slow)();  // reports, each slowed so the load takes well over the delay
    } cases[] = {
        {"slow.ply", PlyText(200000), [] { std::this_thread::sleep_for(std::chrono::milliseconds(25)); }},
        {"slow.glb", ManyMeshesGlb(40, 600), [] { std::this_thread::sleep_for(std::chrono::milliseconds(15)); }},
    };
    for (const auto& c : cases) {
        const std::string path = loadertest::WriteFile(c.name, c.bytes);
        g_loadProgressParsedHook = c.slow;
        double seconds = 0;
        ASSERT_EQ(TimedLoad(path, seconds), "ok") << c.name;
        const std::string line = ProgressLineOf();
        const std::vector<std::string> texts = Texts(line);
        // Two shares before the 100% are the fewest that can show a rise.
        ASSERT_GE(texts.size(), 3u) << c.name << ": " << line;
        EXPECT_LE(texts.size(), seconds / 0.05 + 2) << c.name << ": " << line;
        EXPECT_EQ(texts.back(), "100%") << c.name;
        // Starting below zero lets a first text of 0% pass. The loop leaves out the last text, the
        // 100% checked above.
        int last = -1;
        for (size_t i = 0; i + 1 < texts.size(); ++i) {
            const int percent = atoi(texts[i].c_str());
            // atoi stops at the first character that is no digit, so a text such as "12.5MiBread"
            // would pass as 12; comparing the whole text rules that out.
            EXPECT_EQ(texts[i], std::to_string(percent) + "%") << c.name << ": " << line;
            EXPECT_GT(percent, last) << c.name << ": " << line;
            EXPECT_LT(percent, 100) << c.name << ": " << line;
            last = percent;
        }
    }
}

// The binary readers split among threads report their share as they go: the line rises from
// below 100 % to 100 % at the end, whichever thread reports.
TEST_F(LoadProgressTest, BinaryReadersOnThreadsShowTheShareParsedRising) {
    constexpr unsigned SIDE = 300;  // quads a side: 180,000 triangles
    std::vector<stlwriter::Facet> facets;
    plywriter::Element vertices{"vertex", {{"float", "x", ""}, {"float", "y", ""}, {"float", "z", ""}}, {}};
    plywriter::Element faces{"face", {{"int", "vertex_indices", "uchar"}}, {}};
    for (unsigned j = 0; j <= SIDE; ++j)
        for (unsigned i = 0; i <= SIDE; ++i) vertices.records.push_back({(double)i, (double)j, (double)((i * j) % 7)});
    for (unsigned j = 0; j < SIDE; ++j)
        for (unsigned i = 0; i < SIDE; ++i) {
            // Corners of the quad in turn around it, with 301 vertices to a row: the first quad
            // has a = 0, b = 1, c = 302, d = 301. Both triangles share the diagonal from a to c.
            const unsigned a = j * (SIDE + 1) + i, b = a + 1, c = a + SIDE + 2, d = a + SIDE + 1;
            // The leading 3 is the length of the index list.
            faces.records.push_back({3, (double)a, (double)b, (double)c});
            faces.records.push_back({3, (double)a, (double)c, (double)d});
            // The .stl gets the same two triangles with their corner positions copied out, so both
            // files describe one surface.
            for (const auto& t : {std::array<unsigned, 3>{a, b, c}, std::array<unsigned, 3>{a, c, d}}) {
                stlwriter::Facet f;
                for (int k = 0; k < 3; ++k)
                    for (int x = 0; x < 3; ++x) f.corners[k][x] = (float)vertices.records[t[k]][x];
                facets.push_back(f);
            }
        }
    const struct {
        const char* name;
        std::string bytes;
    } files[] = {
        {"threads.ply", plywriter::Write({vertices, faces}, plywriter::Encoding::LITTLE_ENDIAN_BINARY)},
        {"threads.stl", stlwriter::BinaryStl(facets)},
    };
    for (const auto& file : files) {
        UseThreads(4);
        const std::string path = loadertest::WriteFile(file.name, file.bytes);
        // The pause is as long as the shortened interval, which spreads the reports enough for
        // several shares to appear. It runs on whichever thread reports and touches no shared
        // state.
        g_loadProgressParsedHook = [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); };
        double seconds = 0;
        ASSERT_EQ(TimedLoad(path, seconds), "ok") << file.name;
        g_loadProgressParsedHook = nullptr;
        const std::vector<std::string> texts = Texts(ProgressLineOf());
        ASSERT_GE(texts.size(), 3u) << file.name << ": " << ProgressLineOf();
        EXPECT_EQ(texts.back(), "100%") << file.name;
        int last = -1;
        for (size_t i = 0; i + 1 < texts.size(); ++i) {
            const int percent = atoi(texts[i].c_str());
            // A thread reporting late with an older, smaller share would show up here as a fall.
            EXPECT_GT(percent, last) << file.name << ": " << ProgressLineOf();
            EXPECT_LT(percent, 100) << file.name;
            last = percent;
        }
    }
}

// Built on LoaderTest rather than LoadProgressTest, so the normal delay of one second applies,
// which a model of three vertices does not reach.
TEST_F(LoaderTest, AQuickLoadShowsNoProgress) {
    const std::string path = loadertest::WriteFile("quick.ply", PlyText(3));
    ASSERT_EQ(Load(path), "ok");
    EXPECT_EQ(console.find("Reading the model"), std::string::npos) << console;
}

}  // namespace
