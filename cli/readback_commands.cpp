// The read-back commands of vx418ctl: read-firmware saves the card's firmware area
// to a file, verify-firmware compares it with one; and what a stop leaves of each.
#include "cli/cli_run.h"
#include "cli/console.h"
#include "commands/exit_codes.h"
#include "link/text.h"
#include "update/firmware_readback.h"
#include "update/firmware_texts.h"
#include "update/firmware_update.h"

#include <algorithm>
#include <vector>

namespace {

const wchar_t* const kReadCaption = L"Read firmware";
const wchar_t* const kVerifyCaption = L"Verify firmware";
const wchar_t* const kSavedText = L"%llu bytes of the firmware area saved to %ls.";
const wchar_t* const kAllErased = L"The firmware area is empty (every byte 0xFF); %ls is an empty file.";
const wchar_t* const kVerifyMatch = L"The firmware area matches %ls (%llu bytes).";
const wchar_t* const kVerifyEmpty = L"%ls is empty: there is nothing to compare.";
const wchar_t* const kVerifyTooLong = L"%ls is longer than the firmware area (%u bytes).";
const wchar_t* const kReadInterrupted =
    L"Stopped by %ls. Nothing was written to the card; %ls was not written.";
const wchar_t* const kVerifyInterrupted =
    L"Stopped by %ls. Nothing was written to the card; the comparison is incomplete.";
const wchar_t* const kOutIsFolder = L"%ls is a folder, not a file.";
const wchar_t* const kOutNotFile = L"%ls is not a regular file (a device, a pipe or a socket).";
const wchar_t* const kOutFolderMissing = L"The folder of %ls does not exist.";

// The firmware area read whole; false after its message (the exit code in code).
bool ReadWholeArea(CliRun& run, CCardLink& link, std::uint32_t length, std::vector<std::uint8_t>& area,
                   int& code) {
    area.clear();
    area.reserve(length);
    run.notifier.SetProgressTotal(length);
    link.ForgetFailure();
    const int result = ReadFirmwareArea(link, length, [&](const std::uint8_t* data, std::size_t count) {
        area.insert(area.end(), data, data + count);
        return true;
    });
    run.notifier.EndProgress();
    if (result == 0)
        return true;
    code = console::InterruptRequested() ? EXIT_INTERRUPTED : CardFailureCode(link.LastOutcome());
    return false;
}

// Checks, before anything is sent, that OUT can become a file.
int CheckOutputPath(CliRun& run) {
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

int RunReadFirmware(CliRun& run, CCardLink& link) {
    std::vector<std::uint8_t> area;
    int code = EXIT_OK;
    if (!ReadWholeArea(run, link, FIRMWARE_AREA_SIZE, area, code)) {
        if (code == EXIT_INTERRUPTED)
            Say(run, kReadCaption,
                FormatW(kReadInterrupted, console::InterruptName(), Widen(run.options.file).c_str()),
                MsgIcon::Warning);
        return code;
    }
    if (!run.options.all) {
        while (!area.empty() && area.back() == 0xFF)
            area.pop_back();
    }
    std::string error;
    if (!console::WriteFileWhole(run.options.file, area.data(), area.size(), error)) {
        Say(run, kReadCaption, Widen(error), MsgIcon::Error);
        return EXIT_FILE;
    }
    const std::wstring wide = Widen(run.options.file);
    if (area.empty())
        Say(run, kReadCaption, FormatW(kAllErased, wide.c_str()), MsgIcon::Information);
    run.json.Add("file", run.options.file).Add("bytes", static_cast<std::int64_t>(area.size()));
    run.out += Narrow(FormatW(kSavedText, static_cast<unsigned long long>(area.size()), wide.c_str())) + "\n";
    return EXIT_OK;
}

int RunVerifyFirmware(CliRun& run, CCardLink& link, const UpdateImage& image) {
    const auto fileLength = static_cast<std::uint32_t>(image.length);
    CImageFile file;
    image.OpenReader(file);
    run.notifier.SetProgressTotal(
        std::min<std::uint32_t>(FIRMWARE_AREA_SIZE, (fileLength + FIRMWARE_BLOCK_SIZE - 1) /
                                                        FIRMWARE_BLOCK_SIZE * FIRMWARE_BLOCK_SIZE));
    link.ForgetFailure();
    std::uint32_t address = 0;
    std::wstring fileFailure;
    const AreaCheck result = CheckFirmwareArea(link, file, fileLength, address, fileFailure);
    run.notifier.EndProgress();
    run.json.Add("file", run.options.file).Add("bytes", static_cast<std::int64_t>(fileLength));
    switch (result) {
    case AreaCheck::Matches:
        break;
    case AreaCheck::Differs:
        run.json.Add("first_difference", FormatA("0x%08X", address));
        Say(run, kVerifyCaption, FormatW(firmware_text::kVerifyMismatch, address), MsgIcon::Error);
        run.out += FormatA("Differs at 0x%08X\n", address);
        return EXIT_VERIFY_MISMATCH;
    case AreaCheck::FileFailed:
        Say(run, kVerifyCaption, fileFailure, MsgIcon::Error);
        return EXIT_FILE;
    case AreaCheck::Stopped:
        Say(run, kVerifyCaption, FormatW(kVerifyInterrupted, console::InterruptName()), MsgIcon::Warning);
        return EXIT_INTERRUPTED;
    case AreaCheck::CardFailed:
        return CardFailureCode(link.LastOutcome());
    }
    const std::wstring wide = Widen(run.options.file);
    run.out +=
        Narrow(FormatW(kVerifyMatch, wide.c_str(), static_cast<unsigned long long>(fileLength))) + "\n";
    return EXIT_OK;
}

} // namespace

int PrepareReadFirmware(CliRun& run, CommandInput&) {
    return CheckOutputPath(run);
}

// The file to compare with, read whole once (a run over many cards shares it).
int PrepareVerify(CliRun& run, CommandInput& input) {
    if (input.image)
        return EXIT_OK;
    CImageFile file;
    std::wstring failure;
    const std::wstring path = Widen(run.options.file);
    if (!file.Open(path, failure)) {
        Say(run, kVerifyCaption, failure, MsgIcon::Error);
        return EXIT_FILE;
    }
    auto image = std::make_shared<UpdateImage>();
    image->path = path;
    image->length = file.GetLength();
    if (image->length == 0) {
        Say(run, kVerifyCaption, FormatW(kVerifyEmpty, path.c_str()), MsgIcon::Error);
        return EXIT_FILE;
    }
    if (image->length > FIRMWARE_AREA_SIZE) {
        Say(run, kVerifyCaption, FormatW(kVerifyTooLong, path.c_str(), FIRMWARE_AREA_SIZE), MsgIcon::Error);
        return EXIT_FILE;
    }
    image->bytes = file.ReadWhole();
    if (!image->bytes) {
        Say(run, kVerifyCaption, file.ReadFailureText(), MsgIcon::Error);
        return EXIT_FILE;
    }
    image->length = image->bytes->size();
    input.image = std::move(image);
    return EXIT_OK;
}

int RunReadFirmwareCommand(CliRun& run, CCardLink& link, CardReadout&, CommandInput&) {
    return RunReadFirmware(run, link);
}

int RunVerifyCommand(CliRun& run, CCardLink& link, CardReadout&, CommandInput& input) {
    return RunVerifyFirmware(run, link, *input.image);
}
