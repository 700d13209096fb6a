// The rack window's logic: a table of cards from a cards file, read and updated
// together on the many-cards engine, written once against the rack window layer.
// The engine runs on its own threads; its events come back to the window's thread.
#pragma once

#include "app/rack_action.h"
#include "app/rack_layer.h"
#include "engine/card_command.h"
#include "engine/card_events.h"
#include "ledger/ledger_store.h"
#include "ledger/ledger_writer.h"
#include "link/card_address.h"
#include "link/udp_link.h"
#include "protocol/card_link.h"

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class CManyCardsEngine;

// What the ledger last knew of a card, from before the card was read in this window.
struct RackLastKnown {
    std::wstring serial, firmwareVersion, firmwareDate, hardwareVersion;
    bool identityRead = false; // a record read its identity (the versions above are from it)
    std::wstring time;         // of its last record, UTC ("2027-01-04 18:56")
    std::wstring command, result;
};

// One row of the table: the card's address from the file, and what the last action found.
struct RackCard {
    CardAddress address;
    std::optional<std::wstring> serial, setMac, setIp, setMask; // the file's other cells, kept
    CardState state = CardState::Waiting;
    bool ran = false; // an action has been started on it
    CommandEnd end = CommandEnd::Pending;
    CardReadout readout;
    int percent = -1;
    std::vector<CardMessage> messages;      // of the last action, oldest first
    std::string command;                    // of the last action, as the results name it
    std::string members;                    // the command's own members of the card's results
    std::optional<RackLastKnown> lastKnown; // from the ledger, shown until the card is read
};

struct RackSettings {
    LinkTiming timing;             // of every card's link
    std::size_t jobs = 0;          // cards served at once, 0: all
    int retries = RETRIES_DEFAULT; // recoveries from lost datagrams in a row per step, 0: none
    // Where each card's record goes; none: VX418_LEDGER or the user's default ledger.
    std::optional<LedgerChoice> ledger;
    RackWaves waves; // of the updates, until the user changes them
};

class CRackWindow final : public CRackEvents {
public:
    CRackWindow(CRackLayer& layer, RackSettings settings = {});
    ~CRackWindow() override;
    CRackWindow(const CRackWindow&) = delete;
    CRackWindow& operator=(const CRackWindow&) = delete;

    // Fills the window (columns, actions, summary) with an empty table.
    void OnInit();
    // Loads a cards file in place of the table; a refused file: its box names the line, and
    // the table stays as it was.
    bool LoadCards(const std::wstring& path);

    void OnAction(RackAction action) override;
    bool OnClose() override;

    bool Running() const { return m_runner.joinable(); }
    // A question to the ledger (the last known states of a loaded file, a card's history) is out.
    bool AskingLedger() const { return m_ledgerQuestion.joinable(); }
    const std::vector<RackCard>& Cards() const { return m_cards; }
    const std::wstring& Summary() const { return m_summary; }

    // The table as a cards file, and the results as CSV and as the JSON of the command line's
    // many-card run.
    std::string CardsText() const;
    std::string ResultsCsv() const;
    std::string ResultsJson() const;

private:
    class Observer;
    struct Run;

    struct LedgerAnswer;

    void StartRun(RackJobKind kind, std::vector<std::size_t> rows, std::shared_ptr<const UpdateImage> image);
    void UpdateSelected(RackJobKind kind);
    void RetryFailed();
    void AskWaves();
    bool AskQuestion(const ConfirmRequest& request);
    void RunEnded(LedgerResult ledger);
    void AddOrEdit(std::optional<std::size_t> row);
    void RemoveSelected();
    void SaveCards();
    void SaveResults();
    void OpenCards();
    bool WriteFile(const std::wstring& path, const std::string& text);
    // The ledger: each loaded row's last known state, the rows whose firmware differs from an
    // image, a card's history. Its questions run on a thread of their own, one at a time.
    void LookUpLastKnown();
    void CompareFirmware();
    void ShowHistory();
    void AskLedger(std::function<LedgerStatus(CLedgerStore&, LedgerAnswer&)> question,
                   std::function<void(LedgerAnswer&)> shown);
    bool FirmwareDiffers(const RackCard& card) const;
    void ShowRow(std::size_t row);
    void ShowTable();
    void ShowSummary();
    void EnableActions();

    CRackLayer& m_layer;
    RackSettings m_settings;
    // The one writer of every run's records (it outlives the runs that hand records to it), and
    // how many it had lost when the last run ended.
    LedgerChoice m_ledgerChoice;
    std::unique_ptr<CLedgerWriter> m_ledger;
    std::size_t m_ledgerLost = 0;
    std::thread m_ledgerQuestion;
    std::size_t m_ledgerQuestions = 0; // asked so far; the last one's thread is m_ledgerQuestion
    std::wstring m_ledgerNote;         // why the loaded rows show no last known state
    std::size_t m_loads = 0;           // cards files loaded, so that a late answer meets only its own table
    // The image the rows were compared with (none: no row is marked).
    std::shared_ptr<const UpdateImage> m_compared;
    std::vector<RackCard> m_cards;
    std::wstring m_summary;
    std::wstring m_lastAction;                      // the caption of the last action, for the summary
    std::optional<RackJobKind> m_lastKind;          // and its kind, for the results
    std::shared_ptr<const UpdateImage> m_lastImage; // and its image, for a retry of the failed cards
    std::size_t m_questions = 0;                    // asked in the run (one per wave)
    std::wstring m_heldBack; // why the last run's waves or limit held cards back, for the summary
    // The last run's end, for its results: stopped or declined, the port, its own messages.
    bool m_stopped = false;
    std::optional<PortStatistics> m_receive;
    std::vector<CardMessage> m_runMessages;
    std::unique_ptr<Run> m_run;
    std::thread m_runner;
    // Lets tasks posted to the window's thread find out that the window logic is gone.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
