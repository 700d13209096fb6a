// The messages of a vx418ctl run and its question before an update, and the command
// library's events as vx418ctl shows them.
#pragma once

#include "cli/cli_run.h"
#include "commands/command_events.h"
#include "link/shown_text.h"

// The card commands' events as vx418ctl shows them: messages on standard error and in the JSON,
// progress on the notifier, the question on the terminal (once per run), Ctrl+C as the stop.
class CCliCommandEvents final : public CCommandEvents {
public:
    CCliCommandEvents(CliRun& run, CConsoleNotifier& console) : m_run(run), m_console(console) {}
    void Say(const CardMessage& message) override;
    void PhaseEnded() override { m_console.EndProgress(); }
    int Confirm(const std::wstring& caption, const std::wstring& current,
                const std::wstring& offered) override;
    int ConfirmRestore(const std::wstring& caption, const std::wstring& question) override;
    void Watch(const UpdateReport* report, bool firmware) override {
        m_console.WatchUpdate(report, firmware);
    }
    std::wstring StopName() const override;
    std::wstring Quoted(const std::wstring& value) const override { return TerminalText(value); }

private:
    CliRun& m_run;
    CConsoleNotifier& m_console;
};

// One message on standard error and in the JSON messages, as a box of the dialog would be.
void Say(CliRun& run, const std::wstring& caption, const std::wstring& text, MsgIcon icon);
// Asks to go on with an update, showing the card's version and the file's; EXIT_OK, or the exit
// code of a refusal (after its message).
int ConfirmUpdate(CliRun& run, const std::wstring& caption, const std::wstring& current,
                  const std::wstring& offered);
// Asks to go on with writing kept settings back, with the question that says what the card gets;
// the same answers and --yes as an update's, with the restore's own refusals.
int ConfirmRestore(CliRun& run, const std::wstring& caption, const std::wstring& question);
// What a question asks for: the refusal without a terminal names it.
enum class Asked { Update, Restore };
// Whether the question may be asked at all: a terminal or --yes. EXIT_OK or EXIT_USAGE.
int CanConfirm(CliRun& run, const std::wstring& caption, Asked asked = Asked::Update);
// The message after Ctrl+C stopped an operation in the given phase.
void SayInterrupted(CliRun& run, const std::wstring& caption, const std::wstring& state);
