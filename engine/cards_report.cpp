#include "engine/cards_report.h"

#include "commands/exit_codes.h"
#include "link/json_text.h"
#include "link/mac_text.h"
#include "link/text.h"
#include "protocol/card_link.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace {

// Pads with zeros to eight hex digits: 0x1A2B becomes 0x00001A2B.
const char* const kPartIdFormat = "0x%08X";

// Appends the members of a JSON object's text ("{...}") to the object being built.
std::string WithMembers(std::string object, const std::string& members) {
    // Two characters or fewer is an empty object or no text at all, where adding a comma would
    // break the JSON. Otherwise {"a":1} and {"b":2} become {"a":1,"b":2}: the first loses its
    // closing brace and the second its opening one. The first object must already have a member,
    // or the comma would follow its brace directly.
    if (members.size() <= 2)
        return object;
    object.pop_back();
    object += ',';
    object.append(members, 1, std::string::npos);
    return object;
}

} // namespace

ReportIdentity IdentityOf(const CCardLink& link) {
    ReportIdentity identity;
    identity.partId = link.m_nPartId;
    identity.bootloader1 = link.m_strBootCodeVersion;
    identity.bootloader2 = link.m_strBootloader2Version;
    identity.firmwareVersion = link.m_strFirmwareVersion;
    identity.firmwareDate = link.m_strFirmwareDate;
    identity.hardwareVersion = link.m_strHardwareVersion;
    return identity;
}

const char* MessageIconName(MsgIcon icon) {
    switch (icon) {
    case MsgIcon::Error:
        return "error";
    case MsgIcon::Warning:
        return "warning";
    case MsgIcon::Question:
        return "question";
    case MsgIcon::Information:
        return "information";
    case MsgIcon::Stop:
        return "stop";
    }
    // For a value outside the enum. The switch has no default, so a compiler can warn when a new
    // icon is not handled.
    return "error";
}

std::string ReportIdentityJson(const ReportIdentity& identity) {
    return CJsonObject()
        .Add("part_id", FormatA(kPartIdFormat, identity.partId))
        .Add("bootloader1", Narrow(identity.bootloader1))
        .Add("bootloader2", Narrow(identity.bootloader2))
        .Add("firmware_version", Narrow(identity.firmwareVersion))
        .Add("firmware_date", Narrow(identity.firmwareDate))
        .Add("hardware_version", Narrow(identity.hardwareVersion))
        .Text();
}

std::string ReportSettingsJson(const SettingsBlock& settings) {
    MacBytes mac{};
    // std::copy does not check the target, so MacBytes must have room for the whole of
    // abMacAddress.
    std::copy(std::begin(settings.abMacAddress), std::end(settings.abMacAddress), mac.begin());
    return CJsonObject()
        .Add("serial", SerialText(settings))
        .Add("mac", Narrow(FormatMac(mac)))
        .Add("ip", Narrow(FormatAddressField(settings.dwIpAddress)))
        .Add("mask", Narrow(FormatAddressField(settings.dwSubnetMask)))
        .Text();
}

std::vector<CardMessage> RowMessages(const std::vector<CardMessage>& messages) {
    const auto failure = [](const CardMessage& message) {
        return message.icon == MsgIcon::Error || message.icon == MsgIcon::Warning ||
               message.icon == MsgIcon::Stop;
    };
    std::size_t last = messages.size();
    while (last > 0 && !failure(messages[last - 1]))
        --last;
    if (last == 0)
        return messages.empty() ? std::vector<CardMessage>() : std::vector<CardMessage>{messages.back()};
    std::size_t first = last - 1;
    while (first > 0 && failure(messages[first - 1]))
        --first;
    return std::vector<CardMessage>(messages.begin() + static_cast<std::ptrdiff_t>(first),
                                    messages.begin() + static_cast<std::ptrdiff_t>(last));
}

std::string ReportMessagesJson(const std::vector<CardMessage>& messages) {
    std::string array = "[";
    for (const CardMessage& message : messages) {
        if (array.size() > 1)
            array += ',';
        array += CJsonObject()
                     .Add("caption", Narrow(message.caption))
                     .Add("text", Narrow(message.text))
                     .Add("icon", MessageIconName(message.icon))
                     .Text();
    }
    return array + "]";
}

std::string ReceiveJson(const PortStatistics& statistics) {
    return CJsonObject()
        .Add("buffer_bytes", static_cast<std::int64_t>(statistics.receiveBuffer))
        .Add("buffer_wanted", static_cast<std::int64_t>(statistics.receiveBufferWanted))
        .Add("buffer_small", statistics.ReceiveBufferSmall())
        .Add("drops_counted", statistics.arrivalsStamped)
        .Add("dropped", static_cast<std::int64_t>(statistics.dropped))
        .Text();
}

std::string LinkFiguresJson(const LinkFigures& figures) {
    return CJsonObject()
        .Add("sent", static_cast<std::int64_t>(figures.sent))
        .Add("received", static_cast<std::int64_t>(figures.received))
        .Add("timeouts", static_cast<std::int64_t>(figures.timeouts))
        .Add("resends", static_cast<std::int64_t>(figures.resends))
        .Add("recoveries", static_cast<std::int64_t>(figures.recoveries))
        .Add("dropped", static_cast<std::int64_t>(figures.dropped))
        .Add("rtt_median_us", static_cast<std::int64_t>(figures.rttMedianMs * 1000 + 0.5))
        .Add("rtt_worst_us", static_cast<std::int64_t>(figures.rttWorstMs * 1000 + 0.5))
        .Text();
}

std::string CardObjectJson(const CardReport& card) {
    CJsonObject json;
    json.Add("command", card.command)
        .Add("exit_code", card.code)
        .Add("result", ResultCodeName(card.code))
        .AddRaw("card", CJsonObject().Add("ip", Narrow(card.ip)).Add("mac", Narrow(card.mac)).Text());
    if (card.identity)
        json.AddRaw("identity", ReportIdentityJson(*card.identity));
    if (card.settings)
        json.AddRaw("settings", ReportSettingsJson(*card.settings));
    json.AddRaw("messages", ReportMessagesJson(card.messages));
    if (!card.link.empty())
        json.AddRaw("link", card.link);
    // The command's own members follow the common ones.
    return WithMembers(json.Text(), card.commandMembers);
}

std::string CardReportJson(const CardReport& card) {
    // The message is wrapped in an object of its own so that WithMembers can append it, after the
    // command's members.
    return WithMembers(CardObjectJson(card), CJsonObject().Add("message", card.message).Text());
}

std::string CardsReportJson(const CardsReport& report) {
    CJsonObject json;
    json.Add("command", report.command)
        .Add("exit_code", report.code)
        .Add("result", ResultCodeName(report.code));
    std::string cards = "[";
    for (const CardReport& card : report.cards) {
        if (cards.size() > 1)
            cards += ',';
        cards += CardReportJson(card);
    }
    json.AddRaw("cards", cards + "]");
    // How many cards needed recovery from lost datagrams at least once.
    json.Add("cards_recovered", static_cast<std::int64_t>(std::count_if(
                                    report.cards.begin(), report.cards.end(),
                                    [](const CardReport& card) { return card.recoveries > 0; })));
    if (report.receive)
        json.AddRaw("receive", ReceiveJson(*report.receive));
    json.AddRaw("messages", ReportMessagesJson(report.messages));
    return json.Text();
}
