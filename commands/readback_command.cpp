// The commands that read the card's firmware area back: read-firmware takes it whole, verify-firmware
// compares it with a file; and what a stop leaves of each. Neither writes to the card.
#include "commands/card_commands.h"

#include "link/text.h"
#include "protocol/card_link.h"
#include "update/firmware_readback.h"
#include "update/firmware_texts.h"
#include "update/firmware_update.h"

#include <algorithm>

namespace {

const wchar_t* const kReadCaption = L"Read firmware";
const wchar_t* const kVerifyCaption = L"Verify firmware";
const wchar_t* const kVerifyEmpty = L"%ls is empty: there is nothing to compare.";
const wchar_t* const kVerifyTooLong = L"%ls is longer than the firmware area (%u bytes).";
const wchar_t* const kReadInterrupted =
    L"Stopped by %ls. Nothing was written to the card; %ls was not written.";
const wchar_t* const kVerifyInterrupted =
    L"Stopped by %ls. Nothing was written to the card; the comparison is incomplete.";

} // namespace

CommandResult ReadFirmwareCommand(CCardLink& link, const ReadFirmwareOptions& options,
                                  CCommandEvents& events) {
    CommandResult result;
    std::vector<std::uint8_t>& area = result.firmwareArea;
    area.reserve(FIRMWARE_AREA_SIZE);
    link.ForgetFailure();
    const int read =
        ReadFirmwareArea(link, FIRMWARE_AREA_SIZE, [&](const std::uint8_t* data, std::size_t count) {
            area.insert(area.end(), data, data + count);
            return true;
        });
    events.PhaseEnded();
    if (read != 0) {
        area.clear();
        if (link.Notifier().StopRequested()) {
            events.Say({kReadCaption,
                        FormatW(kReadInterrupted, events.StopName().c_str(), options.target.c_str()),
                        MsgIcon::Warning});
            result.outcome = Outcome::Stopped;
            return WithEnd(std::move(result), EXIT_INTERRUPTED, CommandEnd::Stopped);
        }
        return WithFailure(std::move(result), link.LastOutcome());
    }
    if (!options.whole) {
        while (!area.empty() && area.back() == 0xFF)
            area.pop_back();
    }
    return WithEnd(std::move(result), EXIT_OK, CommandEnd::Read);
}

bool LoadCompareFile(const std::wstring& path, UpdateImage& image, CardMessage& refusal) {
    CImageFile file;
    std::wstring failure;
    if (!file.Open(path, failure)) {
        refusal = {kVerifyCaption, failure, MsgIcon::Error};
        return false;
    }
    image.path = path;
    image.length = file.GetLength();
    if (image.length == 0) {
        refusal = {kVerifyCaption, FormatW(kVerifyEmpty, path.c_str()), MsgIcon::Error};
        return false;
    }
    if (image.length > FIRMWARE_AREA_SIZE) {
        refusal = {kVerifyCaption, FormatW(kVerifyTooLong, path.c_str(), FIRMWARE_AREA_SIZE), MsgIcon::Error};
        return false;
    }
    image.bytes = file.ReadWhole();
    if (!image.bytes) {
        refusal = {kVerifyCaption, file.ReadFailureText(), MsgIcon::Error};
        return false;
    }
    image.length = image.bytes->size();
    return true;
}

CommandResult VerifyFirmwareCommand(CCardLink& link, const UpdateImage& file, CCommandEvents& events) {
    CommandResult result;
    const auto fileLength = static_cast<std::uint32_t>(file.length);
    result.bytesCompared = fileLength;
    CImageFile reader;
    file.OpenReader(reader);
    // The area is read as far as the file's last block reaches.
    link.ForgetFailure();
    std::uint32_t address = 0;
    std::wstring fileFailure;
    const AreaCheck check = CheckFirmwareArea(link, reader, fileLength, address, fileFailure);
    events.PhaseEnded();
    switch (check) {
    case AreaCheck::Matches:
        break;
    case AreaCheck::Differs:
        result.firstDifference = address;
        events.Say({kVerifyCaption, FormatW(firmware_text::kVerifyMismatch, address), MsgIcon::Error});
        return WithEnd(std::move(result), EXIT_VERIFY_MISMATCH, CommandEnd::Mismatch);
    case AreaCheck::FileFailed:
        events.Say({kVerifyCaption, fileFailure, MsgIcon::Error});
        return WithEnd(std::move(result), EXIT_FILE, CommandEnd::FileFailed);
    case AreaCheck::Stopped:
        events.Say(
            {kVerifyCaption, FormatW(kVerifyInterrupted, events.StopName().c_str()), MsgIcon::Warning});
        result.outcome = Outcome::Stopped;
        return WithEnd(std::move(result), EXIT_INTERRUPTED, CommandEnd::Stopped);
    case AreaCheck::CardFailed:
        return WithFailure(std::move(result), link.LastOutcome());
    }
    return WithEnd(std::move(result), EXIT_OK, CommandEnd::Read);
}
