// The error box for a failed platform network function, and the system's text
// for an error code.
#pragma once

#include <string>

class CNotifier;

// The system's message for an error code; empty when the system has none.
std::wstring SystemErrorText(int code);

// Shows "<system text>" with the caption "<name> error <code>"; shows nothing
// when the system has no text for the code.
void ReportSystemError(CNotifier& notifier, int code, const std::wstring& name);
