// Textures: images decoded and refused, and the texture coordinates each reader gives its
// triangles (a quad with a 2 x 2 checker per format).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <string>
#include <vector>

#include "GltfWriter.h"
#include "LoaderFixtures.h"
#include "LoaderTestUtil.h"
#include "PlyWriter.h"
#include "SceneTextures.h"
#include "TestImages.h"
#include "TextureImage.h"

using loadertest::WriteFile;

namespace {

uint32_t Texel(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) { return r | g << 8 | b << 16 | (uint32_t)a << 24; }

const unsigned char* Bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

TEST(TextureImageTest, PngAndJpegDecodeToRgbaTopRowFirst) {
    const std::string png = testimages::Png(2, 2, testimages::Checker2x2());
    TextureImage image;
    std::string reason;
    ASSERT_TRUE(DecodeTextureImage(Bytes(png), png.size(), image, reason)) << reason;
    ASSERT_EQ(image.width, 2u);
    ASSERT_EQ(image.height, 2u);
    EXPECT_EQ(image.texels, (std::vector<uint32_t>{Texel(255, 0, 0), Texel(0, 255, 0), Texel(0, 0, 255), Texel(255, 255, 255)}));

    // 16 x 16 flat blocks, so the lossy coding keeps each block's colour within a few steps.
    std::vector<uint8_t> rgb(32 * 32 * 3);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            uint8_t* p = &rgb[(y * 32 + x) * 3];
            p[0] = y < 16 ? 250 : 5;
            p[1] = x < 16 ? 5 : 250;
            p[2] = 128;
        }
    const std::string jpeg = testimages::Jpeg(32, 32, rgb);
    ASSERT_TRUE(DecodeTextureImage(Bytes(jpeg), jpeg.size(), image, reason)) << reason;
    ASSERT_EQ(image.width, 32u);
    const uint32_t topRight = image.texels[4 * 32 + 28], bottomLeft = image.texels[28 * 32 + 4];
    EXPECT_NEAR((int)(topRight & 255), 250, 4);
    EXPECT_NEAR((int)(topRight >> 8 & 255), 250, 4);
    EXPECT_NEAR((int)(bottomLeft & 255), 5, 4);
    EXPECT_NEAR((int)(bottomLeft >> 8 & 255), 5, 4);
    EXPECT_EQ(topRight >> 24, 255u);
}

// Grey and palette PNGs become RGBA too.
TEST(TextureImageTest, GreyAndPalettePngsAreConverted) {
    for (uint32_t format : {(uint32_t)PNG_FORMAT_GRAY, (uint32_t)PNG_FORMAT_RGBA_COLORMAP}) {
        png_image png{};
        png.version = PNG_IMAGE_VERSION;
        png.width = 2;
        png.height = 1;
        png.format = format;
        png.colormap_entries = format == PNG_FORMAT_GRAY ? 0 : 2;
        const uint8_t grey[2] = {10, 200};
        const uint8_t indices[2] = {1, 0};
        const uint8_t palette[8] = {1, 2, 3, 255, 40, 50, 60, 255};
        png_alloc_size_t size = 0;
        const void* pixels = format == PNG_FORMAT_GRAY ? (const void*)grey : (const void*)indices;
        const void* map = format == PNG_FORMAT_GRAY ? nullptr : palette;
        ASSERT_TRUE(png_image_write_to_memory(&png, nullptr, &size, 0, pixels, 0, map));
        std::string bytes(size, '\0');
        ASSERT_TRUE(png_image_write_to_memory(&png, &bytes[0], &size, 0, pixels, 0, map));
        TextureImage image;
        std::string reason;
        ASSERT_TRUE(DecodeTextureImage(Bytes(bytes), size, image, reason)) << reason;
        if (format == PNG_FORMAT_GRAY)
            EXPECT_EQ(image.texels, (std::vector<uint32_t>{Texel(10, 10, 10), Texel(200, 200, 200)}));
        else
            EXPECT_EQ(image.texels, (std::vector<uint32_t>{Texel(40, 50, 60), Texel(1, 2, 3)}));
    }
}

