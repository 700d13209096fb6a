// The UPDATE HARDWARE button: choose a .jbc file, find its version, confirm, update.
#include "app/vx418dlg.h"

#include "link/text.h"
#include "update/hardware_update.h"
#include "update/image_file.h"
#include "update/version_record.h"

namespace {

// Texts of the hardware update's dialog side.
constexpr const wchar_t* kFilterName = L"VX-418 Hardware (*.jbc)";
constexpr const wchar_t* kFilterPattern = L"*.jbc";
constexpr const wchar_t* kCaption = L"Hardware update";
constexpr const wchar_t* kConfirm = L"Are you sure to update?\n\nCurrent version %ls\nNew version %ls";

} // namespace

void vx418dlg::OnUpdateHardware() {
    const std::optional<std::wstring> path = m_window.ChooseOpenFile(kFilterName, kFilterPattern);
    if (!path)
        return;

    CImageFile file;
    std::wstring failure;
    if (!file.Open(*path, failure)) {
        MessageBox(failure, kCaption, MsgIcon::Error, MsgButtons::Ok);
        return;
    }

    std::wstring newVersion;
    if (FindUsercodeVersion(file, newVersion, &m_link.Notifier()) == VersionSearch::ReadFailed) {
        // The file opened but cannot be read: the file layer says why, and nothing goes to the card.
        MessageBox(file.ReadFailureText(), kCaption, MsgIcon::Error, MsgButtons::Ok);
        return;
    }

    const std::wstring question = FormatW(kConfirm, m_link.m_strHardwareVersion.c_str(), newVersion.c_str());
    if (MessageBox(question, kCaption, MsgIcon::Question, MsgButtons::OkCancel) != MsgAnswer::Ok)
        return;

    RunUpdate(kCaption, [&](std::wstring& cardState) {
        UpdateReport report;
        const int result = UpdateHardware(m_link, file, file.GetLength(), &report);
        cardState = report.CpldState();
        return result;
    });
}
