// Runs the vx418ctl program as a child process for tests: in a session of its
// own (so it has no terminal), with its output captured in files, optionally
// sent Ctrl+C once a condition holds.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <pty.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

struct CtlResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

inline std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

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

// A 1 ms pause before each datagram, and a time-out long enough for a loaded test machine.
inline void SetFastTiming() {
    ::setenv("VX418CTL_TEST_PAUSE_MS", "1", 1);
    ::setenv("VX418CTL_TEST_TIMEOUT_MS", "1000", 1);
}

// Runs vx418ctl with args, with fast timing (SetFastTiming) unless realPace. interruptWhen,
// when given, is polled every millisecond while the program runs; the first time it returns true
// the program gets SIGINT. prefix goes before the program (a namespace to run it in).
inline CtlResult RunCtl(const std::vector<std::string>& args, std::function<bool()> interruptWhen = {},
                        const std::vector<std::string>& prefix = {}, bool realPace = false) {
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
        if (!interrupted && interruptWhen && interruptWhen()) {
            ::kill(pid, SIGINT);
            interrupted = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = ReadWholeFile(outPath);
    result.err = ReadWholeFile(errPath);
    return result;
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
