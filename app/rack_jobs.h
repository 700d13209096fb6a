// What the rack window does on one card of a run: connect and read it as the
// dialog's CONNECT does, or run an update of the command library on it; each
// card ends with the library's result and a readout of what it holds, for its row.
#pragma once

#include "commands/card_commands.h"
#include "engine/card_job.h"
#include "engine/card_ledger.h"
#include "engine/cards_report.h"
#include "protocol/card_link.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

enum class RackJobKind { Read, Firmware, Hardware };

// What a card holds, as read while connecting (and again after an update).
struct RackReadout {
    bool connected = false;
    ReportIdentity identity;
    // The firmware area was erased or partly written and not made whole: the firmware version
    // the card last reported is gone.
    bool firmwareGone = false;
    bool settingsRead = false;
    SettingsBlock settings{};
    std::string link;             // the card's link figures as JSON, once it was connected to
    std::uint64_t recoveries = 0; // of those figures
};

// The check boxes of the question, answered before any card runs its command.
struct RackRunOptions {
    std::atomic<bool> onlyChanged{false};
    std::atomic<bool> skipSame{false};
    int retries = RETRIES_DEFAULT; // set before the run starts
};

class CRackCardJob final : public CCardJob, private CNotifier, private CCommandEvents {
public:
    // image: an update's, read and checked once for the run and shared by its cards (null: a read).
    CRackCardJob(RackJobKind kind, const CardAddress& address, CCardEvents& events,
                 std::shared_ptr<const UpdateImage> image, const RackRunOptions* options);

    CNotifier& Notifier() override { return *this; }
    CardEnd Connect(CCardLink& link) override;
    bool NeedsConfirmation(const CCardLink& link) const override;
    CardVersions Versions(const CCardLink& link) const override;
    CardEnd Run(CCardLink& link) override;
    CardEnd Skip(CardSkip why) override;
    int Code() const override { return CommandEndCode(m_end); }
    std::string CodeName() const override { return CommandEndName(m_end); }

    // Where the card's record goes when its operation ends (none: nothing is recorded).
    void SetLedger(CLedgerWriter* ledger, const LedgerRun* run) {
        m_ledger = ledger;
        m_ledgerRun = run;
    }
    // The card's object of the results, as its row shows it once it ended.
    CardReport Report() const;

    CommandEnd End() const { return m_end; }
    const RackReadout& Readout() const { return m_readout; }
    // The command's own members of the card's results object ("{...}"), as vx418ctl gives them.
    std::string Members() const { return m_members.Text(); }

private:
    // The card link's boxes and progress.
    MsgAnswer MessageBox(const std::wstring& text, const std::wstring& caption, MsgIcon icon,
                         MsgButtons buttons) override;
    void ShowProgress(const std::wstring& text, int percent) override;
    void ShowProgress(ProgressPhase phase, const std::wstring& text, int percent) override;
    void ShowProgressBytes(ProgressPhase phase, const std::wstring& text, int percent,
                           ProgressBytes bytes) override;
    // A row's message says what to do next where the dialog's boxes leave it out.
    bool WantsAdvice() const override { return true; }
    // The command's events.
    void Say(const CardMessage& message) override {
        m_messages.push_back(message);
        m_events.Message(message);
    }
    std::wstring StopName() const override;
    CardEnd Ended(CommandEnd end);

    RackJobKind m_kind;
    CardAddress m_address;
    CCardEvents& m_events;
    std::shared_ptr<const UpdateImage> m_image;
    const RackRunOptions* m_options;
    RackReadout m_readout;
    CJsonObject m_members;
    CommandEnd m_end = CommandEnd::Pending;
    std::vector<CardMessage> m_messages; // what the card's row was told, oldest first
    int m_percent = 0;                   // of the last progress report that had one
    CLedgerWriter* m_ledger = nullptr;
    const LedgerRun* m_ledgerRun = nullptr;
    std::chrono::steady_clock::time_point m_start;
    std::optional<ReportIdentity> m_identityBefore;
    std::optional<SettingsBlock> m_settingsBefore;
};

// A row's bar, 0 to 100: how far the card's whole run is, of its phases and their bytes.
int RowPercent(const CardProgress& progress);

// The command of a job in the many-cards results, as vx418ctl names it ("info", "update-firmware").
const char* RackCommandName(RackJobKind kind);
