#include "app/win32/win32_rack_window.h"

#include "app/win32/template_writer.h"
#include "app/win32/win32_boxes.h"
#include "resources/dialog_template.h"

#include <algorithm>
#include <chrono>
#include <cwchar>

namespace {

const wchar_t* const kClassName = L"VX418RackWindow";
const wchar_t* const kTitle = L"VX-418 Rack";
const wchar_t* const kTableLabel = L"&Cards";
const wchar_t* const kTableName = L"Cards";
const wchar_t* const kDetailName = L"&Message of the current card";
const wchar_t* const kMacLabel = L"&MAC address:";
const wchar_t* const kIpLabel = L"&IP address:";
const wchar_t* const kOnlyChanged = L"&Only changed sectors";
const wchar_t* const kSkipSame = L"&Skip cards that have this version";
const wchar_t* const kOkText = L"OK";
const wchar_t* const kCancelText = L"Cancel";
const wchar_t* const kPercent = L"%d %%";
const wchar_t* const kWavesCaption = L"Waves";
const wchar_t* const kPilotLabel =
    L"&Pilot: update these first cards alone, the rest when they all succeeded (0: all at once)";
const wchar_t* const kMaxFailedLabel = L"&Limit: start no new card once this many failed (0: no limit)";
const wchar_t* const kCloseText = L"Close";

// The dialog manager's ids of the default and the cancel command.
constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;
constexpr int kListId = 100;
constexpr int kDetailId = 101;
constexpr int kSummaryId = 102;
constexpr int kFirstButtonId = 200;
// Posted when tasks wait; the timer serves what arrived meanwhile after the window's own input.
constexpr UINT kWakeMessage = WM_APP + 1;
constexpr UINT_PTR kDrainTimer = 1;
// Posted when cells changed: the list shows them once for all the changes made meanwhile.
constexpr UINT kShowMessage = WM_APP + 2;
// How long one serving of the tasks may keep the window's thread.
constexpr auto kTaskSlice = std::chrono::milliseconds(15);
// The bar's colour; the rest of the window takes the system's colours.
constexpr COLORREF kBarColour = RGB(6, 176, 37);
constexpr COLORREF kDiffersColour = RGB(255, 226, 160);
constexpr int kProgressColumn = static_cast<int>(RackColumn::Progress);
constexpr int kMessageColumn = static_cast<int>(RackColumn::Message);
// The size the window opens with, and the progress column's, in pixels at 96 dots per inch.
constexpr int kStartWidth = 1000;
constexpr int kStartHeight = 520;
constexpr int kProgressWidth = 120;

// An action's key as the accelerator table takes it.
ACCEL KeyOf(const RackActionEntry& entry, WORD id) {
    switch (entry.key) {
    case RackKey::F2:
        return {FVIRTKEY, VK_F2, id};
    case RackKey::F5:
        return {FVIRTKEY, VK_F5, id};
    case RackKey::Escape:
        return {FVIRTKEY, VK_ESCAPE, id};
    case RackKey::Insert:
        return {FVIRTKEY, VK_INSERT, id};
    case RackKey::Delete:
        return {FVIRTKEY, VK_DELETE, id};
    case RackKey::Letter:
        break;
    }
    return {static_cast<BYTE>(FVIRTKEY | FCONTROL | (entry.shift ? FSHIFT : 0)),
            static_cast<WORD>(entry.letter), id};
}

// An edit control breaks lines at CR LF only.
std::wstring WithCrLf(const std::wstring& text) {
    std::wstring out;
    out.reserve(text.size());
    // Each line feed gains a carriage return, so "a\nb" grows from three characters to four. The
    // text should come with bare line feeds, as one that already has CR LF would get a second CR.
    for (const wchar_t c : text) {
        if (c == L'\n')
            out += L'\r';
        out += c;
    }
    return out;
}

std::wstring WindowText(HWND hwnd) {
    const int length = GetWindowTextLengthW(hwnd);
    // The length leaves out the terminating null, so the buffer has one more place for it. An
    // eight-character address is read into nine places, and the resize below drops the null again.
    // The count actually copied decides the final size, because the length asked for beforehand
    // may be larger than the text.
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const int got = GetWindowTextW(hwnd, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(std::max(got, 0)));
    return text;
}

// A box over the middle of its owner.
void CenterOver(HWND dialog, HWND owner) {
    RECT outer{};
    RECT inner{};
    if (!owner || !GetWindowRect(owner, &outer) || !GetWindowRect(dialog, &inner))
        return;
    const int w = inner.right - inner.left;
    const int h = inner.bottom - inner.top;
    // Half of the spare width goes on each side: an owner at 100 that is 1000 wide puts a 400 wide
    // box at 100 + 300 = 400. A box wider than its owner can come out negative, such as 100 + (300
    // - 600) / 2 = -50, which is raised to 0 below.
    const int x = outer.left + (outer.right - outer.left - w) / 2;
    const int y = outer.top + (outer.bottom - outer.top - h) / 2;
    SetWindowPos(dialog, nullptr, std::max(x, 0), std::max(y, 0), 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

// DS_SETFONT says that the template carries a font size and face, which is why both boxes pass a
// font along with this style.
constexpr DWORD kBoxStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;
constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;

// The update's question: the text (scrollable, as it lists every card), the two check boxes and
// OK / Cancel, Cancel the default.
constexpr int kQuestionTextId = 100;
// Ids are looked up among the children of one window, so these may repeat the numbers of the main
// window's controls and of the address form.
constexpr int kOnlyChangedId = 101;
constexpr int kSkipSameId = 102;

// Works on the RackQuestion that AskUpdate passes through lParam. The pointer is kept in DWLP_USER
// for the later messages and stays valid because the call that opened the box does not return
// before the box ends.
INT_PTR CALLBACK QuestionProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG: {
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        auto* question = reinterpret_cast<RackQuestion*>(lParam);
        CenterOver(dialog, GetWindow(dialog, GW_OWNER));
        const HWND text = GetDlgItem(dialog, kQuestionTextId);
        SetWindowTextW(text, WithCrLf(question->text).c_str());
        // The check box is hidden, not left out, so the code for OK can read its state in either
        // case.
        if (!question->offerOnlyChanged)
            ShowWindow(GetDlgItem(dialog, kOnlyChangedId), SW_HIDE);
        CheckDlgButton(dialog, kOnlyChangedId, question->onlyChanged ? BST_CHECKED : BST_UNCHECKED);
        CheckDlgButton(dialog, kSkipSameId, question->skipSame ? BST_CHECKED : BST_UNCHECKED);
        // The list of cards has the focus, to be read first; nothing in it is selected.
        SetFocus(text);
        SendMessageW(text, EM_SETSEL, 0, 0);
        // FALSE tells the dialog manager that the focus is already set. With TRUE it would set the
        // focus itself and select the whole text.
        return FALSE;
    }
    case WM_COMMAND:
        if (LOWORD(wParam) == kIdOk) {
            auto* question = reinterpret_cast<RackQuestion*>(GetWindowLongPtrW(dialog, DWLP_USER));
            // The answers are stored before EndDialog and on this path alone, so a cancelled box
            // leaves the structure as it was. The value given to EndDialog is what AskUpdate
            // compares with kIdOk.
            question->onlyChanged = IsDlgButtonChecked(dialog, kOnlyChangedId) == BST_CHECKED;
            question->skipSame = IsDlgButtonChecked(dialog, kSkipSameId) == BST_CHECKED;
            EndDialog(dialog, kIdOk);
            return TRUE;
        }
        // Esc and the close button in the caption arrive here too, as the dialog manager sends
        // them as the cancel command.
        if (LOWORD(wParam) == kIdCancel) {
            EndDialog(dialog, kIdCancel);
            return TRUE;
        }
        return FALSE;
    default:
        return FALSE;
    }
}

// The waves form: two counts of cards.
constexpr int kPilotId = 100;
constexpr int kMaxFailedId = 101;
// The most cards the form takes; a rack has fewer.
constexpr UINT kMostCards = 9999;

INT_PTR CALLBACK WavesProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG: {
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        const auto* waves = reinterpret_cast<const RackWaves*>(lParam);
        CenterOver(dialog, GetWindow(dialog, GW_OWNER));
        SetDlgItemInt(dialog, kPilotId, static_cast<UINT>(std::min<std::size_t>(waves->pilot, kMostCards)),
                      FALSE);
        SetDlgItemInt(dialog, kMaxFailedId,
                      static_cast<UINT>(std::min<std::size_t>(waves->maxFailed, kMostCards)), FALSE);
        return TRUE;
    }
    case WM_COMMAND:
        if (LOWORD(wParam) == kIdOk) {
            auto* waves = reinterpret_cast<RackWaves*>(GetWindowLongPtrW(dialog, DWLP_USER));
            BOOL pilotRead = FALSE, limitRead = FALSE;
            const UINT pilot = GetDlgItemInt(dialog, kPilotId, &pilotRead, FALSE);
            const UINT limit = GetDlgItemInt(dialog, kMaxFailedId, &limitRead, FALSE);
            // An empty field is 0; a number beyond the form's is the most it takes.
            waves->pilot = pilotRead ? std::min(pilot, kMostCards) : 0;
            waves->maxFailed = limitRead ? std::min(limit, kMostCards) : 0;
            EndDialog(dialog, kIdOk);
            return TRUE;
        }
        if (LOWORD(wParam) == kIdCancel) {
            EndDialog(dialog, kIdCancel);
            return TRUE;
        }
        return FALSE;
    default:
        return FALSE;
    }
}

