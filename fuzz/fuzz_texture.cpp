// Fuzzes texture images and texture coordinates. The first input byte picks the road:
// - 0: the rest is an image file for DecodeTextureImage; a decoded image is sampled bilinearly,
//   in every wrap mode, at coordinates taken from the input's own bytes (NaN, infinities and
//   huge values among them);
// - 1 (.obj), 2 (.ply) or 3 (.3ds): the rest is sections of a 4-byte little-endian length and its bytes:
//   the image, the material library (.obj), then the model to the end. They are written to a
//   directory of this process's own as tex.png, tex.mtl and the model; LoadObject reads it, and
//   every textured triangle is sampled at its corners and its centre.
// A refused image or a fatal message is a fine outcome. A crash, a sanitizer report, an
// allocation past libFuzzer's limit (a declared size that is not refused from the header), a
// decoded image outside the limits or texture arrays that do not match the triangles are not.
#include <unistd.h>

#include <cmath>
#include <cstring>

#include "CpuDeviceCode.h"
#include "FuzzLoader.h"
#include "LoaderFixtures.h"
#include "SceneTextures.h"
#include "TestImages.h"
#include "TextureImage.h"

namespace {

std::string g_directory;
const char* const MODELS[] = {"model.obj", "model.ply", "model.3ds"};
const char* const FILES[] = {"tex.png", "tex.mtl", "model.obj", "model.ply", "model.3ds"};

[[noreturn]] void Finding(const char* what) {
    fprintf(stderr, "%s\n", what);
    abort();
}

void CheckedSample(const TextureImage& image, TextureWrap wrap, float u, float v) {
    const int mode = wrap == TextureWrap::CLAMP ? WRAP_CLAMP
                     : wrap == TextureWrap::MIRROR ? WRAP_MIRROR
                                                   : WRAP_REPEAT;
    const DeviceTextureImage device{image.texels.data(), (int)image.width, (int)image.height, mode, mode};
    float rgb[3];
    trivista_cpu::SampleBilinear(device, u, v, rgb);
    for (float c : rgb)
        if (!(c >= 0.f && c <= 256.f)) Finding("a sampled channel outside 0..255");
}

void DecodeAndSample(const uint8_t* data, size_t size) {
    TextureImage image;
    std::string reason;
    if (!DecodeTextureImage(data, size, image, reason)) {
        if (!image.texels.empty() || reason.empty()) Finding("a refused image with texels or without a reason");
        return;
    }
    if (image.width == 0 || image.height == 0 || image.width > MAX_TEXTURE_SIDE || image.height > MAX_TEXTURE_SIDE ||
        4ull * image.width * image.height > MAX_TEXTURE_BYTES || image.texels.size() != (size_t)image.width * image.height)
        Finding("a decoded image outside the limits");
    // Coordinates from the image's last bytes, whatever their bits mean as floats.
    for (size_t at = size >= 32 ? size - 32 : 0; at + 8 <= size; at += 8) {
        float uv[2];
        memcpy(uv, data + at, sizeof uv);
        for (TextureWrap wrap : {TextureWrap::REPEAT, TextureWrap::CLAMP, TextureWrap::MIRROR}) CheckedSample(image, wrap, uv[0], uv[1]);
    }
    for (float special : {NAN, INFINITY, -INFINITY, 1e30f, -1e30f, 0.f, 1.f})
        CheckedSample(image, TextureWrap::MIRROR, special, -special);
}

// The next section: a 4-byte little-endian length and that many bytes (fewer where the input ends).
std::string Section(const uint8_t*& p, const uint8_t* end) {
    uint32_t length = 0;
    for (int k = 0; k < 4 && p < end; ++k) length |= (uint32_t)*p++ << (8 * k);
    const size_t taken = length < (size_t)(end - p) ? length : (size_t)(end - p);
    std::string bytes(reinterpret_cast<const char*>(p), taken);
    p += taken;
    return bytes;
}

void Write(const char* name, const std::string& bytes) {
    FILE* f = fopen((g_directory + "/" + name).c_str(), "wb");
    if (!f) abort();
    if (!bytes.empty() && fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) abort();
    fclose(f);
}

void LoadAndSample(int format, const uint8_t* p, const uint8_t* end) {
    Write("tex.png", Section(p, end));
    if (format == 0) Write("tex.mtl", Section(p, end));
    const char* model = MODELS[format];
    Write(model, std::string(reinterpret_cast<const char*>(p), (size_t)(end - p)));
    try {
        LoadObject((g_directory + "/" + model).c_str());
    } catch (const fuzzloader::FatalErrorThrown&) {
        ReleaseScene();
        return;
    }
    const SceneTextures& s = g_sceneTextures;
    if (!s.empty() && (s.textureOf.size() != g_trianglesCount || s.coords.size() != g_trianglesCount))
        Finding("texture arrays that do not match the triangles");
    for (const SceneTexture& texture : s.textures)
        if (texture.image >= s.images.size()) Finding("a texture of no image");
    for (size_t t = 0; t < s.textureOf.size(); ++t) {
        const int32_t texture = s.textureOf[t];
        if (texture == NO_TEXTURE) continue;
        if (texture < 0 || (size_t)texture >= s.textures.size()) Finding("a triangle of no texture");
        const SceneTexture& st = s.textures[(size_t)texture];
        const TriangleTexCoords& c = s.coords[t];
        for (int k = 0; k < 3; ++k) CheckedSample(s.images[st.image], st.wrapU, c.u[k], c.v[k]);
        CheckedSample(s.images[st.image], st.wrapV, (c.u[0] + c.u[1] + c.u[2]) / 3.f, (c.v[0] + c.v[1] + c.v[2]) / 3.f);
    }
    ReleaseScene();
}

std::string Length(const std::string& bytes) {
    std::string out(4, '\0');
    for (int k = 0; k < 4; ++k) out[k] = (char)(bytes.size() >> (8 * k));
    return out + bytes;
}

Seeds MakeSeeds() {
    const std::string png = testimages::Png(2, 2, testimages::Checker2x2());
    std::vector<uint8_t> rgb(16 * 8 * 3);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = (uint8_t)(i * 7);
    const std::string jpeg = testimages::Jpeg(16, 8, rgb);
    // Headers that declare huge images: IHDR of 2^31 - 1 texels a side, SOF0 of 65535 x 65535
    // and of 9000 x 9000 (each side allowed, more than the decoded limit).
    std::string hugePng = png, hugeJpeg = jpeg, bigJpeg = jpeg;
    for (int k = 0; k < 4; ++k) hugePng[16 + k] = hugePng[20 + k] = (char)(k ? 0xFF : 0x7F);
    const size_t sof = jpeg.find("\xFF\xC0");
    for (int k = 5; k <= 8; ++k) hugeJpeg[sof + k] = (char)0xFF;
    bigJpeg[sof + 5] = bigJpeg[sof + 7] = (char)(9000 >> 8);
    bigJpeg[sof + 6] = bigJpeg[sof + 8] = (char)(9000 & 255);
    const std::string objQuad = "mtllib tex.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvn 0 0 1\n"
                                "usemtl m\nf 1/1/1 2/2/1 3/3/1 4/4/1\nf 1/1 2/2 3/3\nf -4/-4 -3/-3 -2/-2\n";
    const std::string mtl = "newmtl m\nKd 1 0.5 1\nmap_Kd -s 2 2 -o 0.5 0 -clamp on tex.png\n";
    const std::string plyQuad = "ply\nformat ascii 1.0\ncomment TextureFile tex.png\nelement vertex 4\nproperty float x\n"
                                "property float y\nproperty float z\nproperty float u\nproperty float v\nelement face 1\n"
                                "property list uchar int vertex_indices\nend_header\n0 0 0 0 0\n1 0 0 1e30 0\n1 1 0 1 nan\n"
                                "0 1 0 -7 1\n4 0 1 2 3\n";
    // Per-face texcoord lists: a quad's, a triangle's with one number short, a huge one.
    const std::string plyFaces = "ply\nformat ascii 1.0\ncomment TextureFile tex.png\nelement vertex 4\nproperty float x\n"
                                 "property float y\nproperty float z\nelement face 3\n"
                                 "property list uchar int vertex_indices\nproperty list uchar float texcoord\nend_header\n"
                                 "0 0 0\n1 0 0\n1 1 0\n0 1 0\n4 0 1 2 3 8 0 0 1 0 1 1 0 1\n3 0 1 2 5 0 0 1 0 1\n"
                                 "3 0 2 3 6 -1e30 0 inf 1 0.5 nan\n";
    fixtures::Mesh3ds quad3ds;
    quad3ds.name = "quad";
    quad3ds.points = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    quad3ds.texels = {0, 0, 1, 0, 1, 1};  // the last point has none
    quad3ds.faces = {{0, 1, 2}, {0, 2, 3}};
    quad3ds.material = "m";
    fixtures::Material3ds material3ds{"m", 255, 128, 255};
    material3ds.textureMap = "tex.png";
    const std::string threeDs = fixtures::Build3ds({material3ds}, {quad3ds});
    // The map's tiling flags, scales, offsets and angle; its name in capitals (found in any case).
    fixtures::Material3ds placed3ds = material3ds;
    placed3ds.textureMap = "TEX.PNG";
    for (const auto& number : std::vector<std::pair<uint16_t, float>>{
             {0xA354, 2.f}, {0xA356, -3.f}, {0xA358, 0.25f}, {0xA35A, 1e30f}, {0xA35C, 30.f}})
        placed3ds.textureMapChunks += fixtures::Chunk(number.first, fixtures::Bytes().F32(number.second).data);
    placed3ds.textureMapChunks += fixtures::Chunk(0xA351, fixtures::Bytes().U16(0x02).data);
    const std::string placedThreeDs = fixtures::Build3ds({placed3ds}, {quad3ds});
    const auto image = [](const std::string& bytes) { return std::string(1, '\0') + bytes; };
    return {
        {"checker.png", image(png)},
        {"gradient.jpg", image(jpeg)},
        {"huge.png", image(hugePng)},
        {"huge.jpg", image(hugeJpeg)},
        {"big.jpg", image(bigJpeg)},
        {"cut.png", image(png.substr(0, 45))},
        {"cut.jpg", image(jpeg.substr(0, jpeg.size() / 2))},
        {"quad.obj", "\1" + Length(png) + Length(mtl) + objQuad},
        {"quad-jpeg.obj", "\1" + Length(jpeg) + Length("newmtl m\nmap_Kd tex.png\n") + objQuad},
        {"huge.obj", "\1" + Length(hugeJpeg) + Length(mtl) + objQuad},
        {"quad.ply", "\2" + Length(png) + plyQuad},
        {"huge.ply", "\2" + Length(hugePng) + plyQuad},
        {"faces.ply", "\2" + Length(png) + plyFaces},
        {"quad.3ds", "\3" + Length(jpeg) + threeDs},
        {"placed.3ds", "\3" + Length(png) + placedThreeDs},
    };
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzloader::SetUp("png", MakeSeeds());
    g_directory = "/tmp/trivista-fuzz-texture-" + std::to_string(getpid());
    if (mkdir(g_directory.c_str(), 0700) != 0) abort();
    atexit([] {
        for (const char* name : FILES) remove((g_directory + "/" + name).c_str());
        rmdir(g_directory.c_str());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t* end = data + size;
    if (data[0] == 0)
        DecodeAndSample(data + 1, size - 1);
    else if (data[0] <= 3)
        LoadAndSample(data[0] - 1, data + 1, end);
    return 0;
}
