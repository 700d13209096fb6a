// Runs the vx418ctl program as a child process for tests: in a session of its
// own (so it has no terminal), with its output captured in files, optionally
// sent Ctrl+C once a condition holds.
#pragma once

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include "link/text.h"

#include <filesystem>
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

// The reply time-out of vx418ctl under fast timing (SetFastTiming): long enough for a loaded test
// machine (ThreadSanitizer, tests side by side on two cores, where a simulated card in the test's
// own process was seen to answer more than a second late), so that only a reply a test delays on
// purpose comes late.
inline constexpr int kFastTimeoutMs = 2000;

struct CtlResult {
    int exitCode = -1;
    std::string out;
    std::string err;
    // Set (to why) when Ctrl+C could not be sent to the program; the test then skips.
    std::string interruptUnavailable;
};

inline std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

#if defined(_WIN32)

// What the tests write to when they need a device in place of a file.
inline constexpr const char* kNullDevice = "NUL";
// How the program names the stop RunCtl sends it (Ctrl+Break: see RunCtl).
inline constexpr const char* kInterruptName = "Ctrl+Break";
// Why the Windows build skips the tests that need a terminal.
inline constexpr const char* kNoTerminalSkip =
    "the Windows build has no pseudo-terminal to run vx418ctl on (the Linux build runs this test)";

