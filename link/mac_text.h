// MAC address text ("02:11:22:33:44:55") to six bytes and back, as the
// ARP binding, APPLY and the settings panel use it, and the rule for which MACs a card can have.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

using MacBytes = std::array<std::uint8_t, 6>;

// Lenient parse of six colon-separated hexadecimal groups: an empty group gives 0,
// a longer group keeps the value of its last two digits.
void ParseMac(const std::wstring& text, MacBytes& bytes);
// A MAC text as the dialog's field takes it: hex digits and colons in the places of
// "00:00:00:00:00:00", any length up to 17; completed from the template and upper-cased. An empty
// text gives the template itself: whoever takes a MAC from the user refuses that first.
bool CompleteMacText(std::wstring_view text, std::wstring& completed);
bool CompleteMacText(std::string_view text, std::wstring& completed);
// Upper-case text with two digits per byte and colons between.
std::wstring FormatMac(const MacBytes& bytes);

// Why six bytes cannot be a card's MAC address: a card has a unicast address, so the all-zero
// address, the broadcast address and every address with the group bit of its first byte set
// (multicast) are refused before anything is sent to them or stored in a card.
enum class MacRefusal { None, AllZero, Broadcast, Multicast };
MacRefusal CardMacRefusal(const MacBytes& bytes);
// The reason in words, for the front ends' messages; empty for None.
const char* MacRefusalText(MacRefusal refusal);