// A header that declares a huge image is refused from the header, before any texel exists; a
// damaged or unknown image is refused with its reason.
TEST(TextureImageTest, HugeDamagedAndUnknownImagesAreRefused) {
    std::string png = testimages::Png(2, 2, testimages::Checker2x2());
    const auto withSize = [](std::string bytes, uint32_t width, uint32_t height) {
        for (int k = 0; k < 4; ++k) {
            bytes[16 + k] = (char)(width >> (24 - 8 * k));
            bytes[20 + k] = (char)(height >> (24 - 8 * k));
        }
        return bytes;  // the IHDR CRC is now wrong: libpng refuses it as damaged, or by its size
    };
    std::vector<uint8_t> grey(8 * 8 * 3, 90);
    std::string jpeg = testimages::Jpeg(8, 8, grey);
    // The JPEG frame header (SOF0): height and width after marker, length and precision.
    const size_t sof = jpeg.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    std::string hugeJpeg = jpeg;
    hugeJpeg[sof + 5] = hugeJpeg[sof + 7] = (char)0x7F;  // 32 k x 32 k
    hugeJpeg[sof + 6] = hugeJpeg[sof + 8] = (char)0xFF;
    std::string bigJpeg = jpeg;  // 9000 x 9000: each side allowed, more than 256 MB decoded
    bigJpeg[sof + 5] = bigJpeg[sof + 7] = (char)(9000 >> 8);
    bigJpeg[sof + 6] = bigJpeg[sof + 8] = (char)(9000 & 255);
    const struct Case {
        const char* what;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"PNG of 2^31 x 2^31", withSize(png, 0x7FFFFFFF, 0x7FFFFFFF), ""},
        {"JPEG of 32767 x 32767", hugeJpeg, "is 32767 x 32767 texels, more than 16384 x 16384"},
        {"JPEG of 9000 x 9000", bigJpeg, "is 9000 x 9000 texels, more than 256 MB decoded"},
        {"JPEG cut short", jpeg.substr(0, 20), "is a damaged JPEG image"},
        {"PNG cut short", png.substr(0, 40), "PNG image"},
        {"text", "hello", "is not a PNG or JPEG image"},
        {"nothing", "", "is not a PNG or JPEG image"},
    };
    for (const Case& c : cases) {
        TextureImage image;
        std::string reason;
        EXPECT_FALSE(DecodeTextureImage(Bytes(c.bytes), c.bytes.size(), image, reason)) << c.what;
        EXPECT_NE(reason.find(c.reason), std::string::npos) << c.what << ": " << reason;
        EXPECT_TRUE(image.texels.empty()) << c.what;
    }
    std::string reason;
    EXPECT_TRUE(TextureSizeAllowed(16384, 4096, reason));
    EXPECT_FALSE(TextureSizeAllowed(16385, 1, reason));
    EXPECT_FALSE(TextureSizeAllowed(16384, 4097, reason));
}

class TexturesTest : public loadertest::LoaderTest {};

// The glTF quad: corners (0,0) (1,0) (1,1) (0,1) with their own coordinates.
gltfwriter::Mesh TexturedQuad(const std::string& imageEntry, const std::string& sampler = "{}",
                              const std::string& textureInfo = R"({"index":0})") {
    gltfwriter::Mesh mesh;
    mesh.positions = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    mesh.indices = {0, 1, 2, 0, 2, 3};
    mesh.texcoords = {0, 1, 1, 1, 1, 0, 0, 0};
    mesh.material = R"({"pbrMetallicRoughness":{"baseColorTexture":)" + textureInfo + "}}";
    mesh.rootMembers = R"(,"textures":[{"source":0,"sampler":0}],"samplers":[)" + sampler + R"(],"images":[)" + imageEntry + "]";
    return mesh;
}

void ExpectCoords(const TriangleTexCoords& t, std::vector<float> u, std::vector<float> v, const std::string& what) {
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(t.u[k], u[k], 1e-6) << what << " corner " << k;
        EXPECT_NEAR(t.v[k], v[k], 1e-6) << what << " corner " << k;
    }
}

TEST_F(TexturesTest, GltfImagesFromEveryKindOfSource) {
    const std::string png = testimages::Png(2, 2, testimages::Checker2x2());
    WriteFile("checker.png", png);
    const struct Case {
        const char* what;
        std::string image;
    } cases[] = {
        {"file beside the model", R"({"uri":"checker.png"})"},
        {"data URI", R"({"uri":"data:image/png;base64,)" + gltfwriter::Base64(png) + "\"}"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Load(WriteFile("quad.gltf", gltfwriter::EmbeddedGltf(TexturedQuad(c.image)))), "ok") << c.what;
        EXPECT_EQ(warnings, "") << c.what;
        ASSERT_EQ(g_sceneTextures.images.size(), 1u) << c.what;
        ASSERT_EQ(g_sceneTextures.textureOf, (std::vector<int32_t>{0, 0})) << c.what;
        EXPECT_EQ(g_sceneTextures.images[0].texels[1], Texel(0, 255, 0)) << c.what;
        ExpectCoords(g_sceneTextures.coords[0], {0, 1, 1}, {1, 1, 0}, c.what);
        ExpectCoords(g_sceneTextures.coords[1], {0, 1, 0}, {1, 0, 0}, c.what);
        ReleaseScene();
    }
}