// A long text to read: the edit control scrolls it, Close (or Escape) ends the box.
constexpr int kLongTextId = 100;

INT_PTR CALLBACK TextProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG: {
        CenterOver(dialog, GetWindow(dialog, GW_OWNER));
        const HWND text = GetDlgItem(dialog, kLongTextId);
        SetWindowTextW(text, WithCrLf(*reinterpret_cast<const std::wstring*>(lParam)).c_str());
        SetFocus(text);
        SendMessageW(text, EM_SETSEL, 0, 0);
        return FALSE;
    }
    case WM_COMMAND:
        if (LOWORD(wParam) == kIdOk || LOWORD(wParam) == kIdCancel) {
            EndDialog(dialog, kIdCancel);
            return TRUE;
        }
        return FALSE;
    default:
        return FALSE;
    }
}

// The add or edit form: the MAC and the IP address as typed, checked by the rack's logic.
constexpr int kMacId = 100;
constexpr int kIpId = 101;

// What AskAddress and AddressProc share: the texts to start with, replaced by the typed ones on
// OK.
struct AddressForm {
    RackAddress address;
};

// Follows the same plan as QuestionProc: the pointer from lParam is kept in DWLP_USER, the fields
// are filled from it, and it is written to on OK alone.
INT_PTR CALLBACK AddressProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG: {
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        const auto* form = reinterpret_cast<const AddressForm*>(lParam);
        CenterOver(dialog, GetWindow(dialog, GW_OWNER));
        SetDlgItemTextW(dialog, kMacId, form->address.mac.c_str());
        SetDlgItemTextW(dialog, kIpId, form->address.ip.c_str());
        return TRUE; // the dialog manager focuses the MAC field, its text selected
    }
    case WM_COMMAND:
        if (LOWORD(wParam) == kIdOk) {
            auto* form = reinterpret_cast<AddressForm*>(GetWindowLongPtrW(dialog, DWLP_USER));
            // Taken exactly as typed; an empty or malformed address also closes the box with OK
            // and goes back to the caller.
            form->address.mac = WindowText(GetDlgItem(dialog, kMacId));
            form->address.ip = WindowText(GetDlgItem(dialog, kIpId));
            EndDialog(dialog, kIdOk);
            return TRUE;
        }
        if (LOWORD(wParam) == kIdCancel) {
            EndDialog(dialog, kIdCancel);
            return TRUE;
        }
        return FALSE;
    default:
        return FALSE;
    }
}

} // namespace

CWin32RackWindow::CWin32RackWindow() = default;

CWin32RackWindow::~CWin32RackWindow() {
    // DestroyWindow sends messages straight back into OnMessage. With the handler cleared first,
    // none of them can reach an object that may itself be going away.
    m_events = nullptr;
    // Null when the user has already closed the window, since WM_NCDESTROY clears it. The window
    // goes before the font and the brush that its controls and its drawing use.
    if (m_hwnd)
        DestroyWindow(m_hwnd);
    if (m_keys)
        DestroyAcceleratorTable(m_keys);
    if (m_font)
        DeleteObject(m_font);
    if (m_barBrush)
        DeleteObject(m_barBrush);
    if (m_measure) {
        SelectObject(m_measure, m_measureFont);
        DeleteDC(m_measure);
    }
}

bool CWin32RackWindow::Create() {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    // The class is registered once for the process, so a later window finds it and goes straight
    // to its creation.
    if (!GetClassInfoExW(instance, kClassName, &windowClass)) {
        // The structure is set up for registering only after the lookup has failed, with its size
        // written again because the lookup was given the same structure.
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = &CWin32RackWindow::WindowProc;
        windowClass.hInstance = instance;
        windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        windowClass.hIcon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
        // A class background given as a system colour is the colour's index plus one, not a real
        // brush handle.
        windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        windowClass.lpszClassName = kClassName;
        if (!RegisterClassExW(&windowClass))
            return false;
    }
    // The last argument hands this object to WindowProc, which stores it and m_hwnd while the call
    // is still running. Messages sent during creation therefore meet an object whose controls do
    // not exist yet, and the handlers have to allow for that.
    const HWND hwnd =
        CreateWindowExW(0, kClassName, kTitle, WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT,
                        CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, this);
    if (!hwnd)
        return false;
    CreateControls();
    return true;
}

