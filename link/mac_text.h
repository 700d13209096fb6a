// MAC address text ("02:11:22:33:44:55") to six bytes and back, as the
// ARP binding, APPLY and the settings panel use it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

using MacBytes = std::array<std::uint8_t, 6>;

// Lenient parse of six colon-separated hexadecimal groups: an empty group gives 0,
// a longer group keeps the value of its last two digits.
void ParseMac(const std::wstring& text, MacBytes& bytes);
// Upper-case text with two digits per byte and colons between.
std::wstring FormatMac(const MacBytes& bytes);
