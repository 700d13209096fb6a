/*
 * Holds the state of each control in a map keyed by id and appends most calls to one log, so a
 * test can check both the final state and the order of calls. Clicks and text changes reach the
 * attached events object synchronously, so its handlers run inside Click or SetText and may call
 * back into the window. Boxes and file choosers consume scripted replies from the front of their
 * queues.
 */
#include "dialog/fake_window.h"

#include "resources/dialog_template.h"

#include <algorithm>

FakeWindow::FakeWindow() {
    for (const dlgres::Control& control : dlgres::kControls) {
        // Controls with this id are left out, since labels sharing one id could not be told apart
        // in the map.
        if (control.id == dlgres::IDC_STATIC)
            continue;
        m_controls[control.id].text = control.text;
        // Only these kinds report Changed when their text is set; for other ids SetText stays
        // silent.
        const bool edit = control.kind == dlgres::Kind::Edit || control.kind == dlgres::Kind::ReadOnlyEdit ||
                          control.kind == dlgres::Kind::IpAddress;
        m_notifies[control.id] = edit;
    }
}

bool FakeWindow::Click(int id) {
    // An id outside the map reads as shown and enabled, so its click is delivered too.
    if (!IsVisible(id) || !IsEnabled(id))
        return false;
    if (m_events != nullptr)
        m_events->OnCommand(id, ControlEvent::Clicked);
    return true;
}

const FakeWindow::ControlState& FakeWindow::State(int id) const {
    // Unknown ids share this default, which lets const reads return a reference without adding an
    // entry.
    static const ControlState none{};
    const auto found = m_controls.find(id);
    return found == m_controls.end() ? none : found->second;
}

FakeWindow::ControlState& FakeWindow::Mutable(int id) {
    return m_controls[id];
}

std::vector<FakeWindow::Event> FakeWindow::LogFor(int id, std::size_t from) const {
    std::vector<Event> out;
    // A start index at or past the end of the log gives an empty result.
    for (std::size_t i = from; i < m_log.size(); ++i)
        if (id == 0 || m_log[i].id == id)
            out.push_back(m_log[i]);
    return out;
}

std::wstring FakeWindow::GetText(int id) const {
    return State(id).text;
}

void FakeWindow::SetText(int id, const std::wstring& text) {
    ControlState& state = Mutable(id);
    state.text = text;
    state.selStart = state.selEnd = 0;
    m_log.push_back({Op::SetText, id, text, 0});
    const auto notifies = m_notifies.find(id);
    // State and log are updated first, so the handler reads the new text and its own calls are
    // logged after this one. Setting the same text again still notifies.
    if (notifies != m_notifies.end() && notifies->second && m_events != nullptr)
        m_events->OnCommand(id, ControlEvent::Changed);
}

void FakeWindow::Enable(int id, bool enable) {
    Mutable(id).enabled = enable;
    m_log.push_back({Op::Enable, id, {}, enable ? 1 : 0});
}

void FakeWindow::Show(int id, bool show) {
    Mutable(id).visible = show;
    m_log.push_back({Op::Show, id, {}, show ? 1 : 0});
}

bool FakeWindow::IsEnabled(int id) const {
    return State(id).enabled;
}

bool FakeWindow::IsVisible(int id) const {
    return State(id).visible;
}

void FakeWindow::Repaint(int id) {
    ++Mutable(id).repaints;
    m_log.push_back({Op::Repaint, id, {}, 0});
}

void FakeWindow::SetProgressRange(int id, int low, int high) {
    ControlState& state = Mutable(id);
    state.rangeLow = low;
    state.rangeHigh = high;
    m_log.push_back({Op::ProgressRange, id, {}, high});
}

void FakeWindow::SetProgressPos(int id, int pos) {
    Mutable(id).pos = pos;
    m_log.push_back({Op::ProgressPos, id, {}, pos});
}

void FakeWindow::GetSelection(int id, int& start, int& end) const {
    start = State(id).selStart;
    end = State(id).selEnd;
}

void FakeWindow::SetSelection(int id, int start, int end) {
    ControlState& state = Mutable(id);
    const int length = static_cast<int>(state.text.size());
    state.selStart = std::clamp(start, 0, length);
    // The end is clamped from the adjusted start, so it never precedes it: with five characters, 3
    // to 9 becomes 3 to 5, and 4 to 2 becomes 4 to 4.
    state.selEnd = std::clamp(end, state.selStart, length);
}

void FakeWindow::ScrollCaret(int) {}

void FakeWindow::CopySelection(int id) {
    const ControlState& state = State(id);
    // An empty selection leaves the clipboard text as it was.
    if (state.selEnd > state.selStart)
        m_clipboard = state.text.substr(static_cast<std::size_t>(state.selStart),
                                        static_cast<std::size_t>(state.selEnd - state.selStart));
}

MsgAnswer FakeWindow::MessageBox(const std::wstring& text, const std::wstring& caption, MsgIcon icon,
                                 MsgButtons buttons) {
    m_boxes.push_back({text, caption, icon, buttons});
    m_log.push_back({Op::MessageBox, 0, text, 0});
    // Runs after the box is recorded but before an answer is taken, so the hook can still queue
    // the answer for this box.
    if (m_boxHook)
        m_boxHook();
    if (m_answers.empty())
        return MsgAnswer::Ok;
    const MsgAnswer answer = m_answers.front();
    m_answers.pop_front();
    return answer;
}

std::optional<std::wstring> FakeWindow::ChooseOpenFile(const std::wstring& filterName,
                                                       const std::wstring& pattern) {
    m_log.push_back({Op::ChooseFile, 0, filterName + L"|" + pattern, 0});
    if (m_files.empty())
        return std::nullopt;
    // A queued nullopt also uses up its turn, which scripts a chooser that returns no path between
    // others that do.
    std::optional<std::wstring> path = m_files.front();
    m_files.pop_front();
    return path;
}

void FakeWindow::EndDialog(int result) {
    // Results accumulate, so a second close shows up as another entry.
    m_endResults.push_back(result);
    m_log.push_back({Op::EndDialog, 0, {}, result});
}