LRESULT CALLBACK CWin32RackWindow::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // The first message that carries the object's pointer. The few that come earlier, such as
    // WM_GETMINMAXINFO, find no pointer below and get the system's handling.
    if (message == WM_NCCREATE) {
        auto* self = static_cast<CWin32RackWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        self->m_hwnd = hwnd;
        // m_taskWindow is a second copy of the handle, kept under the mutex so that Post need not
        // touch m_hwnd. The lock ends with this block, before OnMessage runs.
        std::lock_guard lock(self->m_taskMutex);
        self->m_taskWindow = hwnd;
    }
    auto* self = reinterpret_cast<CWin32RackWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self)
        return DefWindowProcW(hwnd, message, wParam, lParam);
    // The last message a window receives. The pointer and all handles are cleared here, so later
    // calls see null instead of a dead window, and Post goes on queueing without waking anyone.
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        {
            std::lock_guard lock(self->m_taskMutex);
            self->m_taskWindow = nullptr;
        }
        self->m_hwnd = self->m_list = self->m_detail = self->m_summary = nullptr;
        self->m_buttons.fill(nullptr);
        self->m_labels.clear();
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
    return self->OnMessage(message, wParam, lParam);
}

void CWin32RackWindow::CreateControls() {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0))
        m_font = CreateFontIndirectW(&metrics.lfMessageFont);
    if (!m_font)
        m_font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    HDC dc = GetDC(m_hwnd);
    m_dpi = std::max(GetDeviceCaps(dc, LOGPIXELSX), 96);
    const HGDIOBJ old = SelectObject(dc, m_font);
    TEXTMETRICW fontMetrics{};
    GetTextMetricsW(dc, &fontMetrics);
    m_lineHeight = std::max(static_cast<int>(fontMetrics.tmHeight), 8);
    m_charWidth = std::max(static_cast<int>(fontMetrics.tmAveCharWidth), 4);
    m_barBrush = CreateSolidBrush(kBarColour);
    // Cells are measured on a memory DC of their own: the window's DC costs a round trip per cell.
    m_measure = CreateCompatibleDC(dc);
    if (m_measure)
        m_measureFont = SelectObject(m_measure, m_font);

    // Created in the Tab order: the table, the message pane, then the buttons; each label goes
    // just before its control, which gives the control its accessible name.
    const auto make = [&](DWORD exStyle, const wchar_t* windowClass, const wchar_t* text, DWORD style,
                          int id) {
        const HWND control =
            CreateWindowExW(exStyle, windowClass, text, style, 0, 0, 0, 0, m_hwnd,
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(m_font), FALSE);
        return control;
    };
    m_labels.push_back(make(0, L"STATIC", kTableLabel, kChild | SS_LEFT, 0));
    m_list = make(WS_EX_CLIENTEDGE, WC_LISTVIEWW, kTableName,
                  kChild | WS_TABSTOP | LVS_REPORT | LVS_SHOWSELALWAYS, kListId);
    SendMessageW(m_list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
                 LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES | LVS_EX_INFOTIP | LVS_EX_DOUBLEBUFFER);
    for (int column = 0; column < kRackColumnCount; ++column) {
        LVCOLUMNW entry{};
        entry.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM | LVCF_FMT;
        entry.fmt = LVCFMT_LEFT;
        entry.cx = 0;
        entry.pszText = const_cast<wchar_t*>(kRackColumnNames[column]);
        entry.iSubItem = column;
        SendMessageW(m_list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(column),
                     reinterpret_cast<LPARAM>(&entry));
    }
    // A row's whole message may hold several lines.
    if (const HWND tips = reinterpret_cast<HWND>(SendMessageW(m_list, LVM_GETTOOLTIPS, 0, 0)))
        SendMessageW(tips, TTM_SETMAXTIPWIDTH, 0, MulDiv(600, m_dpi, 96));
    m_labels.push_back(make(0, L"STATIC", kDetailName, kChild | SS_LEFT, 0));
    m_detail =
        make(WS_EX_CLIENTEDGE, L"EDIT", L"",
             kChild | WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL, kDetailId);

    std::vector<ACCEL> keys;
    int rowWidth[2] = {0, 0};
    for (std::size_t i = 0; i < std::size(kRackActionTable); ++i) {
        const RackActionEntry& entry = kRackActionTable[i];
        const int id = kFirstButtonId + static_cast<int>(i);
        m_buttons[i] = make(0, L"BUTTON", entry.text, kChild | WS_TABSTOP | BS_PUSHBUTTON, id);
        keys.push_back(KeyOf(entry, static_cast<WORD>(id)));
        SIZE size{};
        GetTextExtentPoint32W(dc, entry.text, static_cast<int>(std::wcslen(entry.text)), &size);
        m_buttonWidths[i] = std::max(static_cast<int>(size.cx) + 4 * m_charWidth, 12 * m_charWidth);
        rowWidth[entry.buttonRow != 0 ? 1 : 0] += m_buttonWidths[i] + m_charWidth;
    }
    m_keys = CreateAcceleratorTableW(keys.data(), static_cast<int>(keys.size()));
    m_summary = make(0, L"STATIC", L"", kChild | SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS, kSummaryId);
    SelectObject(dc, old);
    ReleaseDC(m_hwnd, dc);

    m_headerWidths.fill(0);
    for (int column = 0; column < kRackColumnCount; ++column)
        m_headerWidths[static_cast<std::size_t>(column)] = TextWidth(kRackColumnNames[column]);
    m_contentWidths = m_headerWidths;
    FitAllColumns();

    // The window opens at its usual size, never narrower than its rows of buttons.
    const int margin = Margin();
    m_minClient.cx = std::max(rowWidth[0], rowWidth[1]) + 2 * margin;
    m_minClient.cy = 12 * m_lineHeight;
    RECT frame{0, 0, std::max<int>(MulDiv(kStartWidth, m_dpi, 96), m_minClient.cx),
               std::max<int>(MulDiv(kStartHeight, m_dpi, 96), m_minClient.cy)};
    AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0);
    SetWindowPos(m_hwnd, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    Layout();
}

int CWin32RackWindow::Margin() const {
    // Follows the font: a line of 16 pixels gives 8 + 2 = 10.
    return m_lineHeight / 2 + 2;
}

