/*
 * Sets the process's OpenMP wait policy and malloc threshold.
 */
#include "ProcessStart.h"

#include <malloc.h>
#include <unistd.h>

#include <cstdlib>

void PreferSleepingOpenMPWorkers(char** argv) {
    if (getenv("OMP_WAIT_POLICY") || getenv("GOMP_SPINCOUNT")) return;
    // The restarted process inherits this variable and returns above, so it restarts only once.
    setenv("OMP_WAIT_POLICY", "passive", 1);
    execv("/proc/self/exe", argv);
}

void KeepLargeBlocksMapped() { mallopt(M_MMAP_THRESHOLD, 128 * 1024); }
