/*
 * Turns one finished card operation into a ledger record and hands it to the writer.
 * LedgerRecordOf copies the report's plain fields, then fills in versions, settings, link figures
 * and sectors, some of them parsed back out of the command's own JSON members. Later steps replace
 * what earlier ones set, so their order matters. LedgerSettingsJson and SettingsFromHex form a
 * round trip: the block is stored as hex beside its readable fields and can be turned back into
 * the same bytes.
 */
#include "engine/card_ledger.h"

#include "engine/exit_codes.h"
#include "ledger/json_reader.h"
#include "ledger/sha256.h"
#include "link/json_text.h"
#include "link/text.h"
#include "update/firmware_plan.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace {

const char* const kFirmwareUpdateCommand = "update-firmware";

std::string VersionsJson(const ReportIdentity& identity) {
    return CJsonObject()
        .Add("firmware_version", Narrow(identity.firmwareVersion))
        .Add("firmware_date", Narrow(identity.firmwareDate))
        .Add("hardware_version", Narrow(identity.hardwareVersion))
        .Text();
}

// The numbers of a JSON array of sector numbers.
std::vector<int> Sectors(const JsonValue* array) {
    // An absent array gives an empty list, and items that are not numbers are passed over.
    std::vector<int> sectors;
    if (array == nullptr)
        return sectors;
    for (const JsonValue& item : array->items)
        if (item.kind == JsonValue::Kind::Number)
            sectors.push_back(std::atoi(std::string(item.raw).c_str()));
    return sectors;
}

std::string BaseName(const std::string& path) {
    // Either separator ends the folder part: "fw/a.bin" and "fw\a.bin" both give "a.bin".
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

std::string LedgerSettingsJson(const SettingsBlock& settings) {
    std::string json = ReportSettingsJson(settings);
    // Drops the closing brace so that the block can be appended as one more member: {"a":1}
    // becomes {"a":1,"block":"..."}. This needs ReportSettingsJson to return an object with at
    // least one member and nothing after its brace.
    json.pop_back();
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&settings);
    return json + ",\"block\":\"" + HexOf(bytes, sizeof settings) + "\"}";
}

bool SettingsFromHex(const std::string& hex, SettingsBlock& settings) {
    // The hex is the struct's memory, two digits a byte, so a change to the size of SettingsBlock
    // makes blocks recorded before it unreadable here.
    if (hex.size() != 2 * sizeof settings)
        return false;
    std::uint8_t bytes[sizeof settings];
    for (std::size_t i = 0; i < sizeof settings; ++i) {
        unsigned value = 0;
        for (int j = 0; j < 2; ++j) {
            const char ch = hex[2 * i + static_cast<std::size_t>(j)];
            // The high digit comes first: "3a" gives 3, then 3 * 16 + 10 = 58. Only lower-case
            // letters are accepted.
            value <<= 4;
            if (ch >= '0' && ch <= '9')
                value |= static_cast<unsigned>(ch - '0');
            else if (ch >= 'a' && ch <= 'f')
                value |= static_cast<unsigned>(ch - 'a' + 10);
            else
                return false;
        }
        bytes[i] = static_cast<std::uint8_t>(value);
    }
    // Copied only once every digit was valid, so a false return leaves the caller's settings
    // untouched.
    std::memcpy(&settings, bytes, sizeof settings);
    return true;
}

std::string ImageFactsJson(const UpdateImage& image) {
    if (!image.bytes)
        return {};
    const std::vector<std::uint8_t>& bytes = *image.bytes;
    CSha256 hasher;
    // Hashes the bytes held in memory, which are those the cards are given, not whatever the file
    // at path holds by now.
    hasher.Update(bytes.data(), bytes.size());
    const auto digest = hasher.Finish();
    const std::string path = Narrow(image.path);
    CJsonObject json;
    json.Add("file", BaseName(path))
        .Add("path", path)
        .Add("bytes", static_cast<std::int64_t>(bytes.size()))
        .Add("sha256", HexOf(digest.data(), digest.size()));
    if (image.kind == ImageKind::Hardware)
        json.Add("usercode", Narrow(image.newVersion));
    else
        json.Add("version", Narrow(image.newVersion)).Add("date", Narrow(image.newDate));
    return json.Text();
}

