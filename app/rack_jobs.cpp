#include "app/rack_jobs.h"

#include "commands/command_table.h"
#include "link/text.h"
#include "protocol/card_link.h"
#include "protocol/card_session.h"

#include <algorithm>

namespace {

constexpr const wchar_t* kStopCaption = L"Stopped";
constexpr const wchar_t* kStoppedUnchanged = L"Nothing was written; the card is as it was.";
constexpr const wchar_t* kNotStarted = L"Not started: the run was stopped before this card's turn.";
constexpr const wchar_t* kHeldCaption = L"Not started";
constexpr const wchar_t* kFailedLimitReached =
    L"The failed cards reached the run's limit before this card's turn. Nothing was sent to the card.";
constexpr const wchar_t* kPilotDidNotSucceed =
    L"A card of the first wave did not succeed. Nothing was sent to the card.";
constexpr const wchar_t* kDeclined = L"Not changed: the update was not confirmed.";
// How the messages name the rack window's stop.
constexpr const wchar_t* kStopName = L"Stop (Escape)";

CardCommand CommandOf(RackJobKind kind) {
    switch (kind) {
    case RackJobKind::Read:
        return CardCommand::Info;
    case RackJobKind::Firmware:
        return CardCommand::UpdateFirmware;
    case RackJobKind::Hardware:
        return CardCommand::UpdateHardware;
    }
    return CardCommand::Info;
}

} // namespace

const char* RackCommandName(RackJobKind kind) {
    return CommandEntryOf(CommandOf(kind))->name;
}

CRackCardJob::CRackCardJob(RackJobKind kind, const CardAddress& address, CCardEvents& events,
                           std::shared_ptr<const UpdateImage> image, const RackRunOptions* options)
    : m_kind(kind), m_address(address), m_events(events), m_image(std::move(image)), m_options(options) {
    // The file's members come first, as in vx418ctl's results; every card of the run has them.
    if (m_image)
        m_image->AddMembers(m_members, Narrow(m_image->path));
}

MsgAnswer CRackCardJob::MessageBox(const std::wstring& text, const std::wstring& caption, MsgIcon icon,
                                   MsgButtons buttons) {
    // No box per card: the message goes to the card's row.
    m_messages.push_back({caption, text, icon});
    m_events.Message({caption, text, icon});
    return buttons == MsgButtons::YesNo ? MsgAnswer::No : MsgAnswer::Ok;
}

// Progress reported without a phase is filed under Other, so both forms reach the events the same
// way.
void CRackCardJob::ShowProgress(const std::wstring& text, int percent) {
    ShowProgress(ProgressPhase::Other, text, percent);
}

void CRackCardJob::ShowProgress(ProgressPhase phase, const std::wstring& text, int percent) {
    ShowProgressBytes(phase, text, percent, {});
}

void CRackCardJob::ShowProgressBytes(ProgressPhase phase, const std::wstring& text, int percent,
                                     ProgressBytes bytes) {
    // A report without a percent changes the text only.
    if (percent >= 0)
        m_percent = std::min(percent, 100);
    CardProgress progress;
    progress.phase = phase;
    progress.text = text;
    progress.percent = m_percent;
    progress.bytes = bytes.done;
    progress.total = bytes.total;
    // The plan's phases, as the question's check boxes chose them.
    if (m_kind != RackJobKind::Read && m_options != nullptr)
        progress.phases = ProgressPhases(
            CommandOf(m_kind),
            UpdateOptions{m_kind == RackJobKind::Firmware && m_options->onlyChanged, m_options->skipSame});
    m_events.Progress(progress);
}

int RowPercent(const CardProgress& progress) {
    return static_cast<int>(RunFraction(progress) * 100);
}

std::wstring CRackCardJob::StopName() const {
    return kStopName;
}

CardReport CRackCardJob::Report() const {
    CardReport report;
    report.command = RackCommandName(m_kind);
    report.code = CommandEndCode(m_end);
    report.ip = m_address.IpText();
    report.mac = m_address.MacText();
    if (m_readout.connected)
        report.identity = m_readout.identity;
    if (m_readout.settingsRead)
        report.settings = m_readout.settings;
    report.messages = m_messages;
    report.commandMembers = Members();
    if (!m_messages.empty())
        report.message = Narrow(m_messages.back().caption) + ": " + Narrow(m_messages.back().text);
    return report;
}