TEST_F(TexturesTest, GltfSamplerWrapsAndARotatedTransform) {
    const std::string image = R"({"uri":"checker.png"})";
    WriteFile("checker.png", testimages::Png(2, 2, testimages::Checker2x2()));
    ASSERT_EQ(Load(WriteFile("wrap.gltf", gltfwriter::EmbeddedGltf(TexturedQuad(image, R"({"wrapS":33071,"wrapT":33648})")))), "ok");
    ASSERT_EQ(g_sceneTextures.textures.size(), 1u);
    EXPECT_EQ(g_sceneTextures.textures[0].wrapU, TextureWrap::CLAMP);
    EXPECT_EQ(g_sceneTextures.textures[0].wrapV, TextureWrap::MIRROR);
    ReleaseScene();

    // A quarter turn, scale 2 in u, offset (0.5, 0): u' = 2 cos r u + sin r v + 0.5,
    // v' = -2 sin r u + cos r v; r = pi/2 gives u' = v + 0.5, v' = -2u. The extension is also
    // required: it is read, so the model loads.
    gltfwriter::Mesh mesh = TexturedQuad(
        image, "{}", R"({"index":0,"extensions":{"KHR_texture_transform":{"offset":[0.5,0],"rotation":1.5707963267948966,"scale":[2,1]}}})");
    mesh.rootMembers += R"(,"extensionsUsed":["KHR_texture_transform"],"extensionsRequired":["KHR_texture_transform"])";
    ASSERT_EQ(Load(WriteFile("turned.gltf", gltfwriter::EmbeddedGltf(mesh))), "ok");
    ASSERT_EQ(g_sceneTextures.coords.size(), 2u);
    ExpectCoords(g_sceneTextures.coords[0], {1.5f, 1.5f, 0.5f}, {0.f, -2.f, -2.f}, "rotated");
}

// A missing, refused or undecodable image is one warning and the plain colour; the model loads.
TEST_F(TexturesTest, ARefusedImageIsOneWarningAndThePlainColour) {
    WriteFile("notanimage.png", "not an image");
    const struct Case {
        const char* uri;
        const char* warning;
    } cases[] = {
        {"missing.png", "glTF: texture 'missing.png' "},
        {"../outside.png", "glTF: texture '../outside.png' "},
        {"notanimage.png", "glTF: texture 'notanimage.png' is not a PNG or JPEG image: shown in its plain colour\n"},
        {"/etc/passwd", "glTF: texture '/etc/passwd' "},
    };
    for (const Case& c : cases) {
        const std::string image = std::string(R"({"uri":")") + c.uri + "\"}";
        ASSERT_EQ(Load(WriteFile("refused.gltf", gltfwriter::EmbeddedGltf(TexturedQuad(image)))), "ok") << c.uri;
        EXPECT_EQ(warnings.find(c.warning), 0u) << warnings;
        EXPECT_EQ(std::count(warnings.begin(), warnings.end(), '\n'), 1) << warnings;
        EXPECT_NE(warnings.find("shown in its plain colour"), std::string::npos) << warnings;
        EXPECT_TRUE(g_sceneTextures.empty()) << c.uri;
        EXPECT_EQ(g_trianglesCount, 2u);
        ReleaseScene();
    }
}

// The .obj quad of the glTF one: corners (0,0) (1,0) (1,1) (0,1), whose vt count v from the
// image's bottom row (the stored coordinates count from the top, as glTF's do).
const std::string OBJ_QUAD = "mtllib quad.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvn 0 0 1\nusemtl checker\n";

TEST_F(TexturesTest, ObjMapKdWithVtCorners) {
    WriteFile("checker.png", testimages::Png(2, 2, testimages::Checker2x2()));
    const struct Case {
        const char* what;
        std::string map, faces;
        std::vector<int32_t> textureOf;
        std::vector<float> u0, v0, u1, v1;  // triangles 0 and 1
        TextureWrap wrap;
    } cases[] = {
        {"a quad of i/t corners", "map_Kd checker.png", "f 1/1 2/2 3/3 4/4\n", {0, 0}, {0, 1, 1}, {1, 1, 0}, {0, 1, 0}, {1, 0, 0},
         TextureWrap::REPEAT},
        {"triangles of i/t/n corners", "map_Kd checker.png", "f 1/1/1 2/2/1 3/3/1\nf 1/1/1 3/3/1 4/4/1\n", {0, 0}, {0, 1, 1},
         {1, 1, 0}, {0, 1, 0}, {1, 0, 0}, TextureWrap::REPEAT},
        {"negative indices", "map_Kd checker.png", "f -4/-4 -3/-3 -2/-2\nf -4/-4 -2/-2 -1/-1\n", {0, 0}, {0, 1, 1}, {1, 1, 0},
         {0, 1, 0}, {1, 0, 0}, TextureWrap::REPEAT},
        // t * scale + offset, then v from the top: u' = 2u + 0.5, v' = 1 - (3v + 0.25).
        {"-s and -o", "map_Kd -s 2 3 1 -o 0.5 0.25 checker.png", "f 1/1 2/2 3/3 4/4\n", {0, 0}, {0.5f, 2.5f, 2.5f},
         {0.75f, 0.75f, -2.25f}, {0.5f, 2.5f, 0.5f}, {0.75f, -2.25f, -2.25f}, TextureWrap::REPEAT},
        {"-clamp on and skipped options", "map_Kd -blendu off -clamp on -mm 0 1 -s 1 checker.png", "f 1/1 2/2 3/3 4/4\n", {0, 0},
         {0, 1, 1}, {1, 1, 0}, {0, 1, 0}, {1, 0, 0}, TextureWrap::CLAMP},
        // A face with a corner that names no coordinates shows the plain colour.
        {"a face without vt", "map_Kd checker.png", "f 1 2 3\nf 1/1 3/3 4/4\n", {NO_TEXTURE, 0}, {0, 0, 0}, {0, 0, 0}, {0, 1, 0},
         {1, 0, 0}, TextureWrap::REPEAT},
    };
    for (const Case& c : cases) {
        WriteFile("quad.mtl", "newmtl checker\nKd 1 0.5 1\n" + c.map + "\n");
        ASSERT_EQ(Load(WriteFile("quad.obj", OBJ_QUAD + c.faces)), "ok") << c.what;
        EXPECT_EQ(warnings, "") << c.what;
        ASSERT_EQ(g_trianglesCount, 2u) << c.what;
        ASSERT_EQ(g_sceneTextures.textureOf, c.textureOf) << c.what;
        ASSERT_EQ(g_sceneTextures.textures.size(), 1u) << c.what;
        EXPECT_EQ(g_sceneTextures.textures[0].wrapU, c.wrap) << c.what;
        EXPECT_EQ(g_sceneTextures.textures[0].wrapV, c.wrap) << c.what;
        ASSERT_EQ(g_sceneTextures.images.size(), 1u) << c.what;
        EXPECT_EQ(g_sceneTextures.images[0].texels[1], Texel(0, 255, 0)) << c.what;
        if (c.textureOf[0] != NO_TEXTURE) ExpectCoords(g_sceneTextures.coords[0], c.u0, c.v0, c.what);
        ExpectCoords(g_sceneTextures.coords[1], c.u1, c.v1, c.what);
        // The material's colour stays the triangle's, which the texel multiplies.
        EXPECT_EQ(g_pTriangles[1].color.g, 127.5f) << c.what;
        ReleaseScene();
    }
}

