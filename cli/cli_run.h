// What the parts of one vx418ctl run share: the options, the notifier, the
// JSON object being built and the text for standard output.
#pragma once

#include "cli/cli_options.h"
#include "cli/console_notifier.h"
#include "commands/command_events.h"
#include "commands/exit_codes.h"
#include "commands/update_image.h"
#include "engine/cards_report.h"
#include "link/json_text.h"
#include "protocol/card_link.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct CliRun {
    const CliOptions& options;
    CConsoleNotifier& notifier;
    CJsonObject& json; // the command's own members
    std::string& out;  // standard output in text mode
    bool confirmed;    // the update was confirmed already, for a whole run over many cards
};

// What connecting read from the card, for its command and its JSON object.
struct CardReadout {
    std::optional<ReportIdentity> identity; // once read: as the card last reported it
    SettingsBlock settings{};
    bool settingsRead = false;
    bool settingsShown = false; // in the object's own "settings" (settings set reports its own)
    int settingsCode = 0;       // the exit code of the settings read
    // What a command that stores settings read back afterwards.
    std::optional<SettingsBlock> settingsAfter;
};

// A command's file, read and checked once before anything is sent (an update's image, the file
// verify-firmware compares with), held in memory and shared read-only by every card of a run.
struct CommandInput {
    std::shared_ptr<const UpdateImage> image;
    std::shared_ptr<const UpdateImage> hardware; // audit: the byte code whose version it asks for
    std::optional<SettingsBlock> kept;           // settings restore: the block from the ledger
    std::string keptTime;                        // and the time of its record
};

// The card commands' events as vx418ctl shows them: messages on standard error and in the JSON,
// progress on the notifier, the question on the terminal (once per run), Ctrl+C as the stop.
class CCliCommandEvents final : public CCommandEvents {
public:
    explicit CCliCommandEvents(CliRun& run) : m_run(run) {}
    void Say(const CardMessage& message) override;
    void PhaseBytes(std::uint64_t bytes) override { m_run.notifier.SetProgressTotal(bytes); }
    void PhaseEnded() override { m_run.notifier.EndProgress(); }
    int Confirm(const std::wstring& caption, const std::wstring& current,
                const std::wstring& offered) override;
    int ConfirmRestore(const std::wstring& caption, const std::wstring& question) override;
    void Watch(const UpdateReport* report, bool firmware) override {
        m_run.notifier.WatchUpdate(report, firmware);
    }
    std::wstring StopName() const override;

private:
    CliRun& m_run;
};

// confirmation.cpp: the messages of a run, and asking before an update.
// One message on standard error and in the JSON messages, as a box of the dialog would be.
void Say(CliRun& run, const std::wstring& caption, const std::wstring& text, MsgIcon icon);
// Asks to go on with an update, showing the card's version and the file's; EXIT_OK, or the exit
// code of a refusal (after its message).
int ConfirmUpdate(CliRun& run, const std::wstring& caption, const std::wstring& current,
                  const std::wstring& offered);
// Asks to go on with writing kept settings back, with the question that says what the card gets;
// the same answers and --yes as an update's, with the restore's own refusals.
int ConfirmRestore(CliRun& run, const std::wstring& caption, const std::wstring& question);
// What a question asks for: the refusal without a terminal names it.
enum class Asked { Update, Restore };
// Whether the question may be asked at all: a terminal or --yes. EXIT_OK or EXIT_USAGE.
int CanConfirm(CliRun& run, const std::wstring& caption, Asked asked = Asked::Update);
// The message after Ctrl+C stopped an operation in the given phase.
void SayInterrupted(CliRun& run, const std::wstring& caption, const std::wstring& state);

// The commands, each in its file. Prepare runs before anything is sent (file checks); Run after
// connecting, on the connected card.
// firmware_commands.cpp and hardware_commands.cpp: the updates.
// After an update the identity is taken again, whatever the outcome: it is what the card now
// reports. Prepare reads and checks the image unless the run's input holds it already, and adds
// the file's members.
int PrepareUpdate(CliRun& run, CommandInput& input);
int RunFirmwareUpdate(CliRun& run, CCardLink& link, CardReadout& card, CommandInput& input);
int RunHardwareUpdate(CliRun& run, CCardLink& link, CardReadout& card, CommandInput& input);
// settings_commands.cpp: info, settings get, settings set, reset.
int RunInfo(CliRun& run, CCardLink& link, CardReadout& card, CommandInput& input);
int RunSettingsGet(CliRun& run, CCardLink& link, CardReadout& card, CommandInput& input);
int RunSettingsSetCommand(CliRun& run, CCardLink& link, CardReadout& card, CommandInput& input);
int RunReset(CliRun& run, CCardLink& link, CardReadout& card, CommandInput& input);
// readback_commands.cpp: read-firmware and verify-firmware.
int PrepareReadFirmware(CliRun& run, CommandInput& input);
int RunReadFirmwareCommand(CliRun& run, CCardLink& link, CardReadout& card, CommandInput& input);
int PrepareVerify(CliRun& run, CommandInput& input);
int RunVerifyCommand(CliRun& run, CCardLink& link, CardReadout& card, CommandInput& input);
// audit_commands.cpp: what each card holds against the images and serial asked for.
int PrepareAudit(CliRun& run, CommandInput& input);
int RunAudit(CliRun& run, CCardLink& link, CardReadout& card, CommandInput& input);
// settings_restore.cpp: the settings block kept in the ledger, written back.
int PrepareRestore(CliRun& run, CommandInput& input);
int RunRestore(CliRun& run, CCardLink& link, CardReadout& card, CommandInput& input);

// The run of one command on one card (cli/commands.h says what each does), in the steps that a
// run over many cards takes for each card too. Before anything is sent: the command's files (and
// whether an update can be asked).
int PrepareCommand(CliRun& run, CommandInput& input);
// CONNECT as the dialog does it, then the identity and the settings; EXIT_OK or the code after
// its message.
int ConnectAndReadCard(CliRun& run, CCardLink& link, CardReadout& card);
// The command itself on the connected card.
int RunCommand(CliRun& run, CCardLink& link, CardReadout& card, CommandInput& input);
// output_formats.cpp: the JSON, usage errors and the datagram log.
// The notifier's messages, oldest first, as the results carry them.
std::vector<CardMessage> CardMessages(const CConsoleNotifier& notifier);
// The card's object of the results after its command ended with code (without its row's message).
CardReport ReportOf(const CliRun& run, int code, const CardReadout& card);

// A usage error on standard error (and as JSON when wanted); returns EXIT_USAGE.
int ReportUsageError(const std::string& commandName, bool json, const std::string& error);
// One line of the datagram log: time, the card (when many), direction, length and the bytes (the
// kept ones, marked as cut when the datagram was longer).
std::string DatagramLogLine(const std::string& card, const char* direction, const char* data,
                            std::size_t kept, std::size_t length);
// The link's timing for the options (the test ports and pacing included).
LinkTiming TimingForRun(const CliOptions& options);
