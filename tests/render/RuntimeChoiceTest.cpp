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

const DeviceNeeds g_needs = {true, 123456, {}};
DeviceNeeds g_seenNeeds = {};

const DeviceRuntime* ProbeFindsDevice(const DeviceNeeds& needs, CudaRefusal*) {
    ++g_probeCalls;
    g_seenNeeds = needs;
    return &g_fakeCuda;
}

const DeviceRuntime* ProbeFindsNothing(const DeviceNeeds& needs, CudaRefusal* refusal) {
    ++g_probeCalls;
    g_seenNeeds = needs;
    *refusal = CudaRefusal{"no CUDA device is present", false};
    return nullptr;
}

// A device is there, but refused (too little memory, say): the fallback says why.
const DeviceRuntime* ProbeRefusesDevice(const DeviceNeeds&, CudaRefusal* refusal) {
    ++g_probeCalls;
    *refusal = CudaRefusal{"the CUDA device X has 3 MiB of free memory, the scene needs 40 MiB", true};
    return nullptr;
}

struct Case {
    const char* setting;  // TRIVISTA_DEVICE; null when unset
    CudaProbe probe;      // null: a build without CUDA
    const DeviceRuntime* expected;
    int probeCalls;
    const char* warning;  // on standard error
};

TEST_F(RuntimeChoice, FollowsTheSettingAndTheDevice) {
    const char* refused =
        "The CPU renders: the CUDA device X has 3 MiB of free memory, the scene needs 40 MiB.\n";
    const Case cases[] = {
        {nullptr, ProbeFindsDevice, &g_fakeCuda, 1, ""},
        {"", ProbeFindsDevice, &g_fakeCuda, 1, ""},
        {"cuda", ProbeFindsDevice, &g_fakeCuda, 1, ""},
        // No device at all: the plain CPU case, without a warning.
        {nullptr, ProbeFindsNothing, &g_cpuRuntime, 1, ""},
        {"", ProbeFindsNothing, &g_cpuRuntime, 1, ""},
        {nullptr, ProbeRefusesDevice, &g_cpuRuntime, 1, refused},
        {nullptr, nullptr, &g_cpuRuntime, 0, ""},
        {"cpu", nullptr, &g_cpuRuntime, 0, ""},
        // Forcing the CPU makes no CUDA call at all, even where a device is present.
        {"cpu", ProbeFindsDevice, &g_cpuRuntime, 0, ""},
        {"cpu", ProbeFindsNothing, &g_cpuRuntime, 0, ""},
        {"cpu", ProbeRefusesDevice, &g_cpuRuntime, 0, ""},
    };
    for (const Case& c : cases) {
        g_probeCalls = 0;
        g_seenNeeds = {};
        SCOPED_TRACE(std::string("TRIVISTA_DEVICE=") + (c.setting ? c.setting : "(unset)") +
                     (c.probe ? "" : ", no CUDA build"));
        testing::internal::CaptureStderr();
        EXPECT_EQ(ChooseDeviceRuntimeFor(c.setting, c.probe, g_needs), c.expected);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warning);
        EXPECT_EQ(g_probeCalls, c.probeCalls);
        // The probe is asked about this run's needs.
        if (c.probeCalls && c.probe != ProbeRefusesDevice) {
            EXPECT_TRUE(g_seenNeeds.glContext);
            EXPECT_EQ(g_seenNeeds.deviceBytes, 123456u);
        }
    }
}

TEST_F(RuntimeChoice, ForcedCudaWithoutDeviceOrBadSettingIsFatal) {
    struct FatalCase {
        const char* setting;
        CudaProbe probe;
        const char* message;
    };
    const FatalCase cases[] = {
        {"cuda", ProbeFindsNothing, "TRIVISTA_DEVICE=cuda, but no CUDA device is present.\n"},
        {"cuda", ProbeRefusesDevice,
         "TRIVISTA_DEVICE=cuda, but the CUDA device X has 3 MiB of free memory, the scene needs 40 MiB.\n"},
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
            ChooseDeviceRuntimeFor(c.setting, c.probe, g_needs);
            ADD_FAILURE() << "no fatal error";
        } catch (const FatalErrorThrown& e) {
            EXPECT_STREQ(e.message.c_str(), c.message);
        }
    }
}

// The real probe, where this machine has no NVIDIA device: the CPU renders, and forcing CUDA
// ends with a message (in a CUDA build: no driver is installed; in a CPU build at once).
TEST_F(RuntimeChoice, WithoutDeviceTheCpuRenders) {
    if (access("/dev/nvidiactl", F_OK) == 0) GTEST_SKIP() << "this machine has an NVIDIA device";
    const char* saved = getenv("TRIVISTA_DEVICE");
    const std::string savedValue = saved ? saved : "";

    unsetenv("TRIVISTA_DEVICE");
    const DeviceRuntime* chosen = ChooseDeviceRuntime(FrameTarget::HOST_FRAME, DEFAULT_FRAME_SIZE);
    EXPECT_EQ(chosen, &g_cpuRuntime);
    EXPECT_EQ(std::string(chosen->name).rfind("CPU", 0), 0u) << chosen->name;

    setenv("TRIVISTA_DEVICE", "cuda", 1);
    try {
        ChooseDeviceRuntime(FrameTarget::HOST_FRAME, DEFAULT_FRAME_SIZE);
        ADD_FAILURE() << "forcing CUDA without a device did not end the process";
    } catch (const FatalErrorThrown& e) {
#ifdef TRIVISTA_HAVE_CUDA
        EXPECT_STREQ(e.message.c_str(), "TRIVISTA_DEVICE=cuda, but no CUDA driver is installed.\n");
#else
        EXPECT_EQ(std::string(e.message.c_str()).rfind("TRIVISTA_DEVICE=cuda, but this build has no CUDA", 0),
                  0u)
            << e.message.c_str();
#endif
    }

    if (saved)
        setenv("TRIVISTA_DEVICE", savedValue.c_str(), 1);
    else
        unsetenv("TRIVISTA_DEVICE");
}

}  // namespace