// Without a map_Kd, or without vt corners, no texture is kept (and no image opened).
TEST_F(TexturesTest, ObjWithoutMapOrCoordinatesHasNoTextures) {
    WriteFile("quad.mtl", "newmtl checker\nKd 1 1 1\nmap_Kd missing.png\n");
    ASSERT_EQ(Load(WriteFile("quad.obj", OBJ_QUAD + "f 1//1 2//1 3//1 4//1\n")), "ok");
    EXPECT_EQ(warnings, "");
    EXPECT_TRUE(g_sceneTextures.empty());
    EXPECT_TRUE(g_sceneTextures.images.empty());
    ReleaseScene();
    WriteFile("quad.mtl", "newmtl checker\nKd 1 1 1\n");
    ASSERT_EQ(Load(WriteFile("quad.obj", OBJ_QUAD + "f 1/1 2/2 3/3 4/4\n")), "ok");
    EXPECT_EQ(warnings, "");
    EXPECT_TRUE(g_sceneTextures.empty());
}

// A missing or refused map_Kd image is one warning, however many faces use it, and the plain colour.
TEST_F(TexturesTest, ObjRefusedMapIsOneWarning) {
    WriteFile("notanimage.png", "not an image");
    for (const char* name : {"missing.png", "notanimage.png", "../outside.png"}) {
        WriteFile("quad.mtl", std::string("newmtl checker\nKd 1 1 1\nmap_Kd ") + name + "\nnewmtl other\nmap_Kd " + name + "\n");
        ASSERT_EQ(Load(WriteFile("quad.obj", OBJ_QUAD + "f 1/1 2/2 3/3\nusemtl other\nf 1/1 3/3 4/4\n")), "ok") << name;
        EXPECT_EQ(warnings.find(std::string("OBJ: texture '") + name + "' "), 0u) << warnings;
        EXPECT_EQ(std::count(warnings.begin(), warnings.end(), '\n'), 1) << warnings;
        EXPECT_NE(warnings.find("shown in its plain colour"), std::string::npos) << warnings;
        EXPECT_TRUE(g_sceneTextures.empty()) << name;
        EXPECT_EQ(g_trianglesCount, 2u) << name;
        ReleaseScene();
    }
}

