#include "StopSignals.h"

#include <csignal>
#include <initializer_list>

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
    sigset_t stops;
    sigemptyset(&stops);
    for (int stop : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(stop, &action, nullptr);
        sigaddset(&stops, stop);
    }
    // A launcher may start the program with them blocked; one that arrived meanwhile is
    // delivered here, and ends the loop before its first frame.
    sigprocmask(SIG_UNBLOCK, &stops, nullptr);
}

bool StopRequested() { return g_stopRequested != 0; }
