// The notifier of vx418ctl: each message box of the card link and the update
// becomes one message on standard error ("caption: text"), progress becomes a
// live line on a terminal or plain lines otherwise, and Ctrl+C asks to stop.
#pragma once

#include "engine/card_events.h"
#include "engine/progress_counter.h"
#include "link/notifier.h"
#include "update/update_report.h"

#include <cstdint>
#include <string>
#include <vector>

class CConsoleNotifier final : public CNotifier {
public:
    struct Message {
        std::wstring caption;
        std::wstring text;
        MsgIcon icon;
    };

    // quiet: no progress and no information messages; errors and warnings are always shown.
    // liveProgress: one line rewritten in place (a terminal); otherwise a line per phase and 10 %.
    CConsoleNotifier(bool quiet, bool liveProgress) : m_quiet(quiet), m_live(liveProgress) {}

    MsgAnswer MessageBox(const std::wstring& text, const std::wstring& caption, MsgIcon icon,
                         MsgButtons buttons) override;
    // A report without a phase belongs to ProgressPhase::Other.
    void ShowProgress(const std::wstring& text, int percent) override;
    // A new phase starts its clock and its 10 % lines again; bytes, rate and time left are shown
    // for the phases that walk through the card's memory.
    void ShowProgress(ProgressPhase phase, const std::wstring& text, int percent) override;
    void ShowProgressBytes(ProgressPhase phase, const std::wstring& text, int percent,
                           ProgressBytes bytes) override;
    bool StopRequested() override;
    // Its messages say what to do next where the dialog's boxes leave it out.
    bool WantsAdvice() const override { return true; }
    // Called during the card's waits: acknowledges a Ctrl+C at once where the stop must wait for
    // the card (the hardware update's run of the byte code, the wait after an update's "* F" or
    // "* H").
    void KeepAlive() override;
    // Only while the card runs the byte code or takes its new information, so that a Ctrl+C is
    // acknowledged at once.
    bool WantsKeepAlive() const override;

    // The text of the last progress report (the phase an interrupted operation was in).
    const std::wstring& LastProgressText() const { return m_lastText; }
    // Ends a live progress line so that what follows starts on a line of its own.
    void EndProgress();
    // Answer given to OK/Cancel questions of the layers below (the update confirmation is asked
    // by vx418ctl itself before anything is sent).
    void SetQuestionAnswer(MsgAnswer answer) { m_questionAnswer = answer; }
    // The report of the update now running (null: none), for KeepAlive's acknowledgement.
    // firmware: a firmware update (else a hardware update).
    void WatchUpdate(const UpdateReport* report, bool firmware = false) {
        m_update = report;
        m_updateIsFirmware = firmware;
    }

    const std::vector<Message>& Messages() const { return m_messages; }
    // Adds a message that was already shown another way (for the JSON's messages).
    void Record(const std::wstring& caption, const std::wstring& text, MsgIcon icon) {
        m_messages.push_back({caption, text, icon});
    }

    // "caption: text" with the lines of the text joined by " / ", each shown as TerminalText.
    static std::string MessageLine(const std::wstring& caption, const std::wstring& text);
    // The same line as text, not made safe for a terminal: for the JSON, which escapes it itself.
    static std::string MessageText(const std::wstring& caption, const std::wstring& text);
    // A progress report as one line: its text, percent, and for the phases that walk through
    // memory the bytes, rate and time left ("Writting ...   50 %  1024/2048 bytes  9.9 KiB/s  0:01 left").
    static std::string ProgressLine(const CardProgress& progress);
    // "1:05": minutes and seconds.
    static std::string Duration(double seconds);

private:
    void PrintLine(const std::string& line);
    // A progress report; bytes.total 0: the phase is not counted in bytes.
    void Show(ProgressPhase phase, const std::wstring& text, int percent, ProgressBytes bytes);
    static std::string JoinedLine(const std::wstring& caption, const std::wstring& text, bool visible);

    bool m_quiet;
    bool m_live;
    MsgAnswer m_questionAnswer = MsgAnswer::Cancel;
    std::vector<Message> m_messages;
    const UpdateReport* m_update = nullptr;
    bool m_updateIsFirmware = false;
    bool m_stopAcknowledged = false;
    // Progress state.
    CProgressCounter m_counter;
    std::wstring m_lastText;
    int m_lastDecade = -1;
    bool m_lineOpen = false;
};
