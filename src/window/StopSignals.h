// Ctrl-C (SIGINT) and SIGTERM end the frame loop as ESC does, so the speed report is printed and
// the device and GL resources are released. A second signal ends the process at once.
#pragma once

// Installed after SDL_Init, replacing SDL's own handlers (they turn the signals into the quit
// event, which the program must ignore: it also stands for the window's close button).
void InstallStopSignals();

// True once SIGINT or SIGTERM arrived.
bool StopRequested();
