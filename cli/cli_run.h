// What the parts of one vx418ctl run share: the options, the notifier, the
// JSON object being built and the text for standard output.
#pragma once

#include "cli/cli_options.h"
#include "cli/console_notifier.h"
#include "cli/json_text.h"
#include "protocol/card_link.h"
#include "update/firmware_footer.h"
#include "update/image_file.h"

#include <cstdint>
#include <string>

struct CliRun {
    const CliOptions& options;
    CConsoleNotifier& notifier;
    CJsonObject& json; // the command's own members
    std::string& out;  // standard output in text mode
};

// The exit code of a failed card step: no answer when the link reported a transport failure
// since the last ClearFailures, the card's refusal otherwise.
int CardFailureCode(const CConsoleNotifier& notifier);
// One message on standard error and in the JSON messages, as a box of the dialog would be.
void Say(CliRun& run, const std::wstring& caption, const std::wstring& text, MsgIcon icon);
// Asks to go on with an update; EXIT_OK, or the exit code of a refusal (after its message).
int ConfirmUpdate(CliRun& run, const std::wstring& caption, const std::wstring& question);
// Whether an update may be asked for at all: a terminal or --yes. EXIT_OK or EXIT_USAGE.
int CanConfirm(CliRun& run, const std::wstring& caption);
// The message after Ctrl+C stopped an operation in the given phase.
void SayInterrupted(CliRun& run, const std::wstring& caption, const std::wstring& state);

// The update commands. Prepare runs before anything is sent (file checks); Run after connecting.
struct UpdatePlan {
    CImageFile file;
    std::uint64_t length = 0;
    std::wstring newVersion;
    std::wstring newDate;
    FirmwareFooter footer; // the firmware image's, as found
};
int PrepareFirmwareUpdate(CliRun& run, UpdatePlan& plan);
int RunFirmwareUpdate(CliRun& run, CCardLink& link, UpdatePlan& plan);
int PrepareHardwareUpdate(CliRun& run, UpdatePlan& plan);
int RunHardwareUpdate(CliRun& run, CCardLink& link, UpdatePlan& plan);
