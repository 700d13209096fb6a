// vx418ctl audit: the images it compares with, checked once for the run, then the command
// library's audit on each card, rendered as a line and the card's JSON members.
#include "cli/audit_commands.h"

#include "cli/confirmation.h"
#include "cli/output_formats.h"
#include "commands/card_commands.h"
#include "commands/exit_codes.h"
#include "link/text.h"

namespace {

const char* const kMatchesLine = "Audit: the card is as asked\n";
const char* const kDiffersLine = "Audit: the card differs\n";

int LoadImage(CliRun& run, ImageKind kind, const std::string& path,
              std::shared_ptr<const UpdateImage>& loaded) {
    if (path.empty() || loaded)
        return EXIT_OK;
    auto image = std::make_shared<UpdateImage>();
    CardMessage refusal;
    if (!LoadUpdateImage(kind, Widen(path), *image, refusal, &run.notifier)) {
        Say(run, refusal.caption, refusal.text, refusal.icon);
        return EXIT_FILE;
    }
    loaded = std::move(image);
    return EXIT_OK;
}

} // namespace

int PrepareAudit(CliRun& run, CommandInput& input) {
    if (const int code = LoadImage(run, ImageKind::Firmware, run.options.firmwareFile, input.image);
        code != EXIT_OK)
        return code;
    if (const int code = LoadImage(run, ImageKind::Hardware, run.options.hardwareFile, input.hardware);
        code != EXIT_OK)
        return code;
    CJsonObject asked;
    if (input.image)
        input.image->AddMembers(asked, run.options.firmwareFile);
    CJsonObject hardware;
    if (input.hardware) {
        input.hardware->AddMembers(hardware, run.options.hardwareFile);
        asked.AddRaw("hardware", hardware.Text());
    }
    if (run.options.serial)
        asked.Add("serial", Narrow(*run.options.serial));
    asked.Add("deep", run.options.deep);
    run.json.AddRaw("asked", asked.Text());
    return EXIT_OK;
}

void RenderAudit(CliRun& run, const CCardLink&, CardReadout&, CommandResult& result) {
    if (result.end == CommandEnd::Read)
        run.out += kMatchesLine;
    else if (result.end == CommandEnd::Mismatch)
        run.out += kDiffersLine;
}
