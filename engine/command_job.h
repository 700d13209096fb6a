// The one job of a card in a run over many cards, for every front end: connect
// and identify, the command of the command table with its options and the
// run's checked input, the skips, the card's record in the ledger, and the card
// link's boxes and progress turned into the card's events. A front end gives it
// what is its own as data and small hooks, and renders its result.
#pragma once

#include "engine/card_command.h"
#include "engine/card_job.h"
#include "engine/card_ledger.h"
#include "engine/progress_counter.h"
#include "protocol/card_link.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// An update's options as the run's question chose them (its check boxes), read when each card
// starts its command; every card of an update is then in the question.
struct QuestionChoices {
    std::atomic<bool> onlyChanged{false};
    std::atomic<bool> skipSame{false};
};

// How the front end codes and names a card's end in its results.
enum class EndNaming {
    ExitCode,   // the command's exit code and its name ("success", "card refused")
    CommandEnd, // the kind of end and its name ("updated", "no answer")
};

// What the front end says where the job cannot know its words.
struct JobTexts {
    std::wstring stopName;               // how the messages name the stop ("Ctrl+C")
    CardMessage stoppedConnecting;       // a stop ended the card while it connected (or before its command)
    CardMessage stoppedBefore;           // the run stopped before the card's turn
    std::optional<CardMessage> declined; // the run's question was answered no (none: the run says it)
    CardMessage failedLimit;             // held back: the failed cards reached the run's limit
    CardMessage pilotFailed;             // held back: a card of the first wave did not succeed
    std::string notStartedName;          // the result's name of a card held back (empty: its end's own)
    EndNaming naming = EndNaming::ExitCode;
};

// The front end's own part of a card's job. Every hook may be empty and is called on the card's
// thread.
struct JobHooks {
    // The front end's own stop (Ctrl+C), asked beside the run's.
    std::function<bool()> stopRequested;
    // A value from the card as the messages quote it, made safe for where they are shown.
    std::function<std::wstring(const std::wstring&)> quoted;
    // The code that a declined question leaves the card with (the run knows it once it asked).
    std::function<int()> declinedCode;
    // Asked before kept settings are written back: 0 to go on, or the code that ends the command.
    std::function<int(const std::wstring& caption, const std::wstring& question)> confirmRestore;
    // Every datagram of the card's link (the datagram log).
    CUdpLink::DatagramObserver datagrams;
    // Before anything is sent: the command's members of the card's results object that its input
    // gives; EXIT_OK, or the code that ends the card (after its message to notifier).
    std::function<int(CJsonObject& members, CNotifier& notifier)> prepare;
    // After the command, with the card's link still open: what the front end does with the result
    // (a file saved, its members and lines); it may change the result's code, and says why through
    // notifier.
    std::function<void(const CCardLink& link, CardReadout& card, CommandResult& result, CJsonObject& members,
                       CNotifier& notifier)>
        render;
    // Once the command ended: the card's link figures (a line of the datagram log).
    std::function<void(const LinkFigures& figures)> linkFigures;
    // The results' one-line message of the card from its messages (empty: none of its own).
    std::function<std::string(const std::vector<CardMessage>& messages)> reportMessage;
};

class CCommandJob final : public CCardJob, private CNotifier, private CCommandEvents {
public:
    // address: the card as the front end was given it. input: the run's, checked once and shared.
    // choices: the run's question chooses an update's options (null: options.update holds).
    CCommandJob(CardCommand command, CardAddress address, CCardEvents& events, CommandInput input,
                CommandOptions options, JobTexts texts, JobHooks hooks,
                const QuestionChoices* choices = nullptr);

    // Where the card's record goes when its operation ends (none: nothing is recorded).
    void SetLedger(CLedgerWriter* ledger, const LedgerRun* run) {
        m_ledger = ledger;
        m_ledgerRun = run;
    }
    // The link's retries after a lost datagram (RETRIES_DEFAULT unless set).
    void SetRetries(int retries) { m_retries = retries; }

    // Before anything is sent, for every card of the run: the prepare hook (the input's members and
    // checks). Prepare calls it when the front end did not.
    void PrepareInput();

    CNotifier& Notifier() override { return *this; }
    CardEnd Prepare() override;
    CardEnd Connect(CCardLink& link) override;
    bool NeedsConfirmation(const CCardLink& link) const override;
    CardVersions Versions(const CCardLink& link) const override;
    CardEnd Run(CCardLink& link) override;
    CardEnd Skip(CardSkip why) override;
    int Code() const override;
    std::string CodeName() const override;

    CommandEnd End() const { return m_end; }
    const CardAddress& Address() const { return m_address; }
    // What connecting read and the command changed; complete once the card is connected.
    const CardReadout& Readout() const { return m_readout; }
    // Every message of the card, oldest first.
    const std::vector<CardMessage>& Messages() const { return m_messages; }
    // The command's own members of the card's results object ("{...}", or empty).
    std::string Members() const { return m_members.Empty() ? std::string() : m_members.Text(); }
    // The card's object of the results, once it ended.
    CardReport Report() const;

private:
    using Clock = std::chrono::steady_clock;
    // The card link's boxes and progress.
    MsgAnswer MessageBox(const std::wstring& text, const std::wstring& caption, MsgIcon icon,
                         MsgButtons buttons) override;
    void ShowProgress(const std::wstring& text, int percent) override;
    void ShowProgress(ProgressPhase phase, const std::wstring& text, int percent) override;
    void ShowProgressBytes(ProgressPhase phase, const std::wstring& text, int percent,
                           ProgressBytes bytes) override;
    bool StopRequested() override { return m_hooks.stopRequested && m_hooks.stopRequested(); }
    // The card's messages say what to do next where the dialog's boxes leave it out.
    bool WantsAdvice() const override { return true; }
    // The command's events.
    void Say(const CardMessage& message) override;
    int ConfirmRestore(const std::wstring& caption, const std::wstring& question) override;
    std::wstring StopName() const override { return m_texts.stopName; }
    std::wstring Quoted(const std::wstring& value) const override {
        return m_hooks.quoted ? m_hooks.quoted(value) : value;
    }

    UpdateOptions UpdateOptionsNow() const;
    CardEnd Ended(int code, CommandEnd end);
    CardEnd Skipped(const CardMessage& message, int code);

    CardCommand m_command;
    std::optional<ImageKind> m_image; // an update's
    CardAddress m_address;
    CCardEvents& m_events;
    CommandInput m_input;
    CommandOptions m_options;
    JobTexts m_texts;
    JobHooks m_hooks;
    const QuestionChoices* m_choices;
    int m_retries = RETRIES_DEFAULT;
    CardReadout m_readout;
    CJsonObject m_members;
    std::vector<CardMessage> m_messages;
    int m_code = 0;
    CommandEnd m_end = CommandEnd::Pending;
    bool m_notStarted = false;     // held back by the run's limits
    std::optional<int> m_prepared; // the prepare hook's code, once it ran
    CProgressCounter m_progress;
    // The ledger's record.
    CLedgerWriter* m_ledger = nullptr;
    const LedgerRun* m_ledgerRun = nullptr;
    std::optional<Clock::time_point> m_start; // of the card's first datagram
    std::optional<ReportIdentity> m_identityBefore;
    std::optional<SettingsBlock> m_settingsBefore;
};
