// A card operation's record for the ledger, built from what the operation produced (its result
// object, what connecting read, the time it took), and the one call that hands it to the ledger
// when a card's operation ends.
#pragma once

#include "commands/update_image.h"
#include "engine/cards_report.h"
#include "ledger/ledger_record.h"
#include "ledger/ledger_writer.h"
#include "protocol/settings_block.h"

#include <optional>
#include <string>
#include <vector>

// What every card of a run shares in its record.
struct LedgerRun {
    std::string program;                // "vx418ctl 1.0.0"
    std::vector<std::string> arguments; // the command line after the program's name
    std::string imageJson;              // the image's facts, once for the run ("" for none)
};

// What one card's operation produced.
struct CardOperation {
    const CardReport& report;                     // its result object
    std::optional<ReportIdentity> identityBefore; // as read when it connected
    std::optional<SettingsBlock> settingsBefore;  // as read when it connected
    double seconds = 0;
};

LedgerRecord LedgerRecordOf(const LedgerRun& run, const CardOperation& operation);
// The one place where a card's operation ends in the ledger (nothing when ledger is null).
void RecordCardOperation(CLedgerWriter* ledger, const LedgerRun& run, const CardOperation& operation);

// An image's facts for the records, from the bytes the run read once: its file name, size and
// SHA-256, with its version and date (a firmware image) or its USERCODE (a hardware image); ""
// when it holds no bytes.
std::string ImageFactsJson(const UpdateImage& image);
// A settings block for the records: its fields as the results show them and the whole block in hex
// (what settings restore writes back).
std::string LedgerSettingsJson(const SettingsBlock& settings);
// The block back from LedgerSettingsJson's hex; false when it is not 128 bytes of hex.
bool SettingsFromHex(const std::string& hex, SettingsBlock& settings);
