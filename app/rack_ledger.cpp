// The rack window's questions to the ledger: the last known state of each card of a loaded file,
// a card's history, and the rows whose firmware differs from a chosen image. The ledger is read
// on a thread of its own (a ledger that another program holds may keep it waiting), and what it
// answers is shown on the window's thread. A build without a ledger says so.
#include "app/rack_text.h"
#include "app/rack_window.h"

#include "ledger/ledger_store.h"
#include "link/shown_text.h"
#include "link/text.h"
#include "update/installed_version.h"

#include <algorithm>
#include <cwctype>

using namespace rack_text;

namespace {

constexpr const wchar_t* kHistoryCaption = L"History of %ls";
constexpr const wchar_t* kCompareCaption = L"Compare firmware";
constexpr const wchar_t* kSelectOneCard = L"Select one card to show its history.";
constexpr const wchar_t* kLedgerOff =
    L"The ledger is off (--no-ledger, or VX418_LEDGER=off): no card's history is kept.";
constexpr const wchar_t* kLedgerNotBuilt =
    L"This build of the program keeps no ledger: no card's history is kept on this computer.";
constexpr const wchar_t* kLedgerProblem = L"The ledger %ls %ls%ls.";
constexpr const wchar_t* kLastKnownLost = L" The rows show no last known state.";
constexpr const wchar_t* kNoHistory = L"The ledger %ls holds no record of this card yet.";
constexpr const wchar_t* kHistoryHead = L"%zu records of %ls in %ls, oldest first:\n";
constexpr const wchar_t* kHistoryCut =
    L"(the %zu records before these are not shown; vx418ctl history lists them all)\n";
constexpr const wchar_t* kHistoryLine = L"\n%ls  %ls  %ls (exit %d)  firmware %ls  hardware %ls  by %ls@%ls";
constexpr const wchar_t* kHistoryCard = L"\n    card %ls  %ls  %ls";
constexpr const wchar_t* kHistoryMessage = L"\n    %ls";
constexpr const wchar_t* kNone = L"-";
// How many of a card's records the box shows: the latest.
constexpr std::size_t kHistoryShown = 500;

// A record's time as the window shows it: "2027-01-04 18:56:50".
std::wstring TimeText(const std::string& time) {
    std::wstring text = Widen(time.substr(0, 19));
    if (text.size() > 10 && text[10] == L'T')
        text[10] = L' ';
    return text;
}

std::wstring Field(const std::string& value) {
    return value.empty() ? std::wstring(kNone) : WindowText(Widen(value));
}

bool SameText(const std::wstring& a, const std::string& b) {
    const std::wstring wide = Widen(b);
    return a.size() == wide.size() && std::equal(a.begin(), a.end(), wide.begin(), [](wchar_t x, wchar_t y) {
               return std::towupper(static_cast<wint_t>(x)) == std::towupper(static_cast<wint_t>(y));
           });
}

// What the ledger last knew of a card: its last record's time and result, and the versions of the
// last record that read its identity. A card is found by its serial where the file gives one, else
// by its MAC (the card's own address); the newest record wins.
std::optional<RackLastKnown> LastKnownOf(const RackCard& card, const std::vector<InventoryRow>& inventory) {
    const InventoryRow* last = nullptr;
    const InventoryRow* seen = nullptr;
    for (const InventoryRow& row : inventory) {
        const bool same = card.serial && !card.serial->empty() ? SameText(*card.serial, row.serial)
                                                               : SameText(card.address.MacText(), row.mac);
        if (!same)
            continue;
        if (last == nullptr || row.lastTime > last->lastTime)
            last = &row;
        if (!row.lastSeen.empty() && (seen == nullptr || row.lastSeen > seen->lastSeen))
            seen = &row;
    }
    if (last == nullptr)
        return std::nullopt;
    RackLastKnown known;
    known.time = TimeText(last->lastTime);
    known.command = Widen(last->lastCommand);
    known.result = Widen(last->lastResult);
    known.serial = Widen(last->serial);
    if (seen != nullptr) {
        known.identityRead = true;
        known.serial = Widen(seen->serial);
        known.firmwareVersion = Widen(seen->firmwareVersion);
        known.firmwareDate = Widen(seen->firmwareDate);
        known.hardwareVersion = Widen(seen->hardwareVersion);
    }
    return known;
}

} // namespace

