// The device choice against a stand-in driver: each refusal falls back with its reason and leaves
// no context open, the device that drives the GL context is preferred, a context on no CUDA
// device sends frames through host memory, and an old driver is named as such.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CudaDeviceChoice.h"
#include "CudaErrorCodes.h"

namespace {

struct FakeDevice {
    const char* name = "Fake RTX";
    int capability = 86;
    bool prohibited = false;
    int openError = 0;    // 46: cudaErrorDevicesUnavailable (exclusive-process, held elsewhere)
    int kernelError = 0;  // 209: cudaErrorNoKernelImageForDevice
    size_t freeBytes = size_t(8) << 30;
    size_t localBytesPerThread = 300;
    size_t residentThreads = 100000;
    size_t textureTexelBytes = size_t(1) << 31;  // 2^27 texels of 16 bytes
};

struct FakeDriver {
    int driverVersion = 13000;
    int countError = 0;
    std::vector<FakeDevice> devices = {FakeDevice()};
    std::vector<int> glDevices;  // the devices that drive the GL context
    int glError = CUDA_ERROR_NO_DEVICE;
    int open = -1;  // the device with a context
    std::vector<std::string> calls;
};
FakeDriver g_driver;

int DriverVersion(int* version) {
    *version = g_driver.driverVersion;
    return 0;
}
int DeviceCount(int* count) {
    if (g_driver.countError) return g_driver.countError;
    *count = (int)g_driver.devices.size();
    return 0;
}
int DeviceInfo(int device, CudaDeviceInfo* info) {
    const FakeDevice& d = g_driver.devices.at(device);
    snprintf(info->name, sizeof info->name, "%s", d.name);
    info->capability = d.capability;
    info->prohibited = d.prohibited;
    info->residentThreads = d.residentThreads;
    return 0;
}
int GLDevices(int* devices, int capacity, int* count) {
    *count = 0;
    if (g_driver.glDevices.empty()) return g_driver.glError;
    for (int d : g_driver.glDevices)
        if (*count < capacity) devices[(*count)++] = d;
    return 0;
}
int OpenDevice(int device) {
    g_driver.calls.push_back("open " + std::to_string(device));
    if (g_driver.devices.at(device).openError) return g_driver.devices[device].openError;
    g_driver.open = device;
    return 0;
}
const FakeDevice& Open() { return g_driver.devices.at(g_driver.open); }
int CheckKernels(size_t* localBytes) {
    *localBytes = Open().localBytesPerThread;
    return Open().kernelError;
}
int FreeMemory(size_t* bytes) {
    *bytes = Open().freeBytes;
    return 0;
}
int TextureByteLimit(DeviceTexture texture, size_t* bytes) {
    *bytes = texture == TEXTURE_TRIANGLES ? SIZE_MAX : Open().textureTexelBytes;
    return 0;
}
int CloseDevice() {
    g_driver.calls.push_back("close " + std::to_string(g_driver.open));
    g_driver.open = -1;
    return 0;
}
const char* ErrorName(int error) {
    switch (error) {
        case CUDA_ERROR_INSUFFICIENT_DRIVER: return "cudaErrorInsufficientDriver";
        case 46: return "cudaErrorDevicesUnavailable";
        case 209: return "cudaErrorNoKernelImageForDevice";
        default: return "cudaErrorUnknown";
    }
}

const CudaDriverCalls g_calls = {13000,        DriverVersion,    DeviceCount, DeviceInfo,
                                 GLDevices,    OpenDevice,       CheckKernels, FreeMemory,
                                 TextureByteLimit, CloseDevice, ErrorName};

constexpr size_t MIB = size_t(1) << 20;

class CudaDeviceChoiceTest : public ::testing::Test {
protected:
    void SetUp() override { g_driver = FakeDriver(); }
    CudaDeviceChoice Choose(bool glContext = false, size_t deviceBytes = 100 * MIB) {
        CudaNeeds needs = {glContext, deviceBytes, {}};
        needs.textureBytes[TEXTURE_VERTICES] = 64 * MIB;
        needs.textureBytes[TEXTURE_TRIANGLES] = size_t(3) << 30;  // large: read with plain loads
        return ChooseCudaDevice(g_calls, needs);
    }
};

// One usable device: chosen, left open, frames straight into the GL buffer.
TEST_F(CudaDeviceChoiceTest, UsableDeviceIsChosenAndStaysOpen) {
    g_driver.glDevices = {0};
    const CudaDeviceChoice choice = Choose(true);
    EXPECT_EQ(choice.device, 0);
    EXPECT_FALSE(choice.copyThroughHost);
    EXPECT_STREQ(choice.info.name, "Fake RTX");
    EXPECT_EQ(g_driver.open, 0);
    EXPECT_EQ(g_driver.calls, std::vector<std::string>{"open 0"});
}

// Each refusal of the only device: the CPU renders with the reason, and a context the probe made
// is destroyed again.
TEST_F(CudaDeviceChoiceTest, EachRefusalFallsBackWithItsReason) {
    struct Case {
        const char* what;
        void (*set)(FakeDriver&);
        const char* reason;
        size_t calls;  // open and close: 0 without an attempt, 1 for a refused open
    };
    const Case cases[] = {
        {"no driver", [](FakeDriver& d) { d.driverVersion = 0; }, "no CUDA driver is installed", 0},
        {"old driver",
         [](FakeDriver& d) {
             d.driverVersion = 12080;
             d.countError = CUDA_ERROR_INSUFFICIENT_DRIVER;
         },
         "the NVIDIA driver is too old: it supports CUDA 12.8, this build needs a driver for CUDA 13.0 "
         "or newer (cudaErrorInsufficientDriver)",
         0},
        {"no device", [](FakeDriver& d) { d.devices.clear(); }, "no CUDA device is present", 0},
        {"no device (error)", [](FakeDriver& d) { d.countError = CUDA_ERROR_NO_DEVICE; },
         "no CUDA device is present", 0},
        {"Maxwell", [](FakeDriver& d) { d.devices[0].capability = 52; },
         "the CUDA device Fake RTX has compute capability 5.2; Turing (7.5) or newer is needed", 0},
        {"prohibited", [](FakeDriver& d) { d.devices[0].prohibited = true; },
         "the CUDA device Fake RTX is in the prohibited compute mode", 0},
        {"exclusive, held", [](FakeDriver& d) { d.devices[0].openError = 46; },
         "the CUDA device Fake RTX cannot be opened (cudaErrorDevicesUnavailable)", 1},
        {"no code for it", [](FakeDriver& d) { d.devices[0].kernelError = 209; },
         "the kernels cannot run on the CUDA device Fake RTX, compute capability 8.6 "
         "(cudaErrorNoKernelImageForDevice)",
         2},
        // 100 MiB of scene, 300 bytes x 100000 threads of stack (28.6 MiB), 32 MiB to spare.
        {"too little memory", [](FakeDriver& d) { d.devices[0].freeBytes = 150 * MIB; },
         "the CUDA device Fake RTX has 150 MiB of free memory, the scene needs 161 MiB", 2},
        {"texture past the limit", [](FakeDriver& d) { d.devices[0].textureTexelBytes = 32 * MIB; },
         "the vertices of the scene take 64 MiB, more than the 32 MiB a texture may span on the CUDA "
         "device Fake RTX",
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_driver = FakeDriver();
        c.set(g_driver);
        const CudaDeviceChoice choice = Choose();
        EXPECT_EQ(choice.device, -1);
        EXPECT_STREQ(choice.reason, c.reason);
        EXPECT_EQ(g_driver.open, -1) << "a context stays open";
        EXPECT_EQ(g_driver.calls.size(), c.calls);
        // Only a missing driver or device is the plain CPU case, without a warning.
        const bool plain = strcmp(c.what, "no driver") == 0 || strncmp(c.what, "no device", 9) == 0;
        EXPECT_EQ(choice.driverFound, !plain);
    }
}

TEST_F(CudaDeviceChoiceTest, MemoryJustEnoughIsAccepted) {
    g_driver.devices[0].freeBytes = 100 * MIB + 300 * 100000 + 32 * MIB;
    EXPECT_EQ(Choose().device, 0);
    g_driver = FakeDriver();
    g_driver.devices[0].freeBytes = 100 * MIB + 300 * 100000 + 32 * MIB - 1;
    EXPECT_EQ(Choose().device, -1);
}

// Not only device 0: the first usable device by index when there is no GL context...
TEST_F(CudaDeviceChoiceTest, FirstUsableDeviceByIndex) {
    FakeDevice old, busy, good;
    old.name = "Old GPU";
    old.capability = 61;
    busy.name = "Busy GPU";
    busy.openError = 46;
    good.name = "Good GPU";
    g_driver.devices = {old, busy, good, good};
    const CudaDeviceChoice choice = Choose();
    EXPECT_EQ(choice.device, 2);
    EXPECT_STREQ(choice.info.name, "Good GPU");
    EXPECT_EQ(g_driver.calls, (std::vector<std::string>{"open 1", "open 2"}));

    // ... and every refusal in the reason when none is usable.
    g_driver = FakeDriver();
    g_driver.devices = {old, busy};
    EXPECT_STREQ(Choose().reason,
                 "the CUDA device Old GPU has compute capability 6.1; Turing (7.5) or newer is "
                 "needed; the CUDA device Busy GPU cannot be opened (cudaErrorDevicesUnavailable)");
}

// With a GL context: the device that drives it first, whatever its index.
TEST_F(CudaDeviceChoiceTest, DeviceDrivingTheGLContextIsPreferred) {
    FakeDevice compute, display;
    compute.name = "Compute GPU";
    display.name = "Display GPU";
    g_driver.devices = {compute, display};
    g_driver.glDevices = {1};
    CudaDeviceChoice choice = Choose(true);
    EXPECT_EQ(choice.device, 1);
    EXPECT_FALSE(choice.copyThroughHost);

    // The display's device refused: another renders, and its frames go through host memory.
    g_driver = FakeDriver();
    display.freeBytes = 10 * MIB;
    g_driver.devices = {compute, display};
    g_driver.glDevices = {1};
    choice = Choose(true);
    EXPECT_EQ(choice.device, 0);
    EXPECT_TRUE(choice.copyThroughHost);
    EXPECT_EQ(g_driver.calls, (std::vector<std::string>{"open 1", "close 1", "open 0"}));
}

// A GL context on no CUDA device (Mesa on Xvfb, an integrated GPU, VNC): CUDA renders and frames
// go through host memory. Without a GL context (headless) nothing is copied.
TEST_F(CudaDeviceChoiceTest, GLContextOnNoCudaDeviceCopiesThroughHost) {
    CudaDeviceChoice choice = Choose(true);
    EXPECT_EQ(choice.device, 0);
    EXPECT_TRUE(choice.copyThroughHost);
    choice = Choose(false);
    EXPECT_EQ(choice.device, 0);
    EXPECT_FALSE(choice.copyThroughHost);
}

}  // namespace
