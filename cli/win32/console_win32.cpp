// Console, Ctrl+C and files for vx418ctl on Windows. Paths arrive in the ANSI code page (the
// program's 8-bit command line) and are widened for the wide file functions.
#include "cli/console.h"

#include "link/system_socket.h"
#include "link/text.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <io.h>
#include <iterator>
#include <string>

namespace console {
namespace {

const wchar_t* const kNotRegular = L"%ls is not a regular file.";
const wchar_t* const kCannotCreate = L"Cannot create a file in %ls: %ls.";
const wchar_t* const kNotWritten = L"%ls could not be written: %ls.";
const wchar_t* const kLogIsFolder = L"%ls is a folder, not a file.";
const wchar_t* const kLogNotOpened = L"%ls could not be opened for writing: %ls.";
const wchar_t* const kLogNotWritten = L"The log %ls could not be written: %ls; the run goes on without it.";
const wchar_t* const kTempPattern = L"%ls\\.vx418ctl-%lu-%lu.tmp";

// 0, or one more than the first console event that asked to stop.
volatile LONG g_interrupted = 0;
std::FILE* g_log = nullptr;
std::string g_logPath;

BOOL WINAPI OnControl(DWORD event) {
    InterlockedCompareExchange(&g_interrupted, static_cast<LONG>(event) + 1, 0);
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT)
        return TRUE;
    // Closing the console ends the process once this returns: hold on, so the running operation
    // reaches its block boundary first (the system ends the process after its own grace period).
    Sleep(INFINITE);
    return TRUE;
}

std::string SystemText(DWORD error) {
    return Narrow(platform::ErrorClause(static_cast<int>(error)));
}

std::string Message(const wchar_t* format, const std::string& path, const std::string& reason = {}) {
    return Narrow(FormatW(format, Widen(path).c_str(), Widen(reason).c_str()));
}

// The console's input and output, opened whatever standard input and output are redirected to.
HANDLE OpenConsole(const wchar_t* name) {
    return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
}

bool IsConsole(HANDLE handle) {
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode) != 0;
}

} // namespace

bool IsSeparator(char ch) {
    return ch == '/' || ch == '\\';
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    const bool drive = path.size() >= 2 && path[1] == ':';
    if (slash == std::string::npos)
        return drive ? path.substr(0, 2) : ".";
    if (slash == 0 || (drive && slash == 2))
        return path.substr(0, slash + 1); // the root of the current or a named drive
    return path.substr(0, slash);
}

std::size_t TerminalColumns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info) == 0)
        return 0;
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    return columns > 0 ? static_cast<std::size_t>(columns) : 0;
}

