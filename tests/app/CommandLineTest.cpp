// The command line: arguments, banner and usage text.
#include <ftw.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <deque>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "FatalCatcher.h"
#include "Loader.h"

namespace {

using testsupport::FatalErrorThrown;

class WithFatalHandler : public ::testing::Test {
protected:
    testsupport::CatchFatalErrors m_catch;
};

// "Sun Feb  6 11:45:24 2011": A = capital, a = small letter, 9 = digit, _ = blank or 1-3.
bool IsTimestamp(const std::string& text) {
    const std::string form = "Aaa Aaa _9 99:99:99 9999";
    if (text.size() != form.size()) return false;
    for (size_t i = 0; i < form.size(); ++i) {
        const char c = text[i];
        const bool ok = form[i] == 'A'   ? (c >= 'A' && c <= 'Z')
                        : form[i] == 'a' ? (c >= 'a' && c <= 'z')
                        : form[i] == '9' ? (c >= '0' && c <= '9')
                        : form[i] == '_' ? (c == ' ' || (c >= '1' && c <= '3'))
                                         : c == form[i];
        if (!ok) return false;
    }
    return true;
}

class CommandLineTest : public WithFatalHandler {
protected:
    // "usage" when the usage text ended the parse, else the settings as text.
    std::string Parse(std::vector<std::string> args) {
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        testing::internal::CaptureStdout();
        try {
            const CommandLine c = ParseCommandLine((int)args.size(), argv.data());
            printed = testing::internal::GetCapturedStdout();
            parsed = c;
            // The GLUT arguments and the models point into args, which ends here.
            parsed.glutArguments.clear();
            for (char* a : c.glutArguments) kept.push_back(a), parsed.glutArguments.push_back(&kept.back()[0]);
            std::string models;
            for (const char* m : c.models) models += std::string(" ") + m;
            return std::string(c.benchmarkMode ? "bench " : "interactive ") + std::to_string(c.benchmarkFrames) + models;
        } catch (const FatalErrorThrown& e) {
            printed = testing::internal::GetCapturedStdout();
            fatal = e.message;
            return "usage";
        }
    }
    std::string printed, fatal;
    CommandLine parsed;
    std::deque<std::string> kept;
};

TEST_F(CommandLineTest, Arguments) {
    struct Case {
        std::vector<std::string> args;
        const char* result;
    } cases[] = {
        {{"trivista", "model.ply"}, "interactive 0 model.ply"},
        {{"trivista", "-b", "100", "model.ply"}, "bench 100 model.ply"},
        {{"trivista", "-b", "many", "model.ply"}, "bench 0 model.ply"},
        {{"trivista", "-b", " \t-12frames", "m.tri"}, "bench -12 m.tri"},  // atoi: blanks, sign, digits
        {{"trivista", "-b", "+7", "m.tri"}, "bench 7 m.tri"},
        // Options and models in any order; -b always takes the next argument.
        {{"trivista", "--size", "640x480", "-b", "5", "m.ply"}, "bench 5 m.ply"},
        {{"trivista", "--up", "y", "-b", "5", "--light", "1,2,3", "m.ply"}, "bench 5 m.ply"},
        {{"trivista", "m.stl", "-b", "10"}, "bench 10 m.stl"},
        {{"trivista", "a.ply", "--fit", "b.obj", "c.glb"}, "interactive 0 a.ply b.obj c.glb"},
        {{"trivista", "--", "-b", "--fit"}, "interactive 0 -b --fit"},  // -- ends the options
        {{"trivista", "-b", "3", "--", "-odd.ply"}, "bench 3 -odd.ply"},
        // GLUT's options and their values are taken out wherever they stand (before --).
        {{"trivista", "-gldebug", "-b", "2", "model.ply"}, "bench 2 model.ply"},
        {{"trivista", "-display", ":0", "-b", "3", "-sync", "-geometry", "9x9+1+1", "m.ply", "-iconic"},
         "bench 3 m.ply"},
        {{"trivista", "-direct", "-indirect", "m.3ds"}, "interactive 0 m.3ds"},
        {{"trivista", "--", "-sync"}, "interactive 0 -sync"},
        // Unknown options, no model, missing or bad values, the other program's options: the
        // usage text, status 1.
        {{"trivista", "-B", "5", "m.ply"}, "usage"},
        {{"trivista", "-b", "100"}, "usage"},  // the count is not a model
        {{"trivista", "--frobnicate", "m.ply"}, "usage"},
        {{"trivista", "--size", "7x7", "m.ply"}, "usage"},
        {{"trivista", "--size", "800x600"}, "usage"},
        {{"trivista", "m.ply", "--size"}, "usage"},
        {{"trivista", "--up", "w", "m.ply"}, "usage"},
        {{"trivista", "--camera", "1,2,3,1,2,3", "m.ply"}, "usage"},
        {{"trivista", "--light", "1,2", "m.ply"}, "usage"},
        {{"trivista", "--features", "1111", "m.ply"}, "usage"},
        {{"trivista", "--out", "f.png", "m.ply"}, "usage"},
        {{"trivista", "--frames", "3", "m.ply"}, "usage"},
        {{"trivista", "-display"}, "usage"},
        {{"trivista", "-gldebug"}, "usage"},  // nothing left but the program
        {{"trivista"}, "usage"},
        {{"trivista", "-b"}, "usage"},
        {{"trivista", "--"}, "usage"},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& a : c.args) joined += a + " ";
        EXPECT_EQ(Parse(c.args), c.result) << joined;
    }
}

