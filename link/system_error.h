// The error box for a failed platform network function, the system's text for
// an error code, and the advice that may follow a box's text.
#pragma once

#include <string>

class CNotifier;

// The system's message for an error code; empty when the system has none.
std::wstring SystemErrorText(int code);

// Whether the code says that this program or the system has no descriptor left (too many open
// files or sockets).
bool IsSystemLimit(int code);
// For such a code, the sentence that says so and which limit to raise; empty for any other.
std::wstring SystemLimitAdvice(int code);

// The text of a box, with the advice below it on a line of its own when the notifier takes
// advice (the command-line tool, the rack window) and there is any; the text alone otherwise.
std::wstring WithAdvice(const CNotifier& notifier, std::wstring text, const std::wstring& advice);

// Shows "<system text>" with the caption "<name> error <code>"; shows nothing
// when the system has no text for the code. Where the notifier takes advice, the text is followed
// by the given advice, or by the system limit's when the code is one.
void ReportSystemError(CNotifier& notifier, int code, const std::wstring& name,
                       const std::wstring& advice = {});
