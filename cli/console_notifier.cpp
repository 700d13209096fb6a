/*
 * Turns the card link's and the update's messages and progress reports into lines on standard
 * error. Messages are recorded first, then printed through PrintLine, which closes an open live
 * line. The ShowProgress variants all end in Show, which has the counter work out the figures and
 * then either rewrites one line or prints plain ones. KeepAlive reads the watched update report to
 * acknowledge a stop request while the card is busy, so that report must stay alive until
 * WatchUpdate is given null.
 */
#include "cli/console_notifier.h"

#include "cli/console.h"
#include "link/shown_text.h"
#include "link/text.h"

#include <algorithm>
#include <cstdio>

namespace {

const char* const kLineSeparator = " / ";
const wchar_t* const kHardwareCaption = L"Hardware update";
const wchar_t* const kFirmwareCaption = L"Firmware update";
const wchar_t* const kProgrammingAcknowledged =
    L"%ls: the card is programming its CPLD; stopping after it answers.";
// A stop during the card's wait after it took its new information ("* F", "* H"): the wait is the
// card's and runs to its end, and the update's last steps follow it.
const wchar_t* const kInformationAcknowledged =
    L"%ls: the card is taking its new %ls information; the update ends after its 2-second wait.";

} // namespace

std::string CConsoleNotifier::Duration(double seconds) {
    // Adding one half rounds to the nearest second: 64.6 becomes 65 and prints "1:05". Minutes are
    // not carried into hours, so 3600 prints "60:00".
    const long s = static_cast<long>(seconds + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

std::string CConsoleNotifier::ProgressLine(const CardProgress& progress) {
    std::string line = Narrow(progress.text);
    char figures[160];
    std::snprintf(figures, sizeof figures, "  %3d %%", progress.percent);
    line += figures;
    if (progress.total > 0) {
        std::snprintf(figures, sizeof figures, "  %llu/%llu bytes",
                      static_cast<unsigned long long>(progress.bytes),
                      static_cast<unsigned long long>(progress.total));
        line += figures;
    }
    // A negative secondsLeft or a rate of zero leaves out both figures, so Duration gets no
    // negative value here.
    if (progress.rate > 0 && progress.secondsLeft >= 0) {
        std::snprintf(figures, sizeof figures, "  %.1f KiB/s  %s left", progress.rate / 1024.0,
                      Duration(progress.secondsLeft).c_str());
        line += figures;
    }
    return line;
}

std::string CConsoleNotifier::MessageLine(const std::wstring& caption, const std::wstring& text) {
    return JoinedLine(caption, text, true);
}

std::string CConsoleNotifier::MessageText(const std::wstring& caption, const std::wstring& text) {
    return JoinedLine(caption, text, false);
}

std::string CConsoleNotifier::JoinedLine(const std::wstring& caption, const std::wstring& text,
                                         bool visible) {
    // Conversion runs on each piece after the split, so the loop below still sees the raw line
    // feeds.
    const auto shown = [visible](std::wstring_view part) {
        return Narrow(visible ? TerminalText(part) : std::wstring(part));
    };
    std::string joined;
    std::size_t start = 0;
    // With start equal to the size, the loop takes one last empty line, which is skipped, and then
    // ends. "A\r\n\r\nB" gives "A / B"; an empty text leaves just the caption and its colon.
    while (start <= text.size()) {
        std::size_t end = text.find(L'\n', start);
        if (end == std::wstring::npos)
            end = text.size();
        std::wstring_view line = std::wstring_view(text).substr(start, end - start);
        while (!line.empty() && line.back() == L'\r')
            line.remove_suffix(1); // a card's CR LF ends the line
        if (!line.empty()) {
            if (!joined.empty())
                joined += kLineSeparator;
            joined += shown(line);
        }
        start = end + 1;
    }
    return shown(caption) + ": " + joined;
}

void CConsoleNotifier::PrintLine(const std::string& line) {
    EndProgress();
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

MsgAnswer CConsoleNotifier::MessageBox(const std::wstring& text, const std::wstring& caption, MsgIcon icon,
                                       MsgButtons buttons) {
    // Recorded before the quiet check, so Messages() also holds what was not printed.
    m_messages.push_back({caption, text, icon});
    if (m_quiet && icon == MsgIcon::Information)
        return buttons == MsgButtons::OkCancel ? m_questionAnswer : MsgAnswer::Ok;
    PrintLine(MessageLine(caption, text));
    return buttons == MsgButtons::OkCancel ? m_questionAnswer : MsgAnswer::Ok;
}

void CConsoleNotifier::ShowProgress(const std::wstring& text, int percent) {
    Show(ProgressPhase::Other, text, percent, {});
}

void CConsoleNotifier::ShowProgress(ProgressPhase phase, const std::wstring& text, int percent) {
    Show(phase, text, percent, {});
}

void CConsoleNotifier::ShowProgressBytes(ProgressPhase phase, const std::wstring& text, int percent,
                                         ProgressBytes bytes) {
    Show(phase, text, percent, bytes);
}

void CConsoleNotifier::Show(ProgressPhase phase, const std::wstring& text, int percent, ProgressBytes bytes) {
    // Kept even when quiet, because LastProgressText must still name the phase that was
    // interrupted.
    m_lastText = text;
    if (m_quiet)
        return;
    const CProgressCounter::Counted counted = m_counter.Count(phase, text, percent, bytes);
    const CardProgress& progress = counted.progress;
    if (counted.newPhase)
        m_lastDecade = -1;

    if (m_live) {
        // The carriage return goes back to the line's start and the escape sequence clears it, so
        // a shorter text leaves no remains of a longer one. No newline follows, hence m_lineOpen.
        std::fprintf(stderr, "\r\033[K%s", ProgressLine(progress).c_str());
        std::fflush(stderr);
        m_lineOpen = true;
        return;
    }
    // A jump from 47 % to 63 % moves the decade from 4 to 6 and prints one line; a percentage that
    // falls back within a phase prints nothing.
    const int decade = progress.percent / 10;
    if (counted.newPhase || decade > m_lastDecade) {
        m_lastDecade = decade;
        std::fprintf(stderr, "%s\n", ProgressLine(progress).c_str());
        std::fflush(stderr);
    }
}

void CConsoleNotifier::EndProgress() {
    // Clearing the flag makes a second call harmless, so callers need not know whether a line is
    // open.
    if (m_lineOpen) {
        std::fputc('\n', stderr);
        m_lineOpen = false;
    }
}

bool CConsoleNotifier::StopRequested() {
    return console::InterruptRequested();
}

bool CConsoleNotifier::WantsKeepAlive() const {
    return !m_stopAcknowledged && m_update != nullptr &&
           (m_update->stage == UpdateStage::Run || m_update->stage == UpdateStage::Information);
}

void CConsoleNotifier::KeepAlive() {
    // WantsKeepAlive also ensures that m_update is not null before it is read below.
    if (!WantsKeepAlive() || !console::InterruptRequested())
        return;
    // Nothing here clears this flag again, so a notifier acknowledges a stop once, however often
    // the wait calls it. The message is a warning, so quiet does not hide it.
    m_stopAcknowledged = true;
    if (m_update->stage == UpdateStage::Run)
        MessageBox(FormatW(kProgrammingAcknowledged, console::InterruptName()), kHardwareCaption,
                   MsgIcon::Warning, MsgButtons::Ok);
    else
        MessageBox(FormatW(kInformationAcknowledged, console::InterruptName(),
                           m_updateIsFirmware ? L"firmware" : L"hardware"),
                   m_updateIsFirmware ? kFirmwareCaption : kHardwareCaption, MsgIcon::Warning,
                   MsgButtons::Ok);
}
