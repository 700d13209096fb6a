// The results of a run over many cards as JSON: one object per card and one document for the
// run. vx418ctl --json --cards prints it and the rack window saves it, both built here so that a
// script reads either the same way.
#pragma once

#include "commands/command_result.h"
#include "engine/card_events.h"
#include "link/udp_link.h"
#include "link/udp_port.h"
#include "protocol/settings_block.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class CCardLink;

// What a card reported of itself while connected.
struct ReportIdentity {
    std::uint32_t partId = 0;
    std::wstring bootloader1, bootloader2, firmwareVersion, firmwareDate, hardwareVersion;
};
// The identity values the link holds now.
ReportIdentity IdentityOf(const CCardLink& link);

// One card's object.
struct CardReport {
    std::string command; // "update-firmware", "info", ...
    int code = 0;        // its result code (engine/exit_codes.h)
    std::wstring ip, mac;
    std::optional<ReportIdentity> identity; // when it was read
    std::optional<SettingsBlock> settings;  // when it was read
    // What a command that stores settings read back afterwards (for the ledger; not in the JSON).
    std::optional<SettingsBlock> settingsAfter;
    std::vector<CardMessage> messages; // every message of the card, oldest first
    std::string link;                  // the card's link figures (LinkFiguresJson), or empty
    std::uint64_t recoveries = 0;      // of those figures (not in the card's object)
    std::string commandMembers;        // the command's own members, as a JSON object ("{...}"), or empty
    std::string message;               // what the card's row of the table says
};

// The run's document: the run's command and code, every card, the port's receiving once it was
// opened, and the run's own messages.
struct CardsReport {
    std::string command;
    int code = 0;
    std::vector<CardReport> cards;
    std::optional<PortStatistics> receive;
    std::vector<CardMessage> messages;
};

// The card's object as a single card's run prints it (its row's message is not part of it).
std::string CardObjectJson(const CardReport& card);
// The card's object in the run's document: as above, ended by its row's message.
std::string CardReportJson(const CardReport& card);
std::string CardsReportJson(const CardsReport& report);

// Parts of the document that a single card's JSON has too.
std::string ReportIdentityJson(const ReportIdentity& identity);
std::string ReportSettingsJson(const SettingsBlock& settings);
std::string ReportMessagesJson(const std::vector<CardMessage>& messages);
std::string ReceiveJson(const PortStatistics& statistics);
// The messages that a card's one line shows (its row in the rack window, its line in the table of
// vx418ctl --cards, its results' "message"): its last error or warning with the ones that came
// right before it (the cause, "Write error at ..." before "Update failed"), else its last message.
std::vector<CardMessage> RowMessages(const std::vector<CardMessage>& messages);
// The JSON object of one card's link figures: datagrams sent and received, time-outs, RESENDs,
// recoveries, late or stray datagrams dropped, round trips (median and worst, in microseconds).
std::string LinkFiguresJson(const LinkFigures& figures);
// A list of sector numbers ("[6,8]").
std::string SectorListJson(const std::vector<int>& sectors);
// The icon's name in the messages ("error", "information").
const char* MessageIconName(MsgIcon icon);
