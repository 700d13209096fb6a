/*
 * Connects an edit control to the pure editing rules in maskedit: an edit reads the control's text
 * and selection, has the rules compute a new state, and writes that back if it is marked as
 * written. Key-down events either consume a key or leave it to the caller, while typed characters
 * arrive separately through OnChar. The Ctrl state is kept between events in m_bCtrlDown, so both
 * its key-down and key-up must be reported.
 */
#include "app/mac_addr_edit.h"

namespace {

maskedit::State ReadState(const CWindowLayer& window, int id) {
    maskedit::State s;
    s.text = window.GetText(id);
    window.GetSelection(id, s.start, s.end);
    return s;
}

// Writes the whole text back (which raises the change notification), then the selection.
void WriteState(CWindowLayer& window, int id, const maskedit::Result& result) {
    if (!result.written)
        return;
    window.SetText(id, result.state.text);
    window.SetSelection(id, result.state.start, result.state.end);
    window.ScrollCaret(id);
}

} // namespace

CMACAddrEdit::CMACAddrEdit(CWindowLayer& window, int id) : CControlRef(window, id) {
    for (wchar_t ch = L'0'; ch <= L'9'; ++ch)
        m_validChars.push_back(ch);
    // Only upper-case letters are listed: typing and pasting upper-case a character before the
    // lookup, but IsValidChar below does not and refuses 'a'.
    for (wchar_t ch = L'A'; ch <= L'F'; ++ch)
        m_validChars.push_back(ch);
}

bool CMACAddrEdit::SetMask(const std::wstring& mask) {
    if (!maskedit::IsAcceptableMask(mask))
        return false;
    m_strMask = mask;
    // The old text was laid out for the previous mask.
    SetWindowText(L"");
    return true;
}

bool CMACAddrEdit::IsValidChar(wchar_t ch) const {
    return maskedit::IsValidChar(m_validChars, ch);
}

void CMACAddrEdit::OnChar(wchar_t ch) {
    WriteState(Window(), GetDlgCtrlID(),
               maskedit::TypeChar(m_strMask, m_validChars, ReadState(Window(), GetDlgCtrlID()), ch));
}

bool CMACAddrEdit::OnKeyDown(EditKey key) {
    switch (key) {
    case EditKey::Insert:
        // Insert does nothing but counts as handled, whatever modifiers are held with it.
        return true;
    case EditKey::Control:
        m_bCtrlDown = true;
        return false;
    case EditKey::Delete:
        ClearSelection();
        return true;
    case EditKey::X:
    case EditKey::C:
    case EditKey::V:
        // Without Ctrl these are plain letters, and C is a hexadecimal digit that must still
        // arrive through OnChar.
        if (!m_bCtrlDown)
            return false;
        if (key == EditKey::X)
            ClearSelection();
        else if (key == EditKey::C)
            Window().CopySelection(GetDlgCtrlID());
        else
            PasteFromClipboard();
        return true;
    case EditKey::Other:
        break;
    }
    return false;
}

bool CMACAddrEdit::OnKeyUp(EditKey key) {
    if (key == EditKey::Control)
        m_bCtrlDown = false;
    return false;
}

bool CMACAddrEdit::ClearSelection() {
    WriteState(Window(), GetDlgCtrlID(),
               maskedit::ClearSelection(m_strMask, ReadState(Window(), GetDlgCtrlID())));
    return true;
}

bool CMACAddrEdit::PasteFromClipboard() {
    const std::optional<std::wstring> clipboard = Window().ClipboardText();
    if (!clipboard)
        return false;
    WriteState(Window(), GetDlgCtrlID(),
               maskedit::Paste(m_strMask, m_validChars, ReadState(Window(), GetDlgCtrlID()), *clipboard));
    return true;
}
