#include "update/firmware_update.h"

#include "link/text.h"
#include "update/firmware_run.h"
#include "update/firmware_texts.h"

namespace {

using namespace firmware_text;

// Boxes of its own.
const wchar_t* const kInfoFailed =
    L"The firmware was written and verified, but the card did not take its new firmware information "
    L"(the information command failed):\n%ls\nRun the update again.";

// Status lines.
const wchar_t* const kInformation = L"Update firmware information ...";

// Detail texts left in LastError.
const wchar_t* const kInfoError = L"UPDATE FIRMWARE INFO error code %ls";

const char* const kFirmwareInfoCommand = "* F";

// A text without the line end it was received with.
std::wstring LineWithoutEnd(std::wstring text) {
    // Only trailing line ends go: "7\r\n" becomes "7". The box puts its own line break after this
    // text.
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n'))
        text.pop_back();
    return text;
}

// The whole update's plan for the file as it is now.
FirmwarePlan WholePlanOf(const CImageFile& file) {
    return PlanWholeFirmwareUpdate(static_cast<std::uint32_t>(file.GetLength()));
}

} // namespace

int UpdateFirmware(CCardLink& link, CImageFile& file, std::uint64_t length, UpdateReport* report) {
    // The size is tested before the length is narrowed to 32 bits for the plan. This way out never
    // reaches the runner, which otherwise resets the report, so that is done here.
    if (LastFirmwareSector(length) > LAST_FIRMWARE_SECTOR) {
        if (report != nullptr)
            *report = UpdateReport{};
        link.Notifier().MessageBox(kTooLong, kIspCaption, MsgIcon::Error, MsgButtons::Ok);
        return -1;
    }
    return RunFirmwarePlan(link, file, PlanWholeFirmwareUpdate(static_cast<std::uint32_t>(length)), report,
                           FirmwareProgress::Image);
}

int RefreshFirmwareInfo(CCardLink& link, UpdateReport* report) {
    UpdateReport local;
    UpdateReport& state = report != nullptr ? *report : local;
    state.stage = UpdateStage::Information;
    link.Notifier().ShowProgress(ProgressPhase::Information, kInformation, -1);
    // "* F" only has the card read its footer again: a lost answer is mended by asking again.
    if (link.Attempt([&] { return UpdateFirmwareInfo(link); }) != 0) {
        // The flash holds the new image; only the card's record of it is behind.
        link.Notifier().MessageBox(FormatW(kInfoFailed, LineWithoutEnd(link.LastError()).c_str()),
                                   kIspCaption, MsgIcon::Error, MsgButtons::Ok);
        return -1;
    }
    state.stage = UpdateStage::Reread;
    if (link.Attempt([&] { return link.ReadFirmwareVersion(); }) != 0 ||
        link.Attempt([&] { return link.ReadFirmwareDate(); }) != 0)
        return -1;
    state.stage = UpdateStage::Done;
    return 0;
}

int EraseFirmwareArea(CCardLink& link, int lastSector) {
    if (lastSector < FIRST_FIRMWARE_SECTOR || lastSector > LAST_FIRMWARE_SECTOR)
        return -1; // only the firmware sectors are ever erased
    std::vector<int> sectors;
    // A lastSector of 8 gives 6, 7 and 8.
    for (int sector = FIRST_FIRMWARE_SECTOR; sector <= lastSector; ++sector)
        sectors.push_back(sector);
    UpdateReport report;
    return EraseFirmwareSectors(link, sectors, report);
}

int WriteFirmware(CCardLink& link, CImageFile& file) {
    UpdateReport report;
    // Erases nothing, so the sectors must have been erased before.
    return WriteFirmwarePlan(link, file, WholePlanOf(file), FirmwareProgress::Image, report);
}

int VerifyFirmware(CCardLink& link, CImageFile& file) {
    UpdateReport report;
    return VerifyFirmwarePlan(link, file, WholePlanOf(file), FirmwareProgress::Image, report);
}

int UpdateFirmwareInfo(CCardLink& link) {
    int result = -1;
    char* line = nullptr;
    if (link.SendCommand(kFirmwareInfoCommand) == 0 && link.ReceiveReply(line) == 0) {
        const int code = link.TakeCodeLine(line);
        if (code == 0)
            result = 0;
        else if (code > 0)
            link.RecordFailure(Outcome::Refused, FormatW(kInfoError, Widen(line).c_str()));
    }
    link.Wait(FIRMWARE_INFO_WAIT_MS);
    return result;
}
