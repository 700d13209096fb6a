#include "cli/many_cards.h"

#include "cli/card_board.h"
#include "cli/cards_file.h"
#include "cli/cli_run.h"
#include "cli/console.h"
#include "cli/exit_codes.h"
#include "cli/port_report.h"
#include "cli/run_texts.h"
#include "link/ip_text.h"
#include "link/text.h"
#include "link/udp_port.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>

namespace {

using namespace run_text;

const char* const kNothingToSet =
    "line %d: settings set has nothing to set for card %s (no value in the file, and no --serial, "
    "--set-mac, --set-ip or --set-mask)";
const wchar_t* const kFolderCaption = L"Read firmware";
const wchar_t* const kNotAFolder = L"%ls is not a folder: with --cards, read-firmware writes one file per "
                                   L"card into a folder, named after the card's IP address.";
const char* const kCardFileName = "%s.bin";
const wchar_t* const kManyQuestion = L"Are you sure to update %d cards?\n\n%lsNew version %ls";
const wchar_t* const kCurrentLine = L"%ls: current version %ls\n";
const wchar_t* const kOtherCaption = L"Error";
const wchar_t* const kNoMemory = L"Out of memory for the card's link.";

// The update commands: the question's caption and the versions it shows.
struct UpdateQuestion {
    CliCommand command;
    const wchar_t* caption;
    std::wstring (*current)(const CCardLink& link);
    std::wstring (*offered)(const UpdatePlan& plan);
};
const UpdateQuestion kQuestions[] = {
    {CliCommand::UpdateFirmware, L"Firmware update", FirmwareVersionOf, FirmwareVersionOf},
    {CliCommand::UpdateHardware, L"Hardware update", HardwareVersionOf, HardwareVersionOf},
};

const UpdateQuestion* QuestionFor(CliCommand command) {
    for (const UpdateQuestion& question : kQuestions)
        if (question.command == command)
            return &question;
    return nullptr;
}

std::string Printf(const char* format, int number, const std::string& text) {
    char line[512];
    std::snprintf(line, sizeof line, format, number, text.c_str());
    return line;
}

// One card of the run: its own options, reporter, readout, plan and link.
struct Card {
    explicit Card(const CliOptions& base, CCardBoard& board, std::size_t index)
        : options(base),
          notifier(base.quiet, console::StderrIsTerminal(), &board.Sink(index)), run{options, notifier, json,
                                                                                     out, false} {}
    CliOptions options;
    CConsoleNotifier notifier;
    CJsonObject json;
    std::string out;
    CliRun run;
    CardReadout readout;
    UpdatePlan plan;
    std::unique_ptr<CCardLink> link;
    int code = EXIT_OK;
    bool connected = false;
    double seconds = 0;
};

// The message the table shows for a card: its last error or warning, else its last message.
std::string TableMessage(const CConsoleNotifier& notifier) {
    const auto& messages = notifier.Messages();
    for (auto it = messages.rbegin(); it != messages.rend(); ++it)
        if (it->icon == MsgIcon::Error || it->icon == MsgIcon::Warning || it->icon == MsgIcon::Stop)
            return CConsoleNotifier::MessageLine(it->caption, it->text);
    return messages.empty() ? std::string()
                            : CConsoleNotifier::MessageLine(messages.back().caption, messages.back().text);
}

// Each card's options: its address, and for settings set its own values where the file gives them.
bool CardOptions(const CliOptions& options, const CardRow& row, CliOptions& card, std::string& error) {
    card = options;
    card.cardsFile.clear();
    card.mac = row.mac;
    card.ip = row.ip;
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
            error = Printf(kNothingToSet, row.line, Narrow(row.ip));
            return false;
        }
    }
    if (options.command == CliCommand::ReadFirmware) {
        std::string folder = options.file;
        if (!console::IsSeparator(folder.back()))
            folder += '/';
        char name[64];
        std::snprintf(name, sizeof name, kCardFileName, Narrow(row.ip).c_str());
        card.file = folder + name;
    }
    return true;
}

} // namespace

