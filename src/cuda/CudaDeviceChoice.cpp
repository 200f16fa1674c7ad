/*
 * Finds a CUDA device by walking a ladder of checks through the table of driver calls, and turns
 * each failure into a sentence for the user. DriverRefusal settles the questions that concern no
 * particular device; ChooseCudaDevice then orders the candidates and hands them to TryDevice one
 * at a time. At most one device is open at any moment: TryDevice closes what it opened unless it
 * succeeds, and the successful one stays open for the caller. Kernel, memory and texture checks
 * come after OpenDevice because they ask about the open device.
 */
#include "CudaDeviceChoice.h"

#include <cstdio>
#include <cstring>

#include "CudaErrorCodes.h"

namespace {

// Bounds the candidate array on the stack; devices with index 64 and above are not considered,
// apart from those GLDevices names.
constexpr int MAX_CANDIDATES = 64;

// The CUDA version a driver or runtime version number names (12080: 12.8).
void PrintVersion(char* out, size_t size, int version) {
    snprintf(out, size, "%d.%d", version / 1000, version % 1000 / 10);
}

// Why the driver gives no device at all, or null when it reports some.
const char* DriverRefusal(const CudaDriverCalls& calls, int* count, char* reason, size_t size) {
    // The result doubles as a signal: a pointer to the caller's buffer means a driver is there but
    // failed or refused, a string literal means the plain case of no driver or no device.
    // ChooseCudaDevice compares the pointers, so a new refusal must pick its form accordingly.
    int driverVersion = 0;
    int error = calls.DriverVersion(&driverVersion);
    if (error) {
        snprintf(reason, size, "the CUDA driver cannot be queried (%s)", calls.ErrorName(error));
        return reason;
    }
    if (driverVersion == 0) return "no CUDA driver is installed";
    *count = 0;
    error = calls.DeviceCount(count);
    // Tested ahead of the general error below so that the message can name both versions, which
    // tells the user what to update.
    if (error == CUDA_ERROR_INSUFFICIENT_DRIVER) {
        char driver[16], runtime[16];
        PrintVersion(driver, sizeof driver, driverVersion);
        PrintVersion(runtime, sizeof runtime, calls.runtimeVersion);
        snprintf(reason, size,
                 "the NVIDIA driver is too old: it supports CUDA %s, this build needs a driver for "
                 "CUDA %s or newer (%s)",
                 driver, runtime, calls.ErrorName(error));
        return reason;
    }
    if (error == CUDA_ERROR_NO_DEVICE || (error == 0 && *count <= 0)) return "no CUDA device is present";
    if (error) {
        snprintf(reason, size, "CUDA cannot start (%s)", calls.ErrorName(error));
        return reason;
    }
    return nullptr;
}

const char* const TEXTURE_NAMES[DEVICE_TEXTURE_COUNT] = {
    "the triangle index list", "the node boxes", "the node words", "the vertices", "the triangles"};

// Every texture's array within what the open device can bind.
bool TexturesFit(const CudaDriverCalls& calls, const CudaNeeds& needs, const char* name, char* reason,
                 size_t size) {
    // Stops at the first texture that does not fit, so reason names one array; a size equal to the
    // limit still passes.
    for (int t = 0; t < DEVICE_TEXTURE_COUNT; ++t) {
        size_t limit = 0;
        const int error = calls.TextureByteLimit(static_cast<DeviceTexture>(t), &limit);
        if (error) {
            snprintf(reason, size, "the CUDA device %s cannot report its texture size limit (%s)", name,
                     calls.ErrorName(error));
            return false;
        }
        if (needs.textureBytes[t] > limit) {
            snprintf(reason, size,
                     "%s of the scene take %zu MiB, more than the %zu MiB a texture may span on the "
                     "CUDA device %s",
                     TEXTURE_NAMES[t], needs.textureBytes[t] >> 20, limit >> 20, name);
            return false;
        }
    }
    return true;
}

// Opens the device and runs every check on it; on a refusal writes why and closes it again.
bool TryDevice(const CudaDriverCalls& calls, const CudaNeeds& needs, int device,
               CudaDeviceInfo* info, char* reason, size_t size) {
    // Clears what an earlier candidate left, so a field the call does not fill reads as zero or
    // false.
    memset(info, 0, sizeof *info);
    int error = calls.DeviceInfo(device, info);
    if (error) {
        snprintf(reason, size, "CUDA device %d cannot be queried (%s)", device, calls.ErrorName(error));
        return false;
    }
    info->name[sizeof info->name - 1] = '\0';
    if (info->capability < CUDA_MIN_CAPABILITY) {
        snprintf(reason, size,
                 "the CUDA device %s has compute capability %d.%d; Turing (7.5) or newer is needed",
                 info->name, info->capability / 10, info->capability % 10);
        return false;
    }
    // The refusals up to here return directly, as no context exists yet that would have to be
    // closed.
    if (info->prohibited) {
        snprintf(reason, size, "the CUDA device %s is in the prohibited compute mode", info->name);
        return false;
    }
    error = calls.OpenDevice(device);
    if (error) {
        // An exclusive-process device that another process holds, or one that is unavailable.
        snprintf(reason, size, "the CUDA device %s cannot be opened (%s)", info->name, calls.ErrorName(error));
        return false;
    }
    size_t localBytesPerThread = 0, freeBytes = 0;
    // Once the device is open, a failure must not return early: it falls through to CloseDevice at
    // the end. This call also yields the local memory per thread that the sum below needs.
    error = calls.CheckKernels(&localBytesPerThread);
    if (error) {
        snprintf(reason, size, "the kernels cannot run on the CUDA device %s, compute capability %d.%d (%s)",
                 info->name, info->capability / 10, info->capability % 10, calls.ErrorName(error));
    } else if ((error = calls.FreeMemory(&freeBytes)) != 0) {
        snprintf(reason, size, "the CUDA device %s cannot report its free memory (%s)", info->name,
                 calls.ErrorName(error));
    } else {
        // Local memory is counted for every thread the device can hold at once: 512 bytes for
        // 65536 threads make 32 MiB, so a scene of 100 MiB needs 164 MiB with the spare 32.
        const size_t needed =
            needs.deviceBytes + localBytesPerThread * info->residentThreads + CUDA_SPARE_BYTES;
        if (freeBytes >= needed) {
            if (TexturesFit(calls, needs, info->name, reason, size)) return true;
        } else {
            // Free memory is rounded down and the need up, so the message cannot show two equal
            // figures: 100.2 MiB free against 100.5 needed reads 100 and 101.
            snprintf(reason, size, "the CUDA device %s has %zu MiB of free memory, the scene needs %zu MiB",
                     info->name, freeBytes >> 20, (needed + (1 << 20) - 1) >> 20);
        }
    }
    calls.CloseDevice();
    return false;
}

}  // namespace

