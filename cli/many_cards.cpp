#include "cli/many_cards.h"

#include "cli/card_board.h"
#include "cli/card_record.h"
#include "cli/card_run.h"
#include "cli/commands.h"
#include "cli/confirmation.h"
#include "cli/console.h"
#include "cli/output_formats.h"
#include "cli/port_report.h"
#include "cli/run_texts.h"
#include "commands/card_commands.h"
#include "commands/exit_codes.h"
#include "engine/cards_file.h"
#include "engine/cards_report.h"
#include "engine/command_job.h"
#include "engine/many_cards_engine.h"
#include "engine/previous_results.h"
#include "link/ip_text.h"
#include "link/text.h"

#include <cstdio>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>

namespace {

using namespace run_text;

const char* const kNothingToSet =
    "line %d: settings set has nothing to set for card %s (no value in the file, and no --serial, "
    "--set-mac, --set-ip or --set-mask)";
const wchar_t* const kFolderCaption = L"Read firmware";
const wchar_t* const kNotAFolder = L"%ls is not a folder: with --cards, read-firmware writes one file per "
                                   L"card into a folder, named after the card's IP address.";
const char* const kCardFileName = "%s.bin";
// Between the messages of a card's table entry (its cause, then what became of the card).
const char* const kMessageSeparator = "; ";

const char* const kNoneToRunAgain =
    "vx418ctl: no card of %s failed or was stopped in %s: nothing to run again\n";

// --only-failed matched no card: said, and nothing is sent.
int NothingToRunAgain(const CliOptions& options) {
    if (options.json) {
        CardsReport report;
        report.command = options.commandName;
        report.code = EXIT_OK;
        std::printf("%s\n", CardsReportJson(report).c_str());
    } else if (!options.quiet) {
        std::fprintf(stderr, kNoneToRunAgain, options.cardsFile.c_str(), options.onlyFailedFile.c_str());
    }
    std::fflush(stdout);
    return EXIT_OK;
}

std::string Printf(const char* format, int number, const std::string& text) {
    char line[512];
    std::snprintf(line, sizeof line, format, number, text.c_str());
    return line;
}

// The message the table and the results show for a card (engine/cards_report.h says which of its
// messages): on the terminal made safe for it, in the JSON as text.
std::string TableMessage(const std::vector<CardMessage>& messages, bool terminal) {
    std::string text;
    for (const CardMessage& message : RowMessages(messages)) {
        if (!text.empty())
            text += kMessageSeparator;
        text += terminal ? CConsoleNotifier::MessageLine(message.caption, message.text)
                         : CConsoleNotifier::MessageText(message.caption, message.text);
    }
    return text;
}

// Each card's options: its address, and for settings set its own values where the file gives them.
bool CardOptions(const CliOptions& options, const CardRow& row, CliOptions& card, std::string& error) {
    card = options;
    card.cardsFile.clear();
    card.address = row.address;
    if (options.command == CliCommand::SettingsSet) {
        if (row.serial)
            card.serial = row.serial;
        if (row.setMac)
            card.setMac = row.setMac;
        if (row.setIp)
            card.setIp = row.setIp;
        if (row.setMask)
            card.setMask = row.setMask;
        if (!card.serial && !card.setMac && !card.setIp && !card.setMask) {
            error = Printf(kNothingToSet, row.line, Narrow(row.address.IpText()));
            return false;
        }
    }
    // An audit asks each card for the serial number its row gives.
    if (options.command == CliCommand::Audit && row.serial)
        card.serial = row.serial;
    if (options.command == CliCommand::ReadFirmware) {
        std::string folder = options.file;
        if (!console::IsSeparator(folder.back()))
            folder += '/';
        char name[64];
        std::snprintf(name, sizeof name, kCardFileName, Narrow(row.address.IpText()).c_str());
        card.file = folder + name;
    }
    return true;
}

// A datagram of the card's to the log (kept: the bytes taken of it, length: its own); with no
// direction, data is a line of its own.
using LogLine = std::function<void(const std::string& card, const char* direction, const char* data,
                                   std::size_t kept, std::size_t length)>;

// The run's limits on which cards start, as a card held back by them says.
struct RunLimits {
    unsigned maxFailed = 0; // the number of failed cards that holds the rest back
    std::string maxFailedText;
    unsigned pilot = 0;
};

// vx418ctl's words for a card of the run that did not get to its command, or was stopped.
JobTexts CliJobTexts(const RunLimits& limits) {
    const CardMessage stopped{kInterruptCaption, FormatW(kStoppedEarly, console::InterruptName()),
                              MsgIcon::Warning};
    JobTexts texts;
    texts.stopName = console::InterruptName();
    texts.stoppedConnecting = stopped;
    texts.stoppedBefore = stopped;
    texts.failedLimit = {kNotStartedCaption,
                         FormatW(kFailedLimit, limits.maxFailed, Widen(limits.maxFailedText).c_str()),
                         MsgIcon::Warning};
    texts.pilotFailed = {kNotStartedCaption, FormatW(kPilotFailed, limits.pilot, limits.pilot),
                         MsgIcon::Warning};
    texts.notStartedName = kNotStartedName;
    texts.naming = EndNaming::ExitCode;
    return texts;
}

// What vx418ctl does itself for one card of the run: its options, and the lines of its output.
struct CliCard {
    CliOptions options;
    std::string out;
    std::unique_ptr<CCommandJob> job;
};

// The card's job with vx418ctl's part of it: the command's members and checks before anything
// is sent, its rendering, the datagram log, Ctrl+C as the stop.
std::unique_ptr<CCommandJob> CardJob(CliCard& card, CCardEvents& events, const CommandInput& input,
                                     const LogLine& log, const int& declinedCode, const RunLimits& limits) {
    const CliOptions& options = card.options;
    const std::string name = Narrow(options.address.IpText());
    JobHooks hooks;
    hooks.stopRequested = [] { return console::InterruptRequested(); };
    hooks.quoted = [](const std::wstring& value) { return TerminalText(value); };
    hooks.declinedCode = [&declinedCode] { return declinedCode; };
    hooks.prepare = [&card, input](CJsonObject& members, CNotifier& notifier) {
        CliRun run{card.options, notifier, members, card.out, true};
        CommandInput prepared = input;
        return PrepareCommand(run, prepared);
    };
    hooks.render = [&card, input](const CCardLink& link, CardReadout& readout, CommandResult& result,
                                  CJsonObject& members, CNotifier& notifier) {
        CliRun run{card.options, notifier, members, card.out, true, &input};
        if (const CommandSpec* spec = FindCommand(card.options.command);
            spec != nullptr && spec->render != nullptr)
            spec->render(run, link, readout, result);
    };
    hooks.reportMessage = [](const std::vector<CardMessage>& messages) {
        return TableMessage(messages, false);
    };
    if (log) {
        hooks.datagrams = [log, name](bool sent, const char* data, std::size_t kept, std::size_t length) {
            log(name, sent ? "send" : "recv", data, kept, length);
        };
        // No direction: a line of its own, the card's link figures.
        hooks.linkFigures = [log, name](const LinkFigures& figures) {
            const std::string line = LinkFiguresLogText(name, figures);
            log(name, nullptr, line.data(), line.size(), line.size());
        };
    }
    auto job =
        std::make_unique<CCommandJob>(options.command, options.address, events, input,
                                      CommandOptionsOf(options), CliJobTexts(limits), std::move(hooks));
    job->SetRetries(options.retries < 0 ? RETRIES_DEFAULT : options.retries);
    return job;
}

} // namespace

