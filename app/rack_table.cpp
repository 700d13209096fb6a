// The table: each row's cells, bar, look and detail from what the card's last action found (or,
// before the card was read, what the ledger last knew of it), the summary and which actions may
// be taken now.
#include "app/rack_run.h"
#include "app/rack_text.h"

#include "engine/cards_report.h"
#include "link/shown_text.h"
#include "link/text.h"

using namespace rack_text;

namespace {

constexpr const wchar_t* kSummary = L"%ls: %zu succeeded, %zu failed, %zu stopped";
constexpr const wchar_t* kSummaryRecovered = L"; %zu needed recovery from lost datagrams";
constexpr const wchar_t* kSummaryRunning = L"%ls: running on %zu cards (Escape stops)";
constexpr const wchar_t* kSummaryPilot =
    L"%ls: running on %zu cards, the first %zu alone first (Escape stops)";
constexpr const wchar_t* kSummaryEmpty = L"No cards: open a cards file (Ctrl+O) or add a card (Insert).";
constexpr const wchar_t* kSummaryLoaded = L"%zu cards; F5 reads them.";
constexpr const wchar_t* kSummaryCompared =
    L" | Compared with %ls: %zu with another firmware (selected), %zu not known yet";
// The cells of a card not read in this window, from the ledger.
constexpr const wchar_t* kLastKnownValue = L"last known %ls";
constexpr const wchar_t* kLastKnownMessage =
    L"Last known from the ledger, %ls UTC: %ls, %ls. F5 reads the card now.";
constexpr const wchar_t* kFirmwareDiffers = L"%ls  [not %ls]";
// The table's state texts.
constexpr const wchar_t* kStateWaiting = L"waiting";
constexpr const wchar_t* kStateConnecting = L"connecting";
constexpr const wchar_t* kStateConnected = L"connected";
constexpr const wchar_t* kStateUpdating = L"updating";
constexpr const wchar_t* kStateReading = L"reading";
constexpr const wchar_t* kStateDone = L"done";
constexpr const wchar_t* kStateFailed = L"failed";
constexpr const wchar_t* kStateStopped = L"stopped";
constexpr const wchar_t* kStateNoAnswer = L"no answer";

// An empty value stays empty, so a figure the ledger does not hold leaves its cell blank instead
// of reading "last known" with nothing after it. The value goes through WindowText here, so
// callers pass it raw.
std::wstring LastKnown(const std::wstring& value) {
    return value.empty() ? value : FormatW(kLastKnownValue, WindowText(value).c_str());
}

} // namespace

// Writes every cell of the row anew from m_cards[row], so a value that no longer holds is
// overwritten with an empty text and nothing old stays behind. The row must be a valid index of
// m_cards and the layer must already have that many rows; ShowTable sees to the count first.
void CRackWindow::ShowRow(std::size_t row) {
    const RackCard& card = m_cards[row];
    const wchar_t* state = kStateWaiting;
    switch (card.state) {
    case CardState::Waiting:
        state = kStateWaiting;
        break;
    case CardState::Connecting:
        state = kStateConnecting;
        break;
    case CardState::Connected:
        state = kStateConnected;
        break;
    case CardState::Running:
        // One card state serves every kind of action, so the word comes from the run: "reading"
        // for a read, "updating" for either update.
        state = m_run && m_run->kind == RackJobKind::Read ? kStateReading : kStateUpdating;
        break;
    case CardState::Done:
        state = kStateDone;
        break;
    case CardState::Failed:
        // A card that gave no answer is a failed card with its own word. ShowSummary counts by the
        // state alone, so "no answer" rows are among its failed ones.
        state = card.end == CommandEnd::NoAnswer ? kStateNoAnswer : kStateFailed;
        break;
    case CardState::Stopped:
        state = kStateStopped;
        break;
    }
    const CardReadout& readout = card.readout;
    // What the ledger knew stands in the cells, marked as such, until an action runs on the card
    // here: from then on the row shows what the card said (nothing, when it never answered).
    const RackLastKnown* known =
        !card.ran && card.lastKnown && card.lastKnown->identityRead ? &*card.lastKnown : nullptr;
    m_layer.SetCell(row, RackColumn::Ip, card.address.IpText());
    m_layer.SetCell(row, RackColumn::Mac, card.address.MacText());
    // The state stays blank until an action has run on the card here; otherwise a card merely
    // loaded would seem to be waiting its turn.
    m_layer.SetCell(row, RackColumn::State, card.ran ? state : L"");
    const ReportIdentity identity = readout.identity.value_or(ReportIdentity{});
    // The best source wins: the settings read from the card, then the serial kept with the card's
    // entry, then the ledger's. Only the last is marked "last known", and it drops out once the
    // card has run, as known is null from then on.
    std::wstring serial = readout.settingsRead ? WindowText(Widen(SerialText(readout.settings)))
                          : card.serial        ? WindowText(*card.serial)
                          : known              ? LastKnown(known->serial)
                                               : L"";
    m_layer.SetCell(row, RackColumn::Serial, serial);
    // An erased firmware area hides the version in the identity, since that version is no longer
    // what the card holds. Without an identity from the card, the ledger's version is shown, or
    // nothing.
    std::wstring firmware =
        readout.identity ? (readout.firmwareGone
                                ? std::wstring(kFirmwareGone)
                                : WindowText(FirmwareText(identity.firmwareVersion, identity.firmwareDate)))
        : known          ? LastKnown(FirmwareText(known->firmwareVersion, known->firmwareDate))
                         : L"";
    // The mark is added to whatever the cell already says, for example "1.2  [not 1.3]", so a last
    // known version can carry it too. FirmwareDiffers may be true only while a file is compared,
    // because m_compared is dereferenced without another test.
    const bool differs = FirmwareDiffers(card);
    if (differs)
        firmware = FormatW(kFirmwareDiffers, firmware.c_str(), WindowText(m_compared->Offered()).c_str());
    m_layer.SetCell(row, RackColumn::Firmware, firmware);
    m_layer.SetCell(row, RackColumn::Hardware,
                    readout.identity ? WindowText(identity.hardwareVersion)
                    : known          ? LastKnown(known->hardwareVersion)
                                     : L"");
    // StartRun sets the percentage to -1, so a new run does not begin with the bar of the one
    // before.
    m_layer.SetRowProgress(row, card.percent);
    m_layer.SetRowLook(row, RackRowLook{known != nullptr, differs});
    // The tip lists every message on a line of its own, while the cell holds only those
    // RowMessages picks, joined by semicolons. What the cell leaves out can still be found in the
    // tip.
    std::wstring tip;
    for (const CardMessage& message : card.messages)
        tip += (tip.empty() ? L"" : L"\n") + WindowText(MessageLine(message));
    std::wstring message = WindowText(RowMessage(card));
    // This asks only for a ledger record, not for an identity in it as known does. A card whose
    // last recorded action read no identity therefore still shows when it ran and how it ended,
    // beside blank value cells.
    if (!card.ran && card.lastKnown) {
        message =
            FormatW(kLastKnownMessage, WindowText(card.lastKnown->time).c_str(),
                    WindowText(card.lastKnown->command).c_str(), WindowText(card.lastKnown->result).c_str());
        tip = message;
    }
    // The detail says what the link went through to reach the card.
    if (const std::wstring link = LinkFiguresText(readout.link); !link.empty() && card.ran)
        tip += (tip.empty() ? L"" : L"\n") + link;
    m_layer.SetCell(row, RackColumn::Message, message);
    m_layer.SetRowTip(row, tip);
}

