// vx418utility.exe itself under Wine on a display: the window shows the template's
// controls in the template's tab order, and from the keyboard alone it connects to a
// simulated card on a loopback address and shows the card's identity. The program
// always talks to the product's port, so the card is the Linux simulator on its own
// loopback address (VX418_WINE_CARD, started by scripts/test.sh): under Wine a card
// socket of this program's own would take the program's datagrams on that port.
#include "app/win32/win32_api.h"
#include "resources/dialog_template.h"
#include "support/wine_program.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char* kCardVariable = "VX418_WINE_CARD";
constexpr const wchar_t* kMacDigits = L"021122334455";

// The virtual display's keyboard map gives no character for the '.' key, so the dot is
// queued as the character it stands for.
void TypeText(DWORD thread, const std::wstring& text) {
    for (wchar_t ch : text) {
        if (ch == L'.') {
            PostMessageW(FocusWindow(thread), WM_CHAR, ch, 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
        } else {
            Key(thread, static_cast<WORD>(VkKeyScanW(ch) & 0xFF));
        }
    }
}

// The id of the control with the keyboard focus in a thread's windows, 0 when none has it.
int FocusId(DWORD thread) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (!GetGUIThreadInfo(thread, &info) || !info.hwndFocus)
        return 0;
    return GetDlgCtrlID(info.hwndFocus);
}

// The card's identity as the simulator reports it by default.
constexpr const wchar_t* kFirmwareVersion = L"3.1.0";
constexpr const wchar_t* kBootloaderVersion = L"1.4"; // the second bootloader's

// Position of the n-th dot (1-based) in a dotted address.
std::size_t Nth(const std::wstring& dotted, int n) {
    std::size_t at = std::wstring::npos;
    for (int i = 0; i < n; ++i)
        at = dotted.find(L'.', at == std::wstring::npos ? 0 : at + 1);
    return at;
}

// The IP address control's four fields, read from its edits.
std::wstring IpText(HWND control) {
    std::wstring text;
    int n = 0;
    for (HWND field = GetWindow(control, GW_CHILD); field; field = GetWindow(field, GW_HWNDNEXT), ++n)
        text += (n ? L"." : L"") + TextOf(field);
    return text;
}

