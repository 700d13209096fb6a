// Asking before an update, and the messages of a run that was not confirmed or
// was stopped, as a single card's run and a run over many cards both say them.
#include "cli/confirmation.h"

#include "cli/console.h"
#include "cli/run_texts.h"
#include "commands/exit_codes.h"
#include "commands/update_texts.h"
#include "link/text.h"

#include <cstdio>

namespace {

using namespace run_text;

const wchar_t* const kUpdateQuestion = L"Are you sure to update?\n\nCurrent version %ls\nNew version %ls";
const wchar_t* const kRestoreDeclined = L"The restore was not confirmed. Nothing was written to the card.";
const wchar_t* const kRestoreNoTerminal =
    L"There is no terminal to confirm the restore on. Give --yes to restore without asking. "
    L"Nothing was sent to the card.";

// The question on the terminal, or taken as answered by --yes: EXIT_OK, or the exit code of a
// refusal after its message.
int Ask(CliRun& run, const std::wstring& caption, const std::wstring& question, const wchar_t* declined,
        const wchar_t* noTerminal) {
    if (run.options.yes) {
        if (!run.options.quiet)
            std::fprintf(stderr, "%s\n",
                         CConsoleNotifier::MessageLine(
                             caption, FormatW(kConfirmedByYes, question.c_str(), kConfirmedByYesNote))
                             .c_str());
        return EXIT_OK;
    }
    std::string answer;
    const std::string prompt = CConsoleNotifier::MessageLine(caption, question) + "\n" + kConfirmPrompt;
    if (!console::AskOnTerminal(prompt, answer)) {
        Say(run, caption, noTerminal, MsgIcon::Error);
        return EXIT_USAGE;
    }
    if (console::InterruptRequested() ||
        (answer != "y" && answer != "Y" && answer != "yes" && answer != "YES")) {
        Say(run, caption, declined, MsgIcon::Warning);
        return EXIT_INTERRUPTED;
    }
    return EXIT_OK;
}

} // namespace

void Say(CliRun& run, const std::wstring& caption, const std::wstring& text, MsgIcon icon) {
    run.notifier.MessageBox(text, caption, icon, MsgButtons::Ok);
}

int CanConfirm(CliRun& run, const std::wstring& caption, Asked asked) {
    if (run.options.yes)
        return EXIT_OK;
    // The question itself comes after connecting, with the card's version in it.
    if (console::HasTerminal())
        return EXIT_OK;
    Say(run, caption, asked == Asked::Restore ? kRestoreNoTerminal : kNoTerminal, MsgIcon::Error);
    return EXIT_USAGE;
}

int ConfirmUpdate(CliRun& run, const std::wstring& caption, const std::wstring& current,
                  const std::wstring& offered) {
    if (run.confirmed)
        return EXIT_OK;
    return Ask(run, caption, FormatW(kUpdateQuestion, current.c_str(), offered.c_str()), kDeclined,
               kNoTerminal);
}

int ConfirmRestore(CliRun& run, const std::wstring& caption, const std::wstring& question) {
    return Ask(run, caption, question, kRestoreDeclined, kRestoreNoTerminal);
}

void CCliCommandEvents::Say(const CardMessage& message) {
    ::Say(m_run, message.caption, message.text, message.icon);
}

int CCliCommandEvents::Confirm(const std::wstring& caption, const std::wstring& current,
                               const std::wstring& offered) {
    return ConfirmUpdate(m_run, caption, current, offered);
}

int CCliCommandEvents::ConfirmRestore(const std::wstring& caption, const std::wstring& question) {
    return ::ConfirmRestore(m_run, caption, question);
}

std::wstring CCliCommandEvents::StopName() const {
    return console::InterruptName();
}

void SayInterrupted(CliRun& run, const std::wstring& caption, const std::wstring& state) {
    Say(run, caption, FormatW(update_text::kInterrupted, console::InterruptName(), state.c_str()),
        MsgIcon::Warning);
}
