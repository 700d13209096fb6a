#include "cli/card_record.h"

#include "link/shown_text.h"
#include "vx418_version.h"

#include <cstdio>

namespace {

const char* const kProgram = "vx418ctl ";
const char* const kMessagePrefix = "vx418ctl: ";

} // namespace

CCliLedger::CCliLedger(const CliOptions& options)
    : m_writer(ChooseLedger(options.ledgerFile, options.noLedger)) {
    m_run.program = std::string(kProgram) + VX418_VERSION;
    m_run.arguments = options.arguments;
}

void CCliLedger::SetImage(const CommandInput& input) {
    if (m_writer.Off() || !input.image)
        return;
    m_run.imageJson = ImageFactsJson(*input.image);
}

void CCliLedger::Record(const CardReport& report, const std::optional<ReportIdentity>& identityBefore,
                        const std::optional<SettingsBlock>& settingsBefore, double seconds) {
    CardOperation operation{report, identityBefore, settingsBefore, seconds};
    RecordCardOperation(&m_writer, m_run, operation);
}

void CCliLedger::Finish() {
    if (m_finished)
        return;
    m_finished = true;
    const std::string message = LedgerLossMessage(m_writer.Finish());
    if (!message.empty())
        std::fprintf(stderr, "%s%s\n", kMessagePrefix, TerminalText(message).c_str());
}
