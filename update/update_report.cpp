#include "update/update_report.h"

#include "link/text.h"

namespace {

// What the card's firmware area holds after an update that did not go through.
const wchar_t* const kFirmwareKept = L"Nothing was erased or written; the card keeps its firmware.";
const wchar_t* const kSectorsErased =
    L"%ls of the firmware area %ls erased%ls; nothing new was written and the old firmware is gone.";
const wchar_t* const kSectorInDoubt =
    L"Sector %d of the firmware area may be erased (its erase was not confirmed); nothing new was "
    L"written. Take the old firmware as gone.";
const wchar_t* const kPastImageNotErased =
    L"The firmware area holds the file, but the sectors past it were not all erased: the rest of an "
    L"older, longer image may still be there.";
const wchar_t* const kPartlyWritten =
    L"The firmware area is erased and partly written; the old firmware is gone.";
const wchar_t* const kNotChecked =
    L"The new firmware is written but its check did not finish; the old firmware is gone.";
const wchar_t* const kWrittenWrong = L"The firmware area does not hold the file; the old firmware is gone.";
const wchar_t* const kInfoBehind =
    L"The new firmware is written and verified, but the card does not report it yet.";
// Added to every firmware text except kFirmwareKept; the leading line break sets it apart from the
// state.
const wchar_t* const kFirmwareFinish =
    L"\nThe card stays in its bootloader; update its firmware again to finish the job "
    L"(vx418ctl update-firmware FILE --only-changed writes only what is missing).";

// What the card's CPLD may hold after a hardware update that did not go through.
const wchar_t* const kCpldKept = L"The card did not run the byte code: its CPLD keeps its logic.";
const wchar_t* const kCpldInDoubt =
    L"The card was asked to run the byte code: its CPLD may be erased or half-programmed.\nDo not use "
    L"the card until a hardware update has gone through (vx418ctl update-hardware FILE).";
const wchar_t* const kCpldInfoBehind =
    L"The CPLD holds the new logic, but the card does not report it yet; update its hardware again to "
    L"finish the job (vx418ctl update-hardware FILE).";

// "Sector 6", "Sectors 6 to 8" for a run, "Sectors 6, 9" otherwise.
std::wstring SectorsText(const std::vector<int>& sectors) {
    if (sectors.size() == 1)
        return L"Sector " + std::to_wstring(sectors.front());
    // Needs a list that is not empty and is in ascending order. For 6, 7, 8 the difference 8 - 6
    // equals 3 - 1, so it is a run; for 6, 9 the difference is 3 but the count less one is 1, so
    // the sectors are listed.
    const bool run = sectors.back() - sectors.front() == static_cast<int>(sectors.size()) - 1;
    if (run)
        return L"Sectors " + std::to_wstring(sectors.front()) + L" to " + std::to_wstring(sectors.back());
    std::wstring text = L"Sectors ";
    for (std::size_t i = 0; i < sectors.size(); ++i)
        text += (i > 0 ? L", " : L"") + std::to_wstring(sectors[i]);
    return text;
}

// True when no state needs explaining: the update succeeded, was refused, or got no further than
// its checks.
bool Ended(const UpdateReport& report) {
    return report.outcome == UpdateOutcome::Done || report.outcome == UpdateOutcome::Refused ||
           report.stage == UpdateStage::Checks;
}

} // namespace

std::wstring UpdateReport::FirmwareAreaState() const {
    if (Ended(*this))
        return L"";
    std::wstring state;
    if (outcome == UpdateOutcome::VerifyMismatch) {
        state = kWrittenWrong;
    } else if (stage == UpdateStage::Information || stage == UpdateStage::Reread) {
        state = kInfoBehind;
    } else if (stage == UpdateStage::Verify) {
        state = kNotChecked;
    } else if (stage == UpdateStage::Load && bytesWritten > 0) {
        state = kPartlyWritten;
    } else if (pastImageOnly) {
        state = kPastImageNotErased;
    } else {
        const auto count = static_cast<std::size_t>(sectorsErased);
        const std::vector<int> erased(eraseOrder.begin(),
                                      eraseOrder.begin() + static_cast<std::ptrdiff_t>(count));
        const bool doubt = eraseInDoubt && count < eraseOrder.size();
        if (erased.empty() && !doubt)
            return kFirmwareKept;
        if (erased.empty()) {
            state = FormatW(kSectorInDoubt, eraseOrder[count]);
        } else {
            const std::wstring rest =
                doubt ? L" and sector " + std::to_wstring(eraseOrder[count]) + L" may be" : L"";
            state = FormatW(kSectorsErased, SectorsText(erased).c_str(),
                            erased.size() == 1 ? L"was" : L"were", rest.c_str());
        }
    }
    return state + kFirmwareFinish;
}

std::wstring UpdateReport::CpldState() const {
    if (Ended(*this))
        return L"";
    // Tested before byteCodeRan, which would otherwise report a CPLD in doubt although only the
    // card's information is behind.
    if (stage == UpdateStage::Information || stage == UpdateStage::Reread)
        return kCpldInfoBehind;
    return byteCodeRan ? kCpldInDoubt : kCpldKept;
}
