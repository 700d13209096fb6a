// vx418ctl settings restore: the settings block kept in the ledger for a serial number, found
// before anything is sent, then the command library's restore on the connected card.
#include "cli/settings_restore.h"

#include "cli/confirmation.h"
#include "cli/ledger_commands.h"
#include "cli/output_formats.h"
#include "commands/card_commands.h"
#include "commands/exit_codes.h"
#include "engine/card_ledger.h"
#include "ledger/json_reader.h"
#include "ledger/ledger_store.h"
#include "ledger/ledger_writer.h"
#include "link/mac_text.h"
#include "link/shown_text.h"
#include "link/text.h"
#include "protocol/card_session.h"

#include <algorithm>
#include <fstream>

namespace {

const wchar_t* const kRestoreCaption = L"Restore settings";
const wchar_t* const kNoLedger = L"This run keeps no ledger, so no settings are kept to restore.";
const wchar_t* const kLedgerProblem = L"The ledger %ls %ls: no settings were restored.";
const wchar_t* const kNothingKept = L"The ledger %ls holds no settings block of card %ls%ls.";
const wchar_t* const kNothingKeptAt = L" from %ls or before";
const wchar_t* const kNothingKeptChanged = L" read before a change";
const wchar_t* const kKeptLine = L"Restoring the settings kept %ls";

// A record's time at or before the moment --at names (the whole of its day, minute or second).
bool AtOrBefore(const std::string& time, const std::string& at) {
    return at.empty() || time.substr(0, at.size()) <= at;
}

} // namespace

int PrepareRestore(CliRun& run, CommandInput& input) {
    const CliOptions& options = run.options;
    if (input.kept)
        return EXIT_OK;
    const LedgerChoice choice = ChooseLedger(options.ledgerFile, options.noLedger);
    if (choice.off) {
        Say(run, kRestoreCaption, kNoLedger, MsgIcon::Error);
        return EXIT_FILE;
    }
    const std::wstring path = Widen(choice.path);
    const std::wstring serial = TerminalText(*options.serial);
    const std::wstring when = options.at.empty() ? std::wstring(kNothingKeptChanged)
                                                 : FormatW(kNothingKeptAt, Widen(options.at).c_str());
    std::vector<StoredRecord> records;
    if (std::ifstream(choice.path, std::ios::binary)) {
        CLedgerStore store;
        LedgerStatus status = store.Open(choice.path, false, kLedgerBusyMs);
        HistoryFilter filter;
        filter.serial = Narrow(*options.serial);
        if (status == LedgerStatus::Ok)
            status = store.History(filter, records);
        if (status != LedgerStatus::Ok) {
            Say(run, kRestoreCaption,
                FormatW(kLedgerProblem, path.c_str(), Widen(LedgerStatusText(status)).c_str()),
                MsgIcon::Error);
            return EXIT_FILE;
        }
    }
    // Newest first: without --at, the block read before the card's last settings change; with it,
    // the block the card held then (after the last record up to that moment).
    for (auto record = records.rbegin(); record != records.rend(); ++record) {
        if (!AtOrBefore(record->columns.time, options.at))
            continue;
        JsonValue json;
        std::string error;
        if (!ParseJson(record->text, json, error))
            continue;
        const JsonValue* before = json.Find("settings_before");
        const JsonValue* after = json.Find("settings_after");
        const bool changed = after != nullptr && after->kind == JsonValue::Kind::Object;
        if (options.at.empty() && !changed)
            continue;
        const JsonValue* source = !options.at.empty() && changed ? after : before;
        SettingsBlock block{};
        if (source == nullptr || source->kind != JsonValue::Kind::Object ||
            !SettingsFromHex(source->String("block"), block))
            continue;
        input.kept = block;
        input.keptTime = record->columns.time;
        break;
    }
    if (!input.kept) {
        Say(run, kRestoreCaption, FormatW(kNothingKept, path.c_str(), serial.c_str(), when.c_str()),
            MsgIcon::Error);
        return EXIT_FILE;
    }
    run.json.Add("kept_time", input.keptTime).AddRaw("kept", ReportSettingsJson(*input.kept));
    return CanConfirm(run, kRestoreCaption, Asked::Restore);
}

void RenderRestore(CliRun& run, const CCardLink&, CardReadout& card, CommandResult& result) {
    if (result.settingsAfter)
        run.json.AddRaw("settings", ReportSettingsJson(*result.settingsAfter));
    if (result.code == EXIT_OK)
        run.out +=
            Narrow(FormatW(kKeptLine,
                           Widen(run.input != nullptr ? run.input->keptTime : std::string()).c_str())) +
            "\n" +
            Narrow(
                SettingsSummaryText(card.settings, [](const std::wstring& v) { return TerminalText(v); })) +
            "\n";
}
