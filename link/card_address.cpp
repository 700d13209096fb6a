#include "link/card_address.h"

#include "link/shown_text.h"
#include "link/text.h"

namespace {

const char* const kNotMac =
    "%s \"%s\" is not a MAC address (six groups of two hex digits: 02:11:22:33:44:55)";
const char* const kNotIp = "%s \"%s\" is not an IPv4 address (four numbers 0-255: 192.168.1.10)";
const char* const kRefused = "%s \"%s\" is refused: %s";

AddressCheck Fault(AddressFault fault) {
    AddressCheck check;
    check.fault = fault;
    return check;
}

} // namespace

std::wstring CardAddress::IpText() const {
    return FormatW(L"%u.%u.%u.%u", ip >> 24, (ip >> 16) & 0xFFu, (ip >> 8) & 0xFFu, ip & 0xFFu);
}

std::wstring CardAddress::MacText() const {
    return FormatMac(mac);
}

AddressCheck ParseCardMac(std::string_view text, MacBytes& mac) {
    std::wstring completed;
    if (text.empty() || !CompleteMacText(text, completed))
        return Fault(AddressFault::NotMac);
    MacBytes bytes{};
    ParseMac(completed, bytes);
    if (const MacRefusal refusal = CardMacRefusal(bytes); refusal != MacRefusal::None) {
        AddressCheck check = Fault(AddressFault::RefusedMac);
        check.mac = refusal;
        return check;
    }
    mac = bytes;
    return {};
}

AddressCheck ParseCardIp(std::string_view text, std::uint32_t& ip) {
    std::uint32_t address = 0;
    if (!ParseIpv4(text, address))
        return Fault(AddressFault::NotIp);
    if (const IpRefusal refusal = CardIpRefusal(address); refusal != IpRefusal::None) {
        AddressCheck check = Fault(AddressFault::RefusedIp);
        check.ip = refusal;
        return check;
    }
    ip = address;
    return {};
}

AddressCheck ParseCardMask(std::string_view text, std::uint32_t& mask) {
    std::uint32_t value = 0;
    if (!ParseIpv4(text, value))
        return Fault(AddressFault::NotIp);
    if (const MaskRefusal refusal = SubnetMaskRefusal(value); refusal != MaskRefusal::None) {
        AddressCheck check = Fault(AddressFault::RefusedMask);
        check.mask = refusal;
        return check;
    }
    mask = value;
    return {};
}

std::string AddressCheckText(const std::string& name, std::string_view value, const AddressCheck& check) {
    switch (check.fault) {
    case AddressFault::NotMac:
        return FormatTexts(kNotMac, name, QuotedText(value));
    case AddressFault::NotIp:
        return FormatTexts(kNotIp, name, QuotedText(value));
    case AddressFault::RefusedMac:
        return FormatTexts(kRefused, name, QuotedText(value), MacRefusalText(check.mac));
    // A dotted address that parsed holds nothing but digits and dots: it stands as written.
    case AddressFault::RefusedIp:
        return FormatTexts(kRefused, name, std::string(value), IpRefusalText(check.ip));
    case AddressFault::RefusedMask:
        return FormatTexts(kRefused, name, std::string(value), MaskRefusalText(check.mask));
    case AddressFault::None:
        break;
    }
    return {};
}

CardAddress CardAddressOfFields(std::wstring_view ipText, const std::wstring& macText) {
    CardAddress address;
    if (!ParseIpv4(ipText, address.ip))
        address.ip = 0;
    ParseMac(macText, address.mac);
    return address;
}