// Library and map names written on Windows: a name with backslashes that names no file as it
// stands finds the file with '/' in their place, under the rule of any other name (no "..", no
// link out of the directory); a file whose name really holds the backslash comes first.
TEST_F(TexturesTest, ObjBackslashNamesFindTheirFiles) {
    const std::string dir = loadertest::TempDir() + "/windows";
    for (const char* sub : {"", "/mats", "/tex", "/lit", "/../outside"})
        ASSERT_TRUE(mkdir((dir + sub).c_str(), 0755) == 0 || errno == EEXIST) << sub;
    const std::string checker = testimages::Png(2, 2, testimages::Checker2x2());
    WriteFile("windows/tex/checker.png", checker);
    WriteFile("windows/lit\\checker.png", checker);  // one file, a backslash in its name
    WriteFile("windows/lit/checker.png", "not an image");
    WriteFile("outside/checker.png", checker);
    ASSERT_TRUE(symlink("../outside", (dir + "/out").c_str()) == 0 || errno == EEXIST);
    const struct Case {
        const char* what;
        std::string library, map;
        bool textured;
        std::string warnings;
    } cases[] = {
        {"separators", "mats\\quad.mtl", "tex\\checker.png", true, ""},
        {"a leading .\\", ".\\mats\\quad.mtl", ".\\tex\\checker.png", true, ""},
        {"the name as it stands first", "mats\\quad.mtl", "lit\\checker.png", true, ""},
        {"missing either way", "mats\\quad.mtl", "tex\\nosuch.png", false, "OBJ: texture 'tex\\nosuch.png' is missing: shown in its plain colour\n"},
        {"a missing library", "mats\\nosuch.mtl", "tex\\checker.png", false,
         "Material library mats\\nosuch.mtl is missing: its materials are white\n"},
        {"..\\ out of the directory", "mats\\quad.mtl", "..\\outside\\checker.png", false,
         "OBJ: texture '..\\outside\\checker.png' is not a file inside the model's directory: shown in its plain colour\n"},
        {"a link out of the directory", "mats\\quad.mtl", "out\\checker.png", false,
         "OBJ: texture 'out\\checker.png' is not a file inside the model's directory: shown in its plain colour\n"},
    };
    for (const Case& c : cases) {
        WriteFile("windows/mats/quad.mtl", "newmtl checker\nKd 1 0.5 1\nmap_Kd " + c.map + "\n");
        const std::string obj = "mtllib " + c.library + "\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
                                "usemtl checker\nf 1/1 2/2 3/3 4/4\n";
        ASSERT_EQ(Load(WriteFile("windows/quad.obj", obj)), "ok") << c.what;
        EXPECT_EQ(warnings, c.warnings) << c.what;
        ASSERT_EQ(g_trianglesCount, 2u) << c.what;
        if (c.textured) {
            EXPECT_EQ(g_sceneTextures.textureOf, (std::vector<int32_t>{0, 0})) << c.what;
            ASSERT_EQ(g_sceneTextures.images.size(), 1u) << c.what;
            EXPECT_EQ(g_sceneTextures.images[0].texels[1], Texel(0, 255, 0)) << c.what;
        } else {
            EXPECT_TRUE(g_sceneTextures.empty()) << c.what;
        }
        // The library's Kd wherever the library was found.
        EXPECT_EQ(g_pTriangles[1].color.g, c.library == "mats\\nosuch.mtl" ? 255.f : 127.5f) << c.what;
        ReleaseScene();
    }
}

// The .ply quad: corners (0,0) (1,0) (1,1) (0,1) with coordinates on the vertices under the given
// names, v from the image's bottom row; one face of four corners, or two triangles.
std::string PlyQuad(plywriter::Encoding encoding, const std::string& u, const std::string& v, bool triangles,
                    const std::string& header = "comment TextureFile checker.png\n", const std::string& uvType = "float") {
    plywriter::Element vertex{"vertex", {{"float", "x", ""}, {"float", "y", ""}, {"float", "z", ""}, {uvType, u, ""}, {uvType, v, ""}}, {}};
    vertex.records = {{0, 0, 0, 0, 0}, {1, 0, 0, 1, 0}, {1, 1, 0, 1, 1}, {0, 1, 0, 0, 1}};
    plywriter::Element face{"face", {{"int", "vertex_indices", "uchar"}}, {}};
    face.records = triangles ? std::vector<std::vector<double>>{{3, 0, 1, 2}, {3, 0, 2, 3}} : std::vector<std::vector<double>>{{4, 0, 1, 2, 3}};
    return plywriter::Write({vertex, face}, encoding, header);
}

TEST_F(TexturesTest, PlyVertexCoordinatesWithTheTextureFileComment) {
    WriteFile("checker.png", testimages::Png(2, 2, testimages::Checker2x2()));
    using plywriter::Encoding;
    const struct Case {
        const char* what;
        std::string ply;
    } cases[] = {
        {"text, texture_u texture_v, a quad", PlyQuad(Encoding::ASCII, "texture_u", "texture_v", false)},
        {"little-endian, u v, triangles", PlyQuad(Encoding::LITTLE_ENDIAN_BINARY, "u", "v", true)},
        {"big-endian, s t of doubles, a quad", PlyQuad(Encoding::BIG_ENDIAN_BINARY, "s", "t", false,
                                                        "comment TextureFile checker.png \r\n", "double")},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Load(WriteFile("quad.ply", c.ply)), "ok") << c.what;
        EXPECT_EQ(warnings, "") << c.what;
        ASSERT_EQ(g_trianglesCount, 2u) << c.what;
        ASSERT_EQ(g_sceneTextures.textureOf, (std::vector<int32_t>{0, 0})) << c.what;
        ASSERT_EQ(g_sceneTextures.images.size(), 1u) << c.what;
        EXPECT_EQ(g_sceneTextures.images[0].texels[1], Texel(0, 255, 0)) << c.what;
        ExpectCoords(g_sceneTextures.coords[0], {0, 1, 1}, {1, 1, 0}, c.what);
        ExpectCoords(g_sceneTextures.coords[1], {0, 1, 0}, {1, 0, 0}, c.what);
        ReleaseScene();
    }
}

