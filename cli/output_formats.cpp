// What vx418ctl prints besides its messages: the JSON object of a card, the
// messages as JSON, usage errors, and the lines of the datagram log.
#include "cli/cli_run.h"
#include "cli/console.h"
#include "engine/exit_codes.h"
#include "link/shown_text.h"
#include "link/text.h"

#include <cstdio>

namespace {

const char* const kUsagePrefix = "vx418ctl: ";
const char* const kUsageHint = "Try 'vx418ctl --help'.";

const char* IconName(MsgIcon icon) {
    switch (icon) {
    case MsgIcon::Error:
        return "error";
    case MsgIcon::Warning:
        return "warning";
    case MsgIcon::Question:
        return "question";
    case MsgIcon::Information:
        return "information";
    case MsgIcon::Stop:
        return "stop";
    }
    return "error";
}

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
                            std::size_t length) {
    return console::UtcTimestamp() + " " + (card.empty() ? std::string() : card + " ") + direction + " " +
           std::to_string(length) + " " + LogText(data, length);
}

std::string MessagesJson(const CConsoleNotifier& notifier) {
    std::string messages = "[";
    for (const CConsoleNotifier::Message& message : notifier.Messages()) {
        if (messages.size() > 1)
            messages += ',';
        messages += CJsonObject()
                        .Add("caption", Narrow(message.caption))
                        .Add("text", Narrow(message.text))
                        .Add("icon", IconName(message.icon))
                        .Text();
    }
    return messages + "]";
}

std::string CardJson(const CliRun& run, int code, const CardReadout& card) {
    const CliOptions& options = run.options;
    CJsonObject json;
    json.Add("command", options.commandName)
        .Add("exit_code", code)
        .Add("result", ResultCodeName(code))
        .AddRaw("card", CJsonObject().Add("ip", Narrow(options.ip)).Add("mac", Narrow(options.mac)).Text());
    if (!card.identityJson.empty())
        json.AddRaw("identity", card.identityJson);
    if (!card.settingsJson.empty())
        json.AddRaw("settings", card.settingsJson);
    json.AddRaw("messages", MessagesJson(run.notifier));
    std::string text = json.Text();
    if (!run.json.Empty()) {
        // The command's own members follow the common ones.
        text.pop_back();
        const std::string members = run.json.Text();
        text += ',';
        text.append(members, 1, std::string::npos);
    }
    return text;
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
