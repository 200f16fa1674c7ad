// Whole frames through trivista-render on the generated demo scene, and its command line.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CpuEngine.h"
#include "GltfWriter.h"
#include "LoaderFixtures.h"
#include "TestImages.h"

namespace {

// Runs the built ./make-demo-scene and ./trivista-render through the shell and judges them by exit
// status and by the pixels of the PNG files they write. Suite setup generates one model that the
// fixture's tests share; a test then calls Render, which runs the tool, decodes its output into an
// Image and deletes the file. Both programs are named by relative path, so the tests have to start
// in the directory that holds them.
struct Image {
    unsigned width = 0, height = 0;
    std::vector<unsigned char> rgb;
    // Rows are packed without padding, three bytes to a pixel: at width 800, pixel (400, 0) starts
    // at byte 1200 and (0, 1) at byte 2400. Nothing checks the range, so x and y must lie inside
    // the frame.
    const unsigned char* At(unsigned x, unsigned y) const { return &rgb[3 * (y * width + x)]; }
};

// Uses libpng's simplified API, whose order matters: version is set before the header is read, and
// format before PNG_IMAGE_SIZE, which computes the buffer size from it. An 800 x 600 frame takes
// 1440000 bytes. A false return can leave width and height already filled in.
bool ReadPng(const std::string& path, Image& image) {
    png_image png = {};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) return false;
    png.format = PNG_FORMAT_RGB;
    image.width = png.width;
    image.height = png.height;
    image.rgb.resize(PNG_IMAGE_SIZE(png));
    return png_image_finish_read(&png, nullptr, image.rgb.data(), 0, nullptr) != 0;
}

// Runs a shell command; returns its exit status.
int RunShell(const std::string& command) {
    // The redirection is appended to the text, so it covers only the last command of a compound
    // one.
    const int status = system((command + " > /dev/null 2>&1").c_str());
    // A shell ended by a signal gives -1, which no real exit status (0 to 255) can equal, so it
    // matches none of the expected values.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class RenderTool : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Per process: ctest runs the tests of this suite in parallel processes.
        s_prefix = ::testing::TempDir() + "render_tool_" + std::to_string(getpid()) + "_";
        s_model = s_prefix + "demo.ply";
        ASSERT_EQ(RunShell("./make-demo-scene '" + s_model + "'"), 0);
    }
    static void TearDownTestSuite() {
        remove(s_model.c_str());
        // The tool keeps its cache beside the model under this suffix; remove simply fails when
        // there is none.
        remove((s_model + ".bvh").c_str());
    }
    // The options go in unquoted so that the shell splits them into separate arguments. Checks
    // here are EXPECT, because gtest's ASSERT macros need a void function; after a failure the
    // caller still gets an Image, possibly an empty one.
    static Image Render(const std::string& options, const char* name) {
        const std::string out = s_prefix + name;
        EXPECT_EQ(RunShell("./trivista-render '" + s_model + "' --out '" + out + "' " + options), 0)
            << options;
        Image image;
        EXPECT_TRUE(ReadPng(out, image)) << out;
        // Deleted at once, so a later render under the same name cannot pass by reading an old
        // frame.
        remove(out.c_str());
        return image;
    }
    static std::string s_prefix, s_model;
};
std::string RenderTool::s_prefix, RenderTool::s_model;

}  // namespace

TEST_F(RenderTool, DefaultFrameShowsTheScene) {
    const Image frame = Render("", "tool_default.png");
    // Fatal, because the loops below index a full 800 x 600 frame.
    ASSERT_EQ(frame.width, 800u);
    ASSERT_EQ(frame.height, 600u);
    size_t black = 0, distinct = 0;
    // One bit for each 24-bit colour, so counting distinct colours needs no sorting or hashing.
    std::vector<bool> seen(1 << 24, false);
    for (unsigned y = 0; y < 600; ++y)
        for (unsigned x = 0; x < 800; ++x) {
            const unsigned char* p = frame.At(x, y);
            // Packs the colour as red, green, blue: (1, 2, 3) becomes 66051, and only pure black
            // becomes 0.
            const unsigned key = p[0] << 16 | p[1] << 8 | p[2];
            if (!key) ++black;
            if (!seen[key]) {
                seen[key] = true;
                ++distinct;
            }
        }
    EXPECT_GT(distinct, 1000u) << "a shaded scene, not a uniform frame";
    EXPECT_GT(black, 1000u) << "background above the horizon";
    // The limit is 432000 of the 480000 pixels, so more than a tenth of the frame must show
    // something.
    EXPECT_LT(black, 480000u * 9 / 10);
    // The top row looks over the scene into the black background.
    EXPECT_EQ(frame.At(400, 0)[0] + frame.At(400, 0)[1] + frame.At(400, 0)[2], 0);
}