// A folder of its own in the user's temporary folder, removed with everything in it.
class TempFolder {
public:
    TempFolder() {
        wchar_t base[MAX_PATH + 1] = {};
        const DWORD length = GetTempPathW(MAX_PATH + 1, base);
        std::wstring root = length != 0 ? std::wstring(base, length) : L".\\";
        for (unsigned attempt = 0; attempt < 1000; ++attempt) {
            const std::wstring candidate = root + L"vx418ctl-test-" + std::to_wstring(GetCurrentProcessId()) +
                                           L"-" + std::to_wstring(GetTickCount() + attempt);
            if (CreateDirectoryW(candidate.c_str(), nullptr) != 0) {
                m_path = Narrow(candidate);
                break;
            }
        }
    }
    ~TempFolder() {
        std::error_code error;
        if (!m_path.empty())
            std::filesystem::remove_all(Widen(m_path), error);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    std::string File(const std::string& name) const { return m_path + "\\" + name; }

private:
    std::string m_path;
};

inline void SetFastTiming() {
    SetEnvironmentVariableA("VX418CTL_TEST_PAUSE_MS", "1");
    SetEnvironmentVariableA("VX418CTL_TEST_TIMEOUT_MS", std::to_string(kFastTimeoutMs).c_str());
}

// One argument as the C runtime splits the command line again.
inline BOOL WINAPI IgnoreControl(DWORD) {
    return TRUE;
}

// Whether the test program has a console that a child can share and get Ctrl+Break on.
inline bool HasConsole() {
    const HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD mode = 0;
    const bool console = out != INVALID_HANDLE_VALUE && GetConsoleMode(out, &mode) != 0;
    if (out != INVALID_HANDLE_VALUE)
        CloseHandle(out);
    return console;
}

inline std::wstring QuoteArgument(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return arg;
    std::wstring out = L"\"";
    for (std::size_t i = 0;; ++i) {
        std::size_t backslashes = 0;
        while (i < arg.size() && arg[i] == L'\\') {
            ++i;
            ++backslashes;
        }
        if (i == arg.size()) {
            out.append(backslashes * 2, L'\\');
            break;
        }
        if (arg[i] == L'"') {
            out.append(backslashes * 2 + 1, L'\\');
        } else {
            out.append(backslashes, L'\\');
        }
        out.push_back(arg[i]);
    }
    out.push_back(L'"');
    return out;
}

// The program's path as Windows sees it: the cross build names it by its Unix path (drive Z:).
inline std::wstring ProgramPath() {
    std::wstring path = Widen(VX418CTL_PATH);
    if (!path.empty() && path[0] == L'/')
        path = L"Z:" + path;
    for (wchar_t& ch : path)
        if (ch == L'/')
            ch = L'\\';
    return path;
}

// Text mode ends the program's lines with CR LF; the tests read them as the other systems write them.
inline std::string WithoutCarriageReturns(std::string text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            out.push_back(text[i]);
    return out;
}

// Runs vx418ctl with args, with fast timing unless realPace, without a console (so it cannot ask
// questions) and with its output in files. With interruptWhen the program gets Ctrl+Break instead
// of SIGINT, through a console; interruptUnavailable says why when the system refuses that. The
// namespace prefix and the signal are Linux matters.
inline CtlResult RunCtl(const std::vector<std::string>& args, std::function<bool()> interruptWhen = {},
                        const std::vector<std::string>& prefix = {}, bool realPace = false, int = 0) {
    CtlResult result;
    if (!prefix.empty()) {
        result.err = "RunCtl: namespaces are not available on Windows";
        return result;
    }
    TempFolder folder;
    const std::wstring outPath = Widen(folder.File("out"));
    const std::wstring errPath = Widen(folder.File("err"));
    std::wstring commandLine = QuoteArgument(ProgramPath());
    for (const std::string& arg : args)
        commandLine += L" " + QuoteArgument(Widen(arg));
    if (realPace) {
        SetEnvironmentVariableA("VX418CTL_TEST_PAUSE_MS", nullptr);
        SetEnvironmentVariableA("VX418CTL_TEST_TIMEOUT_MS", nullptr);
    } else {
        SetFastTiming();
    }

    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    const HANDLE out =
        CreateFileW(outPath.c_str(), GENERIC_WRITE, share, &inherit, CREATE_ALWAYS, 0, nullptr);
    const HANDLE err =
        CreateFileW(errPath.c_str(), GENERIC_WRITE, share, &inherit, CREATE_ALWAYS, 0, nullptr);
    const HANDLE in = CreateFileW(L"NUL", GENERIC_READ, share, &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    // Without interruptWhen the program gets no console at all; with it, it shares the test's
    // console in a process group of its own, the group a Ctrl+Break event is sent to.
    if (interruptWhen && !HasConsole() && AllocConsole() == 0)
        result.interruptUnavailable = "no console to send Ctrl+Break through (AllocConsole error " +
                                      std::to_string(GetLastError()) + "); the Linux build runs this test";
    const DWORD flags = interruptWhen ? CREATE_NEW_PROCESS_GROUP : DETACHED_PROCESS;
    const BOOL started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, flags, nullptr,
                                        nullptr, &startup, &process);
    for (HANDLE handle : {out, err, in})
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    if (!started) {
        result.err = "CreateProcessW failed: " + std::to_string(GetLastError());
        return result;
    }
    bool interrupted = false;
    while (WaitForSingleObject(process.hProcess, interruptWhen ? 1 : INFINITE) == WAIT_TIMEOUT) {
        if (!result.interruptUnavailable.empty()) {
            TerminateProcess(process.hProcess, 1);
        } else if (!interrupted && interruptWhen()) {
            if (GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, process.dwProcessId) == 0) {
                result.interruptUnavailable = "the system refused to send Ctrl+Break to the program "
                                              "(GenerateConsoleCtrlEvent error " +
                                              std::to_string(GetLastError()) +
                                              ", as Wine 8 does); the Linux build runs this test";
                TerminateProcess(process.hProcess, 1);
            }
            interrupted = true;
        }
    }
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    result.exitCode = static_cast<int>(code);
    result.out = WithoutCarriageReturns(ReadWholeFile(folder.File("out")));
    result.err = WithoutCarriageReturns(ReadWholeFile(folder.File("err")));
    return result;
}

// No pseudo-terminal on Windows: the tests that need one skip (kNoTerminalSkip) before calling this.
inline CtlResult RunCtlOnTerminal(const std::vector<std::string>&, const std::string& = {},
                                  const std::string& = {}) {
    CtlResult result;
    result.err = "RunCtlOnTerminal: no pseudo-terminal on Windows";
    return result;
}

#else

inline constexpr const char* kNullDevice = "/dev/null";
// How the program names the stop RunCtl sends it by default (SIGINT).
inline constexpr const char* kInterruptName = "Ctrl+C";

