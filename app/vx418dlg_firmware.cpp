// The UPDATE FIRMWARE button: choose an image, check its footer, confirm, update.
#include "app/vx418dlg.h"

#include "commands/update_image.h"
#include "link/text.h"
#include "update/firmware_update.h"
#include "update/image_file.h"

namespace {

constexpr const wchar_t* kFilterName = L"VX-418 Firmware (*.bin)";
constexpr const wchar_t* kFilterPattern = L"*.bin";
constexpr const wchar_t* kCaption = L"Firmware update";
constexpr const wchar_t* kConfirm =
    L"Are you sure to update?\n\nCurrent version %ls (%ls)\nNew version %ls (%ls)";

} // namespace

void vx418dlg::OnUpdateFirmware() {
    const std::optional<std::wstring> path = m_window.ChooseOpenFile(kFilterName, kFilterPattern);
    if (!path)
        return;

    // The file is read and checked once, here; the update reads the checked bytes, never the file.
    UpdateImage image;
    CardMessage refusal;
    FooterCheck footer = FooterCheck::Ok;
    if (!LoadFirmwareFile(*path, image, refusal, footer)) {
        if (footer == FooterCheck::SeekFailed) // the application's own report of a failed file command
            MessageBox(SeekFailureText(*path), dlgres::kCaption, MsgIcon::Stop, MsgButtons::Ok);
        else
            MessageBox(refusal.text, refusal.caption, refusal.icon, MsgButtons::Ok);
        return;
    }

    const std::wstring question =
        FormatW(kConfirm, m_link.m_strFirmwareVersion.c_str(), m_link.m_strFirmwareDate.c_str(),
                image.newVersion.c_str(), image.newDate.c_str());
    if (MessageBox(question, kCaption, MsgIcon::Question, MsgButtons::OkCancel) != MsgAnswer::Ok)
        return;

    RunUpdate(kCaption, [&](std::wstring& cardState) {
        CImageFile reader;
        image.OpenReader(reader);
        UpdateReport report;
        const int result = UpdateFirmware(m_link, reader, image.length, &report);
        cardState = report.FirmwareAreaState();
        return result;
    });
}