TEST_F(CommandLineTest, ValuesOfTheOptions) {
    ASSERT_EQ(Parse({"trivista", "--camera", "3.5,-2.25,1.5,0,0.25,0", "--size", "801x599", "--up", "-y",
                     "--light", "-2,3.5,4", "-gldebug", "--features", "01011", "--points", "--fit", "--watch",
                     "m.ply"}),
              "interactive 0 m.ply");
    EXPECT_TRUE(parsed.hasCamera && parsed.hasLight && parsed.hasUp && parsed.hasFeatures);
    EXPECT_EQ(parsed.eye.x, 3.5f);
    EXPECT_EQ(parsed.eye.y, -2.25f);
    EXPECT_EQ(parsed.lookAt.y, 0.25f);
    EXPECT_EQ(parsed.light.y, 3.5f);
    EXPECT_TRUE(parsed.frameSize == (FrameSize{801, 599}));
    EXPECT_EQ(parsed.up, UpAxis::MINUS_Y);
    EXPECT_EQ(parsed.features, 0b01011u);
    EXPECT_TRUE(parsed.points && parsed.fit && parsed.watch);
    ASSERT_EQ(parsed.glutArguments.size(), 1u);
    EXPECT_STREQ(parsed.glutArguments[0], "-gldebug");

    ASSERT_EQ(Parse({"trivista", "m.ply"}), "interactive 0 m.ply");
    EXPECT_FALSE(parsed.hasCamera || parsed.hasLight || parsed.hasUp || parsed.hasFeatures);
    EXPECT_FALSE(parsed.points || parsed.fit || parsed.watch);
    EXPECT_TRUE(parsed.frameSize == DEFAULT_FRAME_SIZE);
    EXPECT_EQ(parsed.up, UpAxis::PLUS_Z);
}

// C prints --up only where it differs from the model format's own up (y for glTF, z otherwise).
TEST_F(CommandLineTest, UpIsPrintedOnlyWhereItIsNotTheFormatsOwn) {
    const struct {
        const char* up;  // null: no --up
        const char* model;
        const char* printed;  // null: not printed
    } cases[] = {{nullptr, "m.glb", nullptr}, {nullptr, "m.ply", nullptr}, {"y", "m.glb", nullptr},
                 {"y", "m.GLTF", nullptr},    {"z", "m.gltf", "z"},        {"y", "m.ply", "y"},
                 {"z", "m.obj", nullptr},     {"-x", "m.glb", "-x"}};
    for (const auto& c : cases) {
        std::vector<std::string> args{"trivista"};
        if (c.up) args.insert(args.end(), {"--up", c.up});
        args.push_back(c.model);
        ASSERT_EQ(Parse(args), std::string("interactive 0 ") + c.model);
        const char* printed = parsed.UpNameFor(c.model);
        EXPECT_STREQ(printed, c.printed) << (c.up ? c.up : "none") << " " << c.model;
    }
}

