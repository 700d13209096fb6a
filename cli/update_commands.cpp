// The update commands of vx418ctl: the image checked once, then the command library's update on
// the card link, rendered as the text lines and JSON members of vx418ctl.
#include "cli/update_commands.h"

#include "cli/confirmation.h"
#include "commands/command_table.h"
#include "commands/exit_codes.h"
#include "link/shown_text.h"
#include "link/text.h"

namespace {

const wchar_t* const kFirmwareLine = L"Firmware version %ls   [%ls]";
const wchar_t* const kHardwareLine = L"Hardware version %ls";
const wchar_t* const kSectorsLine = L"Sectors written: %ls; left as they were: %ls";
const wchar_t* const kEmptiedLine = L"; erased past the image: %ls";

void AddLine(CliRun& run, const std::wstring& line) {
    run.out += Narrow(line) + "\n";
}

} // namespace

int PrepareUpdate(CliRun& run, CommandInput& input) {
    if (!input.image) {
        auto image = std::make_shared<UpdateImage>();
        CardMessage refusal;
        if (!LoadUpdateImage(*CommandEntryOf(run.options.command)->image, Widen(run.options.file), *image,
                             refusal, &run.notifier)) {
            Say(run, refusal.caption, refusal.text, refusal.icon);
            return EXIT_FILE;
        }
        // Said once per run, before the question, with the file's name as it was typed.
        if (!image->warning.text.empty())
            Say(run, image->warning.caption, image->warning.text, image->warning.icon);
        input.image = std::move(image);
    }
    input.image->AddMembers(run.json, run.options.file);
    return EXIT_OK;
}

void RenderFirmwareUpdate(CliRun& run, const CCardLink&, CardReadout&, CommandResult& result) {
    if (result.wentThrough && result.sectorsPlanned) {
        std::wstring line = FormatW(kSectorsLine, SectorListText(result.sectorsWritten).c_str(),
                                    SectorListText(result.sectorsUnchanged).c_str());
        if (!result.sectorsEmptied.empty())
            line += FormatW(kEmptiedLine, SectorListText(result.sectorsEmptied).c_str());
        AddLine(run, line);
    }
    if (result.wentThrough || result.end == CommandEnd::Skipped)
        AddLine(run, FormatW(kFirmwareLine, TerminalText(result.versionAfter).c_str(),
                             TerminalText(result.dateAfter).c_str()));
}

void RenderHardwareUpdate(CliRun& run, const CCardLink&, CardReadout&, CommandResult& result) {
    if (result.wentThrough || result.end == CommandEnd::Skipped)
        AddLine(run, FormatW(kHardwareLine, TerminalText(result.versionAfter).c_str()));
}
