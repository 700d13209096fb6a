// vx418ctl: the command-line twin of the service dialog.
#include "cli/console.h"
#include "cli/console_notifier.h"
#include "cli/run_texts.h"
#include "cli/vx418ctl.h"
#include "engine/exit_codes.h"
#include "link/text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char* const kStdoutFailed =
    "Standard output could not be written: %s; the command's output is incomplete.";
const char* const kStdoutFailedNoReason =
    "Standard output could not be written; the command's output is incomplete.";

// What the command printed has to reach standard output: a full disk or a closed pipe is said on
// standard error, and a run that went through otherwise ends as a file error, as with a log file
// that could not be written.
int EndStandardOutput(int code) {
    // A write that failed earlier left its reason in errno; the stream only keeps its error flag.
    const int earlier = errno;
    errno = 0;
    int reason = 0;
    if (std::fflush(stdout) != 0)
        reason = errno;
    else if (std::ferror(stdout) != 0)
        reason = earlier;
    else
        return code;
    char text[256];
    if (reason != 0)
        std::snprintf(text, sizeof text, kStdoutFailed, std::strerror(reason));
    else
        std::snprintf(text, sizeof text, "%s", kStdoutFailedNoReason);
    std::fprintf(stderr, "%s\n", CConsoleNotifier::MessageLine(run_text::kFileCaption, Widen(text)).c_str());
    return code == EXIT_OK ? EXIT_FILE : code;
}

} // namespace

int main(int argc, char** argv) {
    console::InstallInterruptHandler();
    std::vector<std::string> args(argv + 1, argv + argc);
    return EndStandardOutput(RunVx418ctl(args));
}
