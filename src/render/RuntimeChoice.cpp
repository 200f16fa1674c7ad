/*
 * Settles which runtime renders by weighing the TRIVISTA_DEVICE setting against the answer of a
 * probe passed in as a function pointer. ChooseDeviceRuntime gathers the memory needs, reads the
 * environment and hands both on to ChooseDeviceRuntimeFor, which holds the whole decision and
 * reaches CUDA only through that pointer.
 */
#include "RuntimeChoice.h"

#include <cstdlib>
#include <cstring>

#include "CpuRuntime.h"
#include "Fatal.h"
#include "Render.h"
#include "Warning.h"
#ifdef TRIVISTA_HAVE_CUDA
#include "CudaRuntime.h"
#endif

const DeviceRuntime* ChooseDeviceRuntimeFor(const char* deviceSetting, CudaProbe probe,
                                            const DeviceNeeds& needs) {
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
    // This preset reason stands when a probe returns null without filling in the refusal;
    // driverFound false then keeps the fallback to the CPU silent.
    CudaRefusal refusal = {"no CUDA device is present", false};
    const DeviceRuntime* cuda = probe(needs, &refusal);
    if (cuda) return cuda;
    if (forceCuda) FatalError("TRIVISTA_DEVICE=cuda, but %s.\n", refusal.reason);
    if (refusal.driverFound) Warning("The CPU renders: %s.", refusal.reason);
    return &g_cpuRuntime;
}

#ifdef TRIVISTA_HAVE_CUDA
namespace {
// The device is probed once per process.
const DeviceRuntime* ProbeCudaOnce(const DeviceNeeds& needs, CudaRefusal* refusal) {
    // Later calls answer from these statics, so the needs of the first call decide for the whole
    // process. The reason is kept as a pointer, so its text must outlive every later call.
    static bool probed = false;
    static const char* noDeviceReason = nullptr;
    static bool driverFound = false;
    if (!probed) {
        CudaNeeds cudaNeeds = {needs.glContext, needs.deviceBytes, {}};
        for (int t = 0; t < DEVICE_TEXTURE_COUNT; ++t) cudaNeeds.textureBytes[t] = needs.textureBytes[t];
        noDeviceReason = ProbeCudaDevice(cudaNeeds, &driverFound);
        probed = true;
    }
    // A null reason is the mark of success: the device accepted the needs.
    if (!noDeviceReason) return &g_cudaRuntime;
    *refusal = CudaRefusal{noDeviceReason, driverFound};
    return nullptr;
}
}  // namespace
#endif

const DeviceRuntime* ChooseDeviceRuntime(FrameTarget target, FrameSize frameSize) {
    DeviceNeeds needs = {target == FrameTarget::GL_PIXEL_BUFFER, DeviceSceneBytes(frameSize), {}};
    for (int t = 0; t < DEVICE_TEXTURE_COUNT; ++t) needs.textureBytes[t] = TextureBytes(static_cast<DeviceTexture>(t));
#ifdef TRIVISTA_HAVE_CUDA
    return ChooseDeviceRuntimeFor(getenv("TRIVISTA_DEVICE"), ProbeCudaOnce, needs);
#else
    return ChooseDeviceRuntimeFor(getenv("TRIVISTA_DEVICE"), nullptr, needs);
#endif
}
