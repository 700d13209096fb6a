// The window layer the dialog logic is written against: controls addressed by
// their template ids, modal boxes, the open-file chooser and the clipboard.
// app/qt implements it with Qt Widgets; tests implement it in memory.
#pragma once

#include "link/notifier.h"

#include <optional>
#include <string>

class CMACAddrEdit;

// Notifications a control sends to the dialog.
enum class ControlEvent { Clicked, Changed };

// What the dialog receives from its window: button clicks, edit changes, the
// end of the dialog. The window layer calls it; the dialog implements it.
class CDialogEvents {
public:
    virtual ~CDialogEvents() = default;
    virtual void OnCommand(int id, ControlEvent event) = 0;
    // The masked edit that decides the editing of the field with this id, or null.
    virtual CMACAddrEdit* MaskedEdit(int id) {
        (void)id;
        return nullptr;
    }
};

class CWindowLayer {
public:
    virtual ~CWindowLayer() = default;

    // Control text. Setting an edit's or IP address control's text raises its
    // Changed notification, as typing does.
    virtual std::wstring GetText(int id) const = 0;
    virtual void SetText(int id, const std::wstring& text) = 0;
    virtual void Enable(int id, bool enable) = 0;
    virtual void Show(int id, bool show) = 0;
    virtual bool IsEnabled(int id) const = 0;
    virtual bool IsVisible(int id) const = 0;
    // Paints the control now, before the caller goes on.
    virtual void Repaint(int id) = 0;

    // Progress bar.
    virtual void SetProgressRange(int id, int low, int high) = 0;
    virtual void SetProgressPos(int id, int pos) = 0;

    // Edit selection (start == end is a caret), scrolling the caret into view,
    // and the edit's own copy of its selection to the clipboard.
    virtual void GetSelection(int id, int& start, int& end) const = 0;
    virtual void SetSelection(int id, int start, int end) = 0;
    virtual void ScrollCaret(int id) = 0;
    virtual void CopySelection(int id) = 0;

    // The clipboard's Unicode text; nothing when it holds none.
    virtual std::optional<std::wstring> ClipboardText() = 0;

    // Modal message box; returns the button pressed.
    virtual MsgAnswer MessageBox(const std::wstring& text, const std::wstring& caption, MsgIcon icon,
                                 MsgButtons buttons) = 0;
    // Open-file chooser with one filter entry ("Firmware (*.bin)", "*.bin"); a full path or nothing.
    virtual std::optional<std::wstring> ChooseOpenFile(const std::wstring& filterName,
                                                       const std::wstring& pattern) = 0;

    // Ends the modal dialog with a result.
    virtual void EndDialog(int result) = 0;

    // A command starts (true) or ends (false). While one runs the window keeps painting and
    // answering the window system, but drops the user's input to the dialog instead of queueing
    // it, and refuses to close; boxes the command shows still take their input.
    virtual void SetBusy(bool busy) { (void)busy; }
    // Serves the window's pending events now (called every few milliseconds while a command
    // waits on the card or reads a large file).
    virtual void ServeEvents() {}
};
