/*
 * Shows how far a model load has come on one console line that is rewritten in place. Readers on
 * any thread only bump shared atomic counters. A watcher thread, started when a load begins, wakes
 * at intervals, snapshots the counters, and lets the line printer decide whether anything needs
 * drawing. The counters are global, so one load is watched at a time, and stopping joins the
 * watcher before the caller prints anything else.
 */
#include "LoadProgress.h"

#include <atomic>
#include <chrono>
#include <system_error>

double g_loadProgressDelaySeconds = 1.0;
double g_loadProgressIntervalSeconds = 0.1;
void (*g_loadProgressParsedHook)() = nullptr;

namespace {

constexpr double MIB = 1024.0 * 1024.0;
const char* const PREFIX = "Reading the model... ";

// The load being watched. Relaxed counters: the watcher only needs a recent value.
std::atomic<bool> g_expectingInput{false};
std::atomic<bool> g_streaming{false};
std::atomic<uint64_t> g_streamRead{0}, g_total{0}, g_parsed{0};

LoadProgressState Snapshot() {
    return LoadProgressState{g_streaming.load(std::memory_order_relaxed), g_streamRead.load(std::memory_order_relaxed),
                             g_total.load(std::memory_order_relaxed), g_parsed.load(std::memory_order_relaxed)};
}

std::string ProgressText(const LoadProgressState& state) {
    char text[64];
    if (state.streaming) {
        snprintf(text, sizeof text, "%.1f MiB read", state.streamRead / MIB);
    } else {
        // 100% only once the reader is done: what follows the parse (normals) still takes time.
        const uint64_t percent = state.total ? (state.parsed >= state.total ? 99 : state.parsed * 100 / state.total) : 0;
        // Integer division rounds down: 50 of 200 bytes gives 25%, and an unknown total of 0 gives
        // 0%.
        snprintf(text, sizeof text, "%d%%", (int)(percent < 99 ? percent : 99));
    }
    return text;
}

}  // namespace

void AddParsedBytes(uint64_t bytes) {
    g_parsed.fetch_add(bytes, std::memory_order_relaxed);
    if (g_loadProgressParsedHook) g_loadProgressParsedHook();
}

// The exchange disarms the flag as it reads it, so one open per load gets true and later ones
// leave the counters alone.
bool LoadInputStarting() { return g_expectingInput.exchange(false, std::memory_order_relaxed); }

void SetStreamBytesRead(uint64_t bytes) {
    g_streamRead.store(bytes, std::memory_order_relaxed);
    g_streaming.store(true, std::memory_order_relaxed);
}

void SetInputBytes(uint64_t total) {
    g_total.store(total, std::memory_order_relaxed);
    g_streaming.store(false, std::memory_order_relaxed);
}

void ProgressLine::Show(const std::string& text) {
    if (!m_begun) fputs(PREFIX, m_out);
    m_begun = true;
    // Over the last text: back to its start, the new text, blanks over what is left of the old.
    std::string out(m_shown.size(), '\b');
    out += text;
    // Going from "12.5 MiB read" (13 characters) to "100%" (4) writes nine blanks, then nine
    // backspaces. The cursor must end right after the new text, because the next call backs up by
    // exactly that text's length.
    if (text.size() < m_shown.size()) {
        const size_t left = m_shown.size() - text.size();
        out.append(left, ' ');
        out.append(left, '\b');
    }
    fputs(out.c_str(), m_out);
    fflush(m_out);
    m_shown = text;
}

void ProgressLine::Update(double seconds, const LoadProgressState& state) {
    if (seconds < m_delay || (m_begun && seconds - m_lastUpdate < m_interval)) return;
    const std::string text = ProgressText(state);
    // Returns without touching m_lastUpdate, so the next changed text need not wait out another
    // interval.
    if (m_begun && text == m_shown) return;
    Show(text);
    m_lastUpdate = seconds;
}

void ProgressLine::End(bool completed) {
    // A load that finishes before the delay prints nothing, not even a newline.
    if (!m_begun) return;
    if (completed) Show("100%");
    fputc('\n', m_out);
    fflush(m_out);
}

LoadProgress::LoadProgress() {
    g_streaming = false;
    g_streamRead = g_total = g_parsed = 0;
    g_expectingInput = true;
    try {
        m_watcher = std::thread([this] {
            using Clock = std::chrono::steady_clock;
            const Clock::time_point start = Clock::now();
            const auto elapsed = [start] { return std::chrono::duration<double>(Clock::now() - start).count(); };
            const double delay = g_loadProgressDelaySeconds, interval = g_loadProgressIntervalSeconds;
            ProgressLine line(stdout, delay, interval);
            std::unique_lock<std::mutex> hold(m_lock);
            while (!m_stop) {
                const double now = elapsed();
                // The first wait lasts until the delay is over, later ones one interval each; a
                // stop cuts either short.
                const double wait = now < delay ? delay - now : interval;
                if (m_wake.wait_for(hold, std::chrono::duration<double>(wait), [this] { return m_stop; })) break;
                line.Update(elapsed(), Snapshot());
            }
            line.End(m_completed);
        });
    } catch (const std::system_error&) {
        // No thread to spare: the load goes on without progress.
    }
}

void LoadProgress::Stop(bool completed) {
    {
        // Setting the flags under the lock keeps the watcher from missing the wake-up between
        // testing m_stop and going to sleep.
        std::lock_guard<std::mutex> hold(m_lock);
        m_stop = true;
        m_completed = completed;
    }
    m_wake.notify_all();
    if (m_watcher.joinable()) m_watcher.join();
    g_expectingInput = false;
}

void LoadProgress::Done() { Stop(true); }

LoadProgress::~LoadProgress() {
    // After Done the thread is already joined, so the line is not ended twice.
    if (m_watcher.joinable()) Stop(false);
    g_expectingInput = false;
}
