// What the tests of vx418utility.exe under Wine share: starting the program, waiting,
// reading another process's controls, keys queued to its focus, and a picture of a window.
#pragma once

#include "app/win32/win32_api.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

inline std::wstring WindowsPath(const char* unixPath) {
    std::wstring path = L"Z:";
    for (const char* p = unixPath; *p; ++p)
        path.push_back(*p == '/' ? L'\\' : static_cast<wchar_t>(*p));
    return path;
}

inline std::string Printable(const std::wstring& text) {
    std::string out;
    for (wchar_t ch : text)
        out.push_back(ch >= 0x20 && ch < 0x7F ? static_cast<char>(ch) : '?');
    return out;
}

// A control's text, asked of the control itself (an edit of another process keeps its text
// to itself otherwise).
inline std::wstring TextOf(HWND hwnd) {
    wchar_t text[256] = {};
    DWORD_PTR copied = 0;
    SendMessageTimeoutW(hwnd, WM_GETTEXT, 256, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 2000,
                        &copied);
    return text;
}

template <typename Predicate> bool WaitFor(Predicate done, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// Key presses as the keyboard delivers them: key-down and key-up messages to the control
// that has the focus in the program, which its own message loop translates into characters
// and hands to its dialog manager (Tab, Escape, Space) and controls. Wine on a display
// without a window manager neither moves the focus for input injected with SendInput nor
// gives the display's focus to a window of a program that another Wine process started, so
// the keys are queued to the focused control directly.
inline HWND FocusWindow(DWORD thread) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    return GetGUIThreadInfo(thread, &info) ? info.hwndFocus : nullptr;
}

inline void Key(DWORD thread, WORD vk) {
    const HWND focus = FocusWindow(thread);
    const UINT scan = MapVirtualKeyW(vk, MAPVK_VK_TO_VSC);
    PostMessageW(focus, WM_KEYDOWN, vk, static_cast<LPARAM>(1 | (scan << 16)));
    PostMessageW(focus, WM_KEYUP, vk, static_cast<LPARAM>(1 | (scan << 16) | 0xC0000000u));
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
}

// The window's image as a 24-bit BMP file.
inline bool SaveWindowPicture(HWND hwnd, const char* path) {
    RECT r{};
    GetWindowRect(hwnd, &r);
    const int w = r.right - r.left;
    const int h = r.bottom - r.top;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, w, h);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
    SelectObject(memory, old);
    BITMAPINFOHEADER info{};
    info.biSize = sizeof info;
    info.biWidth = w;
    info.biHeight = h;
    info.biPlanes = 1;
    info.biBitCount = 24;
    const int stride = (w * 3 + 3) & ~3;
    std::vector<unsigned char> pixels(static_cast<std::size_t>(stride) * h);
    GetDIBits(memory, bitmap, 0, static_cast<UINT>(h), pixels.data(), reinterpret_cast<BITMAPINFO*>(&info),
              DIB_RGB_COLORS);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof file + sizeof info;
    file.bfSize = file.bfOffBits + static_cast<DWORD>(pixels.size());
    FILE* out = std::fopen(path, "wb");
    if (!out)
        return false;
    std::fwrite(&file, sizeof file, 1, out);
    std::fwrite(&info, sizeof info, 1, out);
    std::fwrite(pixels.data(), 1, pixels.size(), out);
    return std::fclose(out) == 0;
}

// Runs vx418utility.exe (VX418_UTILITY_EXE) with arguments and ends it if the test did not.
class ProgramUnderWine : public ::testing::Test {
protected:
    // arguments: the command line after the program's quoted path.
    bool StartProgram(const std::wstring& arguments = {}) {
        std::wstring commandLine = L"\"" + WindowsPath(VX418_UTILITY_EXE) + L"\"";
        if (!arguments.empty())
            commandLine += L" " + arguments;
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        return CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                              &startup, &process) != FALSE;
    }
    // The program's top-level window with this class and title, once it is shown; null if it never is.
    HWND WaitForWindow(const wchar_t* windowClass, const wchar_t* title) {
        HWND window = nullptr;
        if (!WaitFor([&] { return (window = FindWindowW(windowClass, title)) != nullptr; }, 20000))
            return nullptr;
        // The window is found as soon as it exists; it is shown once its controls are made.
        if (!WaitFor([&] { return IsWindowVisible(window) != FALSE; }, 20000))
            return nullptr;
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        return owner == process.dwProcessId ? window : nullptr;
    }

    void TearDown() override {
        if (process.hProcess) {
            if (WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT)
                TerminateProcess(process.hProcess, 1);
            CloseHandle(process.hProcess);
            CloseHandle(process.hThread);
        }
    }

    PROCESS_INFORMATION process{};
};