LedgerRecord LedgerRecordOf(const LedgerRun& run, const CardOperation& operation) {
    const CardReport& report = operation.report;
    LedgerRecord record;
    record.program = run.program;
    record.arguments = run.arguments;
    record.command = report.command;
    record.mac = Narrow(report.mac);
    record.ip = Narrow(report.ip);
    record.exitCode = report.code;
    record.result = ResultCodeName(report.code);
    record.imageJson = run.imageJson;
    // Adding a half before the cast rounds to the nearest millisecond: 1.2346 s gives 1235.1, kept
    // as 1235.
    record.milliseconds = static_cast<std::int64_t>(operation.seconds * 1000.0 + 0.5);
    record.detailJson = CardObjectJson(report);
    if (!report.message.empty())
        record.message = report.message;
    else if (!report.messages.empty())
        record.message = Narrow(report.messages.back().caption) + ": " + Narrow(report.messages.back().text);

    if (operation.identityBefore)
        record.versionsBeforeJson = VersionsJson(*operation.identityBefore);
    if (report.identity) {
        record.identityRead = true;
        record.identityJson = ReportIdentityJson(*report.identity);
        record.versionsAfterJson = VersionsJson(*report.identity);
        record.firmwareVersion = Narrow(report.identity->firmwareVersion);
        record.firmwareDate = Narrow(report.identity->firmwareDate);
        record.hardwareVersion = Narrow(report.identity->hardwareVersion);
    }
    if (operation.settingsBefore) {
        record.settingsBeforeJson = LedgerSettingsJson(*operation.settingsBefore);
        // This serial stands unless settings read back after the command supply another below.
        record.serial = SerialText(*operation.settingsBefore);
    }

    // The block a settings command read back after its change, whole (what a restore can write).
    if (report.settingsAfter) {
        record.settingsAfterJson = LedgerSettingsJson(*report.settingsAfter);
        record.serial = SerialText(*report.settingsAfter);
    }
    // The card's own link figures (datagrams, time-outs, recoveries, round trips).
    if (!report.link.empty())
        record.linkJson = CJsonObject().AddRaw("card", report.link).Text();
    // The command's own members: the settings it read back after a change, the sectors, the link.
    JsonValue members;
    std::string error;
    if (!report.commandMembers.empty() && ParseJson(report.commandMembers, members, error)) {
        // Used only when the report has no whole block; otherwise this text would overwrite the
        // one stored above, which a restore can write.
        if (const JsonValue* after = members.Find("settings"); after != nullptr && !report.settingsAfter) {
            record.settingsAfterJson = std::string(after->raw);
            if (const std::string serial = after->String("serial"); !serial.empty())
                record.serial = serial;
        }
        // Assigning replaces the link text set above, so the card's figures are added again beside
        // the receive figures.
        if (const JsonValue* receive = members.Find("receive"); receive != nullptr)
            record.linkJson =
                report.link.empty()
                    ? CJsonObject().AddRaw("receive", receive->raw).Text()
                    : CJsonObject().AddRaw("card", report.link).AddRaw("receive", receive->raw).Text();
        std::vector<int> written = Sectors(members.Find("sectors_written"));
        std::vector<int> emptied = Sectors(members.Find("sectors_erased_past_image"));
        // A whole update that succeeded erased and wrote every sector of its plan; one that failed
        // says in its messages how far it came, and its sectors are not claimed here.
        const JsonValue* skipped = members.Find("skipped");
        // True only when the command listed no sectors itself, succeeded, was not skipped and gave
        // a length above zero; only then may the plan stand in for a list.
        const bool whole = members.Find("sectors_written") == nullptr &&
                           report.command == kFirmwareUpdateCommand && report.code == EXIT_OK &&
                           (skipped == nullptr || !skipped->boolean) && members.Integer("bytes") > 0;
        if (whole) {
            const FirmwarePlan plan =
                PlanWholeFirmwareUpdate(static_cast<std::uint32_t>(members.Integer("bytes")));
            emptied = plan.emptied;
            // Sectors that were erased but left empty are not claimed as written: if the plan
            // erases 5, 6 and 7 and empties 7, written gets 5 and 6.
            for (const int sector : plan.erased)
                if (std::find(emptied.begin(), emptied.end(), sector) == emptied.end())
                    written.push_back(sector);
        }
        if (members.Find("sectors_written") != nullptr || whole) {
            // The erased list joins both kinds, and the set sorts it and drops duplicates: written
            // 5 and 6 with emptied 7 gives 5, 6, 7.
            std::set<int> erased(written.begin(), written.end());
            erased.insert(emptied.begin(), emptied.end());
            record.sectorsWrittenJson = SectorListJson(written);
            record.sectorsErasedJson = SectorListJson(std::vector<int>(erased.begin(), erased.end()));
        }
    }
    return record;
}

void RecordCardOperation(CLedgerWriter* ledger, const LedgerRun& run, const CardOperation& operation) {
    // Checked first, so that without an active ledger no record is built.
    if (ledger == nullptr || ledger->Off())
        return;
    ledger->Add(LedgerRecordOf(run, operation));
}