// What a question to the ledger found.
struct CRackWindow::LedgerAnswer {
    LedgerStatus status = LedgerStatus::Ok;
    std::string path, detail;
    bool missing = false; // no ledger file yet: it holds nothing
    std::vector<InventoryRow> inventory;
    std::vector<StoredRecord> records;
};

void CRackWindow::AskLedger(std::function<LedgerStatus(CLedgerStore&, LedgerAnswer&)> question,
                            std::function<void(LedgerAnswer&)> shown) {
    // One question at a time: one still out has answered (or is about to), so this wait is short
    // unless the ledger is held by another program.
    if (m_ledgerQuestion.joinable())
        m_ledgerQuestion.join();
    auto answer = std::make_shared<LedgerAnswer>();
    answer->path = m_ledgerChoice.path;
    const std::size_t id = ++m_ledgerQuestions;
    m_ledgerQuestion = std::thread([this, answer, id, question = std::move(question),
                                    shown = std::move(shown), alive = m_alive]() mutable {
        CLedgerStore store;
        answer->status = OpenLedgerForReading(answer->path, store, answer->missing);
        if (answer->status == LedgerStatus::Ok && !answer->missing)
            answer->status = question(store, *answer);
        if (answer->status != LedgerStatus::Ok)
            answer->detail = store.Detail();
        m_layer.Post([this, answer, id, shown = std::move(shown), alive] {
            if (!*alive)
                return;
            // The thread of a question asked after this one is that question's own.
            if (id == m_ledgerQuestions && m_ledgerQuestion.joinable())
                m_ledgerQuestion.join();
            shown(*answer);
        });
    });
}

void CRackWindow::LookUpLastKnown() {
    if (m_ledgerChoice.off || m_ledgerChoice.path.empty() || m_cards.empty())
        return;
    AskLedger([](CLedgerStore& store, LedgerAnswer& answer) { return store.Inventory(answer.inventory); },
              [this, loads = m_loads](LedgerAnswer& answer) {
                  if (loads != m_loads)
                      return; // another file was loaded meanwhile
                  if (answer.status != LedgerStatus::Ok) {
                      // Said in the summary, not in a box: the table is there to be read all the same.
                      const std::wstring detail =
                          answer.detail.empty() ? L"" : L" (" + WindowText(Widen(answer.detail)) + L")";
                      m_ledgerNote = FormatW(kLedgerProblem, WindowText(Widen(answer.path)).c_str(),
                                             Widen(LedgerStatusText(answer.status)).c_str(), detail.c_str()) +
                                     kLastKnownLost;
                      ShowSummary();
                      return;
                  }
                  for (std::size_t row = 0; row < m_cards.size(); ++row) {
                      m_cards[row].lastKnown = LastKnownOf(m_cards[row], answer.inventory);
                      ShowRow(row);
                  }
                  ShowSummary();
              });
}

bool CRackWindow::FirmwareDiffers(const RackCard& card) const {
    if (!m_compared)
        return false;
    if (card.readout.identity)
        return card.readout.firmwareGone ||
               !FirmwareInfoMatches(card.readout.identity->firmwareVersion,
                                    card.readout.identity->firmwareDate, m_compared->footer);
    if (!card.ran && card.lastKnown && card.lastKnown->identityRead)
        return !FirmwareInfoMatches(card.lastKnown->firmwareVersion, card.lastKnown->firmwareDate,
                                    m_compared->footer);
    return false; // not known: F5 reads it
}

