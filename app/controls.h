// Handles on the dialog's controls: each names a control of the template by
// its id and acts on it through the window layer.
#pragma once

#include "app/window_layer.h"

#include <string>

class CControlRef {
public:
    CControlRef(CWindowLayer& window, int id) : m_window(&window), m_nId(id) {}
    int GetDlgCtrlID() const { return m_nId; }
    std::wstring GetWindowText() const { return m_window->GetText(m_nId); }
    void SetWindowText(const std::wstring& text) { m_window->SetText(m_nId, text); }
    void EnableWindow(bool enable) { m_window->Enable(m_nId, enable); }
    void ShowWindow(bool show) { m_window->Show(m_nId, show); }
    void UpdateWindow() { m_window->Repaint(m_nId); }
    CWindowLayer& Window() const { return *m_window; }

private:
    CWindowLayer* m_window;
    int m_nId;
};

class CProgressRef : public CControlRef {
public:
    using CControlRef::CControlRef;
    void SetRange(int low, int high) { Window().SetProgressRange(GetDlgCtrlID(), low, high); }
    void SetPos(int pos) { Window().SetProgressPos(GetDlgCtrlID(), pos); }
};