// Per-face texcoord lists (u v per corner, v from the bottom row) in every encoding, before or
// after the corners, on triangles and on a quad's fan; they win over the vertices' coordinates. A
// face whose list does not have two numbers per corner is plain; the others stay textured.
TEST_F(TexturesTest, PlyFaceTexcoordLists) {
    WriteFile("checker.png", testimages::Png(2, 2, testimages::Checker2x2()));
    using plywriter::Encoding;
    plywriter::Element vertex{"vertex", {{"float", "x", ""}, {"float", "y", ""}, {"float", "z", ""}, {"float", "u", ""}, {"float", "v", ""}}, {}};
    vertex.records = {{0, 0, 0, 9, 9}, {1, 0, 0, 9, 9}, {1, 1, 0, 9, 9}, {0, 1, 0, 9, 9}};  // overruled by the faces'
    const plywriter::Property indices{"int", "vertex_indices", "uchar"}, texcoord{"float", "texcoord", "uchar"};
    plywriter::Element triangles{"face", {indices, texcoord}, {}};
    triangles.records = {{3, 0, 1, 2, 6, 0, 0, 1, 0, 1, 1}, {3, 0, 2, 3, 6, 0, 0, 1, 1, 0, 1}};
    plywriter::Element listFirst{"face", {texcoord, indices}, {}};
    listFirst.records = {{6, 0, 0, 1, 0, 1, 1, 3, 0, 1, 2}, {6, 0, 0, 1, 1, 0, 1, 3, 0, 2, 3}};
    plywriter::Element quad{"face", {indices, texcoord}, {}};
    quad.records = {{4, 0, 1, 2, 3, 8, 0, 0, 1, 0, 1, 1, 0, 1}};
    const struct {
        const char* what;
        Encoding encoding;
        plywriter::Element face;
    } cases[] = {
        {"text, triangles", Encoding::ASCII, triangles},
        {"little-endian, the list before the corners", Encoding::LITTLE_ENDIAN_BINARY, listFirst},
        {"big-endian, a quad", Encoding::BIG_ENDIAN_BINARY, quad},
        {"little-endian, a quad", Encoding::LITTLE_ENDIAN_BINARY, quad},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(Load(WriteFile("faces.ply", plywriter::Write({vertex, c.face}, c.encoding, "comment TextureFile checker.png\n"))),
                  "ok")
            << c.what;
        EXPECT_EQ(warnings, "") << c.what;
        ASSERT_EQ(g_trianglesCount, 2u) << c.what;
        ASSERT_EQ(g_sceneTextures.textureOf, (std::vector<int32_t>{0, 0})) << c.what;
        ExpectCoords(g_sceneTextures.coords[0], {0, 1, 1}, {1, 1, 0}, c.what);
        ExpectCoords(g_sceneTextures.coords[1], {0, 1, 0}, {1, 0, 0}, c.what);
        ReleaseScene();
    }
    plywriter::Element uneven = triangles;
    uneven.records[0] = {3, 0, 1, 2, 4, 0, 0, 1, 0};  // two corners' worth
    ASSERT_EQ(Load(WriteFile("faces.ply", plywriter::Write({vertex, uneven}, Encoding::ASCII, "comment TextureFile checker.png\n"))),
              "ok");
    EXPECT_EQ(g_sceneTextures.textureOf, (std::vector<int32_t>{NO_TEXTURE, 0}));
    ExpectCoords(g_sceneTextures.coords[1], {0, 1, 0}, {1, 0, 0}, "uneven");
    ReleaseScene();
    // Without the TextureFile line the lists are read past, and nothing is textured.
    ASSERT_EQ(Load(WriteFile("faces.ply", plywriter::Write({vertex, triangles}, Encoding::LITTLE_ENDIAN_BINARY))), "ok");
    EXPECT_EQ(warnings, "");
    EXPECT_EQ(g_trianglesCount, 2u);
    EXPECT_TRUE(g_sceneTextures.empty());
}

// Coordinates without a TextureFile line, or a TextureFile without coordinates, texture nothing;
// a missing or refused image is one warning and the plain colour.
TEST_F(TexturesTest, PlyWithoutImageOrCoordinates) {
    using plywriter::Encoding;
    ASSERT_EQ(Load(WriteFile("plain.ply", PlyQuad(Encoding::ASCII, "u", "v", false, ""))), "ok");
    EXPECT_EQ(warnings, "");
    EXPECT_TRUE(g_sceneTextures.empty());
    ReleaseScene();
    ASSERT_EQ(Load(WriteFile("plain.ply", PlyQuad(Encoding::ASCII, "red", "green", false, "comment TextureFile missing.png\n", "uchar"))), "ok");
    EXPECT_EQ(warnings, "");
    EXPECT_TRUE(g_sceneTextures.empty());
    EXPECT_TRUE(g_sceneTextures.images.empty());
    ReleaseScene();
    WriteFile("notanimage.png", "not an image");
    for (const char* name : {"missing.png", "notanimage.png", "../outside.png"}) {
        const std::string header = std::string("comment TextureFile ") + name + "\n";
        ASSERT_EQ(Load(WriteFile("refused.ply", PlyQuad(Encoding::LITTLE_ENDIAN_BINARY, "u", "v", true, header))), "ok") << name;
        EXPECT_EQ(warnings.find(std::string("PLY: texture '") + name + "' "), 0u) << warnings;
        EXPECT_EQ(std::count(warnings.begin(), warnings.end(), '\n'), 1) << warnings;
        EXPECT_TRUE(g_sceneTextures.empty()) << name;
        EXPECT_EQ(g_trianglesCount, 2u) << name;
        ReleaseScene();
    }
}

