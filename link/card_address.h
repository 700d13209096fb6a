// A card's address as every front end takes it from the user: its IP and MAC, checked once into
// one typed value that goes down to the link, the one rule each part follows, the text forms for
// showing it, and the words of a refusal.
#pragma once

#include "link/ip_text.h"
#include "link/mac_text.h"

#include <cstdint>
#include <string>
#include <string_view>

struct CardAddress {
    std::uint32_t ip = 0; // host order; 0: none (a text that did not parse; no card has 0.x.x.x)
    MacBytes mac{};       // all zero: none (no card has it)

    // Dotted ("192.168.1.10") and upper-case with colons ("02:11:22:33:44:5A"): the texts a
    // card's address is shown, stored and named by. For an address taken by the rules below
    // they are the text the user wrote, the MAC completed from "00:00:00:00:00:00".
    std::wstring IpText() const;
    std::wstring MacText() const;

    bool HasIp() const { return ip != 0; }
    bool HasMac() const { return mac != MacBytes{}; }
    bool operator==(const CardAddress&) const = default;
};

// Why a text is not a value a card can take (its address, or the address or mask it is to store).
enum class AddressFault { None, NotMac, NotIp, RefusedMac, RefusedIp, RefusedMask };
struct AddressCheck {
    AddressFault fault = AddressFault::None;
    // The rule that refused it, for RefusedMac, RefusedIp and RefusedMask.
    MacRefusal mac = MacRefusal::None;
    IpRefusal ip = IpRefusal::None;
    MaskRefusal mask = MaskRefusal::None;

    bool Ok() const { return fault == AddressFault::None; }
};

// A MAC as vx418ctl's options and the cards file take it: the dialog field's text rule
// (completed from the template, so "02:11:22" stands for 02:11:22:00:00:00), never empty, then
// the unicast rule. mac is set only when the text is taken.
AddressCheck ParseCardMac(std::string_view text, MacBytes& mac);
// A strict dotted IPv4 address that a card can have (not 0.x.x.x, the broadcast or a multicast
// address). The rules that need this computer's interface table come after, once per card.
AddressCheck ParseCardIp(std::string_view text, std::uint32_t& ip);
// A subnet mask a card can store: dotted, not zero, its one bits without a gap.
AddressCheck ParseCardMask(std::string_view text, std::uint32_t& mask);

// The refusal of value, given as name (an option, "--ip", or a column, "ip"), in words:
// "--ip \"1.2.3\" is not an IPv4 address (...)". What came from outside is quoted safely.
std::string AddressCheckText(const std::string& name, std::string_view value, const AddressCheck& check);

// The dialog's edge: its fields' texts as they stand, the IP dotted text or anything else (none),
// the MAC completed by the field (each group read leniently, as the ARP binding always read it).
// Nothing is refused here; the dialog and the link say what is wrong with the result.
CardAddress CardAddressOfFields(std::wstring_view ipText, const std::wstring& macText);
