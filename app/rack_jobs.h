// What the rack window does on one card of a run: connect and read it as the
// dialog's CONNECT does, and update its firmware or hardware; each card ends
// with a typed outcome and a readout of what it holds, for its row.
#pragma once

#include "engine/card_job.h"
#include "engine/card_ledger.h"
#include "engine/cards_report.h"
#include "link/json_text.h"
#include "update/firmware_footer.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class RackJobKind { Read, Firmware, Hardware };

// How a card's job ended, for its row's state and the results file.
enum class RackOutcome {
    Pending,    // not ended yet
    Read,       // connected and read (F5)
    Updated,    // the update went through and the card reports the file's version
    Skipped,    // the card already had the file's version and the user asked to skip such cards
    UpToDate,   // only changed sectors: none differed
    NoAnswer,   // the card did not answer (the handshake or a later step)
    WrongCard,  // the device answering is another part
    Refused,    // the card refused a command or reported something else than it was given
    Mismatch,   // the firmware read back differs from the file
    FileFailed, // the card's own copy of the file could not be read
    Stopped,    // stopped at a block boundary
    NotStarted, // the run stopped or the question was declined before the card's turn
};

// What a card holds, as read while connecting (and again after an update).
struct RackReadout {
    bool connected = false;
    ReportIdentity identity;
    bool settingsRead = false;
    SettingsBlock settings{};
};

// The file of an update, checked once on the window's thread before the run.
struct RackUpdateFile {
    std::wstring path;
    std::uint64_t bytes = 0;
    FirmwareFooter footer;            // firmware
    std::wstring newVersion, newDate; // the footer's values as shown (firmware), the byte code's version
    std::wstring version;             // the file's version text as the question shows it
    std::wstring usercode;            // hardware: the byte code's version number
};

// The check boxes of the question, answered before any card runs its command.
struct RackRunOptions {
    std::atomic<bool> onlyChanged{false};
    std::atomic<bool> skipSame{false};
};

class CRackCardJob final : public CCardJob, private CNotifier {
public:
    CRackCardJob(RackJobKind kind, std::wstring ip, std::wstring mac, CCardEvents& events,
                 const RackUpdateFile* file, const RackRunOptions* options);

    CNotifier& Notifier() override { return *this; }
    CardEnd Connect(CCardLink& link) override;
    bool NeedsConfirmation(const CCardLink& link) const override;
    CardVersions Versions(const CCardLink& link) const override;
    CardEnd Run(CCardLink& link) override;
    CardEnd Skip(CardSkip why) override;
    int Code() const override { return static_cast<int>(m_outcome); }
    std::string CodeName() const override;

    // Where the card's record goes when its operation ends (none: nothing is recorded).
    void SetLedger(CLedgerWriter* ledger, const LedgerRun* run) {
        m_ledger = ledger;
        m_ledgerRun = run;
    }
    // The card's object of the results, as its row shows it once it ended.
    CardReport Report() const;

    RackOutcome Outcome() const { return m_outcome; }
    const RackReadout& Readout() const { return m_readout; }
    // The command's own members of the card's results object ("{...}"), as vx418ctl gives them.
    std::string Members() const { return m_members.Text(); }

    // The firmware text a row shows: "version (date)".
    static std::wstring FirmwareText(const std::wstring& version, const std::wstring& date);

private:
    MsgAnswer MessageBox(const std::wstring& text, const std::wstring& caption, MsgIcon icon,
                         MsgButtons buttons) override;
    void ShowProgress(const std::wstring& text, int percent) override;
    void ShowProgress(ProgressPhase phase, const std::wstring& text, int percent) override;
    void Say(const std::wstring& caption, const std::wstring& text, MsgIcon icon);
    void TakeIdentity(const CCardLink& link);
    CardEnd End(RackOutcome outcome);
    CardEnd RunFirmware(CCardLink& link);
    CardEnd RunHardware(CCardLink& link);

    RackJobKind m_kind;
    std::wstring m_ip, m_mac;
    CCardEvents& m_events;
    const RackUpdateFile* m_file;
    const RackRunOptions* m_options;
    RackReadout m_readout;
    CJsonObject m_members;
    RackOutcome m_outcome = RackOutcome::Pending;
    std::vector<CardMessage> m_messages; // what the card's row was told, oldest first
    CLedgerWriter* m_ledger = nullptr;
    const LedgerRun* m_ledgerRun = nullptr;
    std::chrono::steady_clock::time_point m_start;
    std::optional<ReportIdentity> m_identityBefore;
    std::optional<SettingsBlock> m_settingsBefore;
};

// The outcome's name in the results file ("updated", "no answer").
const char* RackOutcomeName(RackOutcome outcome);
// The outcome as the result code of the many-cards results (engine/exit_codes.h).
int RackOutcomeCode(RackOutcome outcome);
// The command of a job in the many-cards results, as vx418ctl names it ("info", "update-firmware").
const char* RackCommandName(RackJobKind kind);