// The .3ds quad: corners (0,0) (1,0) (1,1) (0,1) with their texels (v from the image's bottom row),
// two faces, the material's texture map `map`.
std::string Quad3ds(const std::string& map, std::vector<float> texels = {0, 0, 1, 0, 1, 1, 0, 1},
                    const std::string& mapChunks = "") {
    fixtures::Mesh3ds quad;
    quad.name = "quad";
    quad.points = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    quad.faces = {{0, 1, 2}, {0, 2, 3}};
    quad.material = "checker";
    quad.texels = std::move(texels);
    fixtures::Material3ds material{"checker", 255, 128, 255};
    material.textureMap = map;
    material.textureMapChunks = mapChunks;
    return fixtures::Build3ds({material}, {quad});
}

TEST_F(TexturesTest, ThreeDsTexelsWithTheMaterialsTextureMap) {
    WriteFile("checker.png", testimages::Png(2, 2, testimages::Checker2x2()));
    ASSERT_EQ(Load(WriteFile("quad.3ds", Quad3ds("checker.png"))), "ok");
    EXPECT_EQ(warnings, "");
    ASSERT_EQ(g_trianglesCount, 2u);
    ASSERT_EQ(g_sceneTextures.textureOf, (std::vector<int32_t>{0, 0}));
    ASSERT_EQ(g_sceneTextures.images.size(), 1u);
    EXPECT_EQ(g_sceneTextures.images[0].texels[1], Texel(0, 255, 0));
    ExpectCoords(g_sceneTextures.coords[0], {0, 1, 1}, {1, 1, 0}, "3ds");
    ExpectCoords(g_sceneTextures.coords[1], {0, 1, 0}, {1, 0, 0}, "3ds");
    EXPECT_EQ(g_pTriangles[0].color.g, 128.f);  // the material's colour, which the texel multiplies
    ReleaseScene();

    // A texel list shorter than the points: the face with a corner past it is plain.
    ASSERT_EQ(Load(WriteFile("quad.3ds", Quad3ds("checker.png", {0, 0, 1, 0, 1, 1}))), "ok");
    EXPECT_EQ(warnings, "");
    EXPECT_EQ(g_sceneTextures.textureOf, (std::vector<int32_t>{0, NO_TEXTURE}));
    ReleaseScene();

    // No texel list, or no texture map: nothing textured, no image opened.
    for (const std::string& bytes : {Quad3ds("checker.png", {}), Quad3ds("")}) {
        ASSERT_EQ(Load(WriteFile("quad.3ds", bytes)), "ok");
        EXPECT_EQ(warnings, "");
        EXPECT_TRUE(g_sceneTextures.empty());
        EXPECT_TRUE(g_sceneTextures.images.empty());
        ReleaseScene();
    }

    // A missing image: one warning for both faces, the plain colour.
    ASSERT_EQ(Load(WriteFile("quad.3ds", Quad3ds("MISSING.PNG"))), "ok");
    EXPECT_EQ(warnings.find("3DS: texture 'MISSING.PNG' "), 0u) << warnings;
    EXPECT_EQ(std::count(warnings.begin(), warnings.end(), '\n'), 1) << warnings;
    EXPECT_TRUE(g_sceneTextures.empty());
}

// Texture map chunks: tiling flags (a 16-bit word) and the float parameters.
std::string MapTiling(uint16_t flags) { return fixtures::Chunk(0xA351, fixtures::Bytes().U16(flags).data); }
std::string MapFloat(uint16_t id, float value) { return fixtures::Chunk(id, fixtures::Bytes().F32(value).data); }
constexpr uint16_t USCALE = 0xA354, VSCALE = 0xA356, UOFFSET = 0xA358, VOFFSET = 0xA35A, ANGLE = 0xA35C;

