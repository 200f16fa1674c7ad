// Progress of a model being read, on one line of standard output as the hierarchy build shows its
// own: once a load has run for a second, "Reading the model... " and then the share of the file
// parsed ("37%"), or the MiB read so far while the model comes through a pipe, rewritten in
// place with backspaces at most ten times a second; the line ends when the reader is done.
// The readers and LoaderFile only add to counters; a watcher thread does the printing, so a
// reader that stalls (a slow disk, a pipe) still shows where it is.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

// Seconds before the first progress text, and between two updates (tests make them shorter).
extern double g_loadProgressDelaySeconds;     // 1
extern double g_loadProgressIntervalSeconds;  // 0.1

// What the reader has come to, read by the watcher.
struct LoadProgressState {
    bool streaming;       // a stream being read into memory
    uint64_t streamRead;  // its bytes so far
    uint64_t total;       // bytes of the input once known (the file's size, or the stream's), else 0
    uint64_t parsed;      // bytes parsed so far
};

// Reports of the load in progress, from any thread; the watcher reads them.
void AddParsedBytes(uint64_t bytes);
// Called after every report of parsed bytes when set: tests slow a reader down with it.
extern void (*g_loadProgressParsedHook)();
// From LoaderFile, for the first input that a watched load opens (the model itself; material
// libraries and buffers opened later do not count).
bool LoadInputStarting();
void SetStreamBytesRead(uint64_t bytes);
void SetInputBytes(uint64_t total);

// A serial reader's cursor: At(p) adds the bytes from the last report to p.
class ParseProgress {
public:
    explicit ParseProgress(const char* start) : m_reported(start) {}
    void At(const char* p) {
        if (p > m_reported) AddParsedBytes((uint64_t)(p - m_reported));
        m_reported = p;
    }
    void Skip(const char* p) { m_reported = p; }  // the bytes up to p are another pass's
    // At(p) every 2^14 calls of Every (lines or records of a loop that reads the file in order).
    void Every(uint64_t count, const char* p) {
        if ((count & 16383) == 0) At(p);
    }

private:
    const char* m_reported;
};

// The text of the progress line, given the times at which it is asked: nothing before the delay,
// then an update whenever the text has changed and the interval has passed since the last one.
class ProgressLine {
public:
    ProgressLine(FILE* out, double delay, double interval) : m_out(out), m_delay(delay), m_interval(interval) {}
    void Update(double seconds, const LoadProgressState& state);
    // Ends the line if it was begun: with "100%" when the reader completed.
    void End(bool completed);
    bool begun() const { return m_begun; }

private:
    void Show(const std::string& text);
    FILE* m_out;
    double m_delay, m_interval;
    double m_lastUpdate = 0;
    bool m_begun = false;
    std::string m_shown;  // the text after the prefix
};

// Watches one load from construction to destruction on a thread of its own. Done() once the
// reader has returned; a load that ends otherwise (an error unwinding) ends the line bare.
class LoadProgress {
public:
    LoadProgress();
    ~LoadProgress();
    LoadProgress(const LoadProgress&) = delete;
    LoadProgress& operator=(const LoadProgress&) = delete;
    void Done();

private:
    void Stop(bool completed);
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stop = false, m_completed = false;
    std::thread m_watcher;
};
