/*
 * Takes one card from preparation to its result, as an exit code, a kind of end and a report.
 * Prepare and Connect return Continue while the card may go on; every other way out, Run and Skip
 * included, passes through Ended, which stores the result, writes the ledger record and picks the
 * CardEnd. Connect fills m_readout, which Run hands to the command and then refreshes. Messages
 * and progress from the link and the command come back into this same object and leave through
 * m_events.
 */
#include "engine/command_job.h"

#include "commands/exit_codes.h"
#include "protocol/card_link.h"
#include "protocol/card_session.h"

#include <algorithm>

CCommandJob::CCommandJob(CardCommand command, CardAddress address, CCardEvents& events, CommandInput input,
                         CommandOptions options, JobTexts texts, JobHooks hooks,
                         const QuestionChoices* choices)
    : m_command(command), m_address(std::move(address)), m_events(events), m_input(std::move(input)),
      m_options(std::move(options)), m_texts(std::move(texts)), m_hooks(std::move(hooks)),
      m_choices(choices) {
    // m_image stays empty for a command without a table entry or without an image;
    // NeedsConfirmation then returns false and Versions gives nothing.
    if (const CommandEntry* entry = CommandEntryOf(command))
        m_image = entry->image;
}

// Reads the shared choices anew on each call, so a box changed while the question is open counts
// for the cards that start later.
UpdateOptions CCommandJob::UpdateOptionsNow() const {
    if (m_choices == nullptr)
        return m_options.update;
    UpdateOptions options;
    // Only a firmware update can take onlyChanged; for another command it is false even with the
    // box ticked.
    options.onlyChanged = m_command == CardCommand::UpdateFirmware && m_choices->onlyChanged;
    options.skipSame = m_choices->skipSame;
    return options;
}

MsgAnswer CCommandJob::MessageBox(const std::wstring& text, const std::wstring& caption, MsgIcon icon,
                                  MsgButtons buttons) {
    // No box per card: the message goes to the card's events (and its results). Nothing below the
    // command asks a question; one that did would be answered no.
    Say({caption, text, icon});
    return buttons == MsgButtons::YesNo      ? MsgAnswer::No
           : buttons == MsgButtons::OkCancel ? MsgAnswer::Cancel
                                             : MsgAnswer::Ok;
}

void CCommandJob::Say(const CardMessage& message) {
    // Stored before the event goes out, so whoever handles the event already finds it in
    // Messages().
    m_messages.push_back(message);
    m_events.Message(message);
}

int CCommandJob::ConfirmRestore(const std::wstring& caption, const std::wstring& question) {
    // Without a hook nobody is asked and the restore goes on.
    return m_hooks.confirmRestore ? m_hooks.confirmRestore(caption, question) : EXIT_OK;
}

void CCommandJob::ShowProgress(const std::wstring& text, int percent) {
    ShowProgressBytes(ProgressPhase::Other, text, percent, {});
}

void CCommandJob::ShowProgress(ProgressPhase phase, const std::wstring& text, int percent) {
    ShowProgressBytes(phase, text, percent, {});
}

// Both ShowProgress overloads end here with empty byte figures, so each report passes through
// m_progress once.
void CCommandJob::ShowProgressBytes(ProgressPhase phase, const std::wstring& text, int percent,
                                    ProgressBytes bytes) {
    CardProgress progress = m_progress.Count(phase, text, percent, bytes).progress;
    // The plan's phases, as the command's options (or the question's check boxes) chose them.
    progress.phases = ProgressPhases(m_command, UpdateOptionsNow());
    m_events.Progress(progress);
}

void CCommandJob::PrepareInput() {
    // The hook runs at most once, whether the front end calls this early or Prepare does. A
    // failure code is kept as well and ends the card later, in Prepare.
    if (!m_prepared)
        m_prepared = m_hooks.prepare ? m_hooks.prepare(m_members, *this) : EXIT_OK;
}

