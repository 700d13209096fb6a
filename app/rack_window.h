// The rack window's logic: a table of cards from a cards file, read and updated
// together on the many-cards engine, written once against the rack window layer.
// The engine runs on its own threads; its events come back to the window's thread.
#pragma once

#include "app/rack_jobs.h"
#include "app/rack_layer.h"
#include "engine/card_events.h"
#include "link/udp_link.h"

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class CManyCardsEngine;

// One row of the table: the card's address from the file, and what the last action found.
struct RackCard {
    std::wstring mac, ip;
    std::optional<std::wstring> serial, setMac, setIp, setMask; // the file's other cells, kept
    CardState state = CardState::Waiting;
    bool ran = false; // an action has been started on it
    CommandEnd end = CommandEnd::Pending;
    RackReadout readout;
    int percent = -1;
    std::vector<CardMessage> messages; // of the last action, oldest first
    std::string command;               // of the last action, as the results name it
    std::string members;               // the command's own members of the card's results
};

struct RackSettings {
    LinkTiming timing;             // of every card's link
    std::size_t jobs = 0;          // cards served at once, 0: all
    int retries = RETRIES_DEFAULT; // recoveries from lost datagrams in a row per step, 0: none
    // Where each card's record goes; none: VX418_LEDGER or the user's default ledger.
    std::optional<LedgerChoice> ledger;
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

    void StartRun(RackJobKind kind, std::vector<std::size_t> rows, std::shared_ptr<const UpdateImage> image);
    void UpdateSelected(RackJobKind kind);
    bool AskQuestion(const ConfirmRequest& request);
    void RunEnded(LedgerResult ledger);
    void AddOrEdit(std::optional<std::size_t> row);
    void RemoveSelected();
    void SaveCards();
    void SaveResults();
    void OpenCards();
    bool WriteFile(const std::wstring& path, const std::string& text);
    void ShowRow(std::size_t row);
    void ShowTable();
    void ShowSummary();
    void EnableActions();

    CRackLayer& m_layer;
    RackSettings m_settings;
    // The one writer of every run's records (it outlives the runs that hand records to it), and
    // how many it had lost when the last run ended.
    std::unique_ptr<CLedgerWriter> m_ledger;
    std::size_t m_ledgerLost = 0;
    std::vector<RackCard> m_cards;
    std::wstring m_summary;
    std::wstring m_lastAction;             // the caption of the last action, for the summary
    std::optional<RackJobKind> m_lastKind; // and its kind, for the results
    // The last run's end, for its results: stopped or declined, the port, its own messages.
    bool m_stopped = false;
    std::optional<PortStatistics> m_receive;
    std::vector<CardMessage> m_runMessages;
    std::unique_ptr<Run> m_run;
    std::thread m_runner;
    // Lets tasks posted to the window's thread find out that the window logic is gone.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
