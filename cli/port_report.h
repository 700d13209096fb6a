// How a run reports the receiving of its port: the receive buffer when it is smaller than a rack
// needs, and the datagrams lost on this computer, as lines of the datagram log and as JSON.
#pragma once

#include "engine/cards_report.h" // the JSON object of the port's receiving
#include "link/udp_port.h"

#include <string>

// The log's word about the receive buffer: one line when it is smaller than wanted, else empty.
std::string ReceiveBufferLogText(const PortStatistics& statistics);
// The log's word about datagrams lost on this computer: one line when any were, else empty.
std::string DroppedLogText(const PortStatistics& statistics);
// Writes the two lines above that have something to say to the datagram log (at the end of a
// run); false with failure set when the log could not be written.
bool LogPortStatistics(const PortStatistics& statistics, std::string& failure);

// The log's line of one card's link figures (at the end of its command).
std::string LinkFiguresLogText(const std::string& card, const LinkFigures& figures);
