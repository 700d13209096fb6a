// The simulated card's 128-byte settings block and its text forms: serial
// number, MAC address, IPv4 fields, and the 256-digit hexadecimal form used on
// the command line and in state files.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cardsim {

inline constexpr std::size_t CARD_SETTINGS_SIZE = 128;
inline constexpr std::size_t CARD_SERIAL_OFFSET = 0;
inline constexpr std::size_t CARD_SERIAL_SIZE = 20;
inline constexpr std::size_t CARD_MAC_OFFSET = 20;
inline constexpr std::size_t CARD_IP_OFFSET = 28;
inline constexpr std::size_t CARD_MASK_OFFSET = 32;

inline constexpr const char* DEFAULT_SERIAL = "VX418-000123-001";
inline constexpr const char* DEFAULT_MAC = "02:11:22:33:44:55";
inline constexpr const char* DEFAULT_IP = "192.168.1.10";
inline constexpr const char* DEFAULT_MASK = "255.255.255.0";

using SettingsBytes = std::array<std::uint8_t, CARD_SETTINGS_SIZE>;

// The block with the default serial, MAC, IP and mask; every other byte 0.
SettingsBytes DefaultSettings();

// Each setter leaves the block unchanged and returns false when the text does
// not fit or parse. The serial takes at most 19 bytes and is NUL-padded.
bool SetSettingsSerial(SettingsBytes& block, std::string_view text);
// Six two-digit hexadecimal groups separated by colons.
bool SetSettingsMac(SettingsBytes& block, std::string_view text);
// Dotted IPv4 a.b.c.d, stored as the bytes d, c, b, a.
bool SetSettingsIp(SettingsBytes& block, std::string_view text);
bool SetSettingsMask(SettingsBytes& block, std::string_view text);

// The value of one hexadecimal digit (either case), -1 for any other character.
int HexDigitValue(char c);

std::string HexText(const std::uint8_t* bytes, std::size_t count);
// Pairs of hexadecimal digits (either case) to bytes; false on an odd count or another character.
bool ParseHexText(std::string_view text, std::vector<std::uint8_t>& bytes);
// Exactly 256 hexadecimal digits.
bool SettingsFromHex(std::string_view text, SettingsBytes& block);

} // namespace cardsim
