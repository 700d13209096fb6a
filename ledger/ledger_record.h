// One record of the ledger: what was done to a card, by whom, where and when, and how it ended.
// Its canonical text (a JSON object with members in a fixed order) is what the chain hashes and
// what an export carries, so a record reads the same on every computer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A record as a card operation produced it. Members holding JSON ("...Json") are objects or
// arrays already written by the JSON writer, or empty when there is nothing to say (null).
struct LedgerRecord {
    std::string time;    // UTC, "2027-01-04T18:56:50.123Z"; the writer takes the clock when empty
    std::string program; // "vx418ctl 1.0.0"
    std::string command; // "update-firmware"
    std::vector<std::string> arguments; // the command line after the program's name, as typed
    std::string serial, mac, ip;        // the card: its serial as read, the address it was reached at
    std::string identityJson;           // the identity as read
    std::string versionsBeforeJson, versionsAfterJson;
    std::string settingsBeforeJson, settingsAfterJson;
    std::string imageJson; // the file the command sent or compared
    std::string sectorsErasedJson, sectorsWrittenJson;
    int exitCode = 0;
    std::string result;  // the exit code's name ("success", "no answer", ...)
    std::string message; // what the card's line says
    std::int64_t milliseconds = 0;
    std::string linkJson;   // the link's figures where the command has them
    std::string detailJson; // the card's whole result object, as the results document prints it
    // The firmware and hardware the card reports now, for the inventory ("" when not read).
    std::string firmwareVersion, firmwareDate, hardwareVersion;
    bool identityRead = false;
};

// Where a record stands in its chain, and who wrote it: set by the ledger when it is stored.
struct ChainPlace {
    std::string chain; // the ledger file's own id (16 hex digits), one chain per file it was written in
    std::int64_t sequence = 0; // 1 for the chain's first record
    std::string previous;      // the hash of the record before it (64 zeros for the first)
    std::string computer, user;
};

// The hash before a chain's first record.
extern const char* const kNoPreviousHash;

// The record's canonical text.
std::string CanonicalText(const LedgerRecord& record, const ChainPlace& place);

// The columns the ledger keeps beside a record's text, read back from the text itself, so that
// an imported record and a checked one are read the same way as a written one.
struct RecordColumns {
    ChainPlace place;
    std::string time, serial, mac, ip, command, result;
    int exitCode = 0;
    std::string firmwareVersion, firmwareDate, hardwareVersion;
    bool identityRead = false;
    std::int64_t milliseconds = 0;
    std::string message;
};
// False with error set when text is no record of this format.
bool ColumnsOf(const std::string& text, RecordColumns& columns, std::string& error);

// The time now in UTC as records write it.
std::string UtcNow();