TEST_F(ProgramUnderWine, RealPortKeyboardConnectShowsTheCardIdentity) {
    const char* cardAddress = std::getenv(kCardVariable);
    if (!cardAddress || !*cardAddress)
        GTEST_SKIP() << kCardVariable
                     << " names no simulated card (scripts/test.sh starts one on 127.41.8.11)";
    const std::string address(cardAddress);
    ASSERT_EQ(address.rfind("127.", 0), 0u) << "the card must be on loopback";
    const std::wstring cardAddressText(address.begin(), address.end());

    ASSERT_TRUE(StartProgram());
    const HWND dialog = WaitForWindow(L"#32770", dlgres::kCaption);
    ASSERT_NE(dialog, nullptr) << "the program's window never appeared or was never shown";

    // The template's controls, with its tab order through those the disconnected panel shows.
    std::size_t children = 0;
    for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        ++children;
    ASSERT_EQ(children, dlgres::kControls.size());
    std::vector<int> stops;
    for (const int id : dlgres::kTabOrder)
        if (IsWindowVisible(GetDlgItem(dialog, id)) && IsWindowEnabled(GetDlgItem(dialog, id)))
            stops.push_back(id);
    ASSERT_GE(stops.size(), 4u);
    EXPECT_EQ(std::vector<int>(stops.begin(), stops.begin() + 4),
              (std::vector<int>{dlgres::IDOK, dlgres::IDC_MAC, dlgres::IDC_IP, dlgres::IDC_CONNECT}));
    for (std::size_t i = 0; i < stops.size(); ++i)
        EXPECT_EQ(GetNextDlgTabItem(dialog, GetDlgItem(dialog, stops[i]), FALSE),
                  GetDlgItem(dialog, stops[(i + 1) % stops.size()]))
            << "after " << stops[i];

    // From EXIT, which has the focus: Tab to the MAC field, type the MAC; Tab to the IP field,
    // type the card's address.
    const DWORD thread = GetWindowThreadProcessId(dialog, nullptr);
    ASSERT_TRUE(WaitFor([&] { return FocusId(thread) == dlgres::IDOK; }, 5000))
        << "EXIT has the focus as the window opens; the focus is on " << FocusId(thread);
    Key(thread, VK_TAB);
    ASSERT_TRUE(WaitFor([&] { return FocusId(thread) == dlgres::IDC_MAC; }, 3000)) << FocusId(thread);
    TypeText(thread, kMacDigits);
    Key(thread, VK_TAB);
    const HWND ip = GetDlgItem(dialog, dlgres::IDC_IP);
    for (int field = 0; field < 4; ++field) {
        // The IP field is entered with its first field selected, so typing replaces it; Right
        // at the end of a field goes on to the next one, where Home and Delete remove the old digits. The
        // text read back below decides whether CONNECT may be pressed.
        if (field > 0) {
            Key(thread, VK_RIGHT);
            Key(thread, VK_HOME);
            for (int i = 0; i < 3; ++i)
                Key(thread, VK_DELETE);
        }
        const std::size_t first = field == 0 ? 0 : Nth(cardAddressText, field) + 1;
        const std::size_t end = field == 3 ? cardAddressText.size() : Nth(cardAddressText, field + 1);
        const std::wstring part = cardAddressText.substr(first, end - first);
        TypeText(thread, part);
    }
    ASSERT_TRUE(
        WaitFor([&] { return TextOf(GetDlgItem(dialog, dlgres::IDC_MAC)) == L"02:11:22:33:44:55"; }, 3000))
        << "MAC field holds: " << Printable(TextOf(GetDlgItem(dialog, dlgres::IDC_MAC))) << ", focus on "
        << FocusId(thread);
    // CONNECT is pressed only with the loopback address in the field.
    const std::wstring typed = IpText(ip);
    if (typed != cardAddressText) {
        PostMessageW(dialog, WM_COMMAND, dlgres::IDOK, 0);
        FAIL() << "IP field holds " << Printable(typed) << "; CONNECT not pressed";
    }
    // Tab from the IP field to CONNECT, next in the tab order, and press it with the space bar.
    Key(thread, VK_TAB);
    ASSERT_TRUE(WaitFor([&] { return FocusId(thread) == dlgres::IDC_CONNECT; }, 3000)) << FocusId(thread);
    Key(thread, VK_SPACE);

    const HWND firmware = GetDlgItem(dialog, dlgres::IDC_TXT_FIRMWARE);
    const HWND bootloader = GetDlgItem(dialog, dlgres::IDC_TXT_BOOTLOADER);
    EXPECT_TRUE(WaitFor([&] { return TextOf(firmware).find(kFirmwareVersion) != std::wstring::npos; }, 15000))
        << Printable(TextOf(firmware));
    EXPECT_NE(TextOf(bootloader).find(kBootloaderVersion), std::wstring::npos);
    EXPECT_NE(TextOf(GetDlgItem(dialog, dlgres::IDC_TXT_HARDWARE)).find(L"2"), std::wstring::npos);

    if (const char* picture = std::getenv("VX418_SCREENSHOT")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_TRUE(SaveWindowPicture(dialog, picture));
    }

    // Escape: the dialog's cancel, which ends the program.
    Key(thread, VK_ESCAPE);
    if (WaitForSingleObject(process.hProcess, 10000) == WAIT_TIMEOUT) {
        PostMessageW(dialog, WM_COMMAND, dlgres::IDOK, 0);
        EXPECT_EQ(WaitForSingleObject(process.hProcess, 10000), WAIT_OBJECT_0) << "the program did not end";
    }
}

} // namespace
