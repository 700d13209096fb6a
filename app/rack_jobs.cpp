#include "app/rack_jobs.h"

#include "engine/exit_codes.h"
#include "link/text.h"
#include "protocol/card_link.h"
#include "protocol/card_session.h"
#include "update/firmware_plan.h"
#include "update/firmware_reflash.h"
#include "update/firmware_update.h"
#include "update/hardware_update.h"
#include "update/image_file.h"
#include "update/installed_version.h"

#include <algorithm>
#include <vector>

namespace {

constexpr const wchar_t* kFirmwareCaption = L"Firmware update";
constexpr const wchar_t* kHardwareCaption = L"Hardware update";
constexpr const wchar_t* kStopCaption = L"Stopped";
constexpr const wchar_t* kFirmwareText = L"%ls (%ls)";
constexpr const wchar_t* kUpdateFailed = L"Update failed";
constexpr const wchar_t* kUpdateSuccessful = L"Update successful";
constexpr const wchar_t* kAlreadyAtVersion = L"Already at version %ls: nothing was written";
constexpr const wchar_t* kUpToDate = L"Already up to date: no sector differs";
constexpr const wchar_t* kCompareFailed =
    L"The comparison with the card's firmware area did not finish. Nothing was written to the card.";
constexpr const wchar_t* kReportsOther =
    L"The update went through, but the card now reports version %ls, not the file's %ls";
constexpr const wchar_t* kNotStarted = L"Not started: the run was stopped before this card's turn.";
constexpr const wchar_t* kDeclined = L"Not changed: the update was not confirmed.";
// What a stop leaves on the card, by the step it came in.
constexpr const wchar_t* kStoppedUnchanged = L"Stopped before anything was written; the card is as it was.";
constexpr const wchar_t* kStoppedErased =
    L"Stopped after erasing %d sector(s) of the firmware area; nothing was written. The card stays in its "
    L"bootloader and a new update recovers it.";
constexpr const wchar_t* kStoppedWriting =
    L"Stopped while writing: the firmware area is partly written; the card stays in its bootloader and a "
    L"new update recovers it.";
constexpr const wchar_t* kStoppedVerifying =
    L"Stopped while checking: the firmware is written but not checked; a new update settles it.";
constexpr const wchar_t* kStoppedLoading =
    L"Stopped while the byte code went into the card's RAM; its hardware is as it was.";
constexpr const wchar_t* kStoppedHardware =
    L"Stopped after the card ran the byte code; read the card to see its hardware version.";

// The commands as vx418ctl names them, for the results.
constexpr const char* kInfoCommand = "info";
constexpr const char* kFirmwareCommand = "update-firmware";
constexpr const char* kHardwareCommand = "update-hardware";

struct OutcomeName {
    RackOutcome outcome;
    const char* name;
};
constexpr OutcomeName kOutcomeNames[] = {
    {RackOutcome::Pending, "pending"},          {RackOutcome::Read, "read"},
    {RackOutcome::Updated, "updated"},          {RackOutcome::Skipped, "skipped"},
    {RackOutcome::UpToDate, "up to date"},      {RackOutcome::NoAnswer, "no answer"},
    {RackOutcome::WrongCard, "wrong card"},     {RackOutcome::Refused, "refused"},
    {RackOutcome::Mismatch, "verify mismatch"}, {RackOutcome::FileFailed, "file error"},
    {RackOutcome::Stopped, "stopped"},          {RackOutcome::NotStarted, "not started"},
};

std::wstring FirmwareStopText(const UpdateReport& report) {
    switch (report.stage) {
    case UpdateStage::Checks:
        return kStoppedUnchanged;
    case UpdateStage::Erase:
        return report.sectorsErased == 0 ? std::wstring(kStoppedUnchanged)
                                         : FormatW(kStoppedErased, report.sectorsErased);
    case UpdateStage::Load:
        return report.bytesWritten == 0 && report.sectorsErased == 0 ? std::wstring(kStoppedUnchanged)
                                                                     : std::wstring(kStoppedWriting);
    default:
        return kStoppedVerifying;
    }
}

// How a failed step of the card ended, as the link recorded it: a step that recorded nothing of
// its own is taken as the card's refusal.
RackOutcome RackFailure(Outcome outcome) {
    switch (outcome) {
    case Outcome::NoAnswer:
    case Outcome::LostOnThisComputer:
    case Outcome::LinkError:
        return RackOutcome::NoAnswer;
    case Outcome::WrongPart:
        return RackOutcome::WrongCard;
    case Outcome::VerifyMismatch:
        return RackOutcome::Mismatch;
    case Outcome::FileError:
        return RackOutcome::FileFailed;
    case Outcome::Stopped:
        return RackOutcome::Stopped;
    case Outcome::Success:
    case Outcome::Refused:
    case Outcome::ChecksumLimit:
        break;
    }
    return RackOutcome::Refused;
}

std::wstring HardwareStopText(const UpdateReport& report) {
    if (report.stage == UpdateStage::Checks)
        return kStoppedUnchanged;
    return report.stage == UpdateStage::Load ? kStoppedLoading : kStoppedHardware;
}

} // namespace

