// The masked edit control of the MAC and serial number fields: overwrite-mode
// editing in which '#' positions take hexadecimal digits and every other mask
// character is a literal the control writes itself.
#pragma once

#include "app/controls.h"
#include "app/masked_edit_engine.h"

#include <string>
#include <vector>

// Keys the control treats specially on key-down; everything else is Other.
enum class EditKey { Insert, Control, Delete, X, C, V, Other };

class CMACAddrEdit : public CControlRef {
public:
    CMACAddrEdit(CWindowLayer& window, int id);

    // Accepts a mask of 2..254 characters holding at least one '#'; it then empties the text.
    bool SetMask(const std::wstring& mask);
    bool IsValidChar(wchar_t ch) const;

    // Keyboard input. OnKeyDown/OnKeyUp return true when the key was handled here and
    // the edit's default processing (caret movement and the like) must not run.
    void OnChar(wchar_t ch);
    bool OnKeyDown(EditKey key);
    bool OnKeyUp(EditKey key);

    // Cut and clear requests (Delete key, Ctrl+X, context menu Cut/Delete): clears the selection
    // without touching the clipboard. Paste request (Ctrl+V, context menu Paste).
    bool ClearSelection();
    bool PasteFromClipboard();

    std::wstring m_strMask = L"##:##:##:##:##:##";
    std::vector<wchar_t> m_validChars;
    bool m_bCtrlDown = false;
};