void CWin32RackWindow::Layout() {
    if (!m_hwnd || !m_list)
        return;
    RECT client{};
    GetClientRect(m_hwnd, &client);
    const int w = client.right;
    const int h = client.bottom;
    const int margin = Margin();
    const int gap = margin / 2;
    const int line = m_lineHeight;
    const int buttonHeight = line * 7 / 4;
    const int summaryY = h - margin - line;
    const int secondRowY = summaryY - gap - buttonHeight;
    const int firstRowY = secondRowY - gap - buttonHeight;
    const int detailHeight = 3 * line + 8;
    const int detailY = firstRowY - margin - detailHeight;
    const int detailLabelY = detailY - line - 2;
    const int listY = margin + line + 2;
    const int listHeight = std::max(detailLabelY - gap - listY, 0);
    const int width = std::max(w - 2 * margin, 0);

    HDWP moves = BeginDeferWindowPos(static_cast<int>(m_buttons.size()) + 6);
    const auto place = [&moves](HWND control, int x, int y, int cx, int cy) {
        if (moves)
            moves = DeferWindowPos(moves, control, nullptr, x, y, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE);
    };
    place(m_labels[0], margin, margin, width, line);
    place(m_list, margin, listY, width, listHeight);
    place(m_labels[1], margin, detailLabelY, width, line);
    place(m_detail, margin, detailY, width, detailHeight);
    int x[2] = {margin, margin};
    for (std::size_t i = 0; i < m_buttons.size(); ++i) {
        const int row = kRackActionTable[i].buttonRow != 0 ? 1 : 0;
        place(m_buttons[i], x[row], row == 0 ? firstRowY : secondRowY, m_buttonWidths[i], buttonHeight);
        x[row] += m_buttonWidths[i] + m_charWidth;
    }
    place(m_summary, margin, summaryY, width, line);
    if (moves)
        EndDeferWindowPos(moves);
    StretchMessageColumn();
}

void CWin32RackWindow::Show() {
    ShowWindow(m_hwnd, SW_SHOWNORMAL);
    UpdateWindow(m_hwnd);
    SetForegroundWindow(m_hwnd);
    SetFocus(m_list);
}

int CWin32RackWindow::RunMessageLoop() {
    MSG msg{};
    // Zero for WM_QUIT and -1 for an error both end the loop. The accelerators have to come before
    // IsDialogMessageW, which would otherwise turn Esc into the cancel command and Stop would not
    // get its key. m_hwnd is tested for each message because the one before may have destroyed the
    // window.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        // The keys of the actions first, then Tab, Alt and the arrows between the controls.
        if (m_hwnd && m_keys && TranslateAcceleratorW(m_hwnd, m_keys, &msg))
            continue;
        if (m_hwnd && IsDialogMessageW(m_hwnd, &msg))
            continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return static_cast<int>(msg.wParam);
}

HWND CWin32RackWindow::Button(RackAction action) const {
    for (std::size_t i = 0; i < std::size(kRackActionTable); ++i)
        if (kRackActionTable[i].action == action)
            return m_buttons[i];
    return nullptr;
}

LRESULT CWin32RackWindow::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_SIZE:
        Layout();
        return 0;
    case WM_GETMINMAXINFO: {
        // Zero until CreateControls has measured the buttons; until then the system's own limits
        // stand.
        if (m_minClient.cx > 0) {
            RECT frame{0, 0, m_minClient.cx, m_minClient.cy};
            AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0);
            auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
            info->ptMinTrackSize.x = frame.right - frame.left;
            info->ptMinTrackSize.y = frame.bottom - frame.top;
        }
        return 0;
    }
    case WM_ACTIVATE:
        // The focus comes back to where it was when the window was left.
        if (LOWORD(wParam) == WA_INACTIVE) {
            // The focus is still on the control when this message comes, so it can be noted here
            // for the return.
            const HWND focus = GetFocus();
            if (focus && IsChild(m_hwnd, focus))
                m_lastFocus = focus;
        } else {
            // The noted control may have been disabled or destroyed meanwhile; then the table
            // takes the focus.
            SetFocus(m_lastFocus && IsWindow(m_lastFocus) && IsWindowEnabled(m_lastFocus) ? m_lastFocus
                                                                                          : m_list);
        }
        return 0;
    case WM_SETFOCUS:
        // The frame itself has no use for keys, so a focus given to it goes on to the table.
        SetFocus(m_list);
        return 0;
    // The message has two forms. With a nonzero low word in lParam, wParam is the control to go
    // to; otherwise wParam says whether to go back (nonzero) or forward (zero) from the current
    // one.
    case WM_NEXTDLGCTL: {
        // The message pane (a multi-line edit) hands Tab on this way, as it does in a dialog.
        const HWND next = wParam != 0 && LOWORD(lParam) != 0
                              ? reinterpret_cast<HWND>(wParam)
                              : GetNextDlgTabItem(m_hwnd, GetFocus(), wParam != 0 ? TRUE : FALSE);
        if (next)
            SetFocus(next);
        return 0;
    }
    case WM_COMMAND: {
        const int id = LOWORD(wParam);
        // IsDialogMessageW sends this id for Return when there is no default button to press. No
        // control here has id 1, so lParam is 0.
        if (id == kIdOk && lParam == 0) {
            // Return: the focused button, as in a dialog.
            const HWND focus = GetFocus();
            for (const HWND button : m_buttons)
                if (button && button == focus)
                    Command(GetDlgCtrlID(button), false);
            return 0;
        }
        // The high word is 1 for a shortcut and 0 for a click: Ctrl+U arrives as id 202 with 1,
        // its button as 202 with 0.
        if (id >= kFirstButtonId && id < kFirstButtonId + static_cast<int>(m_buttons.size()))
            Command(id, HIWORD(wParam) == 1);
        return 0;
    }
    case WM_NOTIFY:
        return OnNotify(*reinterpret_cast<const NMHDR*>(lParam), lParam);
    case kShowMessage:
        ShowChanges();
        return 0;
    case kWakeMessage:
    case WM_TIMER:
        // A timer with another id is not ours and goes to the default handling.
        if (message == WM_TIMER && wParam != kDrainTimer)
            break;
        RunTasks();
        return 0;
    case WM_CLOSE:
        // The handler can refuse by returning false, and the window stays open. Without a handler
        // it closes at once.
        if (m_events && !m_events->OnClose())
            return 0;
        DestroyWindow(m_hwnd);
        return 0;
    case WM_DESTROY:
        // Ends RunMessageLoop, which then returns 0.
        PostQuitMessage(0);
        return 0;
    default:
        break;
    }
    return DefWindowProcW(m_hwnd, message, wParam, lParam);
}

void CWin32RackWindow::Command(int id, bool fromKey) {
    const std::size_t index = static_cast<std::size_t>(id - kFirstButtonId);
    if (index >= m_buttons.size())
        return;
    // A key does what its button does, and nothing while the button is disabled.
    if (fromKey && !IsWindowEnabled(m_buttons[index]))
        return;
    if (m_events)
        m_events->OnAction(kRackActionTable[index].action);
}

