// vx418utility on Windows: the card service tool's entry point.
#include "app/rack_window.h"
#include "app/start_options.h"
#include "app/win32/rack_app.h"
#include "app/win32/vx418app.h"

#include "app/win32/win32_api.h"
#include "link/text.h"
#include "vx418_version.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

const wchar_t* const kHelp =
    L"Usage: vx418utility.exe [--mac MAC] [--ip ADDRESS]\r\n"
    L"       vx418utility.exe --cards [FILE] [--ledger FILE | --no-ledger]\r\n"
    L"       vx418utility.exe --help | --version\r\n"
    L"The VX-418 service dialog: type the card's MAC and IP address and press CONNECT.\r\n"
    L"\r\n"
    L"  --mac MAC      the MAC address the dialog starts with (02:11:22:33:44:55 if not given);\r\n"
    L"                 a shorter text is completed with zeros: 02:11:22 is 02:11:22:00:00:00\r\n"
    L"  --ip ADDRESS   the IP address the dialog starts with (192.168.1.10 if not given)\r\n"
    L"  --cards [FILE] the rack window in place of the dialog, with the cards of FILE (the CSV\r\n"
    L"                 of vx418ctl.exe --cards) or an empty table\r\n"
    L"  --ledger FILE, --no-ledger\r\n"
    L"                 taken as on Linux, where the rack window keeps its ledger; this\r\n"
    L"                 build keeps no ledger and records nothing\r\n"
    L"  --help         this text\r\n"
    L"  --version      the program's version\r\n"
    L"\r\n"
    L"Nothing is sent to the card before CONNECT. A malformed value is refused (exit 2).\r\n"
    L"vx418ctl.exe does the same from the command line.\r\n";
const wchar_t* const kRefused = L"vx418utility: %ls\r\nTry 'vx418utility.exe --help'.\r\n";

// A window program has no console of its own: the text goes to standard output where the caller
// redirected it, else to the console the program was started from, else into a box.
void Show(const std::wstring& text, bool error) {
    // The handle can be null in a window program started without redirection, and a leftover
    // handle value can refer to nothing; GetFileType weeds out the latter.
    HANDLE out = GetStdHandle(error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    if (out != nullptr && out != INVALID_HANDLE_VALUE && GetFileType(out) != FILE_TYPE_UNKNOWN) {
        // The first call only measures. The length is passed explicitly, so no terminating zero is
        // counted or written, and one wide character can need several bytes: "é" takes two in
        // UTF-8.
        const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr,
                                             0, nullptr, nullptr);
        std::string bytes(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), bytes.data(), size,
                            nullptr, nullptr);
        DWORD written = 0;
        WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        return;
    }
    // Succeeds only when the starting process has a console; started from a shortcut there is
    // usually none, and the text falls through to the box.
    if (AttachConsole(ATTACH_PARENT_PROCESS)) {
        // Attaching does not give this function a usable output handle, so the console's screen
        // buffer is opened by name. Both ways out of this block call FreeConsole to detach again.
        HANDLE console =
            CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (console != INVALID_HANDLE_VALUE) {
            DWORD written = 0;
            WriteConsoleW(console, text.c_str(), static_cast<DWORD>(text.size()), &written, nullptr);
            CloseHandle(console);
            FreeConsole();
            return;
        }
        FreeConsole();
    }
    MessageBoxW(nullptr, text.c_str(), L"VX-418 Utility", error ? MB_ICONERROR : MB_ICONINFORMATION);
}

// The words of the command line, split at blanks outside double quotes; the quotes themselves
// are dropped, so a shortcut's "--ip" "192.168.1.11" reads as typed without them.
std::vector<std::wstring> WordsOf(std::wstring_view line) {
    std::vector<std::wstring> words;
    std::wstring word;
    bool inWord = false, quoted = false;
    for (const wchar_t ch : line) {
        if (ch == L'"') {
            quoted = !quoted;
            // A quote starts a word even with nothing inside, so "" yields an empty word instead
            // of vanishing.
            inWord = true;
        } else if (!quoted && (ch == L' ' || ch == L'\t')) {
            // Without this test a run of several blanks would add empty words. For --ip "a b" the
            // first blank ends --ip, while the quoted one is kept, giving the two words --ip and a
            // b.
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += ch;
            inWord = true;
        }
    }
    // The last word has no blank after it to end it. An unclosed quote also ends here, with the
    // rest of the line as one word.
    if (inWord)
        words.push_back(word);
    return words;
}

// Returns -1 to go on to a window, else the exit code.
int HandleCommandLine(const StartOptions& options) {
    switch (options.action) {
    case StartAction::Version:
        Show(L"vx418utility " VX418_WIDE_VERSION L"\r\n", false);
        return 0;
    case StartAction::Help:
        Show(kHelp, false);
        return 0;
    case StartAction::Refuse:
        Show(FormatW(kRefused, options.error.c_str()), true);
        return 2;
    case StartAction::Run:
        break;
    }
    return -1;
}

} // namespace

int WINAPI wWinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, PWSTR commandLine, int /*show*/) {
    const StartOptions options = ParseStartOptions(WordsOf(commandLine ? commandLine : L""));
    if (const int code = HandleCommandLine(options); code >= 0)
        return code;
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_STANDARD_CLASSES | ICC_INTERNET_CLASSES | ICC_PROGRESS_CLASS | ICC_LISTVIEW_CLASSES;
    InitCommonControlsEx(&controls);
    if (options.rack) {
        // This build keeps no ledger: the choice is taken as on Linux and is always off here.
        RackSettings settings;
        settings.ledger = ChooseLedger(Narrow(options.ledgerFile), options.noLedger);
        if (options.cardsFile.empty())
            return RunRackWindow(std::nullopt, settings);
        return RunRackWindow(options.cardsFile, settings);
    }
    theApp.m_strStartMac = options.mac;
    theApp.m_strStartIp = options.ip;
    theApp.InitInstance();
    return 0;
}
