/*
 * Polls a file's size and modification time with stat and reports a change once both have held
 * still, keeping the last look and its timers in FileWatch.
 */
#include "FileWatch.h"

#include <sys/stat.h>

namespace {

void LookAt(const char* path, int64_t& size, int64_t& mtimeNs) {
    struct stat st;
    if (stat(path, &st) != 0) {
        size = mtimeNs = -1;
        return;
    }
    size = (int64_t)st.st_size;
    mtimeNs = (int64_t)st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec;
}

}  // namespace

void StartFileWatch(FileWatch& watch, const char* path, uint32_t nowMs) {
    watch = FileWatch();
    LookAt(path, watch.size, watch.mtimeNs);
    watch.polledAtMs = nowMs;
}

bool FileChangeSettled(FileWatch& watch, const char* path, uint32_t nowMs) {
    // Unsigned subtraction keeps the elapsed time right when the millisecond counter wraps.
    if (nowMs - watch.polledAtMs < FILE_WATCH_POLL_MS) return false;
    watch.polledAtMs = nowMs;
    int64_t size, mtimeNs;
    LookAt(path, size, mtimeNs);
    if (size != watch.size || mtimeNs != watch.mtimeNs) {
        watch.size = size;
        watch.mtimeNs = mtimeNs;
        watch.changing = true;
        watch.changedAtMs = nowMs;
        return false;
    }
    // A change seen at 1000 ms is reported at 1500 or later; a missing file stays pending, and its
    // return restarts the wait.
    if (!watch.changing || size < 0 || nowMs - watch.changedAtMs < FILE_WATCH_SETTLE_MS) return false;
    watch.changing = false;
    return true;
}