LRESULT CWin32RackWindow::OnNotify(const NMHDR& header, LPARAM lParam) {
    if (header.hwndFrom != m_list)
        return 0;
    switch (header.code) {
    case NM_CUSTOMDRAW:
        return DrawCell(*reinterpret_cast<NMLVCUSTOMDRAW*>(lParam));
    case LVN_ITEMCHANGED:
        // Moving the current row and changing the selection both come this way, often several
        // times for one key. ShowDetail compares texts first, so the repeats cost little.
        if (reinterpret_cast<const NMLISTVIEW*>(lParam)->uChanged & LVIF_STATE)
            ShowDetail();
        return 0;
    case LVN_GETINFOTIPW: {
        auto& tip = *reinterpret_cast<NMLVGETINFOTIPW*>(lParam);
        // A negative item number becomes a huge index and fails the bounds test below.
        const std::size_t row = static_cast<std::size_t>(tip.iItem);
        if (tip.pszText && tip.cchTextMax > 0 && row < m_rows.size() && !m_rows[row].tip.empty()) {
            const std::wstring& text = m_rows[row].tip;
            // One place is kept for the terminating null: a buffer of 1024 takes at most 1023
            // characters, and a longer message is cut.
            const std::size_t count = std::min(text.size(), static_cast<std::size_t>(tip.cchTextMax - 1));
            std::copy_n(text.begin(), count, tip.pszText);
            tip.pszText[count] = L'\0';
        }
        return 0;
    }
    default:
        return 0;
    }
}

// The progress column draws a bar with its percent in it; every other cell is the list's own.
LRESULT CWin32RackWindow::DrawCell(NMLVCUSTOMDRAW& draw) {
    switch (draw.nmcd.dwDrawStage) {
    case CDDS_PREPAINT:
        return CDRF_NOTIFYITEMDRAW;
    case CDDS_ITEMPREPAINT:
        return CDRF_NOTIFYSUBITEMDRAW;
    case CDDS_ITEMPREPAINT | CDDS_SUBITEM:
        break;
    default:
        return CDRF_DODEFAULT;
    }
    const std::size_t row = static_cast<std::size_t>(draw.nmcd.dwItemSpec);
    if (draw.iSubItem != kProgressColumn && row < m_rows.size()) {
        // Values from the ledger in the grey of text that is not the card's own now; a firmware
        // that differs from the compared image on a warning colour.
        const RackRowLook look = m_rows[row].look;
        const bool value = draw.iSubItem == static_cast<int>(RackColumn::Serial) ||
                           draw.iSubItem == static_cast<int>(RackColumn::Firmware) ||
                           draw.iSubItem == static_cast<int>(RackColumn::Hardware);
        draw.clrText = value && look.lastKnown ? GetSysColor(COLOR_GRAYTEXT) : CLR_DEFAULT;
        draw.clrTextBk = draw.iSubItem == static_cast<int>(RackColumn::Firmware) && look.firmwareDiffers
                             ? kDiffersColour
                             : CLR_DEFAULT;
        return CDRF_NEWFONT;
    }
    if (draw.iSubItem != kProgressColumn || row >= m_rows.size() || m_rows[row].percent < 0)
        return CDRF_DODEFAULT;
    const int percent = std::clamp(m_rows[row].percent, 0, 100);
    RECT cell{};
    cell.top = kProgressColumn;
    cell.left = LVIR_BOUNDS;
    if (!SendMessageW(m_list, LVM_GETSUBITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&cell)))
        return CDRF_DODEFAULT;
    const HDC dc = draw.nmcd.hdc;
    const bool selected = (SendMessageW(m_list, LVM_GETITEMSTATE, static_cast<WPARAM>(row), LVIS_SELECTED) &
                           LVIS_SELECTED) != 0;
    FillRect(dc, &cell,
             GetSysColorBrush(!selected              ? COLOR_WINDOW
                              : GetFocus() == m_list ? COLOR_HIGHLIGHT
                                                     : COLOR_BTNFACE));
    RECT bar = cell;
    InflateRect(&bar, -3, -std::max(2, static_cast<int>(cell.bottom - cell.top) / 6));
    if (bar.right <= bar.left + 2 || bar.bottom <= bar.top + 2)
        return CDRF_SKIPDEFAULT;
    FrameRect(dc, &bar, GetSysColorBrush(COLOR_BTNSHADOW));
    InflateRect(&bar, -1, -1);
    FillRect(dc, &bar, GetSysColorBrush(COLOR_WINDOW));
    RECT done = bar;
    done.right = done.left + MulDiv(bar.right - bar.left, percent, 100);
    FillRect(dc, &done, m_barBrush);
    wchar_t text[16];
    std::swprintf(text, std::size(text), kPercent, percent);
    const int mode = SetBkMode(dc, TRANSPARENT);
    const COLORREF colour = SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    DrawTextW(dc, text, -1, &bar, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    SetTextColor(dc, colour);
    SetBkMode(dc, mode);
    return CDRF_SKIPDEFAULT;
}

void CWin32RackWindow::SetRowCount(std::size_t rows) {
    // Writes out what is pending while the row numbers still match the list. It also empties
    // m_changedRows, so no number of a removed row is left in it.
    ShowChanges();
    const std::size_t had = m_rows.size();
    SendMessageW(m_list, WM_SETREDRAW, FALSE, 0);
    if (rows < had) {
        // From the last row down, so the rows still to be deleted keep their numbers: going from
        // five to three deletes 4, then 3.
        for (std::size_t row = had; row-- > rows;)
            SendMessageW(m_list, LVM_DELETEITEM, static_cast<WPARAM>(row), 0);
    }
    m_rows.resize(rows);
    // New rows go at the end with empty texts. Item n of the list and m_rows[n] have to stay the
    // same card, since the other methods use one number for both.
    for (std::size_t row = had; row < rows; ++row) {
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = static_cast<int>(row);
        item.pszText = const_cast<wchar_t*>(L"");
        SendMessageW(m_list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    }
    // A new table: the columns fit what it holds, narrower ones included.
    m_contentWidths = m_headerWidths;
    // Rows that were kept still count towards the widths, with the texts they hold now.
    for (const Row& row : m_rows)
        for (std::size_t column = 0; column < row.cells.size(); ++column)
            if (!row.cells[column].empty())
                m_contentWidths[column] = std::max(m_contentWidths[column], TextWidth(row.cells[column]));
    FitAllColumns();
    // The keyboard's place in the table is on a row from the start, so the message pane has a
    // card to show and the arrows start from the top.
    if (!m_rows.empty() &&
        SendMessageW(m_list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), MAKELPARAM(LVNI_FOCUSED, 0)) < 0) {
        // The row gets the focus mark without being selected, so no action finds a selection the
        // user didn't make.
        LVITEMW item{};
        item.stateMask = LVIS_FOCUSED;
        item.state = LVIS_FOCUSED;
        SendMessageW(m_list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&item));
    }
    SendMessageW(m_list, WM_SETREDRAW, TRUE, 0);
    // Switching the redraw on again doesn't repaint what changed while it was off.
    InvalidateRect(m_list, nullptr, TRUE);
    // The current row may have been removed, or a first one may have appeared.
    ShowDetail();
}

