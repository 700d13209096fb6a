// The ledger of one vx418ctl run: which file it keeps, what every card's record shares (the
// program, the command line, the image), the hand-over of a card's record when its operation
// ends, and the message when records could not be written.
#pragma once

#include "cli/cli_run.h"
#include "engine/card_ledger.h"

#include <chrono>
#include <optional>

class CCliLedger {
public:
    explicit CCliLedger(const CliOptions& options);
    // Once the command's file was checked: the image the cards' records name.
    void SetImage(const CommandInput& input);
    // A card's operation ended (from any thread).
    void Record(const CardReport& report, const std::optional<ReportIdentity>& identityBefore,
                const std::optional<SettingsBlock>& settingsBefore, double seconds);
    // Where the cards' records go, and what they share (once the image was set).
    CLedgerWriter* Writer() { return &m_writer; }
    const LedgerRun& Run() const { return m_run; }
    // Waits for the records to be written; says on standard error what could not be (the cards'
    // results and the exit code stay what they are).
    void Finish();

private:
    CLedgerWriter m_writer;
    LedgerRun m_run;
    bool m_finished = false;
};

// What connecting read before the command changed anything, and when the card's operation began.
struct CardBefore {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::optional<ReportIdentity> identity;
    std::optional<SettingsBlock> settings;
    bool began = false; // the card was asked anything at all

    void Take(const CardReadout& card) {
        identity = card.identity;
        if (card.settingsRead)
            settings = card.settings;
    }
    double Seconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
};
