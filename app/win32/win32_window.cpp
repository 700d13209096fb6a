/*
 * Turns the dialog template's control table into a native dialog and passes requests between that
 * dialog and its logic. BuildTemplate serialises the table, either Create or RunModal hands the
 * bytes to the system, and DialogProc stores the object's pointer in the window at WM_INITDIALOG,
 * so that later messages reach OnMessage. Clicks and changes leave through Command to the attached
 * event sink, while the layer's setters and getters look up their control by id. Two pieces of
 * state decide what gets through: m_bBusy drops user commands while one runs, and m_nQuietId
 * silences a control whose text the window itself is changing.
 */
#include "app/win32/win32_window.h"

#include "app/mac_addr_edit.h"
#include "app/vx418dlg.h"
#include "app/win32/masked_edit_hook.h"
#include "app/win32/template_writer.h"
#include "app/win32/win32_boxes.h"

#include <algorithm>
#include <cstring>
#include <cwchar>

namespace {

const wchar_t* const kButtonClass = L"BUTTON";
const wchar_t* const kEditClass = L"EDIT";
const wchar_t* const kStaticClass = L"STATIC";

// The dialog's frame: a caption without a system menu, so it has no close box.
constexpr DWORD kDialogStyle = WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_SETFONT | DS_CENTER;

struct ControlStyle {
    const wchar_t* windowClass;
    DWORD style;
    DWORD exStyle;
};

// Maps a table entry to the window class and styles that the system creates it with. An entry of a
// kind the switch does not name becomes a plain static text.
ControlStyle StyleOf(const dlgres::Control& control) {
    // Only the template's tab stops are reached by Tab; the status line still takes a click.
    const DWORD child = WS_CHILD | WS_VISIBLE | (dlgres::IsTabStop(control.id) ? WS_TABSTOP : 0);
    switch (control.kind) {
    case dlgres::Kind::PushButton:
        // The default style makes Enter press the IDOK button when no other push button has the
        // focus.
        return {kButtonClass, child | (control.id == dlgres::IDOK ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON), 0};
    case dlgres::Kind::Edit:
        return {kEditClass, child | WS_BORDER | ES_AUTOHSCROLL, 0};
    case dlgres::Kind::ReadOnlyEdit:
        return {kEditClass, child | WS_BORDER | ES_AUTOHSCROLL | ES_READONLY, 0};
    case dlgres::Kind::Static:
        return {kStaticClass, child | SS_LEFT | SS_NOPREFIX, 0};
    case dlgres::Kind::RightStatic:
        return {kStaticClass, child | SS_RIGHT | SS_NOPREFIX, 0};
    case dlgres::Kind::GroupBox:
        return {kButtonClass, child | BS_GROUPBOX, 0};
    case dlgres::Kind::IpAddress:
        return {WC_IPADDRESSW, child, 0};
    case dlgres::Kind::Progress:
        return {PROGRESS_CLASSW, child | WS_BORDER, 0};
    }
    return {kStaticClass, child, 0};
}

// Writes the header first, with the item count taken from the same table that the loop walks; the
// two have to agree, because the system reads exactly that many items after the header.
std::vector<unsigned char> BuildTemplate(bool visible) {
    CTemplateWriter out;
    out.Dialog(kDialogStyle | (visible ? WS_VISIBLE : 0), static_cast<int>(dlgres::kControls.size()),
               dlgres::kWidth, dlgres::kHeight, dlgres::kCaption, dlgres::kFontPoints, dlgres::kFontFace);
    for (const dlgres::Control& control : dlgres::kControls) {
        const ControlStyle style = StyleOf(control);
        out.Item(style.windowClass, control.text, control.id, style.style, style.exStyle, control.x,
                 control.y, control.w, control.h);
    }
    return out.Take();
}

// "a.b.c.d" into the four fields of an IP address control: a field that is not all digits
// stays empty, a value above 255 becomes 255.
void SetIpFields(HWND control, const std::wstring& dotted) {
    SendMessageW(control, IPM_CLEARADDRESS, 0, 0);
    if (dotted.empty())
        return;
    // Each round takes the piece up to the next dot, or up to the end of the string. With
    // "10.0.300.x" the third piece is cut to 255 and the fourth stays empty; with "1.2" start
    // becomes 4 after the second piece, past the size of 3, and the loop stops with two fields
    // left cleared.
    std::size_t start = 0;
    for (int field = 0; field < 4 && start <= dotted.size(); ++field) {
        std::size_t end = dotted.find(L'.', start);
        if (end == std::wstring::npos)
            end = dotted.size();
        const std::wstring part = dotted.substr(start, end - start);
        // Nine digits at most, so the number fits a 32-bit unsigned long; a longer run of digits
        // leaves the field empty instead of becoming 255.
        const bool digits =
            !part.empty() && part.size() <= 9 &&
            std::all_of(part.begin(), part.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
        if (digits) {
            const unsigned long value = std::min(std::wcstoul(part.c_str(), nullptr, 10), 255ul);
            const std::wstring text = std::to_wstring(value);
            // The control's fields are its child edits, in order.
            HWND edit = GetWindow(control, GW_CHILD);
            for (int i = 0; edit && i < field; ++i)
                edit = GetWindow(edit, GW_HWNDNEXT);
            if (edit)
                SetWindowTextW(edit, text.c_str());
        }
        start = end + 1;
    }
}

// Covers keyboard and mouse messages, including those on the caption and border. The extra mouse
// buttons' non-client messages are named singly because they lie outside the non-client range
// tested here.
bool IsUserInput(UINT message) {
    return (message >= WM_KEYFIRST && message <= WM_KEYLAST) ||
           (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST) ||
           (message >= WM_NCMOUSEMOVE && message <= WM_NCMBUTTONDBLCLK) || message == WM_NCXBUTTONDOWN ||
           message == WM_NCXBUTTONUP || message == WM_NCXBUTTONDBLCLK || message == WM_CONTEXTMENU;
}

} // namespace

CWin32Window::CWin32Window() = default;

// Only a window made by Create is still there to be destroyed: the system removes a modal one
// before RunModal returns. The destruction sends messages to DialogProc, so it has to happen while
// the members are alive.
CWin32Window::~CWin32Window() {
    if (m_hwnd && !m_bModal)
        DestroyWindow(m_hwnd);
}

// WM_INITDIALOG arrives inside the creating call, so m_hwnd is set and the controls are hooked by
// the time this returns.
bool CWin32Window::Create(bool visible) {
    m_template = BuildTemplate(visible);
    m_bModal = false;
    const HWND hwnd = CreateDialogIndirectParamW(
        GetModuleHandleW(nullptr), reinterpret_cast<const DLGTEMPLATE*>(m_template.data()), nullptr,
        &CWin32Window::DialogProc, reinterpret_cast<LPARAM>(this));
    return hwnd != nullptr;
}

// Blocks until the dialog ends. A negative result means the dialog could not be run and is
// reported as a cancel.
int CWin32Window::RunModal(const InitHook& init) {
    m_template = BuildTemplate(true);
    m_bModal = true;
    m_init = &init;
    const INT_PTR result = DialogBoxIndirectParamW(
        GetModuleHandleW(nullptr), reinterpret_cast<const DLGTEMPLATE*>(m_template.data()), nullptr,
        &CWin32Window::DialogProc, reinterpret_cast<LPARAM>(this));
    // The hook belongs to the caller and is only borrowed for this call, so the pointer must not
    // outlive it.
    m_init = nullptr;
    m_hwnd = nullptr;
    return result < 0 ? dlgres::IDCANCEL : static_cast<int>(result);
}

INT_PTR CALLBACK CWin32Window::DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* self = reinterpret_cast<CWin32Window*>(lParam);
        SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
        self->OnCreated(hwnd);
        return self->OnMessage(message, wParam, lParam);
    }
    // Some messages, WM_SETFONT among them, come before WM_INITDIALOG; the stored pointer is still
    // null then and they are left to the system.
    auto* self = reinterpret_cast<CWin32Window*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    if (!self)
        return FALSE;
    const INT_PTR handled = self->OnMessage(message, wParam, lParam);
    // This is the last message a window gets. With the handle cleared, Control returns null and
    // the setters do nothing.
    if (message == WM_NCDESTROY)
        self->m_hwnd = nullptr;
    return handled;
}