// A text for the progress column is dropped here; SetRowProgress sets that column, so its text and
// its bar agree.
void CWin32RackWindow::SetCell(std::size_t row, RackColumn column, const std::wstring& text) {
    // The progress column shows its bar; its text is the percent, for screen readers.
    if (column != RackColumn::Progress)
        PutCell(row, static_cast<int>(column), text);
}

void CWin32RackWindow::PutCell(std::size_t row, int column, const std::wstring& text) {
    if (row >= m_rows.size())
        return;
    Row& shown = m_rows[row];
    std::wstring& cell = shown.cells[static_cast<std::size_t>(column)];
    if (cell == text)
        return; // unchanged: no repaint, no flicker
    cell = text;
    // The mask is still empty at a row's first change, so the row enters the list once, however
    // many of its cells follow.
    if (shown.changed == 0)
        m_changedRows.push_back(row);
    // One bit for each column: changes in columns 2 and 6 give 0x04 and 0x40, together 0x44.
    shown.changed |= 1u << column;
    ScheduleShow();
}

void CWin32RackWindow::ScheduleShow() {
    // At most one message is on its way. If posting fails the flag stays false, and the next
    // change tries again.
    if (!m_showPending && m_hwnd)
        m_showPending = PostMessageW(m_hwnd, kShowMessage, 0, 0) != FALSE;
}

// The changed cells into the list, each once however often it changed, and the columns widened
// to what they now hold.
void CWin32RackWindow::ShowChanges() {
    // Cleared first, so a change made from here on posts a new message. After a direct call from
    // SetRowCount the message already posted still comes and finds nothing to do.
    m_showPending = false;
    if (m_detailChanged) {
        m_detailChanged = false;
        ShowDetail();
    }
    if (m_changedRows.empty())
        return;
    bool widened = false;
    // The list repaints the changed rows once, not each cell as it changes.
    int first = -1;
    int last = -1;
    SendMessageW(m_list, WM_SETREDRAW, FALSE, 0);
    for (const std::size_t row : m_changedRows) {
        if (row >= m_rows.size())
            continue;
        Row& shown = m_rows[row];
        for (int column = 0; column < kRackColumnCount; ++column) {
            if ((shown.changed & (1u << column)) == 0)
                continue;
            std::wstring& cell = shown.cells[static_cast<std::size_t>(column)];
            LVITEMW item{};
            item.iSubItem = column;
            // The list's structure wants a pointer that isn't const, hence the plain reference to
            // the cell.
            item.pszText = cell.data();
            SendMessageW(m_list, LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
            const int width = TextWidth(cell);
            int& content = m_contentWidths[static_cast<std::size_t>(column)];
            if (width > content) {
                content = width;
                widened = true;
            }
        }
        // Without this PutCell would take the row for one already listed and would not list it
        // again.
        shown.changed = 0;
        // Keeps the range from the first to the last changed row. Changes in rows 3 and 9 repaint
        // 3 to 9, including those between.
        first = first < 0 ? static_cast<int>(row) : std::min(first, static_cast<int>(row));
        last = std::max(last, static_cast<int>(row));
    }
    m_changedRows.clear();
    SendMessageW(m_list, WM_SETREDRAW, TRUE, 0);
    RECT top{};
    RECT bottom{};
    // As with the subitem call, left says on input which part of the row is meant.
    top.left = bottom.left = LVIR_BOUNDS;
    if (first >= 0 &&
        SendMessageW(m_list, LVM_GETITEMRECT, static_cast<WPARAM>(first), reinterpret_cast<LPARAM>(&top)) &&
        SendMessageW(m_list, LVM_GETITEMRECT, static_cast<WPARAM>(last), reinterpret_cast<LPARAM>(&bottom))) {
        RECT rows{};
        UnionRect(&rows, &top, &bottom);
        // FALSE leaves the background unerased, which avoids a flicker.
        InvalidateRect(m_list, &rows, FALSE);
    }
    // Widths only grow here, so the columns don't jump while results come in; SetRowCount lets
    // them shrink again.
    if (widened)
        for (int column = 0; column < kRackColumnCount; ++column)
            FitColumn(column);
}

void CWin32RackWindow::SetRowProgress(std::size_t row, int percent) {
    if (row >= m_rows.size())
        return;
    // Any negative value becomes -1, for no bar, and anything above 100 becomes 100. Thus -7 and
    // -1 count as the same state, and a repeated report ends at the comparison below.
    percent = percent < 0 ? -1 : std::min(percent, 100);
    if (m_rows[row].percent == percent)
        return;
    m_rows[row].percent = percent;
    // Stays empty when there is no bar, which clears the percent shown before.
    wchar_t text[16] = L"";
    if (percent >= 0)
        std::swprintf(text, std::size(text), kPercent, percent);
    PutCell(row, kProgressColumn, text); // a new text repaints the cell, and so its bar
}

void CWin32RackWindow::SetRowTip(std::size_t row, const std::wstring& text) {
    if (row >= m_rows.size())
        return;
    if (m_rows[row].tip == text)
        return;
    m_rows[row].tip = text;
    // The list asks for a tip when it needs one, so nothing has to be sent to it. The pane alone
    // may be out of date, and ShowDetail finds out whether the current row is concerned.
    m_detailChanged = true;
    ScheduleShow();
}

void CWin32RackWindow::SetRowLook(std::size_t row, RackRowLook look) {
    if (row >= m_rows.size() || (m_rows[row].look.lastKnown == look.lastKnown &&
                                 m_rows[row].look.firmwareDiffers == look.firmwareDiffers))
        return;
    m_rows[row].look = look;
    if (m_list)
        SendMessageW(m_list, LVM_REDRAWITEMS, static_cast<WPARAM>(row), static_cast<LPARAM>(row));
}

void CWin32RackWindow::ShowDetail() {
    if (!m_detail)
        return;
    // The pane follows the row with the focus mark, not the selection. When there is none, -1
    // turns into a huge index and the pane is emptied.
    const std::size_t row = static_cast<std::size_t>(
        SendMessageW(m_list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), MAKELPARAM(LVNI_FOCUSED, 0)));
    const std::wstring text = row < m_rows.size() ? WithCrLf(m_rows[row].tip) : std::wstring();
    // Setting the same text again would lose the reader's scroll position and selection in the
    // pane.
    if (text == m_detailText)
        return;
    m_detailText = text;
    SetWindowTextW(m_detail, m_detailText.c_str());
}

std::vector<std::size_t> CWin32RackWindow::SelectedRows() const {
    std::vector<std::size_t> rows;
    int row = -1;
    // Starts at -1, before the first row, and each search goes on from the last hit, so the
    // numbers come out in ascending order.
    while ((row = static_cast<int>(SendMessageW(m_list, LVM_GETNEXTITEM, static_cast<WPARAM>(row),
                                                MAKELPARAM(LVNI_SELECTED, 0)))) >= 0)
        rows.push_back(static_cast<std::size_t>(row));
    return rows;
}