CudaDeviceChoice ChooseCudaDevice(const CudaDriverCalls& calls, const CudaNeeds& needs) {
    CudaDeviceChoice choice = {};
    // Index 0 is a real device, so the zeroed struct alone would not say that none was chosen.
    choice.device = -1;
    int count = 0;
    if (const char* refusal = DriverRefusal(calls, &count, choice.reason, sizeof choice.reason)) {
        // Without a driver, or with one that has no device, the CPU is the plain case.
        choice.driverFound = refusal == choice.reason;
        // A literal still has to be copied into the result; text already in the buffer must not
        // be, since snprintf may not read its own destination.
        if (refusal != choice.reason) snprintf(choice.reason, sizeof choice.reason, "%s", refusal);
        return choice;
    }
    choice.driverFound = true;
    if (count > MAX_CANDIDATES) count = MAX_CANDIDATES;

    // The devices that drive the GL context first, in the driver's order, then the others.
    int candidates[MAX_CANDIDATES], glCount = 0;
    // A failed GL query is not a refusal: the list is dropped and the devices are tried in index
    // order, with frames going through host memory.
    if (needs.glContext && calls.GLDevices(candidates, MAX_CANDIDATES, &glCount) != 0) glCount = 0;
    if (glCount < 0 || glCount > count) glCount = 0;
    int total = glCount;
    // Appends the devices GL did not list: with three devices and GL on device 2, the order
    // becomes 2, 0, 1.
    for (int d = 0; d < count; ++d) {
        bool listed = false;
        for (int k = 0; k < glCount; ++k) listed = listed || candidates[k] == d;
        if (!listed) candidates[total++] = d;
    }

    // The first refusal is the one reported; later ones are appended while they fit.
    size_t used = 0;
    for (int k = 0; k < total; ++k) {
        char reason[sizeof choice.reason];
        if (TryDevice(calls, needs, candidates[k], &choice.info, reason, sizeof reason)) {
            choice.device = candidates[k];
            // Positions from glCount on hold devices that do not drive the GL context.
            choice.copyThroughHost = needs.glContext && k >= glCount;
            // Drops the refusals gathered from earlier candidates, as a success reports none.
            choice.reason[0] = '\0';
            return choice;
        }
        if (used + 1 < sizeof choice.reason) {
            // snprintf returns the untruncated length: at used = 590 a text of 40 characters gives
            // 630, which fails the test above for all later candidates and keeps the size from
            // wrapping.
            const int written = snprintf(choice.reason + used, sizeof choice.reason - used, "%s%s",
                                         used ? "; " : "", reason);
            if (written > 0) used += (size_t)written;  // past the end once truncated: nothing more
        }
    }
    return choice;
}