// Runs before the start-up hook. The handle has to be stored first, since Control finds nothing
// without it.
void CWin32Window::OnCreated(HWND hwnd) {
    m_hwnd = hwnd;
    // The dialog manager tabs through the controls in their stacking order, which starts as the
    // template's: each tab stop goes right after the one before it in the template's tab order
    // (the controls that are no tab stops end up beneath them, group boxes included).
    for (std::size_t i = 1; i < dlgres::kTabOrder.size(); ++i)
        SetWindowPos(Control(dlgres::kTabOrder[i]), Control(dlgres::kTabOrder[i - 1]), 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    for (const dlgres::Control& control : dlgres::kControls) {
        if (control.kind == dlgres::Kind::Edit)
            HookMaskedEdit(Control(control.id), nullptr);
        if (control.kind == dlgres::Kind::Progress)
            SendMessageW(Control(control.id), PBM_SETRANGE32, 0, 100);
    }
    // Masked edits registered before the window existed take effect here, replacing the null given
    // to their fields above.
    for (const auto& [id, edit] : m_maskedEdits)
        HookMaskedEdit(Control(id), edit);
}

// TRUE means the message is dealt with; FALSE leaves it to the dialog manager, except at
// WM_INITDIALOG, where it concerns the focus.
INT_PTR CWin32Window::OnMessage(UINT message, WPARAM wParam, LPARAM /*lParam*/) {
    switch (message) {
    case WM_INITDIALOG:
        if (m_init && *m_init)
            (*m_init)();
        // EXIT has the focus as the dialog opens.
        if (m_hwnd)
            SendMessageW(m_hwnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(Control(dlgres::IDOK)), TRUE);
        // FALSE tells the dialog manager that the focus is already set; TRUE would make it move
        // the focus to a control of its own choice.
        return FALSE;
    case WM_COMMAND: {
        const int id = LOWORD(wParam);
        const int code = HIWORD(wParam);
        if (m_bBusy)
            return TRUE; // a command runs: the user's requests are dropped, not queued
        const dlgres::Kind kind = KindOf(id);
        // KindOf answers Static for an id that is not in the table, so this also holds when the
        // template has no cancel control. If it is a push button, the click branch below handles
        // Escape and the mouse alike.
        if (id == dlgres::IDCANCEL && kind != dlgres::Kind::PushButton) {
            // Escape: the cancel command, decided by the dialog.
            if (m_events)
                Command(dlgres::IDCANCEL, ControlEvent::Clicked);
            else
                EndDialog(dlgres::IDCANCEL);
            return TRUE;
        }
        if (kind == dlgres::Kind::PushButton && code == BN_CLICKED) {
            Command(id, ControlEvent::Clicked);
            return TRUE;
        }
        // Read-only edits are left out because the user cannot change them; SetText raises their
        // notice itself.
        if ((kind == dlgres::Kind::Edit || kind == dlgres::Kind::IpAddress) && code == EN_CHANGE) {
            if (id != m_nQuietId)
                Command(id, ControlEvent::Changed);
            return TRUE;
        }
        return FALSE;
    }
    case WM_CLOSE:
        // Only Alt+F4 gets here (there is no close box): the cancel command, unless one runs.
        if (!m_bBusy)
            Command(dlgres::IDCANCEL, ControlEvent::Clicked);
        return TRUE;
    default:
        return FALSE;
    }
}

// Unknown ids count as static text, which neither clicks nor changes.
dlgres::Kind CWin32Window::KindOf(int id) const {
    for (const dlgres::Control& control : dlgres::kControls)
        if (control.id == id)
            return control.kind;
    return dlgres::Kind::Static;
}

// Null before the window is created and after it is gone; the callers in this class check for it.
HWND CWin32Window::Control(int id) const {
    return m_hwnd ? GetDlgItem(m_hwnd, id) : nullptr;
}

// Keeps one entry per id and overwrites it on a second call. The entry is stored even without a
// window, and OnCreated applies it later. The edit is not owned and has to live until it is
// replaced.
void CWin32Window::SetMaskedEdit(int id, CMACAddrEdit* edit) {
    auto it = std::find_if(m_maskedEdits.begin(), m_maskedEdits.end(),
                           [id](const auto& e) { return e.first == id; });
    if (it == m_maskedEdits.end())
        m_maskedEdits.emplace_back(id, edit);
    else
        it->second = edit;
    if (HWND control = Control(id))
        HookMaskedEdit(control, edit);
}

void CWin32Window::Attach(vx418dlg& dlg) {
    SetEvents(&dlg);
    for (const dlgres::Control& control : dlgres::kControls)
        if (control.kind == dlgres::Kind::Edit)
            SetMaskedEdit(control.id, dlg.MaskedEdit(control.id));
}

// Undoes Attach. Call it before the attached dialog object is destroyed, since the window holds
// plain pointers to it and its masked edits.
void CWin32Window::Detach() {
    SetEvents(nullptr);
    for (const dlgres::Control& control : dlgres::kControls)
        if (control.kind == dlgres::Kind::Edit)
            SetMaskedEdit(control.id, nullptr);
}

void CWin32Window::Command(int id, ControlEvent event) {
    if (m_events)
        m_events->OnCommand(id, event);
}

std::wstring CWin32Window::GetText(int id) const {
    const HWND control = Control(id);
    if (!control)
        return {};
    const dlgres::Kind kind = KindOf(id);
    if (kind == dlgres::Kind::Progress)
        return {};
    if (kind == dlgres::Kind::IpAddress) {
        DWORD address = 0;
        SendMessageW(control, IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(&address));
        // The longest text is four fields of three digits and three dots, 15 characters, plus the
        // terminator.
        wchar_t text[16];
        std::swprintf(text, 16, L"%u.%u.%u.%u", static_cast<unsigned>(FIRST_IPADDRESS(address)),
                      static_cast<unsigned>(SECOND_IPADDRESS(address)),
                      static_cast<unsigned>(THIRD_IPADDRESS(address)),
                      static_cast<unsigned>(FOURTH_IPADDRESS(address)));
        return text;
    }
    // The reported length may exceed the real one, so the buffer is sized by it and then cut to
    // the count actually copied.
    const int length = GetWindowTextLengthW(control);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const int got = GetWindowTextW(control, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(std::max(got, 0)));
    return text;
}

// Edits and address controls raise exactly one Changed event per call, even when the text is the
// same as before. It goes straight to Command, so it gets through while the dialog is busy. A
// handler that sets the same field again on Changed therefore needs its own stop, or the calls
// recurse.
void CWin32Window::SetText(int id, const std::wstring& text) {
    const HWND control = Control(id);
    if (!control)
        return;
    const dlgres::Kind kind = KindOf(id);
    // Saved and put back rather than cleared, so a SetText nested in another leaves the outer
    // control quiet.
    const int quiet = m_nQuietId;
    m_nQuietId = id; // one change notice, raised below
    switch (kind) {
    case dlgres::Kind::IpAddress:
        SetIpFields(control, text);
        break;
    case dlgres::Kind::Progress:
        break;
    default:
        SetWindowTextW(control, text.c_str());
        break;
    }
    // Restored before the event is raised, so the handler runs with normal notices.
    m_nQuietId = quiet;
    if (kind == dlgres::Kind::Edit || kind == dlgres::Kind::ReadOnlyEdit || kind == dlgres::Kind::IpAddress)
        Command(id, ControlEvent::Changed);
}

void CWin32Window::Enable(int id, bool enable) {
    if (HWND control = Control(id))
        EnableWindow(control, enable ? TRUE : FALSE);
}

void CWin32Window::Show(int id, bool show) {
    if (HWND control = Control(id))
        ShowWindow(control, show ? SW_SHOW : SW_HIDE);
}

bool CWin32Window::IsEnabled(int id) const {
    const HWND control = Control(id);
    return control && IsWindowEnabled(control);
}

// Reads the control's own style bit. IsWindowVisible would also answer no whenever the dialog
// itself is hidden.
bool CWin32Window::IsVisible(int id) const {
    const HWND control = Control(id);
    return control && (GetWindowLongPtrW(control, GWL_STYLE) & WS_VISIBLE) != 0;
}

// Paints before returning, so the new look shows even if the running command serves no messages.
void CWin32Window::Repaint(int id) {
    if (HWND control = Control(id))
        RedrawWindow(control, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
}

void CWin32Window::SetProgressRange(int id, int low, int high) {
    if (HWND control = Control(id))
        SendMessageW(control, PBM_SETRANGE32, static_cast<WPARAM>(low), static_cast<LPARAM>(high));
}

void CWin32Window::SetProgressPos(int id, int pos) {
    // The bar holds its position inside its range.
    if (HWND control = Control(id))
        SendMessageW(control, PBM_SETPOS, static_cast<WPARAM>(pos), 0);
}

// Passes pointers because the packed return value of EM_GETSEL holds only 16 bits for each
// position. Both results are 0 when there is no control.
void CWin32Window::GetSelection(int id, int& start, int& end) const {
    start = end = 0;
    if (HWND control = Control(id)) {
        DWORD first = 0;
        DWORD last = 0;
        SendMessageW(control, EM_GETSEL, reinterpret_cast<WPARAM>(&first), reinterpret_cast<LPARAM>(&last));
        start = static_cast<int>(first);
        end = static_cast<int>(last);
    }
}

// Negative values have special meanings to EM_SETSEL: 0 and -1 would select everything. Here that
// pair becomes 0 and 0, a bare caret at the start.
void CWin32Window::SetSelection(int id, int start, int end) {
    if (HWND control = Control(id))
        SendMessageW(control, EM_SETSEL, static_cast<WPARAM>(std::max(start, 0)),
                     static_cast<LPARAM>(std::max(end, 0)));
}

void CWin32Window::ScrollCaret(int id) {
    if (HWND control = Control(id))
        SendMessageW(control, EM_SCROLLCARET, 0, 0);
}

void CWin32Window::CopySelection(int id) {
    if (HWND control = Control(id))
        SendMessageW(control, WM_COPY, 0, 0);
}

// No value means there was no Unicode text or the clipboard could not be read; an empty string
// means that the text was empty. The memory stays the clipboard's, so the characters are copied
// out before it is closed.
std::optional<std::wstring> CWin32Window::ClipboardText() {
    if (!IsClipboardFormatAvailable(CF_UNICODETEXT) || !OpenClipboard(m_hwnd))
        return std::nullopt;
    std::optional<std::wstring> text;
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* chars = static_cast<const wchar_t*>(GlobalLock(data))) {
            // Bounds the search for the terminator by the block's size: 8 bytes give at most 4
            // characters, even if none of them is zero.
            const std::size_t limit = GlobalSize(data) / sizeof(wchar_t);
            std::size_t length = 0;
            while (length < limit && chars[length] != L'\0')
                ++length;
            text = std::wstring(chars, length);
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return text;
}

MsgAnswer CWin32Window::MessageBox(const std::wstring& text, const std::wstring& caption, MsgIcon icon,
                                   MsgButtons buttons) {
    if (m_boxHook)
        return m_boxHook(text, caption, icon, buttons);
    return ShowWin32MessageBox(m_hwnd, text, caption, icon, buttons);
}

std::optional<std::wstring> CWin32Window::ChooseOpenFile(const std::wstring& filterName,
                                                         const std::wstring& pattern) {
    if (m_fileHook)
        return m_fileHook(filterName, pattern);
    return ChooseWin32File(m_hwnd, filterName, pattern, false);
}

// Records the result even without a window. The system's modal call only marks the dialog as
// ended, and RunModal returns once its message loop gets control back; a window from Create has no
// such loop and is just hidden.
void CWin32Window::EndDialog(int result) {
    m_bEnded = true;
    m_nResult = result;
    if (!m_hwnd)
        return;
    if (m_bModal)
        ::EndDialog(m_hwnd, result);
    else
        ShowWindow(m_hwnd, SW_HIDE);
}

// A plain flag, not a count: the first false ends the busy state, however many times true was set.
void CWin32Window::SetBusy(bool busy) {
    m_bBusy = busy;
}

// Empties the message queue and returns without waiting, so that a long command can keep the
// window painted by calling it regularly.
void CWin32Window::ServeEvents() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        // The quit message is posted again for the outer loop that has to end on it. Returning at
        // once matters, as the next round would only fetch it again.
        if (msg.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            return;
        }
        // While a command runs, the user's input to the dialog is dropped; painting, timers and
        // the window system's requests are served.
        const bool toDialog = m_hwnd && (msg.hwnd == m_hwnd || IsChild(m_hwnd, msg.hwnd));
        if (m_bBusy && toDialog && IsUserInput(msg.message))
            continue;
        // Handles Tab, Enter and Escape and dispatches the dialog's messages itself, so those must
        // not be dispatched a second time. The handle is tested in every round because a served
        // message may have destroyed the window.
        if (m_hwnd && IsDialogMessageW(m_hwnd, &msg))
            continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}
