// The native window built from the dialog template: controls, positions, tab
// order, focus, the masked edit fed through the subclassed edit, the IP
// address control, change notices and the busy state. Runs under Wine.
#include "app/vx418dlg.h"
#include "app/win32/win32_window.h"
#include "resources/dialog_template.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <cwchar>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Stands in for the dialog as the receiver of the window's events. It keeps each one in arrival
// order, so a test can check how many notices one action raised as well as that it raised any.
class RecordingEvents : public CDialogEvents {
public:
    void OnCommand(int id, ControlEvent event) override { events.push_back({id, event}); }
    int Count(int id, ControlEvent event) const {
        int n = 0;
        for (const auto& e : events)
            n += e.first == id && e.second == event ? 1 : 0;
        return n;
    }
    std::vector<std::pair<int, ControlEvent>> events;
};

std::wstring ClassOf(HWND hwnd) {
    // The buffer starts zeroed, so a call that fails still yields an empty string, which then
    // fails the comparison in the test.
    wchar_t name[64] = {};
    GetClassNameW(hwnd, name, 64);
    return name;
}

std::wstring TextOfWindow(HWND hwnd) {
    wchar_t text[128] = {};
    GetWindowTextW(hwnd, text, 128);
    return text;
}

class Win32WindowTest : public ::testing::Test {
protected:
    // The IP address and progress controls come from the common controls library. Their window
    // classes must be registered before the first window is created, because a dialog template
    // that names an unknown class cannot be built. Once per suite is enough, as the registration
    // lasts for the process.
    static void SetUpTestSuite() {
        INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX),
                                      ICC_STANDARD_CLASSES | ICC_INTERNET_CLASSES | ICC_PROGRESS_CLASS};
        InitCommonControlsEx(&controls);
    }
    void SetUp() override {
        ASSERT_TRUE(window.Create(true)) << "no window (is there a display?)";
        window.SetEvents(&events);
        window.ServeEvents();
    }

    // Sends the characters as the keyboard would to the control with the focus.
    void Type(int id, const std::wstring& text) {
        // SendMessageW returns only after the control has handled the character, so a test can
        // read the text right after Type without serving the queue. The handle decides where the
        // character goes; tests set the focus themselves first.
        for (wchar_t ch : text)
            SendMessageW(window.Control(id), WM_CHAR, ch, 1);
    }

    CWin32Window window;
    RecordingEvents events;
};

