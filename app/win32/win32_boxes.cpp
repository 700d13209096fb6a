/*
 * Puts the shared dialog code's message boxes and file choices onto the Windows calls. Box icons,
 * buttons and answers are translated between the program's enums and the API's numbers. The file
 * chooser builds its request from a filter name and pattern and gives back a path, or nothing.
 * Neither function keeps state between calls, and both block until the user has answered.
 */
#include "app/win32/win32_boxes.h"

#include <vector>

namespace {

// The dialog manager's answers (the API's IDOK and IDCANCEL are not defined here).
constexpr int kAnswerOk = 1;

// Error leaves the switch and shares the final return, so a value outside the enum would also get
// the error icon.
UINT ToBoxIcon(MsgIcon icon) {
    switch (icon) {
    case MsgIcon::Warning:
        return MB_ICONWARNING;
    case MsgIcon::Question:
        return MB_ICONQUESTION;
    case MsgIcon::Information:
        return MB_ICONINFORMATION;
    case MsgIcon::Stop:
        return MB_ICONSTOP;
    case MsgIcon::Error:
        break;
    }
    return MB_ICONERROR;
}

} // namespace

MsgAnswer ShowWin32MessageBox(HWND owner, const std::wstring& text, const std::wstring& caption, MsgIcon icon,
                              MsgButtons buttons) {
    // OK alone is the starting choice, replaced for the other two sets. For Yes/No the second
    // button is the default, so pressing Enter at once answers No.
    UINT type = ToBoxIcon(icon) | MB_OK;
    if (buttons == MsgButtons::OkCancel)
        type = ToBoxIcon(icon) | MB_OKCANCEL;
    else if (buttons == MsgButtons::YesNo)
        type = ToBoxIcon(icon) | MB_YESNO | MB_DEFBUTTON2;
    switch (MessageBoxW(owner, text.c_str(), caption.c_str(), type)) {
    case kAnswerOk:
        return MsgAnswer::Ok;
    case IDYES:
        return MsgAnswer::Yes;
    case IDNO:
        return MsgAnswer::No;
    // Takes in the Cancel button and also the 0 that MessageBoxW returns when it fails, so a box
    // that could not be shown never counts as consent.
    default:
        return MsgAnswer::Cancel;
    }
}

std::optional<std::wstring> ChooseWin32File(HWND owner, const std::wstring& filterName,
                                            const std::wstring& pattern, bool save) {
    // One filter entry: "name\0pattern\0\0".
    std::wstring filter = filterName;
    filter.push_back(L'\0');
    filter += pattern;
    filter.push_back(L'\0');
    filter.push_back(L'\0');
    // "*.csv" gives the extension a typed name without one gets.
    const std::size_t dot = pattern.rfind(L'.');
    // For "*.csv" the dot is at 1, so the extension is "csv"; for "*.*" it is "*", which the save
    // branch refuses as a default extension.
    const std::wstring extension = dot == std::wstring::npos ? std::wstring() : pattern.substr(dot + 1);
    // All zeros, so the file name field starts empty. A path that does not fit makes the call
    // fail, which is returned like a cancel.
    std::vector<wchar_t> path(32768, L'\0');
    OPENFILENAMEW request{};
    request.lStructSize = sizeof request;
    request.hwndOwner = owner;
    request.lpstrFilter = filter.c_str();
    request.nFilterIndex = 1;
    request.lpstrFile = path.data();
    request.nMaxFile = static_cast<DWORD>(path.size());
    request.Flags = OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_EXPLORER;
    if (save) {
        request.Flags |= OFN_OVERWRITEPROMPT;
        if (!extension.empty() && extension.find(L'*') == std::wstring::npos)
            request.lpstrDefExt = extension.c_str();
        if (!GetSaveFileNameW(&request))
            return std::nullopt;
    } else {
        request.Flags |= OFN_FILEMUSTEXIST;
        if (!GetOpenFileNameW(&request))
            return std::nullopt;
    }
    // Built from the pointer, so the string ends at the first zero instead of taking in the whole
    // buffer.
    return std::wstring(path.data());
}
