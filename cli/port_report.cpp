#include "cli/port_report.h"

#include "cli/console.h"
#include "link/text.h"

namespace {

const char* const kSmallBufferText =
    "port receive buffer %llu bytes, smaller than the %llu wanted: datagrams may be dropped on this "
    "computer when many cards answer at once (run with the right to administer the network, or raise "
    "the system's limit)";
const char* const kLinkFiguresText =
    "%slink sent %llu received %llu timeouts %llu resends %llu recoveries %llu dropped %llu "
    "rtt median %.1f ms worst %.1f ms";
const char* const kDroppedText = "port %llu datagrams dropped on this computer (no room to receive them)";

// Starts like the datagram lines, with the UTC time; WriteLogLine adds the newline.
std::string LogLine(const std::string& text) {
    return console::UtcTimestamp() + " " + text;
}

} // namespace

std::string ReceiveBufferLogText(const PortStatistics& statistics) {
    if (!statistics.ReceiveBufferSmall())
        return std::string();
    // The casts make the arguments match %llu whatever the fields' own width.
    return LogLine(FormatA(kSmallBufferText, static_cast<unsigned long long>(statistics.receiveBuffer),
                           static_cast<unsigned long long>(statistics.receiveBufferWanted)));
}

std::string DroppedLogText(const PortStatistics& statistics) {
    if (statistics.dropped == 0)
        return std::string();
    return LogLine(FormatA(kDroppedText, static_cast<unsigned long long>(statistics.dropped)));
}

bool LogPortStatistics(const PortStatistics& statistics, std::string& failure) {
    // Both texts are built before the first write. The first failed write ends the loop; having
    // nothing to write counts as success.
    for (const std::string& line : {ReceiveBufferLogText(statistics), DroppedLogText(statistics)})
        if (!line.empty() && !console::WriteLogLine(line, failure))
            return false;
    return true;
}

std::string LinkFiguresLogText(const std::string& card, const LinkFigures& figures) {
    const std::string prefix = card.empty() ? std::string() : card + " ";
    return LogLine(FormatA(
        kLinkFiguresText, prefix.c_str(), static_cast<unsigned long long>(figures.sent),
        static_cast<unsigned long long>(figures.received), static_cast<unsigned long long>(figures.timeouts),
        static_cast<unsigned long long>(figures.resends), static_cast<unsigned long long>(figures.recoveries),
        static_cast<unsigned long long>(figures.dropped), figures.rttMedianMs, figures.rttWorstMs));
}
