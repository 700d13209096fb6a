#include "cli/vx418ctl.h"

#include "cli/card_record.h"
#include "cli/card_run.h"
#include "cli/commands.h"
#include "cli/confirmation.h"
#include "cli/console.h"
#include "cli/help.h"
#include "cli/ledger_commands.h"
#include "cli/many_cards.h"
#include "cli/output_formats.h"
#include "cli/port_report.h"
#include "cli/run_texts.h"
#include "commands/exit_codes.h"
#include "link/address_on_host.h"
#include "link/mac_text.h"
#include "link/shown_text.h"
#include "link/text.h"
#include "protocol/card_session.h"
#include "vx418_version.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace {

using namespace run_text;

// What vx418ctl reads from outside its command line.
const char* const kIpOption = "--ip";
const char* const kTestPauseVariable = "VX418CTL_TEST_PAUSE_MS";     // for tests only
const char* const kTestTimeoutVariable = "VX418CTL_TEST_TIMEOUT_MS"; // for tests only

LinkTiming TimingFor(const CliOptions& options) {
    LinkTiming timing;
    if (options.cardPort != 0)
        timing.cardPort = options.cardPort;
    if (options.localPortGiven)
        timing.localPort = options.localPort;
    if (const char* pause = std::getenv(kTestPauseVariable); pause != nullptr && *pause != '\0') {
        char* end = nullptr;
        const long ms = std::strtol(pause, &end, 10);
        if (*end == '\0' && ms >= 0 && ms <= SEND_PAUSE_MS)
            timing.pauseMs = static_cast<int>(ms);
    }
    // Only ever longer than the product's, for test machines under load.
    if (const char* timeout = std::getenv(kTestTimeoutVariable); timeout != nullptr && *timeout != '\0') {
        char* end = nullptr;
        const long ms = std::strtol(timeout, &end, 10);
        if (*end == '\0' && ms >= RECEIVE_TIMEOUT_MS && ms <= 10000)
            timing.timeoutMs = static_cast<int>(ms);
    }
    return timing;
}

int StoppedEarly(CliRun& run) {
    Say(run, kInterruptCaption, FormatW(kStoppedEarly, console::InterruptName()), MsgIcon::Warning);
    return EXIT_INTERRUPTED;
}

// The single card's run, after its command line was read.
int RunOneCard(const CliOptions& options) {
    CConsoleNotifier notifier(options.quiet, console::StderrIsTerminal());
    CJsonObject commandJson;
    std::string out;
    CliRun run{options, notifier, commandJson, out, false};
    CardReadout card;
    std::string error;
    CCliLedger ledger(options);
    CardBefore before;

    const auto finish = [&](int code) {
        notifier.EndProgress();
        console::CloseLogFile();
        if (before.began)
            ledger.Record(ReportOf(run, code, card, CardMessages(notifier)), before.identity, before.settings,
                          before.Seconds());
        ledger.Finish();
        if (options.json)
            std::printf("%s\n", CardObjectJson(ReportOf(run, code, card, CardMessages(notifier))).c_str());
        else
            std::fputs(out.c_str(), stdout);
        std::fflush(stdout);
        return code;
    };

    // The card's address against this computer's own addresses and subnets, before anything else.
    if (!CardIpUsableOnThisHost(kIpOption, options.address.ip, error))
        return ReportUsageError(options.commandName, options.json, error);
    // Everything about files is settled before the first datagram.
    CommandInput input;
    if (const int code = PrepareCommand(run, input); code != EXIT_OK)
        return finish(code);
    ledger.SetImage(input);
    if (!options.logFile.empty() && !console::OpenLogFile(options.logFile, error)) {
        Say(run, kFileCaption, Widen(error), MsgIcon::Error);
        return finish(EXIT_FILE);
    }
    if (console::InterruptRequested()) {
        Say(run, kInterruptCaption, FormatW(kStoppedEarly, console::InterruptName()), MsgIcon::Warning);
        return finish(EXIT_INTERRUPTED);
    }

    // The link lives in this block only: its destructor removes the ARP entries it made, on every
    // path out of here, before the exit code goes back to main.
    int code = EXIT_OK;
    bool logFailed = false;
    {
        auto link = std::unique_ptr<CCardLink>(new (std::nothrow) CCardLink(&notifier, TimingFor(options)));
        if (!link)
            return finish(EXIT_OTHER);
        if (!options.logFile.empty())
            link->SetDatagramObserver([&](bool sent, const char* data, std::size_t kept, std::size_t length) {
                // A log that cannot be written is said once and left; the card's operation goes on.
                std::string failure;
                if (!console::WriteLogLine(DatagramLogLine("", sent ? "send" : "recv", data, kept, length),
                                           failure)) {
                    logFailed = true;
                    Say(run, kFileCaption, Widen(failure), MsgIcon::Warning);
                }
            });
        if (StartNetworking(notifier) != 0 || link->OpenSocket() != 0 || link->LoadInterfaceTable() != 0)
            return finish(EXIT_OTHER);
        before = CardBefore(); // the card's time starts with its first datagram
        before.began = true;
        code = ConnectAndReadCard(run, *link, card);
        before.Take(card);
        if (code == EXIT_OK)
            code = RunCommand(run, notifier, *link, card, input);
        // What the port received and lost on this computer, in the log and the JSON.
        const PortStatistics statistics = link->Port().Statistics();
        commandJson.AddRaw("receive", ReceiveJson(statistics));
        // And what this card's channel saw: datagrams, time-outs, RESENDs, recoveries, round trips.
        const LinkFigures figures = link->Figures();
        commandJson.AddRaw("link", LinkFiguresJson(figures));
        std::string failure;
        if (!options.logFile.empty() && !logFailed &&
            (!LogPortStatistics(statistics, failure) ||
             !console::WriteLogLine(LinkFiguresLogText("", figures), failure))) {
            logFailed = true;
            Say(run, kFileCaption, Widen(failure), MsgIcon::Warning);
        }
    }
    // The operation's own failure says more; a success with a log cut short is a file error.
    if (logFailed && code == EXIT_OK)
        code = EXIT_FILE;
    return finish(code);
}

} // namespace

