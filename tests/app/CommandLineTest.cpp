// The command line: arguments, banner and usage text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CommandLine.h"
#include "FatalCatcher.h"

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
            return std::string(c.benchmarkMode ? "bench " : "interactive ") + std::to_string(c.benchmarkFrames) +
                   " " + c.modelPath;
        } catch (const FatalErrorThrown& e) {
            printed = testing::internal::GetCapturedStdout();
            fatal = e.message;
            return "usage";
        }
    }
    std::string printed, fatal;
};

TEST_F(CommandLineTest, Arguments) {
    struct Case {
        std::vector<std::string> args;
        const char* result;
    } cases[] = {
        {{"trivista", "model.ply"}, "interactive 0 model.ply"},
        {{"trivista", "-b", "100", "model.ply"}, "bench 100 model.ply"},
        {{"trivista", "-b", "100"}, "bench 100 100"},  // 100 is also the model path
        {{"trivista", "-b", "many", "model.ply"}, "bench 0 model.ply"},
        {{"trivista", "-b", " \t-12frames", "m.tri"}, "bench -12 m.tri"},  // atoi: blanks, sign, digits
        {{"trivista", "-b", "+7", "m.tri"}, "bench 7 m.tri"},
        {{"trivista", "-B", "5", "m.ply"}, "interactive 0 m.ply"},
        {{"trivista", "m.ply", "-b", "5"}, "interactive 0 5"},
        {{"trivista", "-b", "5", "ignored", "m.ply"}, "bench 5 m.ply"},
        {{"trivista"}, "usage"},
        {{"trivista", "-b"}, "usage"},  // no frame count: usage text, status 1
    };
    for (const Case& c : cases) EXPECT_EQ(Parse(c.args), c.result) << c.args.size();
}

TEST_F(CommandLineTest, BannerAndUsageTexts) {
    const std::string banner = std::string("Trivista 2.x\nBuilt on: ") + g_buildTimestamp + "\n";
    EXPECT_TRUE(IsTimestamp(g_buildTimestamp)) << g_buildTimestamp;
    EXPECT_FALSE(IsTimestamp("Sun Feb 06 11:45:24 2011"));
    ASSERT_EQ(Parse({"trivista", "a%sb%d.ply"}), "interactive 0 a%sb%d.ply");
    EXPECT_EQ(printed, banner);
    ASSERT_EQ(Parse({"./build/trivista%s", "-b"}), "usage");
    EXPECT_EQ(printed, "");  // the usage text holds the banner itself
    EXPECT_EQ(fatal, banner + "Usage: ./build/trivista%s [-b frames] <filenameOf3dObject.ply>\n");
}

}  // namespace