int RunManyCards(const CliOptions& options) {
    std::vector<CardRow> rows;
    std::string error;
    if (!ReadCardsFile(options.cardsFile, rows, error))
        return ReportUsageError(options.commandName, options.json, error);
    std::vector<CliOptions> cardOptions(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (!CardOptions(options, rows[i], cardOptions[i], error))
            return ReportUsageError(options.commandName, options.json, error);

    // The run's own messages (file checks, the question) go where a single card's would.
    CConsoleNotifier runNotifier(options.quiet, false);
    CJsonObject runJson;
    std::string runOut;
    CliRun run{options, runNotifier, runJson, runOut, false};
    std::vector<std::unique_ptr<Card>> cards;
    std::vector<CardOutcome> outcomes;
    std::string receiveJson; // the port's receiving, once it was opened

    const auto finish = [&](int code) {
        console::CloseLogFile();
        if (options.json) {
            CJsonObject json;
            json.Add("command", options.commandName).Add("exit_code", code).Add("result", ExitCodeName(code));
            std::string array = "[";
            for (const auto& card : cards) {
                if (array.size() > 1)
                    array += ',';
                array += CardJson(card->run, card->code, card->readout);
            }
            json.AddRaw("cards", array + "]");
            if (!receiveJson.empty())
                json.AddRaw("receive", receiveJson);
            json.AddRaw("messages", MessagesJson(runNotifier));
            std::printf("%s\n", json.Text().c_str());
        } else {
            for (const auto& card : cards) {
                std::size_t start = 0;
                while (start < card->out.size()) {
                    std::size_t end = card->out.find('\n', start);
                    if (end == std::string::npos)
                        end = card->out.size();
                    // Each line of a card's output carries its address, as its messages do.
                    std::printf("%s: %s\n", Narrow(card->options.ip).c_str(),
                                card->out.substr(start, end - start).c_str());
                    start = end + 1;
                }
            }
            if (!outcomes.empty())
                std::fputs(CCardBoard::Table(outcomes).c_str(), stdout);
        }
        std::fflush(stdout);
        return code;
    };

    // Everything about files is settled before the first datagram: the command's file once for
    // the run (its messages once), then again for each card, which reads it on its own.
    UpdatePlan runPlan;
    if (options.command == CliCommand::ReadFirmware) {
        if (console::KindOf(options.file) != console::PathKind::Folder) {
            runNotifier.MessageBox(FormatW(kNotAFolder, Widen(options.file).c_str()), kFolderCaption,
                                   MsgIcon::Error, MsgButtons::Ok);
            return finish(EXIT_FILE);
        }
    } else if (const int code = PrepareCommand(run, runPlan); code != EXIT_OK) {
        return finish(code);
    }
    std::vector<std::string> names;
    for (const CardRow& row : rows)
        names.push_back(Narrow(row.ip));
    const bool live = console::StderrIsTerminal();
    CCardBoard board(names, live, options.quiet, [](const std::string& text) {
        std::fputs(text.c_str(), stderr);
        std::fflush(stderr);
    });
    for (std::size_t i = 0; i < rows.size(); ++i) {
        cards.push_back(std::make_unique<Card>(cardOptions[i], board, i));
        Card& card = *cards.back();
        card.code = PrepareCommand(card.run, card.plan);
    }
    if (!options.logFile.empty() && !console::OpenLogFile(options.logFile, error)) {
        runNotifier.MessageBox(Widen(error), kFileCaption, MsgIcon::Error, MsgButtons::Ok);
        cards.clear(); // no card ran
        return finish(EXIT_FILE);
    }
    // The log is shared by every card: the first write that fails is said once, above the cards,
    // and the run goes on without it.
    std::mutex logMutex;
    std::string logFailure;
    const auto log = [&](const std::string& card, const char* direction, const char* data,
                         std::size_t length) {
        std::lock_guard lock(logMutex);
        if (!console::WriteLogLine(DatagramLogLine(card, direction, data, length), logFailure))
            board.Say(CConsoleNotifier::MessageLine(kFileCaption, Widen(logFailure)));
    };

    // The one socket of the run; every card's link is a channel on it. The channels go before
    // the port does, each removing its ARP entry on its way out.
    const LinkTiming timing = TimingForRun(options);
    if (StartNetworking(runNotifier) != 0) {
        cards.clear();
        return finish(EXIT_OTHER);
    }
    int result = EXIT_OK;
    {
        CUdpPort port(timing.localPort);
        if (port.Open(runNotifier, timing.timeoutMs) != 0) {
            platform::StopSockets();
            cards.clear();
            return finish(EXIT_OTHER);
        }
        if (!options.logFile.empty())
            port.SetDropObserver(
                [&](std::uint32_t ip, std::uint16_t sourcePort, const char* data, std::size_t length) {
                    const std::uint32_t host = HostToNet(ip); // the same swap both ways
                    char source[32];
                    std::snprintf(source, sizeof source, "%u.%u.%u.%u:%u", host >> 24, (host >> 16) & 0xFF,
                                  (host >> 8) & 0xFF, host & 0xFF, sourcePort);
                    log(source, "drop", data, length);
                });

        const UpdateQuestion* question = QuestionFor(options.command);
        using Clock = std::chrono::steady_clock;
        const auto timed = [&](Card& card, auto step) {
            const auto start = Clock::now();
            step();
            card.seconds += std::chrono::duration<double>(Clock::now() - start).count();
        };
        const auto done = [&](std::size_t index) {
            Card& card = *cards[index];
            card.link.reset(); // its ARP entry goes now, on the card's own thread
            board.Finished(index, card.code, ExitCodeName(card.code));
        };
        // Connect each card (and, without a question to ask, run its command at once).
        RunOnCards(cards.size(), options.jobs, [&](std::size_t index) {
            Card& card = *cards[index];
            if (card.code != EXIT_OK) {
                done(index);
                return;
            }
            board.Started(index);
            timed(card, [&] {
                if (console::InterruptRequested()) {
                    card.notifier.MessageBox(FormatW(kStoppedEarly, console::InterruptName()),
                                             kInterruptCaption, MsgIcon::Warning, MsgButtons::Ok);
                    card.code = EXIT_INTERRUPTED;
                    return;
                }
                card.link.reset(new (std::nothrow) CCardLink(port, &card.notifier, timing));
                if (!card.link) {
                    card.notifier.MessageBox(kNoMemory, kOtherCaption, MsgIcon::Error, MsgButtons::Ok);
                    card.code = EXIT_OTHER;
                    return;
                }
                if (!options.logFile.empty()) {
                    const std::string name = Narrow(card.options.ip);
                    card.link->SetDatagramObserver(
                        [&log, name](bool sent, const char* data, std::size_t length) {
                            log(name, sent ? "send" : "recv", data, length);
                        });
                }
                if (card.link->OpenSocket() != 0 || card.link->LoadInterfaceTable() != 0) {
                    card.code = EXIT_OTHER;
                    return;
                }
                card.code = ConnectCard(card.run, *card.link, card.readout);
                card.connected = card.code == EXIT_OK;
                if (card.connected && question == nullptr)
                    card.code = RunCommand(card.run, *card.link, card.readout, card.plan);
            });
            if (question == nullptr || card.code != EXIT_OK)
                done(index);
        });

        // An update: one question for every card that is connected, then the updates.
        std::vector<std::size_t> waiting;
        for (std::size_t i = 0; i < cards.size(); ++i)
            if (question != nullptr && cards[i]->connected && cards[i]->code == EXIT_OK)
                waiting.push_back(i);
        if (!waiting.empty()) {
            std::wstring current;
            for (std::size_t index : waiting)
                current += FormatW(kCurrentLine, cards[index]->options.ip.c_str(),
                                   question->current(*cards[index]->link).c_str());
            const std::wstring text = FormatW(kManyQuestion, static_cast<int>(waiting.size()),
                                              current.c_str(), question->offered(runPlan).c_str());
            bool confirmed = options.yes;
            if (options.yes) {
                if (!options.quiet)
                    board.Say(CConsoleNotifier::MessageLine(question->caption,
                                                            FormatW(kConfirmedByYes, text.c_str())));
            } else {
                board.Close();
                std::string answer;
                const std::string prompt =
                    CConsoleNotifier::MessageLine(question->caption, text) + "\n" + kConfirmPrompt;
                if (!console::AskOnTerminal(prompt, answer)) {
                    runNotifier.MessageBox(kNoTerminal, question->caption, MsgIcon::Error, MsgButtons::Ok);
                    result = EXIT_USAGE;
                } else if (console::InterruptRequested() ||
                           (answer != "y" && answer != "Y" && answer != "yes" && answer != "YES")) {
                    runNotifier.MessageBox(kDeclined, question->caption, MsgIcon::Warning, MsgButtons::Ok);
                    result = EXIT_INTERRUPTED;
                } else {
                    confirmed = true;
                }
            }
            if (confirmed) {
                RunOnCards(waiting.size(), options.jobs, [&](std::size_t n) {
                    Card& card = *cards[waiting[n]];
                    card.run.confirmed = true;
                    timed(card,
                          [&] { card.code = RunCommand(card.run, *card.link, card.readout, card.plan); });
                    done(waiting[n]);
                });
            } else {
                for (std::size_t index : waiting) {
                    cards[index]->code = result;
                    done(index);
                }
            }
        }
        // What the port received and lost on this computer, in the log and the JSON.
        const PortStatistics statistics = port.Statistics();
        receiveJson = ReceiveJson(statistics);
        if (!options.logFile.empty()) {
            std::lock_guard lock(logMutex);
            if (!LogPortStatistics(statistics, logFailure))
                board.Say(CConsoleNotifier::MessageLine(kFileCaption, Widen(logFailure)));
        }
        board.Close();
    }
    platform::StopSockets();

    bool allSucceeded = true;
    for (const auto& card : cards) {
        allSucceeded = allSucceeded && card->code == EXIT_OK;
        outcomes.push_back({Narrow(card->options.ip), card->code, ExitCodeName(card->code),
                            TableMessage(card->notifier), card->seconds});
    }
    if (!logFailure.empty()) // for the JSON's messages; it was printed when it happened
        runNotifier.Record(kFileCaption, Widen(logFailure), MsgIcon::Warning);
    // A declined question, or no terminal to ask it on, leaves every card as it was.
    if (result != EXIT_OK)
        return finish(result);
    // A run whose cards all succeeded but whose log is cut short ends as a file error.
    if (allSucceeded)
        return finish(logFailure.empty() ? EXIT_OK : EXIT_FILE);
    // A run that was asked to stop is an interrupted run, whatever each card was left with (each
    // card's own code stays in the table and the JSON).
    return finish(console::InterruptRequested() ? EXIT_INTERRUPTED : EXIT_SOME_CARDS_FAILED);
}