void CWin32RackWindow::SelectRows(const std::vector<std::size_t>& rows) {
    // A row of -1 applies the state to all items with one message.
    const auto setState = [this](int row, UINT state, UINT mask) {
        LVITEMW item{};
        item.stateMask = mask;
        item.state = state;
        SendMessageW(m_list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    };
    // Equal counts are taken to mean all rows, so the numbers given must be in range and without
    // duplicates.
    if (rows.size() == m_rows.size() && !rows.empty()) {
        setState(-1, LVIS_SELECTED, LVIS_SELECTED); // every row at once
        return;
    }
    setState(-1, 0, LVIS_SELECTED);
    for (const std::size_t row : rows)
        if (row < m_rows.size())
            setState(static_cast<int>(row), LVIS_SELECTED, LVIS_SELECTED);
    // The current row moves to the selection when it is not in it (a row just added or edited).
    if (rows.empty() || rows.front() >= m_rows.size())
        return;
    const int current = static_cast<int>(
        SendMessageW(m_list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), MAKELPARAM(LVNI_FOCUSED, 0)));
    // With row 0 current and rows 4 and 5 given, row 4 becomes current and is scrolled fully into
    // view. A current row that is among them stays where it is.
    if (current < 0 || std::find(rows.begin(), rows.end(), static_cast<std::size_t>(current)) == rows.end()) {
        setState(static_cast<int>(rows.front()), LVIS_FOCUSED, LVIS_FOCUSED);
        SendMessageW(m_list, LVM_ENSUREVISIBLE, static_cast<WPARAM>(rows.front()), FALSE);
    }
}

void CWin32RackWindow::SetSummary(const std::wstring& text) {
    // An unchanged text is left alone, to avoid a needless repaint.
    if (m_summary && WindowText(m_summary) != text)
        SetWindowTextW(m_summary, text.c_str());
}

void CWin32RackWindow::EnableAction(RackAction action, bool enable) {
    // The button's enabled state is the one record of whether an action is available; Command
    // reads it for the shortcut as well.
    const HWND button = Button(action);
    if (!button || (IsWindowEnabled(button) != FALSE) == enable)
        return;
    // A button that goes grey hands its focus to the table, so the keyboard still has a place.
    if (!enable && GetFocus() == button)
        SetFocus(m_list);
    EnableWindow(button, enable ? TRUE : FALSE);
}

MsgAnswer CWin32RackWindow::MessageBox(const std::wstring& text, const std::wstring& caption, MsgIcon icon,
                                       MsgButtons buttons) {
    return ShowWin32MessageBox(m_hwnd, text, caption, icon, buttons);
}

std::optional<std::wstring> CWin32RackWindow::ChooseOpenFile(const std::wstring& filterName,
                                                             const std::wstring& pattern) {
    return ChooseWin32File(m_hwnd, filterName, pattern, false);
}

std::optional<std::wstring> CWin32RackWindow::ChooseSaveFile(const std::wstring& filterName,
                                                             const std::wstring& pattern) {
    return ChooseWin32File(m_hwnd, filterName, pattern, true);
}

bool CWin32RackWindow::AskUpdate(RackQuestion& question) {
    // In dialog units; the text scrolls when the rack is long.
    CTemplateWriter out;
    // The 5 equals the number of Item calls that follow, and the two have to be kept in step. Tab
    // goes through the controls in the order in which they are added.
    out.Dialog(kBoxStyle, 5, 280, 206, question.caption.c_str(), dlgres::kFontPoints, dlgres::kFontFace);
    out.Item(L"EDIT", L"", kQuestionTextId,
             kChild | WS_TABSTOP | WS_BORDER | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL, 0, 7,
             7, 266, 140);
    out.Item(L"BUTTON", kOnlyChanged, kOnlyChangedId, kChild | WS_TABSTOP | BS_AUTOCHECKBOX, 0, 7, 153, 266,
             10);
    out.Item(L"BUTTON", kSkipSame, kSkipSameId, kChild | WS_TABSTOP | BS_AUTOCHECKBOX, 0, 7, 167, 266, 10);
    out.Item(L"BUTTON", kOkText, kIdOk, kChild | WS_TABSTOP | BS_PUSHBUTTON, 0, 169, 185, 50, 14);
    out.Item(L"BUTTON", kCancelText, kIdCancel, kChild | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 223, 185, 50, 14);
    // The box works on a copy, so cancelling it, or failing to open it, leaves the caller's
    // question untouched.
    RackQuestion answer = question;
    const INT_PTR result = DialogBoxIndirectParamW(GetModuleHandleW(nullptr), out.Get(), m_hwnd,
                                                   &QuestionProc, reinterpret_cast<LPARAM>(&answer));
    if (result != kIdOk)
        return false;
    // The two check boxes are all the user can change, so nothing else is copied back.
    question.onlyChanged = answer.onlyChanged;
    question.skipSame = answer.skipSame;
    return true;
}

bool CWin32RackWindow::AskWaves(RackWaves& waves) {
    CTemplateWriter out;
    out.Dialog(kBoxStyle, 6, 300, 88, kWavesCaption, dlgres::kFontPoints, dlgres::kFontFace);
    out.Item(L"STATIC", kPilotLabel, 0, kChild | SS_LEFT, 0, 7, 7, 286, 8);
    out.Item(L"EDIT", L"", kPilotId, kChild | WS_TABSTOP | WS_BORDER | ES_NUMBER | ES_AUTOHSCROLL, 0, 7, 18,
             50, 12);
    out.Item(L"STATIC", kMaxFailedLabel, 0, kChild | SS_LEFT, 0, 7, 37, 286, 8);
    out.Item(L"EDIT", L"", kMaxFailedId, kChild | WS_TABSTOP | WS_BORDER | ES_NUMBER | ES_AUTOHSCROLL, 0, 7,
             48, 50, 12);
    out.Item(L"BUTTON", kOkText, kIdOk, kChild | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 189, 67, 50, 14);
    out.Item(L"BUTTON", kCancelText, kIdCancel, kChild | WS_TABSTOP | BS_PUSHBUTTON, 0, 243, 67, 50, 14);
    RackWaves form = waves;
    const INT_PTR result = DialogBoxIndirectParamW(GetModuleHandleW(nullptr), out.Get(), m_hwnd, &WavesProc,
                                                   reinterpret_cast<LPARAM>(&form));
    if (result != kIdOk)
        return false;
    waves = form;
    return true;
}