int RunManyCards(const CliOptions& options) {
    std::vector<CardRow> rows;
    std::string error;
    if (!TakeCardsFile(options.cardsFile, rows, error))
        return ReportUsageError(options.commandName, options.json, error);
    if (!options.onlyFailedFile.empty()) {
        // Only the cards that a previous run left unfinished, matched by IP and MAC.
        std::vector<UnfinishedCard> unfinished;
        if (!ReadUnfinishedCards(options.onlyFailedFile, unfinished, error))
            return ReportUsageError(options.commandName, options.json, error);
        rows = RowsToRunAgain(rows, unfinished);
        if (rows.empty())
            return NothingToRunAgain(options);
    }
    // Each card's own options and output; a card's job refers to its entry, which never moves.
    std::vector<CliCard> cliCards(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (!CardOptions(options, rows[i], cliCards[i].options, error))
            return ReportUsageError(options.commandName, options.json, error);

    // The run's own messages (file checks, the question) go where a single card's would.
    CConsoleNotifier runNotifier(options.quiet, false);
    CJsonObject runJson;
    std::string runOut;
    CliRun run{options, runNotifier, runJson, runOut, false};
    std::vector<CCommandJob*> cards; // every card's job, once the run could begin
    std::vector<CardOutcome> outcomes;
    std::optional<PortStatistics> receive; // the port's receiving, once it was opened

    CCliLedger ledger(options);
    const auto finish = [&](int code) {
        console::CloseLogFile();
        ledger.Finish();
        if (options.json) {
            CardsReport report;
            report.command = options.commandName;
            report.code = code;
            for (std::size_t i = 0; i < cards.size() && i < outcomes.size(); ++i)
                report.cards.push_back(cards[i]->Report());
            report.receive = receive;
            report.messages = CardMessages(runNotifier);
            std::printf("%s\n", CardsReportJson(report).c_str());
        } else {
            for (std::size_t i = 0; i < cards.size(); ++i) {
                const std::string& out = cliCards[i].out;
                std::size_t start = 0;
                while (start < out.size()) {
                    std::size_t end = out.find('\n', start);
                    if (end == std::string::npos)
                        end = out.size();
                    // Each line of a card's output carries its address, as its messages do.
                    std::printf("%s: %s\n", Narrow(cliCards[i].options.address.IpText()).c_str(),
                                out.substr(start, end - start).c_str());
                    start = end + 1;
                }
            }
            if (!outcomes.empty())
                std::fputs(CCardBoard::Table(outcomes).c_str(), stdout);
        }
        std::fflush(stdout);
        return code;
    };

    // Everything about files is settled before the first datagram: the command's file is read and
    // checked once for the run (its messages once), and every card shares what was read.
    CommandInput runInput;
    if (options.command == CliCommand::ReadFirmware) {
        if (console::KindOf(options.file) != console::PathKind::Folder) {
            runNotifier.MessageBox(FormatW(kNotAFolder, Widen(options.file).c_str()), kFolderCaption,
                                   MsgIcon::Error, MsgButtons::Ok);
            return finish(EXIT_FILE);
        }
    } else if (const int code = PrepareCommand(run, runInput); code != EXIT_OK) {
        return finish(code);
    }
    ledger.SetImage(runInput);

    const std::optional<ImageKind> image = CommandEntryOf(options.command)->image;
    const wchar_t* caption = image ? UpdateCaption(*image) : L"";
    std::vector<std::string> names;
    for (const CardRow& row : rows)
        names.push_back(Narrow(row.address.IpText()));
    // What a declined question leaves each card that waited for it with (and the whole run).
    int declinedCode = EXIT_OK;
    BoardSettings view;
    view.live = console::StderrIsTerminal();
    view.quiet = options.quiet;
    view.write = [](const std::string& text) {
        std::fputs(text.c_str(), stderr);
        std::fflush(stderr);
    };
    view.columns = console::TerminalColumns;
    CCardBoard* shown = nullptr;
    view.confirm = [&](const ConfirmRequest& request) {
        const std::string text = CCardBoard::QuestionText(caption, request, names);
        if (options.yes) {
            if (!options.quiet)
                shown->Say(text + Narrow(kConfirmedByYesNote));
            return true;
        }
        std::string answer;
        if (!console::AskOnTerminal(text + kConfirmPrompt, answer)) {
            runNotifier.MessageBox(kNoTerminal, caption, MsgIcon::Error, MsgButtons::Ok);
            declinedCode = EXIT_USAGE;
            return false;
        }
        if (console::InterruptRequested() ||
            (answer != "y" && answer != "Y" && answer != "yes" && answer != "YES")) {
            runNotifier.MessageBox(kDeclined, caption, MsgIcon::Warning, MsgButtons::Ok);
            declinedCode = EXIT_INTERRUPTED;
            return false;
        }
        return true;
    };
    CCardBoard board(names, std::move(view));
    shown = &board;

    // The log is shared by every card: the first write that fails is said once, above the cards,
    // and the run goes on without it.
    std::mutex logMutex;
    std::string logFailure;
    LogLine log;
    if (!options.logFile.empty())
        log = [&](const std::string& card, const char* direction, const char* data, std::size_t kept,
                  std::size_t length) {
            std::lock_guard lock(logMutex);
            const std::string line = direction != nullptr
                                         ? DatagramLogLine(card, direction, data, kept, length)
                                         : std::string(data, length);
            if (!console::WriteLogLine(line, logFailure))
                board.Say(CConsoleNotifier::MessageLine(kFileCaption, Widen(logFailure)));
        };

    EngineSettings settings;
    settings.timing = TimingForRun(options);
    settings.jobs = options.jobs;
    RunLimits limits;
    limits.maxFailed = options.maxFailedPercent
                           ? static_cast<unsigned>((options.maxFailed * rows.size() + 99) / 100)
                           : options.maxFailed;
    if (options.maxFailed != 0 && limits.maxFailed == 0)
        limits.maxFailed = 1;
    limits.maxFailedText = options.maxFailedText;
    limits.pilot = options.pilot;
    settings.maxFailed = limits.maxFailed;
    settings.pilot = options.pilot;
    if (log)
        settings.dropped = [&log](std::uint32_t ip, std::uint16_t sourcePort, const char* data,
                                  std::size_t kept, std::size_t length) {
            const std::uint32_t host = HostToNet(ip); // the same swap both ways
            char source[32];
            std::snprintf(source, sizeof source, "%u.%u.%u.%u:%u", host >> 24, (host >> 16) & 0xFF,
                          (host >> 8) & 0xFF, host & 0xFF, sourcePort);
            log(source, "drop", data, kept, length);
        };
    CManyCardsEngine engine(rows.size(), std::move(settings), board);
    std::vector<CCardJob*> jobs;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        CliCard& card = cliCards[i];
        card.job = CardJob(card, engine.Events(i), runInput, log, declinedCode, limits);
        card.job->SetLedger(ledger.Writer(), &ledger.Run());
        // Before anything is sent: the command's input (the run's, checked once), and its members.
        card.job->PrepareInput();
        cards.push_back(card.job.get());
        jobs.push_back(card.job.get());
    }
    if (!options.logFile.empty() && !console::OpenLogFile(options.logFile, error)) {
        runNotifier.MessageBox(Widen(error), kFileCaption, MsgIcon::Error, MsgButtons::Ok);
        cards.clear(); // no card ran
        return finish(EXIT_FILE);
    }
    const RunEnd ended = engine.Run(jobs, runNotifier);
    if (const std::optional<PortStatistics> statistics = engine.PortReceiving()) {
        // What the port received and lost on this computer, in the log and the JSON.
        receive = statistics;
        if (!options.logFile.empty()) {
            std::lock_guard lock(logMutex);
            if (!LogPortStatistics(*statistics, logFailure))
                board.Say(CConsoleNotifier::MessageLine(kFileCaption, Widen(logFailure)));
        }
    }
    board.Close();
    if (ended == RunEnd::NoNetwork) {
        cards.clear();
        return finish(EXIT_OTHER);
    }

    bool allSucceeded = true;
    for (std::size_t i = 0; i < cards.size(); ++i) {
        const CCommandJob& card = *cards[i];
        allSucceeded = allSucceeded && card.Code() == EXIT_OK;
        outcomes.push_back({names[i], card.Code(), card.CodeName(), TableMessage(card.Messages(), true),
                            engine.Seconds(i), card.Readout().recoveries});
    }
    if (!logFailure.empty()) // for the JSON's messages; it was printed when it happened
        runNotifier.Record(kFileCaption, Widen(logFailure), MsgIcon::Warning);
    // A declined question, or no terminal to ask it on, leaves every card as it was.
    if (ended == RunEnd::Declined)
        return finish(declinedCode);
    // A run whose cards all succeeded but whose log is cut short ends as a file error.
    if (allSucceeded)
        return finish(logFailure.empty() ? EXIT_OK : EXIT_FILE);
    // A run that was asked to stop is an interrupted run, whatever each card was left with (each
    // card's own code stays in the table and the JSON).
    return finish(console::InterruptRequested() ? EXIT_INTERRUPTED : EXIT_SOME_CARDS_FAILED);
}
