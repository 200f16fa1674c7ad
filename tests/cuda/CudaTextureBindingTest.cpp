// A new texture binding reaches every kernel file or none: when one file refuses it, the files
// already given it get the previous binding back, so none keeps an object about to be destroyed.
#include <gtest/gtest.h>

#include "CudaTextureBinding.h"

namespace {

constexpr unsigned PARTS = 4;

TEST(CudaTextureBinding, RefusalRestoresThePreviousBindingEverywhere) {
    int array = 0;
    const CudaTextureBinding previous = {11, &array}, next = {22, &array};
    for (unsigned refusing = 0; refusing <= PARTS; ++refusing) {  // PARTS: none refuses
        SCOPED_TRACE(refusing);
        CudaTextureBinding parts[PARTS] = {previous, previous, previous, previous};
        const int error = BindInEveryPart(
            PARTS,
            [&](unsigned part, const CudaTextureBinding& binding) {
                if (part == refusing && binding.object == next.object) return 7;
                parts[part] = binding;
                return 0;
            },
            next, previous);
        EXPECT_EQ(error, refusing < PARTS ? 7 : 0);
        for (unsigned p = 0; p < PARTS; ++p)
            EXPECT_EQ(parts[p].object, refusing < PARTS ? previous.object : next.object) << "part " << p;
    }
}

}  // namespace
