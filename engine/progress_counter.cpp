/*
 * Turns each report into the progress to show, keeping the phase, its start time and the last
 * percent between calls.
 */
#include "engine/progress_counter.h"

#include <algorithm>

CProgressCounter::Counted CProgressCounter::Count(ProgressPhase phase, const std::wstring& text, int percent,
                                                  ProgressBytes bytes) {
    Counted counted;
    counted.newPhase = phase != m_phase;
    if (counted.newPhase) {
        m_phase = phase;
        m_phaseStart = Clock::now();
    }
    if (percent >= 0)
        m_percent = std::min(percent, 100);
    CardProgress& progress = counted.progress;
    progress.phase = phase;
    progress.text = text;
    progress.percent = m_percent;
    if (bytes.total > 0 && WalksMemory(phase)) {
        progress.total = bytes.total;
        progress.bytes = std::min(bytes.done, bytes.total);
        const double seconds = std::chrono::duration<double>(Clock::now() - m_phaseStart).count();
        // Waits for half a second and a first byte, which keeps both divisors above zero: 3000 of
        // 12000 bytes after 2 s give a rate of 1500 and 6 s left.
        if (seconds > 0.5 && progress.bytes > 0) {
            progress.rate = static_cast<double>(progress.bytes) / seconds;
            progress.secondsLeft = static_cast<double>(progress.total - progress.bytes) / progress.rate;
        }
    }
    return counted;
}