void CWin32RackWindow::ShowText(const std::wstring& caption, const std::wstring& text) {
    CTemplateWriter out;
    out.Dialog(kBoxStyle, 2, 440, 236, caption.c_str(), dlgres::kFontPoints, dlgres::kFontFace);
    out.Item(L"EDIT", L"", kLongTextId,
             kChild | WS_TABSTOP | WS_BORDER | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE | ES_READONLY |
                 ES_AUTOVSCROLL | ES_AUTOHSCROLL,
             0, 7, 7, 426, 200);
    out.Item(L"BUTTON", kCloseText, kIdCancel, kChild | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 383, 214, 50, 14);
    DialogBoxIndirectParamW(GetModuleHandleW(nullptr), out.Get(), m_hwnd, &TextProc,
                            reinterpret_cast<LPARAM>(&text));
}

std::optional<RackAddress> CWin32RackWindow::AskAddress(const std::wstring& caption,
                                                        const RackAddress& address) {
    CTemplateWriter out;
    // The 6 counts the Item calls below. Each label stands directly before its field, so that Alt
    // with the underlined letter leads to that field.
    out.Dialog(kBoxStyle, 6, 200, 70, caption.c_str(), dlgres::kFontPoints, dlgres::kFontFace);
    out.Item(L"STATIC", kMacLabel, 0, kChild | SS_LEFT, 0, 7, 9, 60, 8);
    out.Item(L"EDIT", L"", kMacId, kChild | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 0, 70, 7, 123, 12);
    out.Item(L"STATIC", kIpLabel, 0, kChild | SS_LEFT, 0, 7, 27, 60, 8);
    out.Item(L"EDIT", L"", kIpId, kChild | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 0, 70, 25, 123, 12);
    out.Item(L"BUTTON", kOkText, kIdOk, kChild | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 89, 49, 50, 14);
    out.Item(L"BUTTON", kCancelText, kIdCancel, kChild | WS_TABSTOP | BS_PUSHBUTTON, 0, 143, 49, 50, 14);
    AddressForm form{address};
    const INT_PTR result = DialogBoxIndirectParamW(GetModuleHandleW(nullptr), out.Get(), m_hwnd, &AddressProc,
                                                   reinterpret_cast<LPARAM>(&form));
    // Covers Cancel and also a box that could not be opened, whose result is not kIdOk either.
    if (result != kIdOk)
        return std::nullopt;
    return form.address;
}

void CWin32RackWindow::Post(std::function<void()> task) {
    std::lock_guard lock(m_taskMutex);
    m_tasks.push_back(std::move(task));
    // One wake message serves all tasks queued before it is handled, and the flag stays set while
    // the timer carries on the work. If there is no window or posting fails, the task stays queued
    // and a later Post tries again.
    if (!m_wakePending && m_taskWindow && PostMessageW(m_taskWindow, kWakeMessage, 0, 0))
        m_wakePending = true;
}

// Runs the tasks that wait now, in their order, for at most a slice of time. The rest, and those
// posted meanwhile, wait for a timer, which comes after the window's input and painting: a rack
// that reports faster than the window shows it still leaves the window served.
void CWin32RackWindow::RunTasks() {
    // A timer fires repeatedly until it is stopped. It is set again at the end if tasks are left.
    if (m_hwnd)
        KillTimer(m_hwnd, kDrainTimer);
    std::size_t count = 0;
    {
        std::lock_guard lock(m_taskMutex);
        // The count is fixed at the start, so tasks that queue further tasks can't keep this round
        // going.
        count = m_tasks.size();
    }
    const auto end = std::chrono::steady_clock::now() + kTaskSlice;
    // The time is checked between tasks, and one that has begun runs to its end. Of a hundred
    // tasks of about a millisecond each, some fifteen run now and the rest wait for the timer.
    for (std::size_t i = 0; i < count && std::chrono::steady_clock::now() < end; ++i) {
        std::function<void()> task;
        {
            std::lock_guard lock(m_taskMutex);
            if (m_tasks.empty())
                break; // taken by a box's message loop that a task before it opened
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        // Runs with the mutex released, so the task can call Post itself and other threads aren't
        // held up.
        task();
    }
    std::lock_guard lock(m_taskMutex);
    // The flag must drop when neither a message nor a timer is coming, or Post would wait for a
    // wake that never arrives. m_hwnd is tested again because a task may have closed the window.
    if (m_tasks.empty())
        m_wakePending = false;
    else if (!m_hwnd || !SetTimer(m_hwnd, kDrainTimer, USER_TIMER_MINIMUM, nullptr))
        m_wakePending = false;
}

int CWin32RackWindow::TextWidth(const std::wstring& text) const {
    SIZE size{};
    if (m_measure)
        GetTextExtentPoint32W(m_measure, text.c_str(), static_cast<int>(text.size()), &size);
    // With 7 pixel characters a 50 pixel text needs 50 + 14 + 4 = 68. An empty text gives the 18
    // pixels of padding alone.
    return static_cast<int>(size.cx) + 2 * m_charWidth + 4; // the list's own padding on either side
}

void CWin32RackWindow::FitColumn(int column) {
    // The bar's width doesn't depend on its text, so FitAllColumns alone sets it.
    if (column == kProgressColumn)
        return;
    if (column == kMessageColumn) {
        StretchMessageColumn();
        return;
    }
    const int width = m_contentWidths[static_cast<std::size_t>(column)];
    const int now =
        static_cast<int>(SendMessageW(m_list, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(column), 0));
    if (width != now) {
        SendMessageW(m_list, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(column), MAKELPARAM(width, 0));
        // The message column lives on the room the others leave, so a change in any of them
        // changes it too.
        StretchMessageColumn();
    }
}

void CWin32RackWindow::FitAllColumns() {
    for (int column = 0; column < kRackColumnCount; ++column) {
        // Scaled with the screen: 120 pixels at 96 dots per inch, 180 at 144.
        const int width = column == kProgressColumn ? MulDiv(kProgressWidth, m_dpi, 96)
                                                    : m_contentWidths[static_cast<std::size_t>(column)];
        SendMessageW(m_list, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(column), MAKELPARAM(width, 0));
    }
    StretchMessageColumn();
}

// The message column takes the room the others leave, and more when a message is longer.
void CWin32RackWindow::StretchMessageColumn() {
    if (!m_list)
        return;
    RECT client{};
    GetClientRect(m_list, &client);
    int others = 0;
    // Adds up the columns before the message column, which therefore has to stay the last one.
    for (int column = 0; column < kMessageColumn; ++column)
        others += static_cast<int>(SendMessageW(m_list, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(column), 0));
    // In a table 980 wide with 700 taken by the others, the column gets 280. A message that needs
    // 400 gets 400, and the table scrolls sideways.
    const int width = std::max(m_contentWidths[kMessageColumn], static_cast<int>(client.right) - others);
    if (width != static_cast<int>(SendMessageW(m_list, LVM_GETCOLUMNWIDTH, kMessageColumn, 0)))
        SendMessageW(m_list, LVM_SETCOLUMNWIDTH, kMessageColumn, MAKELPARAM(width, 0));
}