// The map's placement on the quad's first face, texels (0,0) (1,0) (1,1): scaled, then offset,
// then turned about the map's centre, v counted from the top row afterwards; its wraps from the
// tiling flags.
TEST_F(TexturesTest, ThreeDsMapScaleOffsetAngleAndTiling) {
    WriteFile("checker.png", testimages::Png(2, 2, testimages::Checker2x2()));
    const struct {
        const char* what;
        std::string chunks;
        std::vector<float> u, v;
        TextureWrap wrap;
    } cases[] = {
        {"no parameters", "", {0, 1, 1}, {1, 1, 0}, TextureWrap::REPEAT},
        {"tiled", MapTiling(0), {0, 1, 1}, {1, 1, 0}, TextureWrap::REPEAT},
        {"scaled", MapFloat(USCALE, 2) + MapFloat(VSCALE, 3), {0, 2, 2}, {1, 1, -2}, TextureWrap::REPEAT},
        {"offset", MapFloat(UOFFSET, 0.25f) + MapFloat(VOFFSET, -0.5f), {0.25f, 1.25f, 1.25f}, {1.5f, 1.5f, 0.5f},
         TextureWrap::REPEAT},
        {"scaled, then offset", MapFloat(USCALE, 2) + MapFloat(UOFFSET, 1), {1, 3, 3}, {1, 1, 0}, TextureWrap::REPEAT},
        {"a quarter turn", MapFloat(ANGLE, 90), {1, 1, 0}, {1, 0, 0}, TextureWrap::REPEAT},
        {"not finite: left at the defaults", MapFloat(USCALE, NAN) + MapFloat(UOFFSET, INFINITY) + MapFloat(ANGLE, NAN),
         {0, 1, 1}, {1, 1, 0}, TextureWrap::REPEAT},
        {"no tiling", MapTiling(0x10), {0, 1, 1}, {1, 1, 0}, TextureWrap::CLAMP},
        {"decal", MapTiling(0x01), {0, 1, 1}, {1, 1, 0}, TextureWrap::CLAMP},
        {"mirrored", MapTiling(0x02), {0, 1, 1}, {1, 1, 0}, TextureWrap::MIRROR},
        {"mirrored without tiling", MapTiling(0x12), {0, 1, 1}, {1, 1, 0}, TextureWrap::CLAMP},
        {"the last of each", MapFloat(USCALE, 5) + MapTiling(0x10) + MapFloat(USCALE, 2) + MapTiling(0x02),
         {0, 2, 2}, {1, 1, 0}, TextureWrap::MIRROR},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(Load(WriteFile("placed.3ds", Quad3ds("checker.png", {0, 0, 1, 0, 1, 1, 0, 1}, c.chunks))), "ok")
            << c.what;
        EXPECT_EQ(warnings, "") << c.what;
        ASSERT_EQ(g_sceneTextures.textureOf, (std::vector<int32_t>{0, 0})) << c.what;
        ExpectCoords(g_sceneTextures.coords[0], c.u, c.v, c.what);
        ASSERT_EQ(g_sceneTextures.textures.size(), 1u) << c.what;
        EXPECT_EQ(g_sceneTextures.textures[0].wrapU, c.wrap) << c.what;
        EXPECT_EQ(g_sceneTextures.textures[0].wrapV, c.wrap) << c.what;
        ReleaseScene();
    }
    // A parameter chunk too short for its value is refused as the other damaged chunks are.
    for (const std::string& damaged : {fixtures::Chunk(0xA351, "\x10"), fixtures::Chunk(USCALE, "\x00\x00")})
        EXPECT_EQ(Load(WriteFile("placed.3ds", Quad3ds("checker.png", {0, 0, 1, 0, 1, 1, 0, 1}, damaged))),
                  "Lib3DS couldn't load this .3ds file");
}

// 3DS names are often upper-case 8.3: a missing name finds its file in another case, in the
// named subdirectory too; a name that is there in its own case, or refused for lying outside the
// directory, is not looked for again.
TEST_F(TexturesTest, ThreeDsMapFileFoundInAnyCase) {
    const std::string checker = testimages::Png(2, 2, testimages::Checker2x2());
    WriteFile("casefold.png", checker);
    ASSERT_EQ(mkdir((loadertest::TempDir() + "/Maps").c_str(), 0755) == 0 || errno == EEXIST, true);
    WriteFile("Maps/tiles.png", checker);
    for (const char* name : {"CASEFOLD.PNG", "CaseFold.png", "Maps/TILES.PNG"}) {
        ASSERT_EQ(Load(WriteFile("cased.3ds", Quad3ds(name))), "ok") << name;
        EXPECT_EQ(warnings, "") << name;
        EXPECT_EQ(g_sceneTextures.textureOf, (std::vector<int32_t>{0, 0})) << name;
        ASSERT_EQ(g_sceneTextures.images.size(), 1u) << name;
        EXPECT_EQ(g_sceneTextures.images[0].texels[1], Texel(0, 255, 0)) << name;
        ReleaseScene();
    }
    // Only the file's own name is folded: the directory as named.
    for (const char* name : {"MAPS/TILES.PNG", "NOSUCH.PNG", "../CASEFOLD.PNG"}) {
        ASSERT_EQ(Load(WriteFile("cased.3ds", Quad3ds(name))), "ok") << name;
        EXPECT_EQ(warnings.find(std::string("3DS: texture '") + name + "' "), 0u) << warnings;
        EXPECT_TRUE(g_sceneTextures.empty()) << name;
        ReleaseScene();
    }
}

// A texel list whose count runs past its chunk is refused as the other damaged chunks are.
TEST_F(TexturesTest, ThreeDsTexelListPastItsChunkIsRefused) {
    std::string bytes = Quad3ds("checker.png");
    const size_t texels = bytes.find(std::string("\x40\x41", 2));
    ASSERT_NE(texels, std::string::npos);
    bytes[texels + 6] = 5;  // five texels in a chunk of four
    EXPECT_EQ(Load(WriteFile("damaged.3ds", bytes)), "Lib3DS couldn't load this .3ds file");
}

}  // namespace
