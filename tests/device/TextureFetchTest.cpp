// The CPU build's texture fetch reads what a device reads: the element inside the texture, a zero
// record outside it (a device ignores the address mode for linear memory), and debug and
// sanitizer builds stop at a fetch outside.
#include <gtest/gtest.h>

#include <climits>

#include "DeviceCompat.h"

namespace {

const uint4 g_texels[3] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}};
const Texture1D<uint4> g_texture = {g_texels, 3};

[[maybe_unused]] bool IsZero(const uint4& t) { return t.x == 0 && t.y == 0 && t.z == 0 && t.w == 0; }

TEST(TextureFetch, InsideReadsTheElement) {
    for (int i = 0; i < 3; ++i) {
        const uint4 t = TextureFetch(g_texture, i);
        EXPECT_EQ(t.x, g_texels[i].x);
        EXPECT_EQ(t.w, g_texels[i].w);
    }
}

// Next to both ends and far off, and any index of an unbound texture.
TEST(TextureFetch, OutsideReadsAZeroRecord) {
    const Texture1D<uint4> unbound = {nullptr, 0};
    const struct {
        const Texture1D<uint4>* texture;
        int index;
    } cases[] = {{&g_texture, -1}, {&g_texture, 3}, {&g_texture, 4}, {&g_texture, INT_MIN},
                 {&g_texture, INT_MAX}, {&unbound, 0}, {&unbound, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
#ifdef TRIVISTA_CHECKED_FETCHES
        EXPECT_DEATH(TextureFetch(*c.texture, c.index), "texture fetch out of range");
#else
        EXPECT_TRUE(IsZero(TextureFetch(*c.texture, c.index)));
#endif
    }
}

}  // namespace
