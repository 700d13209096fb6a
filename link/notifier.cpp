/*
 * Writes message boxes and progress as lines on standard error through one shared instance; it
 * waits for no input, so each box, a question included, is answered Ok at once.
 */
#include "link/notifier.h"

#include "link/text.h"

#include <cstdio>

MsgAnswer CStderrNotifier::MessageBox(const std::wstring& text, const std::wstring& caption, MsgIcon,
                                      MsgButtons) {
    std::fprintf(stderr, "[%s] %s\n", Narrow(caption).c_str(), Narrow(text).c_str());
    return MsgAnswer::Ok;
}

void CStderrNotifier::ShowProgress(const std::wstring& text, int percent) {
    if (percent >= 0)
        std::fprintf(stderr, "%s %d%%\n", Narrow(text).c_str(), percent);
    else
        std::fprintf(stderr, "%s\n", Narrow(text).c_str());
}

CStderrNotifier& CStderrNotifier::Instance() {
    static CStderrNotifier notifier;
    return notifier;
}