// A shadow removes the diffuse and highlight terms (and, with reflections, darkens what a
// reflection sees): switching shadows on changes only pixels, and only by darkening them.
// The device line names the lane set the packet engine runs on this processor (the name is made
// while the program's statics are set up, before the lane set's own may be).
TEST_F(RenderTool, DeviceLineNamesThePacketLanes) {
    if (!CpuPacketsBuilt() || getenv("TRIVISTA_CPU_ENGINE")) GTEST_SKIP() << "not the packet engine";
    const std::string out = s_prefix + "tool_lanes.png";
    FILE* run = popen(("./trivista-render '" + s_model + "' --out '" + out + "' 2>&1").c_str(), "r");
    ASSERT_NE(run, nullptr);
    std::string text;
    char block[256];
    for (size_t n; (n = fread(block, 1, sizeof block, run)) > 0;) text.append(block, n);
    EXPECT_EQ(pclose(run), 0) << text;
    remove(out.c_str());
    const std::string lanes = std::string(PacketLanesName(BestPacketLanes())) + " packets)";
    EXPECT_NE(text.find(lanes), std::string::npos) << text;
}

// A shadow removes the diffuse and highlight terms (and, with reflections, darkens what a
// reflection sees): switching shadows on changes only pixels, and only by darkening them.
TEST_F(RenderTool, ShadowsOnlyDarkenShadowedPixels) {
    for (const char* reflections : {"0", "1"}) {
        SCOPED_TRACE(reflections);
        // The two option strings differ in the fourth digit alone: 11000 against 11010 without
        // reflections, 11100 against 11110 with them.
        const std::string without = std::string("--features 11") + reflections + "00";
        const std::string with = std::string("--features 11") + reflections + "10";
        const Image lit = Render(without, "tool_lit.png");
        const Image shadowed = Render(with, "tool_shadowed.png");
        size_t darker = 0;
        for (size_t i = 0; i < lit.rgb.size(); i += 3) {
            bool differs = false;
            for (int c = 0; c < 3; ++c) {
                // Compared channel by channel, so a pixel that gets darker overall but gains in
                // one colour fails too.
                ASSERT_LE(shadowed.rgb[i + c], lit.rgb[i + c]) << "pixel " << i / 3;
                differs |= shadowed.rgb[i + c] != lit.rgb[i + c];
            }
            // Adds one for a changed pixel, whether one channel differs or all three.
            darker += differs;
        }
        EXPECT_GT(darker, 2000u) << "the solids cast shadows on the floor";
    }
}

TEST_F(RenderTool, PointsModeIsGreyWithWhiteDots) {
    const Image frame = Render("--points --features 00000", "tool_points.png");
    size_t white = 0;
    for (size_t i = 0; i < frame.rgb.size(); i += 3) {
        const unsigned char r = frame.rgb[i], g = frame.rgb[i + 1], b = frame.rgb[i + 2];
        if (r == 255 && g == 255 && b == 255) {
            ++white;
        } else {
            // With white counted above, this leaves exactly two colours in the frame: a single
            // blended or shaded pixel ends the test.
            ASSERT_TRUE(r == 64 && g == 64 && b == 64) << "pixel " << i / 3;
        }
    }
    EXPECT_GT(white, 1000u);
    // The toggles do not matter in points mode.
    const Image allOn = Render("--points --features 11111", "tool_points_all.png");
    // The white dots must match as well, so the comparison covers every byte and not just the
    // counts.
    EXPECT_EQ(frame.rgb, allOn.rgb);
}

