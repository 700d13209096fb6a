// The main dialog's window on the native Windows API: a dialog built in memory
// from the dialog template with the system's own controls, carrying out the
// window layer's requests and delivering clicks and changes to the dialog's logic.
#pragma once

#include "app/window_layer.h"
#include "resources/dialog_template.h"

#include "app/win32/win32_api.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

class CMACAddrEdit;
class vx418dlg;

class CWin32Window final : public CWindowLayer {
public:
    using BoxHook = std::function<MsgAnswer(const std::wstring& text, const std::wstring& caption,
                                            MsgIcon icon, MsgButtons buttons)>;
    using FileHook = std::function<std::optional<std::wstring>(const std::wstring& filterName,
                                                               const std::wstring& pattern)>;
    // Called once the window and its controls exist, before it is shown (the dialog's start-up).
    using InitHook = std::function<void()>;

    CWin32Window();
    ~CWin32Window() override;
    CWin32Window(const CWin32Window&) = delete;
    CWin32Window& operator=(const CWin32Window&) = delete;

    // Where clicks and changes go, and the masked edits behind the edit fields.
    void SetEvents(CDialogEvents* events) { m_events = events; }
    void SetMaskedEdit(int id, CMACAddrEdit* edit);
    void Attach(vx418dlg& dlg);
    void Detach();

    // Runs the window as a modal dialog; init runs when its controls exist. Returns the result
    // given to EndDialog.
    int RunModal(const InitHook& init);
    // Creates the window without running it (tests drive it themselves); false on failure.
    bool Create(bool visible);
    HWND Handle() const { return m_hwnd; }
    HWND Control(int id) const;

    // When set, called instead of showing a box or a file chooser (tests answer with them).
    void SetBoxHook(BoxHook hook) { m_boxHook = std::move(hook); }
    void SetFileHook(FileHook hook) { m_fileHook = std::move(hook); }
    bool Ended() const { return m_bEnded; }
    bool Busy() const { return m_bBusy; }

    // Window layer.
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
    std::optional<std::wstring> ClipboardText() override;
    MsgAnswer MessageBox(const std::wstring& text, const std::wstring& caption, MsgIcon icon,
                         MsgButtons buttons) override;
    std::optional<std::wstring> ChooseOpenFile(const std::wstring& filterName,
                                               const std::wstring& pattern) override;
    void EndDialog(int result) override;
    void SetBusy(bool busy) override;
    void ServeEvents() override;

private:
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void OnCreated(HWND hwnd);
    dlgres::Kind KindOf(int id) const;
    void Command(int id, ControlEvent event);

    std::vector<unsigned char> m_template;
    HWND m_hwnd = nullptr;
    CDialogEvents* m_events = nullptr;
    const InitHook* m_init = nullptr;
    BoxHook m_boxHook;
    FileHook m_fileHook;
    std::vector<std::pair<int, CMACAddrEdit*>> m_maskedEdits;
    bool m_bEnded = false;
    bool m_bModal = false;
    bool m_bBusy = false;
    int m_nResult = 0;
    // Set while the window itself changes a control's text, whose own change notice is then
    // dropped in favour of the one the window raises.
    int m_nQuietId = 0;
};