CardEnd CRackCardJob::Ended(CommandEnd end) {
    m_end = end;
    // The card's operation ended: its one record goes to the ledger.
    if (m_ledger != nullptr && m_ledgerRun != nullptr) {
        const double seconds =
            m_start == std::chrono::steady_clock::time_point()
                ? 0.0
                : std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
        RecordCardOperation(m_ledger, *m_ledgerRun,
                            CardOperation{Report(), m_identityBefore, m_settingsBefore, seconds});
    }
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

// The dialog's CONNECT: the handshake, the part id, every identity value (a failed read leaves
// its value as it was and the sequence goes on), then the settings block.
CardEnd CRackCardJob::Connect(CCardLink& link) {
    m_start = std::chrono::steady_clock::now();
    // A rack's network may lose datagrams: the window's cards recover, as vx418ctl's do.
    link.SetRetries(m_options != nullptr ? m_options->retries : RETRIES_DEFAULT);
    const CardConnection connection = ConnectAndIdentify(link, m_address, &m_readout.settings);
    m_readout.link = LinkFiguresJson(link.Figures());
    m_readout.recoveries = link.Figures().recoveries;
    if (connection.outcome == Outcome::Stopped) {
        Say({kStopCaption, kStoppedUnchanged, MsgIcon::Warning});
        return Ended(CommandEnd::Stopped);
    }
    if (connection.outcome != Outcome::Success)
        return Ended(FailureEnd(connection.outcome));
    m_readout.connected = true;
    m_readout.identity = IdentityOf(link);
    m_readout.settingsRead = connection.settingsRead;
    m_identityBefore = m_readout.identity;
    if (m_readout.settingsRead)
        m_settingsBefore = m_readout.settings;
    return CardEnd::Continue;
}

bool CRackCardJob::NeedsConfirmation(const CCardLink&) const {
    // Every card of an update is listed in the question, with its version and the file's: whether
    // cards that have it already are skipped is one of the question's own check boxes.
    return m_kind != RackJobKind::Read;
}

CardVersions CRackCardJob::Versions(const CCardLink& link) const {
    CardVersions versions;
    if (m_image) {
        versions.current = CardVersionText(link, m_image->kind);
        versions.offered = m_image->Offered();
    }
    return versions;
}

CardEnd CRackCardJob::Run(CCardLink& link) {
    if (m_kind == RackJobKind::Read || !m_image)
        return Ended(CommandEnd::Read);
    UpdateOptions options;
    options.onlyChanged = m_kind == RackJobKind::Firmware && m_options->onlyChanged;
    options.skipSame = m_options->skipSame;
    CCommandEvents& events = *this;
    const CommandResult result = m_kind == RackJobKind::Firmware
                                     ? UpdateFirmwareCommand(link, *m_image, options, events)
                                     : UpdateHardwareCommand(link, *m_image, options, events);
    m_members.AddMembers(result.members);
    m_readout.identity = IdentityOf(link);
    m_readout.link = LinkFiguresJson(link.Figures());
    m_readout.recoveries = link.Figures().recoveries;
    m_readout.firmwareGone = result.firmwareGone;
    return Ended(result.end);
}

CardEnd CRackCardJob::Skip(CardSkip why) {
    switch (why) {
    case CardSkip::StopRequested:
        Say({kStopCaption, kNotStarted, MsgIcon::Warning});
        return Ended(CommandEnd::NotStarted);
    case CardSkip::FailedLimit:
        Say({kHeldCaption, kFailedLimitReached, MsgIcon::Warning});
        return Ended(CommandEnd::NotStarted);
    case CardSkip::PilotFailed:
        Say({kHeldCaption, kPilotDidNotSucceed, MsgIcon::Warning});
        return Ended(CommandEnd::NotStarted);
    case CardSkip::Declined:
        Say({kStopCaption, kDeclined, MsgIcon::Information});
        return Ended(CommandEnd::NotStarted);
    case CardSkip::NoLink:
        break;
    }
    return Ended(CommandEnd::Refused);
}
