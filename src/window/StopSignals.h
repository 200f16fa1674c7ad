// Ctrl-C (SIGINT), SIGTERM and SIGHUP (a closed terminal) end the frame loop as ESC does, so the
// speed report is printed, the cache write completes and the device and GL resources are
// released. A second signal ends the process at once.
#pragma once

// Installed after SDL_Init, replacing SDL's own handlers (they turn the signals into the quit
// event, which the program must ignore: it also stands for the window's close button).
void InstallStopSignals();

// True once one of them arrived.
bool StopRequested();