void CRackWindow::CompareFirmware() {
    if (m_cards.empty()) {
        m_layer.MessageBox(kNoCards, kCompareCaption, MsgIcon::Information, MsgButtons::Ok);
        return;
    }
    const std::optional<std::wstring> path = m_layer.ChooseOpenFile(kFirmwareFilter, kFirmwarePattern);
    if (!path)
        return;
    auto image = std::make_shared<UpdateImage>();
    CardMessage refusal;
    if (!LoadUpdateImage(ImageKind::Firmware, *path, *image, refusal)) {
        m_layer.MessageBox(WindowText(refusal.text, WindowLines::Kept), refusal.caption, refusal.icon,
                           MsgButtons::Ok);
        return;
    }
    m_compared = std::move(image);
    // The rows that differ are selected: Ctrl+U updates them.
    std::vector<std::size_t> differ;
    for (std::size_t row = 0; row < m_cards.size(); ++row) {
        ShowRow(row);
        if (FirmwareDiffers(m_cards[row]))
            differ.push_back(row);
    }
    m_layer.SelectRows(differ);
    ShowSummary();
}

void CRackWindow::ShowHistory() {
    const std::vector<std::size_t> rows = m_layer.SelectedRows();
    if (rows.size() != 1 || rows[0] >= m_cards.size()) {
        m_layer.MessageBox(kSelectOneCard, kLedgerCaption, MsgIcon::Information, MsgButtons::Ok);
        return;
    }
    if (m_ledgerChoice.off || m_ledgerChoice.path.empty()) {
        m_layer.MessageBox(LedgerBuilt() ? kLedgerOff : kLedgerNotBuilt, kLedgerCaption, MsgIcon::Information,
                           MsgButtons::Ok);
        return;
    }
    // The card by its serial where one is known (every record that read it has it), else its MAC.
    const RackCard& card = m_cards[rows[0]];
    HistoryFilter filter;
    std::wstring name;
    if (card.readout.settingsRead)
        name = Widen(SerialText(card.readout.settings));
    else if (card.serial && !card.serial->empty())
        name = *card.serial;
    else if (card.lastKnown && !card.lastKnown->serial.empty())
        name = card.lastKnown->serial;
    if (!name.empty()) {
        filter.serial = Narrow(name);
    } else {
        name = card.address.MacText();
        filter.mac = Narrow(name);
    }
    AskLedger(
        [filter](CLedgerStore& store, LedgerAnswer& answer) { return store.History(filter, answer.records); },
        [this, name](LedgerAnswer& answer) {
            const std::wstring caption = FormatW(kHistoryCaption, WindowText(name).c_str());
            const std::wstring path = WindowText(Widen(answer.path));
            if (answer.status != LedgerStatus::Ok) {
                const std::wstring detail =
                    answer.detail.empty() ? L"" : L" (" + WindowText(Widen(answer.detail)) + L")";
                m_layer.MessageBox(FormatW(kLedgerProblem, path.c_str(),
                                           Widen(LedgerStatusText(answer.status)).c_str(), detail.c_str()),
                                   caption, MsgIcon::Warning, MsgButtons::Ok);
                return;
            }
            if (answer.records.empty()) {
                m_layer.MessageBox(FormatW(kNoHistory, path.c_str()), caption, MsgIcon::Information,
                                   MsgButtons::Ok);
                return;
            }
            const std::size_t first =
                answer.records.size() > kHistoryShown ? answer.records.size() - kHistoryShown : 0;
            std::wstring text =
                FormatW(kHistoryHead, answer.records.size() - first, WindowText(name).c_str(), path.c_str());
            if (first > 0)
                text += FormatW(kHistoryCut, first);
            for (std::size_t i = first; i < answer.records.size(); ++i) {
                const RecordColumns& c = answer.records[i].columns;
                text +=
                    FormatW(kHistoryLine, TimeText(c.time).c_str(), Field(c.command).c_str(),
                            Field(c.result).c_str(), c.exitCode,
                            WindowText(FirmwareText(Widen(c.firmwareVersion), Widen(c.firmwareDate))).c_str(),
                            Field(c.hardwareVersion).c_str(), Field(c.place.user).c_str(),
                            Field(c.place.computer).c_str());
                text +=
                    FormatW(kHistoryCard, Field(c.serial).c_str(), Field(c.mac).c_str(), Field(c.ip).c_str());
                if (!c.message.empty())
                    text += FormatW(kHistoryMessage, WindowText(Widen(c.message)).c_str());
            }
            m_layer.ShowText(caption, text);
        });
}
