/*
 * Settles which runtime renders from the TRIVISTA_DEVICE text and a probe function.
 * ChooseDeviceRuntime reads the environment and passes ProbeCudaOnce, or null in a build without
 * CUDA, to ChooseDeviceRuntimeFor, which decides. Since the setting and the probe come in as
 * arguments, the decision can run without the environment or a device.
 */
#include "RuntimeChoice.h"

#include <cstdlib>
#include <cstring>

#include "CpuRuntime.h"
#include "Fatal.h"
#ifdef TRIVISTA_HAVE_CUDA
#include "CudaRuntime.h"
#endif

const DeviceRuntime* ChooseDeviceRuntimeFor(const char* deviceSetting, CudaProbe probe) {
    bool forceCpu = false, forceCuda = false;
    if (deviceSetting && *deviceSetting) {
        forceCpu = strcmp(deviceSetting, "cpu") == 0;
        forceCuda = strcmp(deviceSetting, "cuda") == 0;
        if (!forceCpu && !forceCuda)
            FatalError("TRIVISTA_DEVICE must be \"cpu\" or \"cuda\", not \"%s\".\n", deviceSetting);
    }
    if (forceCpu) return &g_cpuRuntime;
    if (!probe) {
        if (forceCuda)
            FatalError("TRIVISTA_DEVICE=cuda, but this build has no CUDA runtime "
                       "(configure with -DTRIVISTA_CUDA=ON where nvcc is installed).\n");
        return &g_cpuRuntime;
    }
    // Stands as the reason when a probe returns null without setting one.
    const char* reason = "no CUDA device is present";
    const DeviceRuntime* cuda = probe(&reason);
    if (cuda) return cuda;
    if (forceCuda) FatalError("TRIVISTA_DEVICE=cuda, but %s.\n", reason);
    return &g_cpuRuntime;
}

#ifdef TRIVISTA_HAVE_CUDA
namespace {
// The device is probed once per process.
const DeviceRuntime* ProbeCudaOnce(const char** reason) {
    static bool probed = false;
    // Null after probing means a usable device, so probed must tell that apart from not having
    // asked yet; a stored reason is handed out again on later calls.
    static const char* noDeviceReason = nullptr;
    if (!probed) {
        noDeviceReason = ProbeCudaDevice();
        probed = true;
    }
    if (noDeviceReason) {
        *reason = noDeviceReason;
        return nullptr;
    }
    return &g_cudaRuntime;
}
}  // namespace
#endif

const DeviceRuntime* ChooseDeviceRuntime() {
#ifdef TRIVISTA_HAVE_CUDA
    return ChooseDeviceRuntimeFor(getenv("TRIVISTA_DEVICE"), ProbeCudaOnce);
#else
    return ChooseDeviceRuntimeFor(getenv("TRIVISTA_DEVICE"), nullptr);
#endif
}