TEST_F(RenderTool, OrbitStepsTurnTheCamera) {
    const Image first = Render("--orbit-steps 1", "tool_orbit1.png");
    const Image again = Render("", "tool_orbit_default.png");
    const Image later = Render("--orbit-steps 200 --frames 2", "tool_orbit200.png");
    EXPECT_EQ(first.rgb, again.rgb);  // the default is the program's first frame
    // One differing byte is enough here; the test does not say which way the view turns.
    EXPECT_NE(first.rgb, later.rgb);
}

TEST_F(RenderTool, CommandLineErrors) {
    const std::string out = s_prefix + "tool_error.png";
    const std::string tool = "./trivista-render ";
    // --help and --version: standard output, status 0. Usage errors: a line and the usage text
    // on standard error, nothing on standard output, status 1; an output that cannot be written
    // too. Scripts can tell progress from errors by the stream.
    const std::string streams = " > '" + s_prefix + "tool.stdout' 2> '" + s_prefix + "tool.stderr'";
    auto run = [&](const std::string& arguments) {
        const int status = system((tool + arguments + streams).c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    auto streamText = [&](const char* stream) {
        std::string content;
        if (FILE* f = fopen((s_prefix + "tool." + stream).c_str(), "rb")) {
            for (int c; (c = fgetc(f)) != EOF;) content += (char)c;
            fclose(f);
        }
        return content;
    };
    for (const char* option : {"--help", "-h", "--version"}) {
        EXPECT_EQ(run(option), 0) << option;
        EXPECT_NE(streamText("stdout").find("Trivista 2.x"), std::string::npos) << option;
        EXPECT_EQ(streamText("stderr"), "") << option;
    }
    for (const std::string& bad : {"--out '" + out + "' --bogus '" + s_model + "'", "'" + s_model + "'",
                                   "--out '" + out + "'", "--out '" + out + "' -b 5 '" + s_model + "'"}) {
        EXPECT_EQ(run(bad), 1) << bad;
        EXPECT_EQ(streamText("stdout"), "") << bad;
        EXPECT_NE(streamText("stderr").find("\nUsage: ./trivista-render [options]"), std::string::npos) << bad;
    }
    EXPECT_EQ(run("'" + s_model + "' --out /nonexistent-dir/frame.png"), 1);
    EXPECT_EQ(streamText("stderr"), "trivista-render: cannot write '/nonexistent-dir/frame.png': No such file or directory\n");
    // Model errors keep the loader's status 1, on standard error, and leave no output file.
    EXPECT_EQ(run("/nonexistent-model.ply --out '" + out + "'"), 1);
    EXPECT_NE(streamText("stderr").find("nonexistent-model.ply"), std::string::npos);
    EXPECT_EQ(streamText("stderr").find("Loading object"), std::string::npos);
    EXPECT_EQ(RunShell(tool + "/nonexistent-model.ply --out '" + out + "'"), 1);
    FILE* f = fopen(out.c_str(), "rb");
    EXPECT_EQ(f, nullptr);
    if (f) fclose(f);
    // An existing file is left as it was when the model fails.
    f = fopen(out.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("earlier", f);
    fclose(f);
    EXPECT_EQ(RunShell(tool + "/nonexistent-model.ply --out '" + out + "'"), 1);
    f = fopen(out.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char text[16] = {};
    EXPECT_NE(fgets(text, sizeof text, f), nullptr);
    fclose(f);
    EXPECT_STREQ(text, "earlier");
    remove(out.c_str());
}

// Models without triangles (a point cloud, a header alone) render black frames and their points,
// and end with status 0, the first run (building and writing the cache) and the second (reading it).
TEST_F(RenderTool, ModelsWithoutTrianglesRender) {
    const struct {
        const char* name;
        const char* text;
        size_t points;
    } models[] = {
        {"cloud.ply", "ply\nelement vertex 3\nelement face 0\nend_header\n0 0 0\n1 0 0\n0 1 1\n", 3},
        {"header.ply", "ply\nelement vertex 0\nelement face 0\nend_header\n", 0},
    };
    for (const auto& m : models) {
        const std::string model = s_prefix + m.name, out = s_prefix + "tool_empty.png";
        FILE* f = fopen(model.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fputs(m.text, f);
        fclose(f);
        // Both passes use the same model path, so the second finds the cache file the first one
        // left.
        for (int run = 0; run < 2; ++run) {
            ASSERT_EQ(RunShell("./trivista-render '" + model + "' --out '" + out + "'"), 0) << m.name << run;
            Image frame;
            ASSERT_TRUE(ReadPng(out, frame));
            // The default 800 x 600 frame must be black in every byte, since there is no triangle
            // to hit.
            for (unsigned char c : frame.rgb) ASSERT_EQ(c, 0) << m.name;
            ASSERT_EQ(RunShell("./trivista-render '" + model + "' --out '" + out + "' --points"), 0) << m.name;
            ASSERT_TRUE(ReadPng(out, frame));
            size_t grey = 0;
            for (size_t i = 0; i < frame.rgb.size(); i += 3) grey += frame.rgb[i] == 64 && frame.rgb[i + 1] == 64;
            // Each point may take at most one pixel from the grey background: the cloud needs at
            // least 479997 grey pixels, the bare header all 480000.
            EXPECT_GE(grey + m.points, 480000u) << m.name;
            if (m.points) {
                // At least one point of the cloud has to be visible, or a frame of plain
                // background would pass.
                EXPECT_LT(grey, 480000u) << m.name;
            }
        }
        remove(out.c_str());
        remove(model.c_str());
        remove((model + ".bvh").c_str());
    }
}

// --fit: a cube and a flat plate (seen edge-on, all black, from the default camera) fill the
// view without touching its border, in a landscape and a portrait frame and along the orbit.
TEST_F(RenderTool, FitShowsAnyModelWhole) {
    const std::string header = "ply\nformat ascii 1.0\nelement vertex 8\nproperty float x\nproperty float y\n"
                               "property float z\nelement face ";
    const struct {
        const char* name;
        std::string text;
    } models[] = {
        {"cube", header + "12\nproperty list uchar int vertex_indices\nend_header\n"
                          "-1 -1 -1\n1 -1 -1\n1 1 -1\n-1 1 -1\n-1 -1 1\n1 -1 1\n1 1 1\n-1 1 1\n"
                          "3 0 2 1\n3 0 3 2\n3 4 5 6\n3 4 6 7\n3 0 1 5\n3 0 5 4\n"
                          "3 2 3 7\n3 2 7 6\n3 1 2 6\n3 1 6 5\n3 3 0 4\n3 3 4 7\n"},
        {"plate", header + "2\nproperty list uchar int vertex_indices\nend_header\n"
                           "-1 -1 0\n1 -1 0\n1 1 0\n-1 1 0\n0 0 0\n0 0 0\n0 0 0\n0 0 0\n3 0 1 2\n3 0 2 3\n"},
    };
    auto lit = [](const Image& image, unsigned x, unsigned y) {
        const unsigned char* p = image.At(x, y);
        return p[0] + p[1] + p[2] > 0;
    };
    for (const auto& m : models) {
        const std::string path = s_prefix + m.name + ".ply";
        FILE* f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fputs(m.text.c_str(), f);
        fclose(f);
        for (const char* options : {"--fit", "--fit --size 480x720", "--fit --orbit-steps 300"}) {
            const std::string out = s_prefix + "fit.png";
            ASSERT_EQ(RunShell("./trivista-render '" + path + "' --out '" + out + "' " + options), 0) << options;
            Image image;
            ASSERT_TRUE(ReadPng(out, image));
            size_t count = 0;
            for (unsigned y = 0; y < image.height; ++y)
                for (unsigned x = 0; x < image.width; ++x) count += lit(image, x, y);
            EXPECT_GE(count, image.width * image.height / 20) << m.name << " " << options;
            for (unsigned x = 0; x < image.width; ++x)
                ASSERT_FALSE(lit(image, x, 0) || lit(image, x, image.height - 1)) << m.name << " " << options;
            for (unsigned y = 0; y < image.height; ++y)
                ASSERT_FALSE(lit(image, 0, y) || lit(image, image.width - 1, y)) << m.name << " " << options;
            remove(out.c_str());
        }
        remove(path.c_str());
        remove((path + ".bvh").c_str());
    }
}

namespace {

// A quad facing the start camera with a 2 x 2 checker (top left red, top right green, bottom left
// blue, bottom right white), in each format that reads textures: each quarter shows its texel's
// colour; --no-textures shows the plain white quad. glTF counts v from the image's top row, .obj,
// .ply and .3ds from its bottom row; glTF's axes are turned (x, y, z) -> (z, x, y) at load, so the
// other formats hold the same quad in the plane x = 0.
TEST_F(RenderTool, TexturedQuadShowsEachTexelWhereItsCoordinatesSay) {
    const std::string dir = s_prefix + "textured";
    ASSERT_EQ(RunShell("mkdir -p '" + dir + "'"), 0);
    const auto write = [&](const std::string& name, const std::string& bytes) {
        FILE* f = fopen((dir + "/" + name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    };
    write("checker.png", testimages::Png(2, 2, testimages::Checker2x2()));
    gltfwriter::Mesh mesh;
    mesh.positions = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    mesh.indices = {0, 1, 2, 0, 2, 3};
    mesh.texcoords = {0, 1, 1, 1, 1, 0, 0, 0};
    mesh.material = R"({"pbrMetallicRoughness":{"baseColorTexture":{"index":0}}})";
    mesh.rootMembers = R"(,"textures":[{"source":0,"sampler":0}],"samplers":[{"magFilter":9729}],"images":[{"uri":"checker.png"}])";
    write("quad.gltf", gltfwriter::EmbeddedGltf(mesh));
    write("quad.mtl", "newmtl checker\nKd 1 1 1\nmap_Kd checker.png\n");
    write("quad.obj",
          "mtllib quad.mtl\nv 0 0 0\nv 0 1 0\nv 0 1 1\nv 0 0 1\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nusemtl checker\n"
          "f 1/1 2/2 3/3 4/4\n");
    write("quad.ply",
          "ply\nformat ascii 1.0\ncomment TextureFile checker.png\nelement vertex 4\nproperty float x\nproperty float y\n"
          "property float z\nproperty float texture_u\nproperty float texture_v\nelement face 1\n"
          "property list uchar int vertex_indices\nend_header\n0 0 0 0 0\n0 1 0 1 0\n0 1 1 1 1\n0 0 1 0 1\n4 0 1 2 3\n");
    fixtures::Mesh3ds quad3ds;
    quad3ds.name = "quad";
    quad3ds.points = {0, 0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1};
    quad3ds.texels = {0, 0, 1, 0, 1, 1, 0, 1};
    quad3ds.faces = {{0, 1, 2}, {0, 2, 3}};
    quad3ds.material = "checker";
    fixtures::Material3ds white{"checker", 255, 255, 255};
    white.textureMap = "checker.png";
    write("quad.3ds", fixtures::Build3ds({white}, {quad3ds}));
    const std::string view = " --camera 4,0,0,0,0,0 --light 4,0,0 --features 00000";
    const struct {
        int dx, dy;  // from the frame's centre, screen y down (the quad spans 720 pixels)
        int r, g, b;  // 1: the channel is bright, 0: dark
    } quarters[] = {{-180, -180, 1, 0, 0}, {180, -180, 0, 1, 0}, {-180, 180, 0, 0, 1}, {180, 180, 1, 1, 1}};  // the texel centres
    for (const char* name : {"quad.gltf", "quad.obj", "quad.ply", "quad.3ds"}) {
        const std::string model = dir + "/" + name, out = dir + "/quad.png";
        for (const bool textured : {true, false}) {
            ASSERT_EQ(RunShell("./trivista-render '" + model + "' --out '" + out + "'" + view + (textured ? "" : " --no-textures")), 0)
                << name;
            Image frame;
            ASSERT_TRUE(ReadPng(out, frame)) << name;
            for (const auto& q : quarters) {
                const unsigned char* p = frame.At(frame.width / 2 + q.dx, frame.height / 2 + q.dy);
                const int expected[3] = {textured ? q.r : 1, textured ? q.g : 1, textured ? q.b : 1};
                for (int c = 0; c < 3; ++c) {
                    if (expected[c])
                        EXPECT_GT(p[c], 60) << name << " " << textured << " quarter " << q.dx << "," << q.dy << " channel " << c;
                    else
                        EXPECT_LT(p[c], 8) << name << " " << textured << " quarter " << q.dx << "," << q.dy << " channel " << c;
                }
            }
        }
    }
    RunShell("rm -rf '" + dir + "'");
}

}  // namespace
