// Editing the table: a cards file opened (each card checked as vx418ctl --cards checks it), a card
// added or edited by its address, cards removed, the table saved as a cards file.
#include "app/rack_text.h"
#include "app/rack_window.h"

#include "engine/cards_file.h"
#include "link/shown_text.h"
#include "link/text.h"

namespace {

constexpr const wchar_t* kAddCaption = L"Add card";
constexpr const wchar_t* kEditCaption = L"Edit card";
constexpr const char* kCardsHeader = "mac,ip,serial,set-mac,set-ip,set-mask\n";

} // namespace

using namespace rack_text;

bool CRackWindow::LoadCards(const std::wstring& path) {
    std::vector<CardRow> rows;
    std::string error;
    // The same cards are refused for the same reasons as vx418ctl --cards refuses them: the file's
    // rules, then each card's address against this computer's own addresses and subnets.
    if (!TakeCardsFile(Narrow(path), rows, error)) {
        // The table, its unsaved cards and its results stay as they were.
        m_layer.MessageBox(WindowText(Widen(error), WindowLines::Kept), kCaption, MsgIcon::Error,
                           MsgButtons::Ok);
        return false;
    }
    m_cards.clear();
    for (const CardRow& row : rows) {
        RackCard card;
        card.address = row.address;
        card.serial = row.serial;
        card.setMac = row.setMac;
        card.setIp = row.setIp;
        card.setMask = row.setMask;
        m_cards.push_back(std::move(card));
    }
    m_lastAction.clear();
    m_lastKind.reset();
    m_lastImage.reset();
    ++m_loads;
    m_ledgerNote.clear();
    ShowTable();
    // Each row's last known state comes from the ledger, on its own thread.
    LookUpLastKnown();
    return true;
}

void CRackWindow::AddOrEdit(std::optional<std::size_t> row) {
    RackAddress address;
    if (row) {
        address.mac = m_cards[*row].address.MacText();
        address.ip = m_cards[*row].address.IpText();
    }
    const wchar_t* caption = row ? kEditCaption : kAddCaption;
    while (true) {
        const std::optional<RackAddress> typed = m_layer.AskAddress(caption, address);
        if (!typed)
            return;
        address = *typed;
        // The table with the typed card is checked as a cards file is: the same rules for the
        // MAC and the address, and no IP or MAC twice.
        std::string text = "mac,ip\n";
        for (std::size_t i = 0; i < m_cards.size(); ++i)
            if (!row || i != *row)
                text += Utf8(m_cards[i].address.MacText()) + "," + Utf8(m_cards[i].address.IpText()) + "\n";
        text += Csv(address.mac) + "," + Csv(address.ip) + "\n";
        std::vector<CardRow> parsed;
        std::string error;
        if (!ParseCardsText(text, parsed, error)) {
            // The error names the line of the made-up file; the user needs only its reason.
            const std::size_t colon = error.find(": ");
            m_layer.MessageBox(
                WindowText(Widen(colon == std::string::npos ? error : error.substr(colon + 2))), caption,
                MsgIcon::Error, MsgButtons::Ok);
            continue;
        }
        // And its address against this computer's, as a card of a cards file.
        if (!CardUsableOnThisHost(parsed.back().address, error)) {
            m_layer.MessageBox(WindowText(Widen(error)), caption, MsgIcon::Error, MsgButtons::Ok);
            continue;
        }
        RackCard card;
        if (row)
            card = m_cards[*row];
        card.address = parsed.back().address;
        if (row) {
            m_cards[*row] = std::move(card);
        } else {
            m_cards.push_back(std::move(card));
        }
        ShowTable();
        m_layer.SelectRows({row ? *row : m_cards.size() - 1});
        return;
    }
}

void CRackWindow::RemoveSelected() {
    const std::vector<std::size_t> rows = m_layer.SelectedRows();
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
        if (*it < m_cards.size())
            m_cards.erase(m_cards.begin() + static_cast<std::ptrdiff_t>(*it));
    ShowTable();
}

void CRackWindow::OpenCards() {
    if (const std::optional<std::wstring> path = m_layer.ChooseOpenFile(kCardsFilter, kCardsPattern))
        LoadCards(*path);
}

void CRackWindow::SaveCards() {
    if (const std::optional<std::wstring> path = m_layer.ChooseSaveFile(kCardsFilter, kCardsPattern))
        WriteFile(WithCsvExtension(*path), CardsText());
}

std::string CRackWindow::CardsText() const {
    std::string text = kCardsHeader;
    const auto optional = [](const std::optional<std::wstring>& value) { return value ? Csv(*value) : ""; };
    for (const RackCard& card : m_cards)
        text += Csv(card.address.MacText()) + "," + Csv(card.address.IpText()) + "," + optional(card.serial) +
                "," + optional(card.setMac) + "," + optional(card.setIp) + "," + optional(card.setMask) +
                "\n";
    return text;
}
