#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "BVH.h"
#include "BVHSplit.h"

namespace bvhbuild {

// Progress ticks of the build: one tick per candidate plane and one before each child; a tick whose counter value
// is a multiple of 1024 is printed. A single-threaded build prints exactly the sequence of a
// sequential sweep; a parallel one prints only values above the last printed one.

inline int ToPercent(float value) {
    // Always 0..99 in a real build; the guard keeps a conversion of a non-finite value defined.
    if (!(value > -2147483648.f && value < 2147483648.f)) return 0;
    return (int)value;
}

class ProgressPrinter {
public:
    explicit ProgressPrinter(bool exact) : m_exact(exact) {}

    // Takes n ticks from g_buildProgressCounter and returns its value before them. An exact
    // printer serves a build on one thread, and builds run one at a time, so its ticks need no
    // locked add (which also waits for every store before it): three a node.
    int32_t TakeTicks(int32_t n) {
        if (!m_exact) return g_buildProgressCounter.fetch_add(n, std::memory_order_relaxed);
        const int32_t before = g_buildProgressCounter.load(std::memory_order_relaxed);
        g_buildProgressCounter.store((int32_t)((uint32_t)before + (uint32_t)n), std::memory_order_relaxed);
        return before;
    }

    void Print(const char* format, float value) {
        const int percent = ToPercent(value);
        if (m_exact) {
            PrintExact(format, percent);
            return;
        }
        if (percent <= m_lastPrinted.load(std::memory_order_relaxed)) return;
        std::lock_guard<std::mutex> hold(m_lock);
        if (percent <= m_lastPrinted.load(std::memory_order_relaxed)) return;
        printf(format, percent);
        fflush(stdout);
        m_lastPrinted.store(percent, std::memory_order_relaxed);
    }

private:
    // Every tick's text goes out, but standard output is flushed only when the text differs from
    // the last one flushed: a build prints tens of thousands of ticks and only about a hundred
    // different percentages, and what the console shows is the same either way, without a
    // system call per tick.
    void PrintExact(const char* format, int percent) {
        if (format != m_lastFormat || percent != m_lastPercent) {
            m_lastFormat = format;
            m_lastPercent = percent;
            m_length = snprintf(m_text, sizeof m_text, format, percent);
            if (m_length < 0 || m_length >= (int)sizeof m_text) m_length = 0;
            const bool changed = memcmp(m_text, m_flushed, sizeof m_text) != 0;
            fwrite(m_text, 1, (size_t)m_length, stdout);
            if (changed) {
                fflush(stdout);
                memcpy(m_flushed, m_text, sizeof m_text);
            }
            return;
        }
        fwrite(m_text, 1, (size_t)m_length, stdout);
    }

    bool m_exact;
    const char* m_lastFormat = nullptr;
    int m_lastPercent = 0;
    int m_length = 0;
    char m_text[16] = {};
    char m_flushed[16] = {};
    std::atomic<int> m_lastPrinted{-1};
    std::mutex m_lock;
};

// Takes the node's candidate ticks (X, Y, Z planes in order, plus extraTicks more) from the
// counter and prints those that fall on a multiple of 1024. Returns the first counter value after
// the candidate ticks.
int32_t CandidateTicks(ProgressPrinter& printer, const AxisPlan plan[3], int extraTicks);

// The tick before a child: printed when its counter value is a multiple of 1024.
void ChildTick(ProgressPrinter& printer, int32_t counter, float progress);

// The candidate ticks of a node's axes.
int32_t CountCandidateTicks(const AxisPlan plan[3]);

// The tasks of a parallel build take their ticks in per-thread batches, so that threads do not
// pass the counter's cache line around once per node: a batch reaches the counter once it holds
// 65536 ticks, or when the task flushes it at its end. A batch that passes a multiple of 1024
// prints the progress of the node that completed it (parallel output only has to rise).
void TakeBatchedTicks(ProgressPrinter& printer, int32_t ticks, float progress);
void FlushBatchedTicks(ProgressPrinter& printer);

}  // namespace bvhbuild