// A folder of its own under /tmp, removed with everything in it.
class TempFolder {
public:
    TempFolder() {
        char pattern[] = "/tmp/vx418ctl-test-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        m_path = made != nullptr ? made : "/tmp";
    }
    ~TempFolder() {
        if (m_path != "/tmp")
            std::system(("rm -rf '" + m_path + "'").c_str());
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// A 1 ms pause before each datagram, and a time-out long enough for a loaded test machine
// (kFastTimeoutMs).
inline void SetFastTiming() {
    ::setenv("VX418CTL_TEST_PAUSE_MS", "1", 1);
    ::setenv("VX418CTL_TEST_TIMEOUT_MS", std::to_string(kFastTimeoutMs).c_str(), 1);
}

// Runs vx418ctl with args, with fast timing (SetFastTiming) unless realPace. interruptWhen,
// when given, is polled every millisecond while the program runs with what the program has
// written to standard error so far; the first time it returns true the program gets stopSignal.
// prefix goes before the program (a namespace to run it in).
inline CtlResult RunCtlWatchingErr(const std::vector<std::string>& args,
                                   std::function<bool(const std::string& errSoFar)> interruptWhen,
                                   const std::vector<std::string>& prefix = {}, bool realPace = false,
                                   int stopSignal = SIGINT) {
    TempFolder folder;
    const std::string outPath = folder.File("out");
    const std::string errPath = folder.File("err");
    std::vector<std::string> all = prefix;
    all.push_back(VX418CTL_PATH);
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : all)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid(); // no controlling terminal: the program cannot ask questions
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int in = ::open("/dev/null", O_RDONLY);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::dup2(in, 0);
        if (realPace) {
            ::unsetenv("VX418CTL_TEST_PAUSE_MS");
            ::unsetenv("VX418CTL_TEST_TIMEOUT_MS");
        } else {
            SetFastTiming();
        }
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    CtlResult result;
    int status = 0;
    bool interrupted = false;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, interruptWhen ? WNOHANG : 0);
        if (done == pid)
            break;
        if (!interrupted && interruptWhen && interruptWhen(ReadWholeFile(errPath))) {
            ::kill(pid, stopSignal);
            interrupted = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = ReadWholeFile(outPath);
    result.err = ReadWholeFile(errPath);
    return result;
}

// Runs vx418ctl with args, with fast timing (SetFastTiming) unless realPace. interruptWhen,
// when given, is polled every millisecond while the program runs; the first time it returns true
// the program gets stopSignal (SIGINT unless given). prefix goes before the program (a namespace to
// run it in).
inline CtlResult RunCtl(const std::vector<std::string>& args, std::function<bool()> interruptWhen = {},
                        const std::vector<std::string>& prefix = {}, bool realPace = false,
                        int stopSignal = SIGINT) {
    std::function<bool(const std::string&)> watch;
    if (interruptWhen)
        watch = [&interruptWhen](const std::string&) { return interruptWhen(); };
    return RunCtlWatchingErr(args, std::move(watch), prefix, realPace, stopSignal);
}

// Runs vx418ctl with standard error and its controlling terminal on a pseudo-terminal (standard
// output still goes to a file). When the terminal shows question, answer and a line end are
// typed. err holds everything written to the terminal.
inline CtlResult RunCtlOnTerminal(const std::vector<std::string>& args, const std::string& question = {},
                                  const std::string& answer = {}) {
    TempFolder folder;
    const std::string outPath = folder.File("out");
    std::vector<std::string> all = {VX418CTL_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : all)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, 1);
        SetFastTiming();
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    CtlResult result;
    bool answered = question.empty();
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(master, buffer, sizeof buffer);
        if (got <= 0)
            break; // EIO once the program has closed the terminal
        result.err.append(buffer, static_cast<std::size_t>(got));
        if (!answered && result.err.find(question) != std::string::npos) {
            const std::string typed = answer + "\n";
            (void)!::write(master, typed.data(), typed.size());
            answered = true;
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(master);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = ReadWholeFile(outPath);
    return result;
}

#endif