CardEnd CCommandJob::Prepare() {
    PrepareInput();
    return *m_prepared == EXIT_OK ? CardEnd::Continue : Ended(*m_prepared, CommandEnd::FileFailed);
}

// The dialog's CONNECT: the handshake, the part id, every identity value (a failed read leaves
// its value as it was and the sequence goes on), then the settings block.
CardEnd CCommandJob::Connect(CCardLink& link) {
    if (m_hooks.datagrams)
        link.SetDatagramObserver(m_hooks.datagrams);
    m_start = Clock::now(); // the card's time starts with its first datagram
    // A rack's network may lose datagrams: recovery for everything on this card from here on.
    link.SetRetries(m_retries);
    // The settings are read straight into m_readout; settingsRead below tells whether they count.
    const CardConnection connection = ConnectAndIdentify(link, m_address, &m_readout.settings);
    // Taken before the outcome is looked at, so a card that failed or was stopped still reports
    // its link figures.
    m_readout.link = LinkFiguresJson(link.Figures());
    m_readout.recoveries = link.Figures().recoveries;
    if (connection.outcome == Outcome::Stopped) {
        Say(m_texts.stoppedConnecting);
        return Ended(EXIT_INTERRUPTED, CommandEnd::Stopped);
    }
    if (connection.outcome != Outcome::Success)
        return Ended(CardFailureCode(connection.outcome), FailureEnd(connection.outcome));
    m_readout.identity = IdentityOf(link);
    m_readout.settingsRead = connection.settingsRead;
    // A failed settings read does not end the card: its code is kept here and the job goes on.
    m_readout.settingsCode = connection.settingsRead ? EXIT_OK : CardFailureCode(connection.settingsOutcome);
    m_readout.settingsShown = connection.settingsRead;
    // Copies for the ledger, made now because Run replaces the identity in m_readout.
    m_identityBefore = m_readout.identity;
    if (m_readout.settingsRead)
        m_settingsBefore = m_readout.settings;
    return CardEnd::Continue;
}

bool CCommandJob::NeedsConfirmation(const CCardLink& link) const {
    if (!m_image)
        return false;
    // The question's own check boxes say whether cards that have the file's version are skipped:
    // every card of the update is in it.
    if (m_choices != nullptr)
        return true;
    // No question only when all three hold: same versions are skipped, an image is loaded and the
    // card already has its version. The engine then calls Run at once.
    return !(m_options.update.skipSame && m_input.image && CardHasImageVersion(link, *m_input.image));
}

CardVersions CCommandJob::Versions(const CCardLink& link) const {
    CardVersions versions;
    if (m_image && m_input.image) {
        versions.current = CardVersionText(link, *m_image);
        versions.offered = m_input.image->Offered();
    }
    return versions;
}

CardEnd CCommandJob::Run(CCardLink& link) {
    // Asked again because a stop may come after Connect, for example while the run's question is
    // open.
    if (StopRequested()) {
        Say(m_texts.stoppedConnecting);
        return Ended(EXIT_INTERRUPTED, CommandEnd::Stopped);
    }
    CommandOptions options = m_options;
    // Fixes the update choices in a copy as the command starts; m_options stays as given.
    options.update = UpdateOptionsNow();
    CommandResult result = RunCardCommand(m_command, link, m_readout, m_input, options, m_address, *this);
    // The command's members go in before the render hook, which gets the same object and may add
    // to it.
    m_members.AddMembers(result.members);
    if (m_hooks.render)
        m_hooks.render(link, m_readout, result, m_members, *this);
    // The identity is reported as the card last gave it.
    if (m_readout.identity)
        m_readout.identity = IdentityOf(link);
    m_readout.firmwareGone = result.firmwareGone;
    m_readout.link = LinkFiguresJson(link.Figures());
    m_readout.recoveries = link.Figures().recoveries;
    if (m_hooks.linkFigures)
        m_hooks.linkFigures(link.Figures());
    // Has to come last: Ended records the report, so m_readout must be up to date, and result.code
    // may have been changed by the render hook.
    return Ended(result.code, result.end);
}

