// The ledger file: an SQLite database in WAL mode that records are only ever added to, each in
// its chain by hash, and the questions asked of it (history, inventory, the chain's check, export
// and import). One store is used by one thread at a time.
#pragma once

#include "ledger/ledger_record.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// How a ledger operation ended.
enum class LedgerStatus {
    Ok,
    Off,          // --no-ledger: nothing is kept
    NotAvailable, // this build keeps no ledger
    CannotOpen,   // the file or its folder cannot be made, opened or written
    Locked,       // another program holds the file longer than a record may wait
    Corrupt,      // the file is no ledger, or SQLite found it damaged
    Failed,       // anything else SQLite refused
};
// A short text for the status ("is locked by another program").
const char* LedgerStatusText(LedgerStatus status);

// A record as the ledger holds it.
struct StoredRecord {
    std::int64_t id = 0; // its row in this file
    std::string hash;
    std::string text; // the canonical text
    RecordColumns columns;
};

struct HistoryFilter {
    std::string serial, mac, ip; // at most one of them
    std::string since;           // records at or after this UTC time text ("2027-01-04", ...)
};

// The last known state of one card.
struct InventoryRow {
    std::string serial, mac, ip;
    std::string firmwareVersion, firmwareDate, hardwareVersion;
    std::string lastSeen;   // the last time its identity was read ("" never)
    std::string lastTime;   // the time of its last record
    std::string lastResult; // that record's result
    std::string lastCommand;
};

// The result of a check of the chains: the first broken record, when one is.
struct ChainCheck {
    std::int64_t records = 0;
    std::int64_t chains = 0;
    bool broken = false;
    std::int64_t brokenId = 0; // its row
    std::string brokenChain;
    std::int64_t brokenSequence = 0;
    std::string reason;
};

struct ImportCount {
    std::int64_t added = 0;
    std::int64_t present = 0; // already in this ledger
};

class CLedgerStore {
public:
    CLedgerStore();
    ~CLedgerStore();
    CLedgerStore(const CLedgerStore&) = delete;
    CLedgerStore& operator=(const CLedgerStore&) = delete;

    // Opens path, making it (mode 0600, its folder 0700) when create is set. busyMs bounds every
    // wait for another program's lock.
    LedgerStatus Open(const std::string& path, bool create, int busyMs);
    bool IsOpen() const;
    // SQLite's own words for the last failure, for the message after the status.
    const std::string& Detail() const { return m_detail; }
    // This file's chain id and the computer and user that records written here carry.
    const std::string& Chain() const { return m_chain; }

    // Adds the records in one transaction, each after the last of this file's chain: all or none.
    LedgerStatus Append(const std::vector<LedgerRecord>& records, const std::string& computer,
                        const std::string& user);

    LedgerStatus History(const HistoryFilter& filter, std::vector<StoredRecord>& records);
    LedgerStatus Inventory(std::vector<InventoryRow>& rows);
    LedgerStatus Verify(ChainCheck& check);
    // Every record as one JSON line: {"hash":"...","record":{...}}.
    LedgerStatus Export(std::string& lines);
    // The lines of an export: every record checked (its hash, its place after the one before it in
    // its chain); a record already here is left, a new one added. All or nothing: on a refusal
    // error names the line and why, and nothing is added.
    LedgerStatus Import(const std::string& lines, ImportCount& count, std::string& error);

private:
    struct Database;
    std::unique_ptr<Database> m_db;
    std::string m_detail;
    std::string m_chain;
};

// Opens the ledger at path for reading: a ledger that does not exist yet holds nothing (missing is
// set and the store stays closed).
LedgerStatus OpenLedgerForReading(const std::string& path, CLedgerStore& store, bool& missing);

// One export line's record: its text and hash as written, checked against each other.
bool ReadExportLine(const std::string& line, std::string& text, std::string& hash, std::string& error);
