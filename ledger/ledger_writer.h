// The one writer of a run's records: cards hand their records over from any thread without
// waiting, and one thread of its own writes them in batches, one transaction each, so a slow,
// locked or broken ledger never holds a card up. What it could not write is said at the end.
#pragma once

#include "ledger/ledger_store.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// How long a batch waits for another program that holds the ledger. Each program's commit is
// short, but two runs on one ledger on a loaded computer (or the first opening after a crash, which
// folds the log back in) can hold it for a good part of a second; the cards never wait for this,
// only the end of a run that is still writing its last records.
inline constexpr int kLedgerBusyMs = 5000;
// The environment variable that names the ledger file when --ledger does not.
inline constexpr const char* kLedgerVariable = "VX418_LEDGER";

// Which ledger a run keeps: path, or none when off.
struct LedgerChoice {
    bool off = false;
    std::string path;
};
// From --ledger FILE (option, "" when not given), --no-ledger, the environment and the default.
// A build without a ledger is always off.
LedgerChoice ChooseLedger(const std::string& option, bool noLedger);
// Whether this build keeps a ledger at all.
bool LedgerBuilt();

// How the records of a run fared.
struct LedgerResult {
    LedgerStatus status = LedgerStatus::Ok; // the first failure, or Ok
    std::size_t written = 0;
    std::size_t lost = 0;
    std::string path;
    std::string detail; // SQLite's words for the failure
};
// The message for a result with lost records ("" when nothing was lost).
std::string LedgerLossMessage(const LedgerResult& result);

class CLedgerWriter {
public:
    // No thread and no file when the choice is off.
    explicit CLedgerWriter(const LedgerChoice& choice, int busyMs = kLedgerBusyMs);
    ~CLedgerWriter();
    CLedgerWriter(const CLedgerWriter&) = delete;
    CLedgerWriter& operator=(const CLedgerWriter&) = delete;

    bool Off() const { return m_off; }
    // Hands a record over; returns at once. The record's time is taken now when it has none.
    void Add(LedgerRecord record);
    // Waits until what was handed over so far is written (or lost), and says how the records fared
    // so far; the writer goes on.
    LedgerResult Flush();
    // Writes what was handed over, ends the thread, and says how the records fared. Add after
    // Finish keeps nothing.
    LedgerResult Finish();

private:
    void Serve();

    bool m_off;
    std::string m_path;
    int m_busyMs;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::vector<LedgerRecord> m_queue;
    bool m_writing = false; // a batch is being written
    bool m_closing = false;
    bool m_finished = false;
    LedgerResult m_result;
    std::thread m_thread;
};
