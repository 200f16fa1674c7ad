// Watching the model file (--watch): a change of its modification time or size that then stays
// unchanged for a moment (an editor's save is over) asks for a reload.
#pragma once

#include <cstdint>

constexpr uint32_t FILE_WATCH_SETTLE_MS = 500;  // unchanged this long after a change
constexpr uint32_t FILE_WATCH_POLL_MS = 100;    // stat at most this often

struct FileWatch {
    int64_t size = -1, mtimeNs = -1;  // -1: the file could not be looked at
    bool changing = false;
    uint32_t changedAtMs = 0, polledAtMs = 0;
};

// The file as it is now, unchanged so far.
void StartFileWatch(FileWatch& watch, const char* path, uint32_t nowMs);

// True once per settled change: the file differs from when it was last looked at a settle time
// ago and has stayed as it is since. A file that cannot be looked at (replaced under its name
// just now) counts as changing.
bool FileChangeSettled(FileWatch& watch, const char* path, uint32_t nowMs);