int RackOutcomeCode(RackOutcome outcome) {
    switch (outcome) {
    case RackOutcome::Pending:
    case RackOutcome::Read:
    case RackOutcome::Updated:
    case RackOutcome::Skipped:
    case RackOutcome::UpToDate:
        return EXIT_OK;
    case RackOutcome::NoAnswer:
        return EXIT_NO_ANSWER;
    case RackOutcome::WrongCard:
        return EXIT_WRONG_CARD;
    case RackOutcome::Refused:
        return EXIT_CARD_REFUSED;
    case RackOutcome::Mismatch:
        return EXIT_VERIFY_MISMATCH;
    case RackOutcome::FileFailed:
        return EXIT_FILE;
    case RackOutcome::Stopped:
    case RackOutcome::NotStarted:
        return EXIT_INTERRUPTED;
    }
    return EXIT_OTHER;
}

const char* RackCommandName(RackJobKind kind) {
    switch (kind) {
    case RackJobKind::Read:
        return kInfoCommand;
    case RackJobKind::Firmware:
        return kFirmwareCommand;
    case RackJobKind::Hardware:
        return kHardwareCommand;
    }
    return kInfoCommand;
}

const char* RackOutcomeName(RackOutcome outcome) {
    for (const OutcomeName& entry : kOutcomeNames)
        if (entry.outcome == outcome)
            return entry.name;
    return "";
}

std::wstring CRackCardJob::FirmwareText(const std::wstring& version, const std::wstring& date) {
    return FormatW(kFirmwareText, version.c_str(), date.c_str());
}

CRackCardJob::CRackCardJob(RackJobKind kind, std::wstring ip, std::wstring mac, CCardEvents& events,
                           const RackUpdateFile* file, const RackRunOptions* options)
    : m_kind(kind), m_ip(std::move(ip)), m_mac(std::move(mac)), m_events(events), m_file(file),
      m_options(options) {
    // The file's members come first, as in vx418ctl's results; every card of the run has them.
    if (m_file == nullptr)
        return;
    m_members.Add("file", Narrow(m_file->path))
        .Add("bytes", static_cast<std::int64_t>(m_file->bytes))
        .Add("new_version", Narrow(m_file->newVersion));
    if (m_kind == RackJobKind::Firmware)
        m_members.Add("new_date", Narrow(m_file->newDate));
}

std::string CRackCardJob::CodeName() const {
    return RackOutcomeName(m_outcome);
}

MsgAnswer CRackCardJob::MessageBox(const std::wstring& text, const std::wstring& caption, MsgIcon icon,
                                   MsgButtons buttons) {
    // No box per card: the message goes to the card's row.
    m_messages.push_back({caption, text, icon});
    m_events.Message({caption, text, icon});
    return buttons == MsgButtons::YesNo ? MsgAnswer::No : MsgAnswer::Ok;
}

void CRackCardJob::ShowProgress(const std::wstring& text, int percent) {
    ShowProgress(ProgressPhase::Other, text, percent);
}

void CRackCardJob::ShowProgress(ProgressPhase phase, const std::wstring& text, int percent) {
    CardProgress progress;
    progress.phase = phase;
    progress.text = text;
    progress.percent = percent;
    m_events.Progress(progress);
}

void CRackCardJob::Say(const std::wstring& caption, const std::wstring& text, MsgIcon icon) {
    m_messages.push_back({caption, text, icon});
    m_events.Message({caption, text, icon});
}

