// The read-back commands of vx418ctl: read-firmware saves the card's firmware area to a file,
// verify-firmware compares it with one. The command library reads the card; this file checks and
// writes vx418ctl's files and renders the results as its lines and JSON members.
#include "cli/readback_commands.h"

#include "cli/confirmation.h"
#include "cli/console.h"
#include "commands/card_commands.h"
#include "commands/exit_codes.h"
#include "link/text.h"

namespace {

const wchar_t* const kReadCaption = L"Read firmware";
const wchar_t* const kSavedText = L"%llu bytes of the firmware area saved to %ls.";
const wchar_t* const kAllErased = L"The firmware area is empty (every byte 0xFF); %ls is an empty file.";
const wchar_t* const kVerifyMatch = L"The firmware area matches %ls (%llu bytes).";
const wchar_t* const kOutIsFolder = L"%ls is a folder, not a file.";
const wchar_t* const kOutNotFile = L"%ls is not a regular file (a device, a pipe or a socket).";
const wchar_t* const kOutFolderMissing = L"The folder of %ls does not exist.";

} // namespace

// Checks, before anything is sent, that OUT can become a file.
int PrepareReadFirmware(CliRun& run, CommandInput&) {
    const std::string& path = run.options.file;
    const std::wstring wide = Widen(path);
    const std::string folder = console::FolderOf(path);
    if (console::IsSeparator(path.back()) || console::KindOf(path) == console::PathKind::Folder) {
        Say(run, kReadCaption, FormatW(kOutIsFolder, wide.c_str()), MsgIcon::Error);
        return EXIT_FILE;
    }
    if (console::KindOf(path) == console::PathKind::Other) {
        Say(run, kReadCaption, FormatW(kOutNotFile, wide.c_str()), MsgIcon::Error);
        return EXIT_FILE;
    }
    if (console::KindOf(folder) != console::PathKind::Folder) {
        Say(run, kReadCaption, FormatW(kOutFolderMissing, wide.c_str()), MsgIcon::Error);
        return EXIT_FILE;
    }
    return EXIT_OK;
}

// The file to compare with, read whole once (a run over many cards shares it).
int PrepareVerify(CliRun& run, CommandInput& input) {
    if (input.image)
        return EXIT_OK;
    auto image = std::make_shared<UpdateImage>();
    CardMessage refusal;
    if (!LoadCompareFile(Widen(run.options.file), *image, refusal)) {
        Say(run, refusal.caption, refusal.text, refusal.icon);
        return EXIT_FILE;
    }
    input.image = std::move(image);
    return EXIT_OK;
}

void RenderReadFirmware(CliRun& run, const CCardLink&, CardReadout&, CommandResult& result) {
    const std::wstring wide = Widen(run.options.file);
    if (result.code != EXIT_OK)
        return;
    const std::vector<std::uint8_t>& area = result.firmwareArea;
    std::string error;
    if (!console::WriteFileWhole(run.options.file, area.data(), area.size(), error)) {
        Say(run, kReadCaption, Widen(error), MsgIcon::Error);
        result = WithEnd(std::move(result), EXIT_FILE, CommandEnd::FileFailed);
        return;
    }
    if (area.empty())
        Say(run, kReadCaption, FormatW(kAllErased, wide.c_str()), MsgIcon::Information);
    run.json.Add("file", run.options.file).Add("bytes", static_cast<std::int64_t>(area.size()));
    run.out += Narrow(FormatW(kSavedText, static_cast<unsigned long long>(area.size()), wide.c_str())) + "\n";
}

void RenderVerify(CliRun& run, const CCardLink&, CardReadout&, CommandResult& result) {
    run.json.Add("file", run.options.file).Add("bytes", static_cast<std::int64_t>(result.bytesCompared));
    if (result.firstDifference) {
        run.json.Add("first_difference", FormatA("0x%08X", *result.firstDifference));
        run.out += FormatA("Differs at 0x%08X\n", *result.firstDifference);
    }
    if (result.code == EXIT_OK)
        run.out += Narrow(FormatW(kVerifyMatch, Widen(run.options.file).c_str(),
                                  static_cast<unsigned long long>(result.bytesCompared))) +
                   "\n";
}