// The row count is set before the rows are filled, since ShowRow addresses rows the layer must
// already have. The summary and the actions follow because both depend on the cards and the run.
void CRackWindow::ShowTable() {
    m_layer.SetRowCount(m_cards.size());
    for (std::size_t row = 0; row < m_cards.size(); ++row)
        ShowRow(row);
    ShowSummary();
    EnableActions();
}

// The first case that fits decides the text: a run in hand, an empty table, cards on which nothing
// has run yet, and last the counts of what has run. StartRun must therefore set m_run and
// m_lastAction, and RunEnded drop m_run, before they call this.
void CRackWindow::ShowSummary() {
    if (m_run) {
        const std::size_t pilot = std::min(m_settings.waves.pilot, m_run->rows.size());
        m_summary = pilot != 0 && pilot < m_run->rows.size()
                        ? FormatW(kSummaryPilot, m_lastAction.c_str(), m_run->rows.size(), pilot)
                        : FormatW(kSummaryRunning, m_lastAction.c_str(), m_run->rows.size());
    } else if (m_cards.empty()) {
        m_summary = kSummaryEmpty;
    } else if (m_lastAction.empty()) {
        m_summary = FormatW(kSummaryLoaded, m_cards.size());
        if (!m_ledgerNote.empty())
            m_summary += L" " + m_ledgerNote;
    } else {
        // Each comparison adds 0 or 1. Cards that have not run in this window are passed over, so
        // a result known only from the ledger is not counted.
        std::size_t done = 0, failed = 0, stopped = 0, recovered = 0;
        for (const RackCard& card : m_cards) {
            if (!card.ran)
                continue;
            done += card.state == CardState::Done;
            failed += card.state == CardState::Failed;
            stopped += card.state == CardState::Stopped;
            // Recoveries are counted apart from how the card ended: a card that recovered and then
            // failed is in both figures, so the four numbers need not add up to the number of
            // cards.
            recovered += card.readout.recoveries > 0;
        }
        m_summary = FormatW(kSummary, m_lastAction.c_str(), done, failed, stopped);
        if (recovered > 0)
            m_summary += FormatW(kSummaryRecovered, recovered);
        // Empty unless RunEnded found that a wave or the limit held cards back.
        m_summary += m_heldBack;
    }
    if (m_compared && !m_run && !m_cards.empty()) {
        std::size_t differ = 0, unknown = 0;
        for (const RackCard& card : m_cards) {
            // A card is unknown when neither it nor the ledger gave an identity. The ledger counts
            // only until the card has run here, just as in ShowRow, so a card that ran and never
            // answered is unknown even if the ledger has a version for it.
            differ += FirmwareDiffers(card);
            unknown +=
                !card.readout.identity && !(!card.ran && card.lastKnown && card.lastKnown->identityRead);
        }
        m_summary += FormatW(kSummaryCompared, WindowText(m_compared->Offered()).c_str(), differ, unknown);
    }
    m_layer.SetSummary(m_summary);
}

// Stop can be taken exactly while a run is in hand, SelectAll at any time, and the rest only when
// idle. OnAction keeps the same rule for actions that reach it. A set m_run counts as running by
// itself, which covers the time before the run's thread starts and until RunEnded drops the run.
void CRackWindow::EnableActions() {
    const bool running = Running() || m_run != nullptr;
    for (const RackAction action : kRackActions)
        m_layer.EnableAction(
            action, action == RackAction::Stop ? running : !running || action == RackAction::SelectAll);
}
