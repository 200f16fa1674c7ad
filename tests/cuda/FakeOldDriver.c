/* A stand-in libcuda.so.1 for a machine whose NVIDIA driver is older than the build's CUDA: the
 * CUDA runtime finds the driver's entry points through cuGetProcAddress and reads its version,
 * 12.8, then refuses (cudaErrorInsufficientDriver) before it asks for anything else. */
#include <string.h>

int cuDriverGetVersion(int* version) {
    *version = 12080;
    return 0;
}

int cuInit(unsigned flags) {
    (void)flags;
    return 0;
}

int cuGetProcAddress_v2(const char* symbol, void** function, int version, unsigned long long flags,
                        int* status);

static void* Lookup(const char* symbol) {
    if (strcmp(symbol, "cuDriverGetVersion") == 0) return (void*)cuDriverGetVersion;
    if (strcmp(symbol, "cuInit") == 0) return (void*)cuInit;
    if (strcmp(symbol, "cuGetProcAddress") == 0) return (void*)cuGetProcAddress_v2;
    return 0;
}

/* CUDA_SUCCESS, or CUDA_ERROR_NOT_FOUND (500) with CU_GET_PROC_ADDRESS_SYMBOL_NOT_FOUND. */
int cuGetProcAddress_v2(const char* symbol, void** function, int version, unsigned long long flags,
                        int* status) {
    (void)version;
    (void)flags;
    *function = Lookup(symbol);
    if (status) *status = *function ? 0 : 1;
    return *function ? 0 : 500;
}
