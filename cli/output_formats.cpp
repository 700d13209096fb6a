// What vx418ctl prints besides its messages: what goes into the JSON object of a card (the
// results builder writes it), usage errors, and the lines of the datagram log.
#include "cli/output_formats.h"

#include "cli/console.h"
#include "commands/exit_codes.h"
#include "link/shown_text.h"
#include "link/text.h"

#include <algorithm>
#include <cstdio>

namespace {

const char* const kUsagePrefix = "vx418ctl: ";
const char* const kUsageHint = "Try 'vx418ctl --help'.";
// After the kept bytes of a datagram too long to take: " [cut: the first N bytes]".
const char* const kCutMarkStart = " [cut: the first ";
const char* const kCutMarkEnd = " bytes]";

// A datagram for the log: printable ASCII as it is, CR and LF as \r \n, other bytes as \xHH.
std::string LogText(const char* data, std::size_t length) {
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char ch = static_cast<unsigned char>(data[i]);
        if (ch == '\r')
            text += "\\r";
        else if (ch == '\n')
            text += "\\n";
        else if (ch == '\\')
            text += "\\\\";
        else if (ch >= 0x20 && ch < 0x7F)
            text += static_cast<char>(ch);
        else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", ch);
            text += hex;
        }
    }
    return text;
}

void PrintUsageError(const std::string& error) {
    // What the error quotes from outside is shown safely already; this keeps it so whatever it quotes.
    std::fprintf(stderr, "%s%s\n%s\n", kUsagePrefix, TerminalText(error).c_str(), kUsageHint);
}

} // namespace

std::string DatagramLogLine(const std::string& card, const char* direction, const char* data,
                            std::size_t kept, std::size_t length) {
    std::string line = console::UtcTimestamp() + " " + (card.empty() ? std::string() : card + " ") +
                       direction + " " + std::to_string(length) + " " + LogText(data, std::min(kept, length));
    if (kept < length)
        line += kCutMarkStart + std::to_string(kept) + kCutMarkEnd;
    return line;
}

std::vector<CardMessage> CardMessages(const CConsoleNotifier& notifier) {
    std::vector<CardMessage> messages;
    for (const CConsoleNotifier::Message& message : notifier.Messages())
        messages.push_back({message.caption, message.text, message.icon});
    return messages;
}

CardReport ReportOf(const CliRun& run, int code, const CardReadout& card, std::vector<CardMessage> messages) {
    CardReport report;
    report.command = run.options.commandName;
    report.code = code;
    report.ip = run.options.address.IpText();
    report.mac = run.options.address.MacText();
    report.identity = card.identity;
    if (card.settingsShown)
        report.settings = card.settings;
    report.settingsAfter = card.settingsAfter;
    report.messages = std::move(messages);
    if (!run.json.Empty())
        report.commandMembers = run.json.Text();
    return report;
}

int ReportUsageError(const std::string& commandName, bool json, const std::string& error) {
    PrintUsageError(error);
    if (json) {
        CJsonObject object;
        object.Add("command", commandName)
            .Add("exit_code", static_cast<int>(EXIT_USAGE))
            .Add("result", ResultCodeName(EXIT_USAGE))
            .Add("error", error);
        std::printf("%s\n", object.Text().c_str());
    }
    return EXIT_USAGE;
}
