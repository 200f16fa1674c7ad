// The screenshot's file name and numbering, and the frame-rate line's text and one-second window.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "FrameRateLine.h"
#include "Screenshot.h"

// Checks how a model path becomes a screenshot name, how the next free number is found on disk,
// and how presented frames add up to a rate. The screenshot test works on real files in a
// temporary directory that it removes at the end. The frame-rate test passes its own times, so it
// needs no real clock, and it switches the shared line off again when done.
TEST(ScreenshotTest, NamedAfterTheModelWithoutItsExtension) {
    // Only a dot in the last path part counts, so "dir.d/noext" gives "noext", and just the last
    // one is cut: "scan.v2.obj" gives "scan.v2". A leading dot starts a name, not an extension.
    const struct {
        const char* model;
        const char* stem;
    } cases[] = {{"bunny.ply", "bunny"},       {"models/bunny.ply", "bunny"}, {"/a/b.c/scan.v2.obj", "scan.v2"},
                 {"noextension", "noextension"}, {"dir.d/noext", "noext"},   {".hidden", ".hidden"}};
    for (const auto& c : cases) EXPECT_EQ(ScreenshotStem(c.model), c.stem) << c.model;
}

// The first unused number from 1; an existing file is never overwritten.
TEST(ScreenshotTest, TakesTheFirstUnusedNumber) {
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char dir[] = "/tmp/trivista-shots-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string stem = std::string(dir) + "/bunny";
    FILE* existing = fopen((stem + "_2.png").c_str(), "wb");
    ASSERT_NE(existing, nullptr);
    fputs("keep", existing);
    fclose(existing);
    const char* expected[] = {"_1.png", "_3.png", "_4.png"};
    for (const char* suffix : expected) {
        FILE* file = nullptr;
        EXPECT_EQ(CreateScreenshotFile(stem, &file), stem + suffix);
        ASSERT_NE(file, nullptr);
        fclose(file);
    }
    char kept[8] = {};
    FILE* again = fopen((stem + "_2.png").c_str(), "rb");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(fread(kept, 1, sizeof kept, again), 4u);
    fclose(again);
    EXPECT_STREQ(kept, "keep");
    FILE* file = nullptr;
    EXPECT_EQ(CreateScreenshotFile(std::string(dir) + "/missing/x", &file), "");  // no such directory
    for (const char* suffix : {"_1.png", "_2.png", "_3.png", "_4.png"}) remove((stem + suffix).c_str());
    rmdir(dir);
}

TEST(FrameRateLineTest, RatesOfTheLastWholeSecond) {
    EXPECT_EQ(FrameRateText(30, 14400000ull, 1000), "30.0 fps, 14.4 Mrays/s");
    EXPECT_EQ(FrameRateText(7, 0, 2000), "3.5 fps, 0.0 Mrays/s");
    EXPECT_EQ(FrameRateText(0, 0, 0), "0.0 fps, 0.0 Mrays/s");

    ASSERT_FALSE(FrameRateLineShown());
    CountPresentedFrame(480000, 5000);  // hidden: nothing counted
    ToggleFrameRateLine();
    ASSERT_TRUE(FrameRateLineShown());
    EXPECT_EQ(FrameRateLineText(), "measuring");
    CountPresentedFrame(480000, 10000);  // starts the clock
    for (unsigned t = 10100; t < 11000; t += 100) CountPresentedFrame(480000, t);
    EXPECT_EQ(FrameRateLineText(), "measuring");
    // The frame at 10000 starts the clock without being counted. Nine frames follow up to 10900
    // and this is the tenth: 9 * 480000 + 1920000 = 6240000 rays in 1000 ms, shown as 6.2.
    CountPresentedFrame(1920000, 11000);  // ten frames in the second, one with four samples a pixel
    EXPECT_EQ(FrameRateLineText(), "10.0 fps, 6.2 Mrays/s");
    ToggleFrameRateLine();
    EXPECT_FALSE(FrameRateLineShown());
}
