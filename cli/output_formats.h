// vx418ctl's JSON pieces, usage errors and the datagram log.
#pragma once

#include "cli/cli_run.h"
#include "engine/cards_report.h"

// The notifier's messages, oldest first, as the results carry them.
std::vector<CardMessage> CardMessages(const CConsoleNotifier& notifier);
// The card's object of the results after its command ended with code (without its row's message).
CardReport ReportOf(const CliRun& run, int code, const CardReadout& card, std::vector<CardMessage> messages);

// A usage error on standard error (and as JSON when wanted); returns EXIT_USAGE.
int ReportUsageError(const std::string& commandName, bool json, const std::string& error);
// One line of the datagram log: time, the card (when many), direction, length and the bytes (the
// kept ones, marked as cut when the datagram was longer).
std::string DatagramLogLine(const std::string& card, const char* direction, const char* data,
                            std::size_t kept, std::size_t length);
