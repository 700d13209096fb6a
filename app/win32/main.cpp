// vx418utility on Windows: the card service tool's entry point.
#include "app/win32/vx418app.h"

#include "app/win32/win32_api.h"
#include "vx418_version.h"

#include <string>
#include <string_view>

namespace {

const wchar_t* const kHelp = L"Usage: vx418utility.exe [--help | --version]\r\n"
                             L"The VX-418 service dialog: type the card's MAC and IP address and press "
                             L"CONNECT.\r\nIt takes no other options; vx418ctl.exe does the same from the "
                             L"command line.\r\n";

// A window program has no console of its own: the text goes to standard output where the caller
// redirected it, else to the console the program was started from, else into a box.
void Show(const std::wstring& text, bool error) {
    HANDLE out = GetStdHandle(error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    if (out != nullptr && out != INVALID_HANDLE_VALUE && GetFileType(out) != FILE_TYPE_UNKNOWN) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr,
                                             0, nullptr, nullptr);
        std::string bytes(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), bytes.data(), size,
                            nullptr, nullptr);
        DWORD written = 0;
        WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        return;
    }
    if (AttachConsole(ATTACH_PARENT_PROCESS)) {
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

// The program takes only --help and --version; a version request wins over a help request, an
// unknown word over both. Returns -1 to go on to the dialog, else the exit code.
int HandleCommandLine(std::wstring_view line) {
    bool help = false, version = false;
    while (!line.empty()) {
        const std::size_t start = line.find_first_not_of(L" \t");
        if (start == std::wstring_view::npos)
            break;
        line.remove_prefix(start);
        const std::size_t end = line.find_first_of(L" \t");
        const std::wstring_view word = line.substr(0, end);
        line.remove_prefix(end == std::wstring_view::npos ? line.size() : end);
        if (word == L"--version") {
            version = true;
        } else if (word == L"--help" || word == L"-h" || word == L"/?") {
            help = true;
        } else {
            Show(L"vx418utility: unknown option \"" + std::wstring(word) +
                     L"\"\r\nTry 'vx418utility.exe --help'.\r\n",
                 true);
            return 2;
        }
    }
    if (version) {
        Show(L"vx418utility " VX418_WIDE_VERSION L"\r\n", false);
        return 0;
    }
    if (help) {
        Show(kHelp, false);
        return 0;
    }
    return -1;
}

} // namespace

int WINAPI wWinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, PWSTR commandLine, int /*show*/) {
    if (const int code = HandleCommandLine(commandLine ? commandLine : L""); code >= 0)
        return code;
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_STANDARD_CLASSES | ICC_INTERNET_CLASSES | ICC_PROGRESS_CLASS;
    InitCommonControlsEx(&controls);
    theApp.InitInstance();
    return 0;
}
