// Console, signals and files for vx418ctl on POSIX.
#include "cli/console.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace console {
namespace {

// Read by every card's thread of a run over many cards; a lock-free atomic is safe in a handler.
// 0, or the number of the first signal that asked to stop.
std::atomic<int> g_interrupted{0};
int g_log = -1;
std::string g_logPath;

extern "C" void OnInterrupt(int signal) {
    int none = 0;
    g_interrupted.compare_exchange_strong(none, signal);
}

std::string SystemText(int error) {
    const char* text = strerrordesc_np(error);
    return text ? text : "unknown error";
}

} // namespace

bool IsSeparator(char ch) {
    return ch == '/';
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool StderrIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

std::size_t TerminalColumns() {
    struct winsize size {};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}

bool HasTerminal() {
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

bool AskOnTerminal(const std::string& question, std::string& answer) {
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    if (::write(fd, question.data(), question.size()) < 0) {
        ::close(fd);
        return false;
    }
    answer.clear();
    char ch = 0;
    for (;;) {
        // Ctrl+C at the question ends it; the handler restarts reads, so look at the flag meanwhile.
        pollfd pfd{fd, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, 100);
        if (g_interrupted.load() != 0)
            break;
        if (ready == 0 || (ready < 0 && errno == EINTR))
            continue;
        const ssize_t got = ready < 0 ? -1 : ::read(fd, &ch, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || ch == '\n')
            break;
        answer.push_back(ch);
    }
    ::close(fd);
    return true;
}

void InstallInterruptHandler() {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    // A closed output pipe makes writes fail instead of ending the program with the link alive.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

bool InterruptRequested() {
    return g_interrupted.load() != 0;
}

const wchar_t* InterruptName() {
    switch (g_interrupted.load()) {
    case SIGTERM:
        return L"SIGTERM";
    case SIGHUP:
        return L"SIGHUP";
    default:
        return L"Ctrl+C";
    }
}

std::string UtcTimestamp() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms));
    return text;
}

bool WriteFileWhole(const std::string& path, const std::uint8_t* data, std::size_t length,
                    std::string& error) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        error = path + " is not a regular file.";
        return false;
    }
    std::string temp = FolderOf(path) + "/.vx418ctl-XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        error = "Cannot create a file in " + FolderOf(path) + ": " + SystemText(errno) + ".";
        return false;
    }
    std::size_t written = 0;
    int failure = 0;
    while (written < length) {
        const ssize_t n = ::write(fd, data + written, length - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            failure = errno;
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    // The file gets the permissions a plain new file would get (mkstemp makes it private).
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (failure == 0 && ::fchmod(fd, 0666 & ~mask) != 0)
        failure = errno;
    if (failure == 0 && ::fsync(fd) != 0)
        failure = errno;
    if (::close(fd) != 0 && failure == 0)
        failure = errno;
    if (failure == 0 && ::rename(temp.c_str(), path.c_str()) != 0)
        failure = errno;
    if (failure != 0) {
        ::unlink(temp.c_str());
        error = path + " could not be written: " + SystemText(failure) + ".";
        return false;
    }
    return true;
}

bool OpenLogFile(const std::string& path, std::string& error) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        error = path + " is a folder, not a file.";
        return false;
    }
    // Opening a FIFO waits for a reader unless it is opened without blocking: then a FIFO nobody
    // reads is refused at once (ENXIO) instead of holding the program before the card is reached.
    // The descriptor stays non-blocking, so a reader that stops reading cannot hold it either.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd < 0) {
        if (errno == ENXIO)
            error = path + " is a pipe that no program reads from.";
        else
            error = path + " could not be opened for writing: " + SystemText(errno) + ".";
        return false;
    }
    g_log = fd;
    g_logPath = path;
    return true;
}

bool WriteLogLine(const std::string& line, std::string& error) {
    if (g_log < 0)
        return true;
    const std::string text = line + "\n";
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(g_log, text.data() + written, text.size() - written);
        if (n >= 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR)
            continue;
        // A pipe or terminal that is full: wait for room, but give way to Ctrl+C.
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && g_interrupted.load() == 0) {
            pollfd pfd{g_log, POLLOUT, 0};
            ::poll(&pfd, 1, 100);
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return true; // Ctrl+C while a pipe is full: the rest of this line is lost; the run goes on
        error = "The log " + g_logPath + " could not be written: " + SystemText(errno) +
                "; the run goes on without it.";
        CloseLogFile();
        return false;
    }
    return true;
}

void CloseLogFile() {
    if (g_log >= 0)
        ::close(g_log);
    g_log = -1;
}

} // namespace console
