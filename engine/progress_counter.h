// A card's progress reports as its link and update give them (a phase, a text, a
// percent or none, bytes), counted into the progress its front ends show: the
// phase's own clock, the percent kept over a report without one, and for the
// phases that walk through the card's memory the bytes, rate and time left.
#pragma once

#include "engine/card_events.h"

#include <chrono>
#include <optional>

class CProgressCounter {
public:
    struct Counted {
        CardProgress progress;
        bool newPhase = false; // the report started a phase (its clock starts again)
    };
    // percent < 0: the report changes the text only.
    Counted Count(ProgressPhase phase, const std::wstring& text, int percent, ProgressBytes bytes);

private:
    using Clock = std::chrono::steady_clock;
    std::optional<ProgressPhase> m_phase; // none before the first report
    Clock::time_point m_phaseStart{};
    int m_percent = 0;
};
