// An in-memory window layer for the dialog tests: it records every text, enable,
// show, repaint and progress call per control and in one ordered log, answers
// message boxes and the file chooser from a script, and holds a clipboard text.
#pragma once

#include "app/window_layer.h"

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class FakeWindow : public CWindowLayer {
public:
    struct ControlState {
        std::wstring text;
        bool enabled = true;
        bool visible = true;
        int repaints = 0;
        int rangeLow = 0;
        int rangeHigh = 100;
        int pos = 0;
        int selStart = 0;
        int selEnd = 0;
    };

    enum class Op {
        SetText,
        Enable,
        Show,
        Repaint,
        ProgressRange,
        ProgressPos,
        MessageBox,
        ChooseFile,
        EndDialog
    };

    // One call on the window, in the order it came.
    struct Event {
        Op op;
        int id = 0;
        std::wstring text;
        int value = 0;
    };

    struct Box {
        std::wstring text;
        std::wstring caption;
        MsgIcon icon;
        MsgButtons buttons;
    };

    // Every control of the dialog template, with its template text, shown and enabled.
    FakeWindow();

    // Where Changed notifications and clicks go.
    void Attach(CDialogEvents* events) { m_events = events; }

    // A user's click: delivered only when the control is shown and enabled; false otherwise.
    bool Click(int id);
    // A user's edit of a field: its text changes and the field notifies the dialog.
    void Type(int id, const std::wstring& text) { SetText(id, text); }

    // Scripted answers: boxes answer Ok when the script is empty; the chooser answers nothing.
    void QueueAnswer(MsgAnswer answer) { m_answers.push_back(answer); }
    void QueueFile(std::optional<std::wstring> path) { m_files.push_back(std::move(path)); }
    void SetClipboard(std::optional<std::wstring> text) { m_clipboard = std::move(text); }
    // Called inside every box before it is answered (the user acting while a box is open).
    void SetBoxHook(std::function<void()> hook) { m_boxHook = std::move(hook); }
    // Busy state set by the dialog, and how many times the window was asked to serve its events.
    bool Busy() const { return m_bBusy; }
    int ServedEvents() const { return m_nServed; }

    const ControlState& State(int id) const;
    const std::vector<Event>& Log() const { return m_log; }
    // Log entries from index on that touch id (all ids when id is 0).
    std::vector<Event> LogFor(int id, std::size_t from = 0) const;
    void ClearLog() { m_log.clear(); }
    const std::vector<Box>& Boxes() const { return m_boxes; }
    void ClearBoxes() { m_boxes.clear(); }
    const std::vector<int>& EndResults() const { return m_endResults; }

    // CWindowLayer
    std::wstring GetText(int id) const override;
    void SetText(int id, const std::wstring& text) override;
    void Enable(int id, bool enable) override;
    void Show(int id, bool show) override;
    bool IsEnabled(int id) const override;
    bool IsVisible(int id) const override;
    void Repaint(int id) override;
    void SetProgressRange(int id, int low, int high) override;
    void SetProgressPos(int id, int pos) override;
    void GetSelection(int id, int& start, int& end) const override;
    void SetSelection(int id, int start, int end) override;
    void ScrollCaret(int id) override;
    void CopySelection(int id) override;
    std::optional<std::wstring> ClipboardText() override { return m_clipboard; }
    MsgAnswer MessageBox(const std::wstring& text, const std::wstring& caption, MsgIcon icon,
                         MsgButtons buttons) override;
    std::optional<std::wstring> ChooseOpenFile(const std::wstring& filterName,
                                               const std::wstring& pattern) override;
    void EndDialog(int result) override;
    void SetBusy(bool busy) override { m_bBusy = busy; }
    void ServeEvents() override { ++m_nServed; }

private:
    ControlState& Mutable(int id);

    std::map<int, ControlState> m_controls;
    std::map<int, bool> m_notifies; // edits and IP address controls
    std::vector<Event> m_log;
    std::vector<Box> m_boxes;
    std::deque<MsgAnswer> m_answers;
    std::deque<std::optional<std::wstring>> m_files;
    std::optional<std::wstring> m_clipboard;
    std::vector<int> m_endResults;
    CDialogEvents* m_events = nullptr;
    std::function<void()> m_boxHook;
    bool m_bBusy = false;
    int m_nServed = 0;
};
