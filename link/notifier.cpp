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

MsgAnswer CBoxHolder::MessageBox(const std::wstring& text, const std::wstring& caption, MsgIcon icon,
                                 MsgButtons buttons) {
    // Only an error box that asks nothing is held; a question always reaches the user.
    if (!m_holding || icon != MsgIcon::Error || buttons != MsgButtons::Ok)
        return m_inner->MessageBox(text, caption, icon, buttons);
    m_held.push_back({text, caption, icon, buttons});
    return MsgAnswer::Ok;
}

void CBoxHolder::Release() {
    std::vector<Box> held;
    held.swap(m_held);
    for (const Box& box : held)
        m_inner->MessageBox(box.text, box.caption, box.icon, box.buttons);
}
