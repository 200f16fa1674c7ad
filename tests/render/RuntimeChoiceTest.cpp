// Choosing the runtime: TRIVISTA_DEVICE against the presence of a CUDA device, and the real
// choice on this machine.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "CpuRuntime.h"
#include "Fatal.h"
#include "FatalCatcher.h"
#include "RuntimeChoice.h"

namespace {

using testsupport::FatalErrorThrown;

// Checks which runtime is chosen for a given setting and probe, first through
// ChooseDeviceRuntimeFor with fake probes and then through ChooseDeviceRuntime with the real
// environment. The fixture installs a handler that throws, so a fatal error reaches the test as
// FatalErrorThrown with its message instead of ending the process. The fake probes count their
// calls in g_probeCalls, a global that a test must reset before each case. Runtimes are told apart
// by address, not by content.
class RuntimeChoice : public ::testing::Test {
protected:
    void SetUp() override { SetFatalErrorHandler(testsupport::ThrowFatalError); }
    void TearDown() override { SetFatalErrorHandler(nullptr); }
};

DeviceRuntime FakeCudaRuntime() {
    // Everything but the name stays zero, so this runtime can be compared and printed but not used
    // to render.
    DeviceRuntime runtime = {};
    runtime.name = "CUDA: fake device";
    return runtime;
}
const DeviceRuntime g_fakeCuda = FakeCudaRuntime();
int g_probeCalls = 0;

// The reason parameter goes unused, as a found device has nothing to explain.
const DeviceRuntime* ProbeFindsDevice(const char**) {
    ++g_probeCalls;
    return &g_fakeCuda;
}

// The reason becomes part of the fatal message when CUDA is forced: the text after "but " in the
// first case of the fatal test is this string.
const DeviceRuntime* ProbeFindsNothing(const char** reason) {
    ++g_probeCalls;
    *reason = "no CUDA device is present";
    return nullptr;
}

struct Case {
    const char* setting;  // TRIVISTA_DEVICE; null when unset
    CudaProbe probe;      // null: a build without CUDA
    const DeviceRuntime* expected;
    int probeCalls;
};

TEST_F(RuntimeChoice, FollowsTheSettingAndTheDevice) {
    const Case cases[] = {
        {nullptr, ProbeFindsDevice, &g_fakeCuda, 1},
        {"", ProbeFindsDevice, &g_fakeCuda, 1},
        {"cuda", ProbeFindsDevice, &g_fakeCuda, 1},
        {nullptr, ProbeFindsNothing, &g_cpuRuntime, 1},
        {"", ProbeFindsNothing, &g_cpuRuntime, 1},
        {nullptr, nullptr, &g_cpuRuntime, 0},
        {"cpu", nullptr, &g_cpuRuntime, 0},
        // Forcing the CPU makes no CUDA call at all, even where a device is present.
        {"cpu", ProbeFindsDevice, &g_cpuRuntime, 0},
        {"cpu", ProbeFindsNothing, &g_cpuRuntime, 0},
    };
    for (const Case& c : cases) {
        // Reset per case, so the count checked below belongs to one choice alone.
        g_probeCalls = 0;
        SCOPED_TRACE(std::string("TRIVISTA_DEVICE=") + (c.setting ? c.setting : "(unset)") +
                     (c.probe ? "" : ", no CUDA build"));
        EXPECT_EQ(ChooseDeviceRuntimeFor(c.setting, c.probe), c.expected);
        // Catches a right answer reached the wrong way, such as probing for a device although the
        // setting is cpu.
        EXPECT_EQ(g_probeCalls, c.probeCalls);
    }
}

TEST_F(RuntimeChoice, ForcedCudaWithoutDeviceOrBadSettingIsFatal) {
    struct FatalCase {
        const char* setting;
        CudaProbe probe;
        const char* message;
    };
    // The whole message is compared, with its final newline. The last two settings show that case
    // and trailing spaces count: "CUDA" and "cpu " are both rejected.
    const FatalCase cases[] = {
        {"cuda", ProbeFindsNothing, "TRIVISTA_DEVICE=cuda, but no CUDA device is present.\n"},
        {"cuda", nullptr,
         "TRIVISTA_DEVICE=cuda, but this build has no CUDA runtime (configure with "
         "-DTRIVISTA_CUDA=ON where nvcc is installed).\n"},
        {"gpu", ProbeFindsDevice, "TRIVISTA_DEVICE must be \"cpu\" or \"cuda\", not \"gpu\".\n"},
        {"CUDA", ProbeFindsDevice, "TRIVISTA_DEVICE must be \"cpu\" or \"cuda\", not \"CUDA\".\n"},
        {"cpu ", nullptr, "TRIVISTA_DEVICE must be \"cpu\" or \"cuda\", not \"cpu \".\n"},
    };
    for (const FatalCase& c : cases) {
        SCOPED_TRACE(c.setting);
        try {
            ChooseDeviceRuntimeFor(c.setting, c.probe);
            // Reached only when the choice returned normally, which none of these settings may do.
            ADD_FAILURE() << "no fatal error";
        } catch (const FatalErrorThrown& e) {
            EXPECT_STREQ(e.message.c_str(), c.message);
        }
    }
}

// The real probe, where this machine has no NVIDIA device: the CPU renders, and forcing CUDA
// ends with a message (in a CUDA build after the driver query failed, in a CPU build at once).
TEST_F(RuntimeChoice, WithoutDeviceTheCpuRenders) {
    if (access("/dev/nvidiactl", F_OK) == 0) GTEST_SKIP() << "this machine has an NVIDIA device";
    const char* saved = getenv("TRIVISTA_DEVICE");
    // Copied before the environment changes, because setenv and unsetenv may invalidate the
    // pointer getenv returned.
    const std::string savedValue = saved ? saved : "";

    unsetenv("TRIVISTA_DEVICE");
    const DeviceRuntime* chosen = ChooseDeviceRuntime();
    EXPECT_EQ(chosen, &g_cpuRuntime);
    // Searching backwards from position 0 can match only at the start, so this tests for the
    // prefix "CPU".
    EXPECT_EQ(std::string(chosen->name).rfind("CPU", 0), 0u) << chosen->name;

    setenv("TRIVISTA_DEVICE", "cuda", 1);
    try {
        ChooseDeviceRuntime();
        ADD_FAILURE() << "forcing CUDA without a device did not end the process";
    } catch (const FatalErrorThrown& e) {
#ifdef TRIVISTA_HAVE_CUDA
        EXPECT_STREQ(e.message.c_str(), "TRIVISTA_DEVICE=cuda, but no CUDA device is present.\n");
#else
        EXPECT_EQ(std::string(e.message.c_str()).rfind("TRIVISTA_DEVICE=cuda, but this build has no CUDA", 0),
                  0u)
            << e.message.c_str();
#endif
    }

    // Tests the pointer rather than the copy, so a variable that was set but empty is restored as
    // empty and not removed.
    if (saved)
        setenv("TRIVISTA_DEVICE", savedValue.c_str(), 1);
    else
        unsetenv("TRIVISTA_DEVICE");
}

}  // namespace
