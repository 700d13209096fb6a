#include "ledger/ledger_record.h"

#include "ledger/json_reader.h"
#include "link/json_text.h"

#include <chrono>
#include <cstdio>
#include <ctime>

const char* const kNoPreviousHash = "0000000000000000000000000000000000000000000000000000000000000000";

namespace {

const int kFormat = 1;

std::string JsonOrNull(const std::string& json) {
    return json.empty() ? std::string("null") : json;
}

std::string ArgumentsJson(const std::vector<std::string>& arguments) {
    std::string array = "[";
    for (const std::string& argument : arguments) {
        if (array.size() > 1)
            array += ',';
        array += JsonString(argument);
    }
    return array + "]";
}

} // namespace

std::string CanonicalText(const LedgerRecord& record, const ChainPlace& place) {
    CJsonObject card;
    card.Add("serial", record.serial).Add("mac", record.mac).Add("ip", record.ip);
    CJsonObject inventory;
    inventory.Add("identity_read", record.identityRead)
        .Add("firmware_version", record.firmwareVersion)
        .Add("firmware_date", record.firmwareDate)
        .Add("hardware_version", record.hardwareVersion);
    CJsonObject json;
    json.Add("format", kFormat)
        .Add("chain", place.chain)
        .Add("sequence", place.sequence)
        .Add("previous", place.previous)
        .Add("time", record.time)
        .Add("computer", place.computer)
        .Add("user", place.user)
        .Add("program", record.program)
        .Add("command", record.command)
        .AddRaw("arguments", ArgumentsJson(record.arguments))
        .AddRaw("card", card.Text())
        .AddRaw("identity", JsonOrNull(record.identityJson))
        .AddRaw("now", inventory.Text())
        .AddRaw("versions_before", JsonOrNull(record.versionsBeforeJson))
        .AddRaw("versions_after", JsonOrNull(record.versionsAfterJson))
        .AddRaw("settings_before", JsonOrNull(record.settingsBeforeJson))
        .AddRaw("settings_after", JsonOrNull(record.settingsAfterJson))
        .AddRaw("image", JsonOrNull(record.imageJson))
        .AddRaw("sectors_erased", JsonOrNull(record.sectorsErasedJson))
        .AddRaw("sectors_written", JsonOrNull(record.sectorsWrittenJson))
        .Add("exit_code", record.exitCode)
        .Add("result", record.result)
        .Add("message", record.message)
        .Add("milliseconds", record.milliseconds)
        .AddRaw("link", JsonOrNull(record.linkJson))
        .AddRaw("detail", JsonOrNull(record.detailJson));
    return json.Text();
}

bool ColumnsOf(const std::string& text, RecordColumns& columns, std::string& error) {
    JsonValue json;
    if (!ParseJson(text, json, error))
        return false;
    const JsonValue* card = json.Find("card");
    const JsonValue* now = json.Find("now");
    if (json.kind != JsonValue::Kind::Object || json.Integer("format") != kFormat || card == nullptr ||
        now == nullptr || json.String("chain").empty() || json.Integer("sequence") < 1 ||
        json.String("previous").size() != 64 || json.String("time").empty()) {
        error = "not a ledger record";
        return false;
    }
    columns = RecordColumns();
    columns.place.chain = json.String("chain");
    columns.place.sequence = json.Integer("sequence");
    columns.place.previous = json.String("previous");
    columns.place.computer = json.String("computer");
    columns.place.user = json.String("user");
    columns.time = json.String("time");
    columns.serial = card->String("serial");
    columns.mac = card->String("mac");
    columns.ip = card->String("ip");
    columns.command = json.String("command");
    columns.result = json.String("result");
    columns.exitCode = static_cast<int>(json.Integer("exit_code"));
    columns.message = json.String("message");
    columns.milliseconds = json.Integer("milliseconds");
    const JsonValue* read = now->Find("identity_read");
    columns.identityRead = read != nullptr && read->boolean;
    columns.firmwareVersion = now->String("firmware_version");
    columns.firmwareDate = now->String("firmware_date");
    columns.hardwareVersion = now->String("hardware_version");
    return true;
}

std::string UtcNow() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &seconds);
#else
    gmtime_r(&seconds, &utc);
#endif
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms));
    return text;
}