// The question before something is lost: a native box with Yes and No, No its default push
// button (the one Return presses); each button's answer comes back.
TEST_F(Win32WindowTest, YesNoBoxHasNoForItsDefaultAndAnswersEachButton) {
    // One box is raised for each answer, so a box that gave the same result for both buttons would
    // fail one of the two turns.
    for (const int press : {IDNO, IDYES}) {
        std::atomic<bool> bothButtons{false};
        std::atomic<bool> noIsDefault{false};
        // MessageBox does not return until a button is pressed, so the press has to come from a
        // second thread.
        std::thread answer([&] {
            HWND box = nullptr;
            // The box, once it is shown (its buttons are set up by then).
            for (int i = 0; i < 500 && (box == nullptr || !IsWindowVisible(box)); ++i) {
                // Looks for a window of the system's dialog class with this title, up to 500 times
                // at 10 ms each, about five seconds in all. Finding it is not enough: the loop
                // goes on until it is also visible.
                box = FindWindowW(L"#32770", L"Close?");
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (box == nullptr)
                return;
            const HWND no = GetDlgItem(box, IDNO);
            bothButtons = GetDlgItem(box, IDYES) != nullptr && no != nullptr;
            // The low four bits of a button's style hold its type, so the other style bits are
            // masked off before the comparison.
            noIsDefault = no != nullptr && (GetWindowLongW(no, GWL_STYLE) & 0x0F) == BS_DEFPUSHBUTTON;
            // Posts what a real click produces: the id in the low word, BN_CLICKED in the high
            // word and the button's handle. Posting leaves the handling to the box's own message
            // loop on the thread that opened it.
            PostMessageW(box, WM_COMMAND, MAKEWPARAM(press, BN_CLICKED),
                         reinterpret_cast<LPARAM>(GetDlgItem(box, press)));
        });
        const MsgAnswer got = window.MessageBox(L"Changed but not applied. Close anyway?", L"Close?",
                                                MsgIcon::Question, MsgButtons::YesNo);
        // The join comes before the flags are read, so the helper has finished writing them.
        answer.join();
        EXPECT_TRUE(bothButtons.load());
        EXPECT_TRUE(noIsDefault.load());
        EXPECT_EQ(got, press == IDYES ? MsgAnswer::Yes : MsgAnswer::No);
    }
}

TEST_F(Win32WindowTest, EveryTemplateControlStandsAtItsPosition) {
    wchar_t caption[64] = {};
    GetWindowTextW(window.Handle(), caption, 64);
    EXPECT_STREQ(caption, dlgres::kCaption);
    const LONG_PTR style = GetWindowLongPtrW(window.Handle(), GWL_STYLE);
    EXPECT_EQ(style & WS_SYSMENU, 0) << "the dialog has no close box";

    RECT size{0, 0, dlgres::kWidth, dlgres::kHeight};
    // Converts dialog units to pixels for this window's font. The rectangle starts at 0,0, so
    // right and bottom are the expected client width and height.
    MapDialogRect(window.Handle(), &size);
    RECT client{};
    GetClientRect(window.Handle(), &client);
    EXPECT_EQ(client.right, size.right);
    EXPECT_EQ(client.bottom, size.bottom);

    // Several kinds share a window class: both edits are Edit, both labels are Static, and a group
    // box is a Button.
    const struct {
        dlgres::Kind kind;
        const wchar_t* windowClass;
    } classes[] = {
        {dlgres::Kind::PushButton, L"Button"},        {dlgres::Kind::Edit, L"Edit"},
        {dlgres::Kind::ReadOnlyEdit, L"Edit"},        {dlgres::Kind::Static, L"Static"},
        {dlgres::Kind::RightStatic, L"Static"},       {dlgres::Kind::GroupBox, L"Button"},
        {dlgres::Kind::IpAddress, L"SysIPAddress32"}, {dlgres::Kind::Progress, L"msctls_progress32"}};

    // The children stack in tab order, not in template order: each is matched to its template
    // entry by its id (the unnamed labels by their text), and each entry is met once.
    std::vector<bool> met(dlgres::kControls.size(), false);
    std::size_t children = 0;
    for (HWND child = GetWindow(window.Handle(), GW_CHILD); child;
         child = GetWindow(child, GW_HWNDNEXT), ++children) {
        const int childId = GetDlgCtrlID(child);
        std::size_t i = 0;
        // An unnamed label reports 0xFFFF as its id, and all such labels share it, so only their
        // text tells them apart. For a named control the id alone decides.
        while (
            i < dlgres::kControls.size() &&
            !(childId == (dlgres::kControls[i].id == dlgres::IDC_STATIC ? 0xFFFF : dlgres::kControls[i].id) &&
              (dlgres::kControls[i].id != dlgres::IDC_STATIC ||
               TextOfWindow(child) == dlgres::kControls[i].text)))
            ++i;
        // The search stops at size() when nothing matched, so this must end the test before i is
        // used as an index below.
        ASSERT_LT(i, dlgres::kControls.size()) << "a child that is not in the template: " << childId;
        EXPECT_FALSE(met[i]) << "twice: " << childId;
        met[i] = true;
        const dlgres::Control& control = dlgres::kControls[i];
        SCOPED_TRACE(testing::Message() << "control " << i << " id " << control.id);
        for (const auto& c : classes) {
            if (c.kind == control.kind) {
                // Windows treats class names without regard to case, so the spelling the system
                // reports may differ from the table's.
                EXPECT_EQ(_wcsicmp(ClassOf(child).c_str(), c.windowClass), 0);
            }
        }
        // The system maps the origin and the size (not the far corner) from dialog units.
        RECT expected{control.x, control.y, control.w, control.h};
        MapDialogRect(window.Handle(), &expected);
        // Until here right and bottom hold the mapped width and height. Mapping the far corner
        // instead could round differently: at 6 pixels per 4 units, x 5 and w 5 each map to 8 and
        // add up to 16, while 10 maps to 15.
        expected.right += expected.left;
        expected.bottom += expected.top;
        RECT actual{};
        GetWindowRect(child, &actual);
        // GetWindowRect answers in screen coordinates. The rectangle is passed as two points to
        // bring both corners into the dialog's client area, where the expected values are.
        MapWindowPoints(nullptr, window.Handle(), reinterpret_cast<POINT*>(&actual), 2);
        EXPECT_EQ(actual.left, expected.left);
        EXPECT_EQ(actual.top, expected.top);
        EXPECT_EQ(actual.right, expected.right);
        EXPECT_EQ(actual.bottom, expected.bottom);
    }
    // No entry was met twice, so an equal count also proves that no template entry lacks its
    // child.
    EXPECT_EQ(children, dlgres::kControls.size());
}

// CONNECT follows the MAC and IP fields; the read-only status line is no tab stop.
TEST_F(Win32WindowTest, TabOrderFollowsTheTemplateFromExitWhichHasTheFocus) {
    EXPECT_EQ(GetFocus(), window.Control(dlgres::IDOK));
    const std::vector<int> expected(dlgres::kTabOrder.begin(), dlgres::kTabOrder.end());
    ASSERT_EQ(expected[3], dlgres::IDC_CONNECT);
    EXPECT_EQ(GetWindowLongPtrW(window.Control(dlgres::IDC_STATUS), GWL_STYLE) & WS_TABSTOP, 0);
    std::vector<int> actual;
    HWND at = window.Control(dlgres::IDOK);
    // Takes as many steps as there are tab stops. The last step moves past the final control, so
    // at should be back on the first one afterwards.
    for (std::size_t n = 0; n < expected.size(); ++n) {
        actual.push_back(GetDlgCtrlID(at));
        at = GetNextDlgTabItem(window.Handle(), at, FALSE);
    }
    EXPECT_EQ(actual, expected);
    EXPECT_EQ(at, window.Control(dlgres::IDOK)) << "the order wraps round to EXIT";
}

TEST_F(Win32WindowTest, SettingTextRaisesOneChangeAndIpFieldsReadBackDotted) {
    // An empty or missing field reads back as 0, as does one without a number, like the x; 300 is
    // limited to 255.
    const struct {
        const wchar_t* in;
        const wchar_t* out;
    } cases[] = {{L"127.41.8.10", L"127.41.8.10"},
                 {L"", L"0.0.0.0"},
                 {L"300.1.x.4", L"255.1.0.4"},
                 {L"10.2", L"10.2.0.0"}};
    for (const auto& c : cases) {
        // Cleared for each case, so the count belongs to this one SetText: filling four fields
        // must still give a single notice.
        events.events.clear();
        window.SetText(dlgres::IDC_IP, c.in);
        EXPECT_EQ(window.GetText(dlgres::IDC_IP), c.out) << c.in;
        EXPECT_EQ(events.Count(dlgres::IDC_IP, ControlEvent::Changed), 1) << c.in;
    }
    events.events.clear();
    window.SetText(dlgres::IDC_STATUS, L"Ready");
    EXPECT_EQ(window.GetText(dlgres::IDC_STATUS), L"Ready");
    // Counts every recorded event, whatever its control or kind, so a second notice of another
    // sort would fail here too.
    EXPECT_EQ(events.events.size(), 1u);
}

TEST_F(Win32WindowTest, ButtonClickReachesTheDialogUnlessACommandRuns) {
    SendMessageW(window.Handle(), WM_COMMAND, MAKEWPARAM(dlgres::IDC_CONNECT, BN_CLICKED),
                 reinterpret_cast<LPARAM>(window.Control(dlgres::IDC_CONNECT)));
    EXPECT_EQ(events.Count(dlgres::IDC_CONNECT, ControlEvent::Clicked), 1);

    window.SetBusy(true);
    // Tries a key press, a click notice and a close request while busy. They are posted, so they
    // wait in the queue as real input does until ServeEvents takes them.
    PostMessageW(window.Control(dlgres::IDC_CONNECT), WM_KEYDOWN, VK_SPACE, 0);
    // The two high bits mark a key that was down and is now being released, as in a real key-up
    // message.
    PostMessageW(window.Control(dlgres::IDC_CONNECT), WM_KEYUP, VK_SPACE, 0xC0000000);
    PostMessageW(window.Handle(), WM_COMMAND, MAKEWPARAM(dlgres::IDC_CONNECT, BN_CLICKED),
                 reinterpret_cast<LPARAM>(window.Control(dlgres::IDC_CONNECT)));
    PostMessageW(window.Handle(), WM_CLOSE, 0, 0);
    window.ServeEvents();
    window.SetBusy(false);
    // Serves once more after the busy state ends, to show that the earlier input was dropped and
    // not merely held back. The count of 1 below is the click from before SetBusy.
    window.ServeEvents();
    EXPECT_EQ(events.Count(dlgres::IDC_CONNECT, ControlEvent::Clicked), 1)
        << "input during a command is dropped";
    EXPECT_EQ(events.Count(dlgres::IDCANCEL, ControlEvent::Clicked), 0)
        << "the window refuses to close meanwhile";
}

TEST_F(Win32WindowTest, MaskedEditTakesTypedCharactersThroughTheEngine) {
    vx418dlg dlg(window, LinkTiming{0, 0, 1, 200});
    window.Attach(dlg);
    SetFocus(window.Control(dlgres::IDC_MAC));
    // The g, the z and the space fall where a separator belongs, and the text has a colon at each
    // of those places. The typed colons stay as they are.
    Type(dlgres::IDC_MAC, L"02g11z22 33:44:55");
    EXPECT_EQ(window.GetText(dlgres::IDC_MAC), L"02:11:22:33:44:55");
    // Two backspaces take the digits 55 and leave the colon before them.
    Type(dlgres::IDC_MAC, L"\b\b");
    EXPECT_EQ(window.GetText(dlgres::IDC_MAC), L"02:11:22:33:44:");
    // Requests that would change the text behind the engine's back go to it or nowhere.
    SendMessageW(window.Control(dlgres::IDC_MAC), WM_UNDO, 0, 0);
    // 0 to -1 selects the whole text, so the WM_CLEAR that follows has to empty the field.
    SendMessageW(window.Control(dlgres::IDC_MAC), EM_SETSEL, 0, -1);
    SendMessageW(window.Control(dlgres::IDC_MAC), WM_CLEAR, 0, 0);
    EXPECT_EQ(window.GetText(dlgres::IDC_MAC), L"") << "a selection to the end is deleted";
    // dlg is destroyed at the end of this body, before the fixture's window, so the window must
    // let go of it first.
    window.Detach();
}

// Puts Unicode text on the clipboard, or empties it.
bool SetClipboard(HWND owner, const wchar_t* text) {
    // Opening fails while another window has the clipboard open; the callers assert on the result.
    if (!OpenClipboard(owner))
        return false;
    // Emptying also makes owner the clipboard's owner, which SetClipboardData needs.
    EmptyClipboard();
    bool ok = true;
    if (text) {
        // CF_UNICODETEXT ends with a zero character, so that is copied too: ":11" takes 4
        // characters, 8 bytes.
        const std::size_t bytes = (std::wcslen(text) + 1) * sizeof(wchar_t);
        HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
        ok = memory != nullptr;
        if (ok) {
            std::memcpy(GlobalLock(memory), text, bytes);
            GlobalUnlock(memory);
            // Once this succeeds the system owns the memory, so it is not freed here. The
            // clipboard accepts only movable memory, hence GMEM_MOVEABLE above.
            ok = SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
        }
    }
    CloseClipboard();
    return ok;
}

TEST_F(Win32WindowTest, PasteRequestGoesThroughTheEngineFromTheClipboardsUnicodeText) {
    vx418dlg dlg(window, LinkTiming{0, 0, 1, 200});
    window.Attach(dlg);
    SetFocus(window.Control(dlgres::IDC_MAC));
    Type(dlgres::IDC_MAC, L"02");

    ASSERT_TRUE(SetClipboard(window.Handle(), nullptr));
    // An empty clipboard is reported as no text at all, not as an empty string.
    EXPECT_EQ(window.ClipboardText(), std::nullopt);
    SendMessageW(window.Control(dlgres::IDC_MAC), WM_PASTE, 0, 0);
    EXPECT_EQ(window.GetText(dlgres::IDC_MAC), L"02") << "nothing to paste";

    ASSERT_TRUE(SetClipboard(window.Handle(), L":11"));
    EXPECT_EQ(window.ClipboardText(), std::optional<std::wstring>(L":11"));
    // The pasted ":11" goes in after the typed "02", so the earlier text must survive the paste.
    SendMessageW(window.Control(dlgres::IDC_MAC), WM_PASTE, 0, 0);
    EXPECT_EQ(window.GetText(dlgres::IDC_MAC), L"02:11");
    window.Detach();
}

} // namespace