LinkTiming TimingForRun(const CliOptions& options) {
    return TimingFor(options);
}

int PrepareCommand(CliRun& run, CommandInput& input) {
    const CommandSpec* spec = FindCommand(run.options.command);
    if (spec == nullptr)
        return EXIT_OK;
    int code = spec->prepare != nullptr ? spec->prepare(run, input) : EXIT_OK;
    // An update asks its question after connecting; whether it can be asked at all is settled now.
    if (code == EXIT_OK && spec->entry->image)
        code = CanConfirm(run, UpdateCaption(*spec->entry->image));
    return code;
}

int ConnectAndReadCard(CliRun& run, CCardLink& link, CardReadout& card) {
    // Recovery from lost datagrams for everything on this card from here on.
    link.SetRetries(run.options.retries < 0 ? RETRIES_DEFAULT : run.options.retries);
    // CONNECT, as the dialog does it.
    const CardConnection connection = ConnectAndIdentify(link, run.options.address, &card.settings);
    if (connection.outcome == Outcome::Stopped)
        return StoppedEarly(run);
    if (connection.outcome != Outcome::Success)
        return CardFailureCode(connection.outcome);
    card.identity = IdentityOf(link);
    card.settingsRead = connection.settingsRead;
    card.settingsCode = card.settingsRead ? EXIT_OK : CardFailureCode(connection.settingsOutcome);
    card.settingsShown = card.settingsRead;
    return EXIT_OK;
}

CommandOptions CommandOptionsOf(const CliOptions& options) {
    CommandOptions command;
    command.update.onlyChanged = options.onlyChanged;
    command.update.skipSame = options.skipSame;
    command.change = SettingsChange{options.serial, options.setMac, options.setIp, options.setMask};
    command.readAll = options.all;
    command.target = Widen(options.file);
    command.serial = options.serial;
    command.deep = options.deep;
    return command;
}

int RunCommand(CliRun& run, CConsoleNotifier& console, CCardLink& link, CardReadout& card,
               const CommandInput& input) {
    if (console::InterruptRequested())
        return StoppedEarly(run);
    const CommandSpec* spec = FindCommand(run.options.command);
    if (spec == nullptr)
        return EXIT_OK;
    CCliCommandEvents events(run, console);
    CommandResult result = RunCardCommand(run.options.command, link, card, input,
                                          CommandOptionsOf(run.options), run.options.address, events);
    run.json.AddMembers(result.members);
    run.input = &input;
    if (spec->render != nullptr)
        spec->render(run, link, card, result);
    // The identity is reported as the card last gave it.
    if (card.identity)
        card.identity = IdentityOf(link);
    return result.code;
}

int RunVx418ctl(const std::vector<std::string>& args) {
    if (IsLedgerCommand(args))
        return RunLedgerCommand(args);
    CliOptions options;
    std::string error;
    const bool jsonWanted = std::find(args.begin(), args.end(), "--json") != args.end();
    if (!ParseCliOptions(args, options, error))
        return ReportUsageError(options.commandName, jsonWanted, error);
    options.arguments = args;
    if (options.version) {
        std::printf("vx418ctl %s\n", VX418_VERSION);
        return EXIT_OK;
    }
    if (options.help) {
        const std::string help = HelpText(options);
        std::fputs(help.c_str(), stdout);
        return EXIT_OK;
    }
    if (!options.cardsFile.empty())
        return RunManyCards(options);
    return RunOneCard(options);
}
