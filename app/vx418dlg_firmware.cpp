// The UPDATE FIRMWARE button: choose an image, check its footer, confirm, update.
#include "app/vx418dlg.h"

#include "link/text.h"
#include "update/firmware_footer.h"
#include "update/firmware_update.h"
#include "update/image_file.h"

namespace {

constexpr const wchar_t* kFilterName = L"VX-418 Firmware (*.bin)";
constexpr const wchar_t* kFilterPattern = L"*.bin";
constexpr const wchar_t* kCaption = L"Firmware update";
constexpr const wchar_t* kNoFooter = L"Unable to update\nInvalid firmware file\nNo footer";
constexpr const wchar_t* kWrongDevice = L"Unable to update\nInvalid firmware file\nIncorrect Device or Type";
// Filled in this order: current version, current date, new version, new date. The arguments of the
// FormatW call below must keep that order.
constexpr const wchar_t* kConfirm =
    L"Are you sure to update?\n\nCurrent version %ls (%ls)\nNew version %ls (%ls)";
// Marks a footer value that was longer than the 15 characters it may have.
constexpr const wchar_t* kCutMark = L"...";

// The mark is added only when cut is set: "1.2" stays "1.2" when whole and becomes "1.2..." when
// cut.
std::wstring FooterValueText(const std::string& value, bool cut) {
    std::wstring text = Widen(value);
    if (cut)
        text += kCutMark;
    return text;
}

} // namespace

// Works as a chain of gates: choosing, opening, footer check and question each return early, and
// only after OK is the link handed to UpdateFirmware.
void vx418dlg::OnUpdateFirmware() {
    const std::optional<std::wstring> path = m_window.ChooseOpenFile(kFilterName, kFilterPattern);
    if (!path)
        return;

    // Closed by its destructor on every path out of here.
    CImageFile file;
    std::wstring failure;
    if (!file.Open(*path, failure)) {
        MessageBox(failure, kCaption, MsgIcon::Error, MsgButtons::Ok);
        return;
    }

    FirmwareFooter footer;
    // Only Ok leaves the switch; each other result shows its box and returns, so footer is read
    // below only after a good check.
    switch (CheckFirmwareFooter(file, footer)) {
    case FooterCheck::Ok:
        break;
    case FooterCheck::NoFooter:
        MessageBox(kNoFooter, kCaption, MsgIcon::Error, MsgButtons::Ok);
        return;
    case FooterCheck::WrongDevice:
        MessageBox(kWrongDevice, kCaption, MsgIcon::Error, MsgButtons::Ok);
        return;
    case FooterCheck::SeekFailed:
        // The application's own report of a failed file command.
        MessageBox(file.SeekFailureText(), dlgres::kCaption, MsgIcon::Stop, MsgButtons::Ok);
        return;
    case FooterCheck::ReadFailed:
        MessageBox(file.ReadFailureText(), kCaption, MsgIcon::Error, MsgButtons::Ok);
        return;
    }

    // The temporary strings from FooterValueText live until the whole statement ends, so their
    // c_str pointers stay valid while FormatW reads them.
    const std::wstring question =
        FormatW(kConfirm, m_link.m_strFirmwareVersion.c_str(), m_link.m_strFirmwareDate.c_str(),
                FooterValueText(footer.version, footer.versionCut).c_str(),
                FooterValueText(footer.date, footer.dateCut).c_str());
    if (MessageBox(question, kCaption, MsgIcon::Question, MsgButtons::OkCancel) != MsgAnswer::Ok)
        return;

    // The lambda holds file by reference, so it must not outlive this function. The report is
    // turned into cardState after the update whatever its result, so a failed run also tells what
    // state the firmware area is in.
    RunUpdate(kCaption, [&](std::wstring& cardState) {
        UpdateReport report;
        const int result = UpdateFirmware(m_link, file, file.GetLength(), &report);
        cardState = report.FirmwareAreaState();
        return result;
    });
}
