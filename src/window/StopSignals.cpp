#include "StopSignals.h"

#include <csignal>

namespace {
volatile sig_atomic_t g_stopRequested = 0;

// Only async-signal-safe work here: a flag, or on the second signal the default action.
void OnStopSignal(int signal) {
    if (g_stopRequested) {
        std::signal(signal, SIG_DFL);
        std::raise(signal);
        return;
    }
    g_stopRequested = 1;
}
}  // namespace

void InstallStopSignals() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool StopRequested() { return g_stopRequested != 0; }
