#include "app/win32/masked_edit_hook.h"

#include "app/mac_addr_edit.h"

namespace {

constexpr UINT_PTR kSubclassId = 0x418;

EditKey ToEditKey(WPARAM key) {
    switch (key) {
    case VK_INSERT:
        return EditKey::Insert;
    case VK_CONTROL:
        return EditKey::Control;
    case VK_DELETE:
        return EditKey::Delete;
    case 'X':
        return EditKey::X;
    case 'C':
        return EditKey::C;
    case 'V':
        return EditKey::V;
    default:
        return EditKey::Other;
    }
}

// Keys left to the edit control: they move the caret or the selection and never change the text.
bool IsNavigationKey(WPARAM key) {
    switch (key) {
    case VK_LEFT:
    case VK_RIGHT:
    case VK_UP:
    case VK_DOWN:
    case VK_HOME:
    case VK_END:
    case VK_PRIOR:
    case VK_NEXT:
    case VK_SHIFT:
        return true;
    default:
        return false;
    }
}

bool IsTypedChar(wchar_t ch) {
    return ch >= 0x20 && ch != 0x7F && !(ch >= 0x80 && ch < 0xA0);
}

bool CtrlHeld() {
    return (GetKeyState(VK_CONTROL) & 0x8000) != 0;
}

LRESULT CALLBACK MaskedEditProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR /*id*/,
                                DWORD_PTR data) {
    auto* edit = reinterpret_cast<CMACAddrEdit*>(data);
    switch (message) {
    case WM_KEYDOWN: {
        if (!edit)
            return IsNavigationKey(wParam) ? DefSubclassProc(hwnd, message, wParam, lParam) : 0;
        // The Ctrl state the engine saw can be stale when the key went down or up while another
        // window had the focus; the keyboard's own state is the truth.
        const bool ctrl = CtrlHeld();
        if (wParam != VK_CONTROL && ctrl != edit->m_bCtrlDown) {
            if (ctrl)
                edit->OnKeyDown(EditKey::Control);
            else
                edit->OnKeyUp(EditKey::Control);
        }
        if (edit->OnKeyDown(ToEditKey(wParam)))
            return 0;
        if (IsNavigationKey(wParam) || (ctrl && wParam == 'A'))
            return DefSubclassProc(hwnd, message, wParam, lParam);
        // Return, Escape, Tab and the rest belong to the dialog; Delete and the like never
        // reach the edit's own editing.
        return 0;
    }
    case WM_KEYUP:
        if (edit && edit->OnKeyUp(ToEditKey(wParam)))
            return 0;
        return DefSubclassProc(hwnd, message, wParam, lParam);
    case WM_CHAR: {
        const auto ch = static_cast<wchar_t>(wParam);
        if (ch == 1 && CtrlHeld()) { // Ctrl+A: select all, as the edit does by itself
            SendMessageW(hwnd, EM_SETSEL, 0, -1);
            return 0;
        }
        if (!edit)
            return 0;
        // Characters count only from plain (or shifted) keys; Ctrl combinations arrive as
        // control characters and never edit.
        if (ch == L'\b' && !CtrlHeld())
            edit->OnChar(maskedit::kBackspace);
        else if (IsTypedChar(ch) && !CtrlHeld())
            edit->OnChar(ch);
        return 0;
    }
    case WM_CUT:
    case WM_CLEAR:
        if (edit)
            edit->ClearSelection();
        return 0;
    case WM_PASTE:
        if (edit)
            edit->PasteFromClipboard();
        return 0;
    case WM_UNDO:
    case EM_UNDO:
        return 0;
    case WM_GETDLGCODE:
        // Characters and keys, but not Tab or Return: those stay with the dialog.
        return DefSubclassProc(hwnd, message, wParam, lParam) & ~static_cast<LRESULT>(DLGC_WANTALLKEYS);
    case WM_NCDESTROY:
        RemoveWindowSubclass(hwnd, &MaskedEditProc, kSubclassId);
        break;
    default:
        break;
    }
    return DefSubclassProc(hwnd, message, wParam, lParam);
}

} // namespace

void HookMaskedEdit(HWND editWindow, CMACAddrEdit* edit) {
    SetWindowSubclass(editWindow, &MaskedEditProc, kSubclassId, reinterpret_cast<DWORD_PTR>(edit));
}