// trivista-render: the same grammar, its own options, exactly one model and an output.
TEST_F(CommandLineTest, RenderProgramOptions) {
    auto parse = [&](std::vector<std::string> args) -> std::string {
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        try {
            const ProgramOptions o = ParseProgramOptions(Program::Render, (int)args.size(), argv.data());
            return std::string(o.models[0]) + " " + o.out + " " + std::to_string(o.orbitSteps) + " " +
                   std::to_string(o.frames) + (o.fit ? " fit" : "");
        } catch (const FatalErrorThrown& e) {
            fatal = e.message;
            return "usage";
        }
    };
    EXPECT_EQ(parse({"r", "--out", "f.png", "m.ply"}), "m.ply f.png 1 1");
    EXPECT_EQ(parse({"r", "m.ply", "--orbit-steps", "0", "--out", "f.png", "--frames", "4", "--fit"}),
              "m.ply f.png 0 4 fit");
    for (std::vector<std::string> bad : std::vector<std::vector<std::string>>{
             {"r", "m.ply"},                                    // no --out
             {"r", "--out", "f.png"},                           // no model
             {"r", "--out", "f.png", "a.ply", "b.ply"},         // two models
             {"r", "--out", "f.png", "-b", "3", "m.ply"},       // trivista's option
             {"r", "--out", "f.png", "--watch", "m.ply"},
             {"r", "--out", "f.png", "--frames", "0", "m.ply"},
             {"r", "--out", "f.png", "--orbit-steps", "-1", "m.ply"},
             {"r", "--out", "f.png", "--features", "11112", "m.ply"},
             {"r", "--out", "f.png", "--bogus", "m.ply"}})
        EXPECT_EQ(parse(bad), "usage") << bad.back();
    EXPECT_NE(fatal.find("Usage: r [options] <filenameOf3dObject.ply>...\n"), std::string::npos) << fatal;
}

TEST_F(CommandLineTest, BannerAndUsageTexts) {
    const std::string banner = std::string("Trivista 2.x\nBuilt on: ") + g_buildTimestamp + "\n";
    EXPECT_TRUE(IsTimestamp(g_buildTimestamp)) << g_buildTimestamp;
    EXPECT_FALSE(IsTimestamp("Sun Feb 06 11:45:24 2011"));
    ASSERT_EQ(Parse({"trivista", "a%sb%d.ply"}), "interactive 0 a%sb%d.ply");
    EXPECT_EQ(printed, banner);
    ASSERT_EQ(Parse({"./build/trivista%s", "-b"}), "usage");
    // A line saying what is wrong, then the usage text, which holds the banner itself and names
    // every option, the model formats and the keys.
    EXPECT_EQ(fatal, "-b needs a value\n" + UsageText("./build/trivista%s"));
    EXPECT_EQ(UsageText("./build/trivista%s").rfind(banner + "Usage: ./build/trivista%s [options] <filenameOf3dObject.ply>...\n", 0), 0u);
    for (const char* word : {"--size", "--camera", "--light", "--up", "--fit", "--features", "--points", "--watch",
                             "--out", "--orbit-steps", "--frames", "--help", "--version", "F12", "Home", "Enter",
                             "PageDown", "F2", "Mouse", g_acceptedExtensionsText})
        EXPECT_NE(fatal.find(word), std::string::npos) << word;
}

// --help, -h and --version end the process with status 0 (in a child process).
TEST(CommandLineExitTest, HelpAndVersionEndWithStatusZero) {
    for (const char* option : {"--help", "-h", "--version"}) {
        char program[] = "trivista";
        std::string copy = option;
        char* argv[] = {program, &copy[0], nullptr};
        EXPECT_EXIT(ParseCommandLine(2, argv), testing::ExitedWithCode(0), "") << option;
    }
}

// Newest modification time of the program's sources.
time_t g_newestSource = 0;
int NoteSource(const char*, const struct stat* st, int type, struct FTW*) {
    if (type == FTW_F && st->st_mtime > g_newestSource) g_newestSource = st->st_mtime;
    return 0;
}

// "Built on:" tells when the program was built: not before any of its sources last changed (one
// source's own time would be).
TEST(BuildTimestampTest, NoOlderThanTheSources) {
    ASSERT_EQ(nftw(TRIVISTA_SOURCE_DIR, NoteSource, 16, FTW_PHYS), 0);
    struct tm built = {};
    ASSERT_NE(strptime(g_buildTimestamp, "%a %b %e %H:%M:%S %Y", &built), nullptr) << g_buildTimestamp;
    built.tm_isdst = -1;
    EXPECT_GE(mktime(&built), g_newestSource) << g_buildTimestamp;
}

}  // namespace
