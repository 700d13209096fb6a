// The results of the last actions: as CSV where the user chooses and as the JSON of vx418ctl's
// many-card run beside it.
#include "app/rack_text.h"
#include "app/rack_window.h"

#include "commands/exit_codes.h"
#include "engine/cards_report.h"
#include "link/text.h"

#include <fstream>

namespace {

constexpr const wchar_t* kResultsFilter = L"Results (*.csv)";
constexpr const wchar_t* kCannotWrite = L"%ls could not be written.";
constexpr const char* kResultsHeader =
    "ip,mac,state,result,serial,firmware_version,firmware_date,hardware_version,message\n";

} // namespace

using namespace rack_text;

bool CRackWindow::WriteFile(const std::wstring& path, const std::string& text) {
    std::ofstream out(Narrow(path), std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        m_layer.MessageBox(FormatW(kCannotWrite, path.c_str()), kCaption, MsgIcon::Error, MsgButtons::Ok);
        return false;
    }
    return true;
}

// The results beside each other: the CSV where the user chose, the JSON with the same name.
void CRackWindow::SaveResults() {
    const std::optional<std::wstring> chosen = m_layer.ChooseSaveFile(kResultsFilter, kCardsPattern);
    if (!chosen)
        return;
    const std::optional<std::wstring> path = WithCsvExtension(*chosen);
    std::wstring json = *path;
    const std::size_t dot = json.find_last_of(L'.');
    const std::size_t separator = json.find_last_of(L"/\\");
    if (dot != std::wstring::npos && (separator == std::wstring::npos || dot > separator))
        json.erase(dot);
    json += L".json";
    if (WriteFile(*path, ResultsCsv()))
        WriteFile(json, ResultsJson() + "\n");
}

std::string CRackWindow::ResultsCsv() const {
    std::string text = kResultsHeader;
    for (std::size_t row = 0; row < m_cards.size(); ++row) {
        const RackCard& card = m_cards[row];
        const CardReadout& readout = card.readout;
        std::string state;
        if (card.ran) {
            state = card.state == CardState::Done ? "done"
                    : card.state == CardState::Failed
                        ? (card.end == CommandEnd::NoAnswer ? "no answer" : "failed")
                    : card.state == CardState::Stopped ? "stopped"
                                                       : "running";
        }
        text += Csv(card.address.IpText()) + "," + Csv(card.address.MacText()) + "," + state + "," +
                (card.ran ? CommandEndName(card.end) : "") + "," +
                (readout.settingsRead ? Csv(Widen(SerialText(readout.settings))) : "") + "," +
                (!readout.identity ? std::string(",,")
                 : readout.firmwareGone
                     ? Csv(kFirmwareGone) + ",," + Csv(readout.identity->hardwareVersion)
                     : Csv(readout.identity->firmwareVersion) + "," + Csv(readout.identity->firmwareDate) +
                           "," + Csv(readout.identity->hardwareVersion)) +
                "," + Csv(RowMessage(card)) + "\n";
    }
    return text;
}

std::string CRackWindow::ResultsJson() const {
    // The cards of the table that an action ran on, each as its last action left it.
    CardsReport report;
    std::size_t failed = 0;
    for (const RackCard& card : m_cards) {
        if (!card.ran)
            continue;
        CardReport& shown = report.cards.emplace_back();
        shown.command = card.command;
        shown.code = CommandEndCode(card.end);
        shown.ip = card.address.IpText();
        shown.mac = card.address.MacText();
        if (card.readout.identity)
            shown.identity = card.readout.identity;
        if (card.readout.settingsRead)
            shown.settings = card.readout.settings;
        shown.messages = card.messages;
        shown.link = card.readout.link;
        shown.recoveries = card.readout.recoveries;
        shown.commandMembers = card.members;
        shown.message = Narrow(RowMessage(card));
        failed += shown.code != EXIT_OK;
    }
    if (m_lastKind)
        report.command = RackCommandName(*m_lastKind);
    // As a run of vx418ctl ends: a stop (or a declined question) whatever the cards say, else
    // some cards failed, else success.
    report.code = m_stopped ? EXIT_INTERRUPTED : failed > 0 ? EXIT_SOME_CARDS_FAILED : EXIT_OK;
    report.receive = m_receive;
    report.messages = m_runMessages;
    return CardsReportJson(report);
}
