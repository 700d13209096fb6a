// What the parts of one vx418ctl run share: the options, the notifier, the
// JSON object being built and the text for standard output.
#pragma once

#include "cli/cli_options.h"
#include "cli/console_notifier.h"
#include "engine/cards_report.h"
#include "engine/exit_codes.h"
#include "link/json_text.h"
#include "protocol/card_link.h"
#include "update/firmware_footer.h"
#include "update/image_file.h"

#include <cstdint>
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
};

// What an update command found in its file before anything was sent.
struct UpdatePlan {
    CImageFile file;
    std::uint64_t length = 0;
    std::wstring newVersion;
    std::wstring newDate;
    FirmwareFooter footer; // the firmware image's, as found
};

// An update's question: its caption, the versions it shows (the card's and the file's), and when
// --skip-same leaves the card as it is.
struct UpdateQuestion {
    const wchar_t* caption;
    std::wstring (*current)(const CCardLink& link);
    std::wstring (*offered)(const UpdatePlan& plan);
    bool (*same)(const CCardLink& link, const UpdatePlan& plan);
};

// confirmation.cpp: the messages of a run, and asking before an update.
// One message on standard error and in the JSON messages, as a box of the dialog would be.
void Say(CliRun& run, const std::wstring& caption, const std::wstring& text, MsgIcon icon);
// Asks to go on with an update; EXIT_OK, or the exit code of a refusal (after its message).
int ConfirmUpdate(CliRun& run, const UpdateQuestion& question, const CCardLink& link, const UpdatePlan& plan);
// Whether an update may be asked for at all: a terminal or --yes. EXIT_OK or EXIT_USAGE.
int CanConfirm(CliRun& run, const std::wstring& caption);
// The message after Ctrl+C stopped an operation in the given phase.
void SayInterrupted(CliRun& run, const std::wstring& caption, const std::wstring& state);

// The commands, each in its file. Prepare runs before anything is sent (file checks); Run after
// connecting, on the connected card.
// firmware_commands.cpp and hardware_commands.cpp: the updates.
// After an update the identity is taken again, whatever the outcome: it is what the card now
// reports.
extern const UpdateQuestion kFirmwareUpdateQuestion;
int PrepareFirmwareUpdate(CliRun& run, UpdatePlan& plan);
int RunFirmwareUpdate(CliRun& run, CCardLink& link, CardReadout& card, UpdatePlan& plan);
extern const UpdateQuestion kHardwareUpdateQuestion;
int PrepareHardwareUpdate(CliRun& run, UpdatePlan& plan);
int RunHardwareUpdate(CliRun& run, CCardLink& link, CardReadout& card, UpdatePlan& plan);
// settings_commands.cpp: info, settings get, settings set, reset.
int RunInfo(CliRun& run, CCardLink& link, CardReadout& card, UpdatePlan& plan);
int RunSettingsGet(CliRun& run, CCardLink& link, CardReadout& card, UpdatePlan& plan);
int RunSettingsSetCommand(CliRun& run, CCardLink& link, CardReadout& card, UpdatePlan& plan);
int RunReset(CliRun& run, CCardLink& link, CardReadout& card, UpdatePlan& plan);
// readback_commands.cpp: read-firmware and verify-firmware.
int PrepareReadFirmware(CliRun& run, UpdatePlan& plan);
int RunReadFirmwareCommand(CliRun& run, CCardLink& link, CardReadout& card, UpdatePlan& plan);
int PrepareVerify(CliRun& run, UpdatePlan& plan);
int RunVerifyCommand(CliRun& run, CCardLink& link, CardReadout& card, UpdatePlan& plan);

// The run of one command on one card (cli/commands.h says what each does), in the steps that a
// run over many cards takes for each card too. Before anything is sent: the command's files (and
// whether an update can be asked).
int PrepareCommand(CliRun& run, UpdatePlan& plan);
// CONNECT as the dialog does it, then the identity and the settings; EXIT_OK or the code after
// its message.
int ConnectCard(CliRun& run, CCardLink& link, CardReadout& card);
// The command itself on the connected card.
int RunCommand(CliRun& run, CCardLink& link, CardReadout& card, UpdatePlan& plan);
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