bool StderrIsTerminal() {
    if (_isatty(_fileno(stderr)) == 0)
        return false;
    // _isatty also holds for NUL and serial ports; only a console takes the live line, and only
    // once it interprets the escape that clears the rest of the line.
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (!IsConsole(err) || GetConsoleMode(err, &mode) == 0)
        return false;
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
           SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

bool HasTerminal() {
    const HANDLE in = OpenConsole(L"CONIN$");
    const bool console = IsConsole(in);
    if (in != INVALID_HANDLE_VALUE)
        CloseHandle(in);
    return console;
}

bool AskOnTerminal(const std::string& question, std::string& answer) {
    const HANDLE in = OpenConsole(L"CONIN$");
    const HANDLE out = OpenConsole(L"CONOUT$");
    DWORD oldMode = 0;
    if (!IsConsole(in) || !IsConsole(out) || GetConsoleMode(in, &oldMode) == 0) {
        if (in != INVALID_HANDLE_VALUE)
            CloseHandle(in);
        if (out != INVALID_HANDLE_VALUE)
            CloseHandle(out);
        return false;
    }
    // A line typed with echo; Ctrl+C reaches the handler and ends the read.
    SetConsoleMode(in, ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT);
    const std::wstring text = Widen(question);
    DWORD written = 0;
    bool ok = WriteConsoleW(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) != 0;
    std::wstring line;
    while (ok && g_interrupted == 0) {
        wchar_t buffer[128];
        DWORD got = 0;
        if (ReadConsoleW(in, buffer, static_cast<DWORD>(std::size(buffer)), &got, nullptr) == 0 || got == 0)
            break; // Ctrl+C, or the console went away
        line.append(buffer, got);
        if (line.find(L'\n') != std::wstring::npos)
            break;
    }
    SetConsoleMode(in, oldMode);
    CloseHandle(in);
    CloseHandle(out);
    const std::size_t end = line.find_first_of(L"\r\n");
    if (end != std::wstring::npos)
        line.resize(end);
    answer = Narrow(line);
    return ok;
}

void InstallInterruptHandler() {
    // A program started in a process group of its own begins with Ctrl+C ignored: take it back.
    SetConsoleCtrlHandler(nullptr, FALSE);
    SetConsoleCtrlHandler(OnControl, TRUE);
}

bool InterruptRequested() {
    return g_interrupted != 0;
}

const wchar_t* InterruptName() {
    switch (g_interrupted) {
    case CTRL_BREAK_EVENT + 1:
        return L"Ctrl+Break";
    case CTRL_CLOSE_EVENT + 1:
        return L"closing the console";
    case CTRL_LOGOFF_EVENT + 1:
    case CTRL_SHUTDOWN_EVENT + 1:
        return L"the end of the session";
    default:
        return L"Ctrl+C";
    }
}

std::string UtcTimestamp() {
    SYSTEMTIME utc{};
    GetSystemTime(&utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", utc.wYear, utc.wMonth, utc.wDay,
                  utc.wHour, utc.wMinute, utc.wSecond, utc.wMilliseconds);
    return text;
}

bool WriteFileWhole(const std::string& path, const std::uint8_t* data, std::size_t length,
                    std::string& error) {
    const PathKind kind = KindOf(path);
    if (kind != PathKind::Missing && kind != PathKind::File) {
        error = Message(kNotRegular, path);
        return false;
    }
    const std::wstring wide = Widen(path);
    const std::wstring folder = Widen(FolderOf(path));
    std::wstring temp;
    HANDLE file = INVALID_HANDLE_VALUE;
    DWORD failure = 0;
    for (DWORD attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
        temp = FormatW(kTempPattern, folder.c_str(), static_cast<unsigned long>(GetCurrentProcessId()),
                       static_cast<unsigned long>(GetTickCount() + attempt));
        file =
            CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        failure = file == INVALID_HANDLE_VALUE ? GetLastError() : 0;
        if (failure != ERROR_FILE_EXISTS && failure != ERROR_ALREADY_EXISTS)
            break;
    }
    if (file == INVALID_HANDLE_VALUE) {
        error = Message(kCannotCreate, FolderOf(path), SystemText(failure));
        return false;
    }
    std::size_t done = 0;
    while (failure == 0 && done < length) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(length - done, 1u << 20));
        DWORD written = 0;
        if (WriteFile(file, data + done, chunk, &written, nullptr) == 0 || written == 0)
            failure = GetLastError() != 0 ? GetLastError() : ERROR_WRITE_FAULT;
        done += written;
    }
    if (failure == 0 && FlushFileBuffers(file) == 0)
        failure = GetLastError();
    if (CloseHandle(file) == 0 && failure == 0)
        failure = GetLastError();
    if (failure == 0 &&
        MoveFileExW(temp.c_str(), wide.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0)
        failure = GetLastError();
    if (failure != 0) {
        DeleteFileW(temp.c_str());
        error = Message(kNotWritten, path, SystemText(failure));
        return false;
    }
    return true;
}

bool OpenLogFile(const std::string& path, std::string& error) {
    if (KindOf(path) == PathKind::Folder) {
        error = Message(kLogIsFolder, path);
        return false;
    }
    // Binary, so each line ends with a line feed alone, as on every other system.
    g_log = _wfopen(Widen(path).c_str(), L"ab");
    if (g_log == nullptr) {
        error = Message(kLogNotOpened, path, std::strerror(errno));
        return false;
    }
    g_logPath = path;
    return true;
}

bool WriteLogLine(const std::string& line, std::string& error) {
    if (g_log == nullptr)
        return true;
    errno = 0;
    if (std::fputs(line.c_str(), g_log) >= 0 && std::fputc('\n', g_log) != EOF && std::fflush(g_log) == 0)
        return true;
    error = Message(kLogNotWritten, g_logPath, errno != 0 ? std::strerror(errno) : "unknown error");
    CloseLogFile();
    return false;
}

void CloseLogFile() {
    if (g_log != nullptr)
        std::fclose(g_log);
    g_log = nullptr;
}

} // namespace console
