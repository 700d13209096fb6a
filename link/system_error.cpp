/*
 * Turns a system error code into its text and advice, both taken from the platform layer, and
 * shows them in a message box through the notifier.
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

bool IsSystemLimit(int code) {
    // Having advice is itself the test, so this and SystemLimitAdvice cannot disagree about a
    // code.
    return !platform::DescriptorLimitAdvice(code).empty();
}

std::wstring SystemLimitAdvice(int code) {
    return platform::DescriptorLimitAdvice(code);
}

std::wstring WithAdvice(const CNotifier& notifier, std::wstring text, const std::wstring& advice) {
    if (notifier.WantsAdvice() && !advice.empty()) {
        text += L'\n';
        text += advice;
    }
    return text;
}

void ReportSystemError(CNotifier& notifier, int code, const std::wstring& name, const std::wstring& advice) {
    const std::wstring text = SystemErrorText(code);
    if (text.empty())
        return;
    // The limit's sentence starts with the system's own words, so it takes the text's place.
    const std::wstring limit = SystemLimitAdvice(code);
    // The caller's own advice wins over the limit's sentence. A notifier that takes no advice gets
    // the plain text, because WithAdvice then adds nothing.
    const std::wstring shown = notifier.WantsAdvice() && advice.empty() && !limit.empty()
                                   ? limit
                                   : WithAdvice(notifier, text, advice);
    notifier.MessageBox(shown, FormatW(kCaptionFormat, name.c_str(), code), MsgIcon::Error, MsgButtons::Ok);
}
