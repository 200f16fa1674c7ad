// The CUDA runtime table where no NVIDIA device is present: every operation reports an error
// code instead of crashing, refused calls leave no half-made state, and a refused launch is
// reported by the next last-error query, as RenderFrame expects. Built only with CUDA.
#ifdef TRIVISTA_HAVE_CUDA

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>

#include "CudaRuntime.h"

namespace {

class CudaWithoutDevice : public ::testing::Test {
protected:
    void SetUp() override {
        if (access("/dev/nvidiactl", F_OK) == 0) GTEST_SKIP() << "this machine has an NVIDIA device";
    }
    const DeviceRuntime& cuda = g_cudaRuntime;
};

TEST_F(CudaWithoutDevice, ProbeFindsNoDevice) {
    bool driverFound = true;
    const char* reason = ProbeCudaDevice(CudaNeeds{false, 1 << 20, {}}, &driverFound);
    ASSERT_NE(reason, nullptr);
    EXPECT_STREQ(reason, "no CUDA driver is installed");
    EXPECT_FALSE(driverFound);
    EXPECT_STREQ(cuda.name, "CUDA");  // not renamed after a device that is not there
}

TEST_F(CudaWithoutDevice, OperationsReportErrors) {
    void* block = nullptr;
    const int error = cuda.Malloc(&block, 1024);
    EXPECT_NE(error, 0);
    EXPECT_EQ(block, nullptr);
    EXPECT_GT(strlen(cuda.GetErrorString(error)), 0u);
    EXPECT_STREQ(cuda.GetErrorString(0), "no error");

    const unsigned count = 3;
    EXPECT_NE(cuda.CopyVerticesToSymbol(&count), 0);
    EXPECT_NE(cuda.Synchronize(), 0);
    EXPECT_NE(cuda.BindTexture(TEXTURE_VERTICES, nullptr, 0), 0);
    EXPECT_NE(cuda.BindTexture(DEVICE_TEXTURE_COUNT, nullptr, 0), 0);
}

// A failed registration leaves nothing registered: mapping, unmapping and unregistering are
// refused as for a buffer that was never registered, and a new registration may be tried.
TEST_F(CudaWithoutDevice, FailedRegistrationLeavesNothingRegistered) {
    for (unsigned buffer : {0u, 5u}) {
        SCOPED_TRACE(buffer);
        EXPECT_NE(cuda.RegisterPixelBuffer(buffer, FRAME_BYTES), 0);
        int* pixels = nullptr;
        EXPECT_EQ(cuda.MapPixelBuffer(&pixels, buffer), 400);  // invalid resource handle
        EXPECT_EQ(pixels, nullptr);
        EXPECT_EQ(cuda.UnmapPixelBuffer(buffer), 400);
        EXPECT_EQ(cuda.UnregisterPixelBuffer(buffer), 400);
        EXPECT_NE(cuda.RegisterPixelBuffer(buffer, FRAME_BYTES), 400);  // not "already registered"
    }
}

TEST_F(CudaWithoutDevice, RefusedLaunchIsReportedOnceByLastError) {
    const RaycasterArgs args = {};
    const int refused = cuda.LaunchRaycaster(32, 7500, 64, args);  // no such instance
    EXPECT_EQ(refused, 1);                                          // invalid value
    EXPECT_EQ(cuda.GetLastError(), refused);
    // Reported once; what follows is CUDA's own (without a driver its initialisation error stays).
    EXPECT_NE(cuda.GetLastError(), refused);

    // A real launch without a device fails inside CUDA, and the query reports that too.
    const int failed = cuda.LaunchRaycaster(30, 7500, 64, args);
    EXPECT_NE(failed, 0);
    EXPECT_NE(cuda.GetLastError(), 0);
    const VerticesArgs vertices = {};
    EXPECT_NE(cuda.LaunchVertices(1, 64, vertices), 0);
    EXPECT_NE(cuda.GetLastError(), 0);
}

}  // namespace

#endif