CardReport CRackCardJob::Report() const {
    CardReport report;
    report.command = RackCommandName(m_kind);
    report.code = RackOutcomeCode(m_outcome);
    report.ip = m_ip;
    report.mac = m_mac;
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

CardEnd CRackCardJob::End(RackOutcome outcome) {
    m_outcome = outcome;
    // The card's operation ended: its one record goes to the ledger.
    if (m_ledger != nullptr && m_ledgerRun != nullptr) {
        const double seconds =
            m_start == std::chrono::steady_clock::time_point()
                ? 0.0
                : std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
        const CardReport report = Report();
        RecordCardOperation(m_ledger, *m_ledgerRun,
                            CardOperation{report, m_identityBefore, m_settingsBefore, seconds});
    }
    switch (outcome) {
    case RackOutcome::Read:
    case RackOutcome::Updated:
    case RackOutcome::Skipped:
    case RackOutcome::UpToDate:
        return CardEnd::Succeeded;
    case RackOutcome::Stopped:
    case RackOutcome::NotStarted:
        return CardEnd::Stopped;
    default:
        return CardEnd::Failed;
    }
}

void CRackCardJob::TakeIdentity(const CCardLink& link) {
    m_readout.identity = IdentityOf(link);
}

// The dialog's CONNECT: the handshake, the part id, every identity value (a failed read leaves
// its value as it was and the sequence goes on), then the settings block.
CardEnd CRackCardJob::Connect(CCardLink& link) {
    m_start = std::chrono::steady_clock::now();
    const CardConnection connection = ConnectCard(link, m_ip, m_mac, &m_readout.settings);
    if (connection.outcome == Outcome::Stopped) {
        Say(kStopCaption, kStoppedUnchanged, MsgIcon::Warning);
        return End(RackOutcome::Stopped);
    }
    if (connection.outcome != Outcome::Success)
        return End(RackFailure(connection.outcome));
    m_readout.connected = true;
    TakeIdentity(link);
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
    versions.current = m_kind == RackJobKind::Firmware
                           ? FirmwareText(link.m_strFirmwareVersion, link.m_strFirmwareDate)
                           : link.m_strHardwareVersion;
    versions.offered = m_file != nullptr ? m_file->version : std::wstring();
    return versions;
}

CardEnd CRackCardJob::Run(CCardLink& link) {
    switch (m_kind) {
    case RackJobKind::Read:
        return End(RackOutcome::Read);
    case RackJobKind::Firmware:
        return RunFirmware(link);
    case RackJobKind::Hardware:
        return RunHardware(link);
    }
    return End(RackOutcome::Refused);
}

CardEnd CRackCardJob::Skip(CardSkip why) {
    switch (why) {
    case CardSkip::StopRequested:
        Say(kStopCaption, kNotStarted, MsgIcon::Warning);
        return End(RackOutcome::NotStarted);
    case CardSkip::Declined:
        Say(kStopCaption, kDeclined, MsgIcon::Information);
        return End(RackOutcome::NotStarted);
    case CardSkip::NoLink:
        break;
    }
    return End(RackOutcome::Refused);
}

CardEnd CRackCardJob::RunFirmware(CCardLink& link) {
    const FirmwareFooter& footer = m_file->footer;
    m_members.Add("old_version", Narrow(link.m_strFirmwareVersion))
        .Add("old_date", Narrow(link.m_strFirmwareDate));
    if (m_options->skipSame &&
        FirmwareInfoMatches(link.m_strFirmwareVersion, link.m_strFirmwareDate, footer)) {
        m_members.Add("skipped", true);
        Say(kFirmwareCaption,
            FormatW(kAlreadyAtVersion,
                    FirmwareText(link.m_strFirmwareVersion, link.m_strFirmwareDate).c_str()),
            MsgIcon::Information);
        return End(RackOutcome::Skipped);
    }
    // Each card reads the file on its own.
    link.ForgetFailure();
    CImageFile file;
    std::wstring failure;
    if (!file.Open(m_file->path, failure)) {
        Say(kFirmwareCaption, failure, MsgIcon::Error);
        return End(RackOutcome::FileFailed);
    }
    const std::uint64_t length = file.GetLength();
    UpdateReport report;
    int result = 0;
    bool wrote = true;
    if (m_options->onlyChanged) {
        std::vector<int> changed;
        const auto length32 = static_cast<std::uint32_t>(length);
        if (CompareFirmwareSectors(link, file, length32, changed) != 0) {
            if (link.Notifier().StopRequested()) {
                Say(kStopCaption, kStoppedUnchanged, MsgIcon::Warning);
                return End(RackOutcome::Stopped);
            }
            Say(kFirmwareCaption, kCompareFailed, MsgIcon::Error);
            return End(RackFailure(link.LastOutcome()));
        }
        const FirmwarePlan plan = PlanFirmwareUpdate(length32, changed);
        std::vector<int> written;
        for (const int sector : plan.erased)
            if (std::find(plan.emptied.begin(), plan.emptied.end(), sector) == plan.emptied.end())
                written.push_back(sector);
        m_members.AddRaw("sectors_written", SectorListJson(written))
            .AddRaw("sectors_unchanged", SectorListJson(plan.unchanged))
            .AddRaw("sectors_erased_past_image", SectorListJson(plan.emptied));
        if (plan.WritesNothing()) {
            wrote = false;
            Say(kFirmwareCaption, kUpToDate, MsgIcon::Information);
            // The area is right; the card's information may still be behind it.
            if (!FirmwareInfoMatches(link.m_strFirmwareVersion, link.m_strFirmwareDate, footer))
                result = RefreshFirmwareInfo(link, &report);
        } else {
            result = RunFirmwarePlan(link, file, plan, &report);
        }
    } else {
        result = UpdateFirmware(link, file, length, &report);
    }
    TakeIdentity(link);
    if (result != 0 && report.stopped) {
        Say(kStopCaption, FirmwareStopText(report), MsgIcon::Warning);
        return End(RackOutcome::Stopped);
    }
    if (result != 0) {
        Say(kFirmwareCaption, kUpdateFailed, MsgIcon::Error);
        return End(RackFailure(link.LastOutcome()));
    }
    if (FirmwareInfoDiffers(link.m_strFirmwareVersion, link.m_strFirmwareDate, footer)) {
        Say(kFirmwareCaption,
            FormatW(kReportsOther, FirmwareText(link.m_strFirmwareVersion, link.m_strFirmwareDate).c_str(),
                    m_file->version.c_str()),
            MsgIcon::Warning);
        return End(RackOutcome::Refused);
    }
    if (!wrote)
        return End(RackOutcome::UpToDate);
    Say(kFirmwareCaption, kUpdateSuccessful, MsgIcon::Information);
    return End(RackOutcome::Updated);
}

CardEnd CRackCardJob::RunHardware(CCardLink& link) {
    m_members.Add("old_version", Narrow(link.m_strHardwareVersion));
    if (m_options->skipSame && HardwareVersionMatches(link.m_strHardwareVersion, m_file->usercode)) {
        m_members.Add("skipped", true);
        Say(kHardwareCaption, FormatW(kAlreadyAtVersion, link.m_strHardwareVersion.c_str()),
            MsgIcon::Information);
        return End(RackOutcome::Skipped);
    }
    link.ForgetFailure();
    CImageFile file;
    std::wstring failure;
    if (!file.Open(m_file->path, failure)) {
        Say(kHardwareCaption, failure, MsgIcon::Error);
        return End(RackOutcome::FileFailed);
    }
    UpdateReport report;
    const int result = UpdateHardware(link, file, file.GetLength(), &report);
    TakeIdentity(link);
    if (result != 0 && report.stopped) {
        Say(kStopCaption, HardwareStopText(report), MsgIcon::Warning);
        return End(RackOutcome::Stopped);
    }
    if (result != 0) {
        Say(kHardwareCaption, kUpdateFailed, MsgIcon::Error);
        return End(RackFailure(link.LastOutcome()));
    }
    if (HardwareVersionDiffers(link.m_strHardwareVersion, m_file->usercode)) {
        Say(kHardwareCaption,
            FormatW(kReportsOther, link.m_strHardwareVersion.c_str(), m_file->usercode.c_str()),
            MsgIcon::Warning);
        return End(RackOutcome::Refused);
    }
    Say(kHardwareCaption, kUpdateSuccessful, MsgIcon::Information);
    return End(RackOutcome::Updated);
}