CardEnd CCommandJob::Skipped(const CardMessage& message, int code) {
    // Said before Ended, so that the ledger's record contains the message.
    Say(message);
    return Ended(code, CommandEnd::NotStarted);
}

CardEnd CCommandJob::Skip(CardSkip why) {
    switch (why) {
    case CardSkip::StopRequested:
        return Skipped(m_texts.stoppedBefore, EXIT_INTERRUPTED);
    case CardSkip::Declined:
        if (m_texts.declined)
            Say(*m_texts.declined);
        return Ended(m_hooks.declinedCode ? m_hooks.declinedCode() : EXIT_INTERRUPTED,
                     CommandEnd::NotStarted);
    case CardSkip::FailedLimit:
        // Lets CodeName use notStartedName. Only the two holds by the run's limits set it; a stop
        // or a declined question does not.
        m_notStarted = true;
        return Skipped(m_texts.failedLimit, EXIT_INTERRUPTED);
    case CardSkip::PilotFailed:
        m_notStarted = true;
        return Skipped(m_texts.pilotFailed, EXIT_INTERRUPTED);
    case CardSkip::NoLink:
        break;
    }
    // The link could not be made: its own message said why.
    return Ended(EXIT_OTHER, CommandEnd::Refused);
}

int CCommandJob::Code() const {
    // When ends are named by kind, the code comes from m_end as well and m_code is not shown.
    return m_texts.naming == EndNaming::CommandEnd ? CommandEndCode(m_end) : m_code;
}

std::string CCommandJob::CodeName() const {
    if (m_texts.naming == EndNaming::CommandEnd)
        return CommandEndName(m_end);
    return m_notStarted && !m_texts.notStartedName.empty() ? m_texts.notStartedName : ResultCodeName(m_code);
}

CardReport CCommandJob::Report() const {
    CardReport report;
    if (const CommandEntry* entry = CommandEntryOf(m_command))
        report.command = entry->name;
    report.code = Code();
    report.ip = m_address.IpText();
    report.mac = m_address.MacText();
    report.identity = m_readout.identity;
    // A card whose settings were not read reports none, rather than whatever the block holds.
    if (m_readout.settingsShown)
        report.settings = m_readout.settings;
    report.settingsAfter = m_readout.settingsAfter;
    report.messages = m_messages;
    report.link = m_readout.link;
    report.recoveries = m_readout.recoveries;
    report.commandMembers = Members();
    if (m_hooks.reportMessage)
        report.message = m_hooks.reportMessage(m_messages);
    return report;
}

CardEnd CCommandJob::Ended(int code, CommandEnd end) {
    // Set before the ledger part, because Report reads them through Code().
    m_code = code;
    m_end = end;
    // The card's operation ended: its one record goes to the ledger.
    if (m_ledger != nullptr && m_ledgerRun != nullptr) {
        // A card that ended before Connect has no start time and is recorded with 0 seconds.
        const double seconds = m_start ? std::chrono::duration<double>(Clock::now() - *m_start).count() : 0.0;
        RecordCardOperation(m_ledger, *m_ledgerRun,
                            CardOperation{Report(), m_identityBefore, m_settingsBefore, seconds});
    }
    // The naming also decides what counts as success. A declined card whose hook gives a code
    // other than EXIT_OK and EXIT_INTERRUPTED is Stopped by its kind of end, but Failed by its
    // code.
    if (m_texts.naming == EndNaming::CommandEnd) {
        switch (end) {
        case CommandEnd::Read:
        case CommandEnd::Updated:
        case CommandEnd::Skipped:
        case CommandEnd::UpToDate:
            return CardEnd::Succeeded;
        case CommandEnd::Stopped:
        case CommandEnd::NotStarted:
            return CardEnd::Stopped;
        default:
            return CardEnd::Failed;
        }
    }
    return code == EXIT_OK            ? CardEnd::Succeeded
           : code == EXIT_INTERRUPTED ? CardEnd::Stopped
                                      : CardEnd::Failed;
}
