/*
 * Fetches the platform's text for an error code and hands it to the notifier as an error box;
 * without a text it returns silently, and callers signal the failure themselves.
 */
#include "link/system_error.h"

#include "link/notifier.h"
#include "link/platform.h"
#include "link/text.h"

namespace {
const wchar_t* const kCaptionFormat = L"%ls error %d";
}

std::wstring SystemErrorText(int code) {
    return platform::ErrorText(code);
}

void ReportSystemError(CNotifier& notifier, int code, const std::wstring& name) {
    const std::wstring text = SystemErrorText(code);
    if (text.empty())
        return;
    notifier.MessageBox(text, FormatW(kCaptionFormat, name.c_str(), code), MsgIcon::Error, MsgButtons::Ok);
}
