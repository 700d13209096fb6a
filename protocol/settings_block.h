// The card's 128-byte settings block: serial number, MAC address, IP address
// and subnet mask, with bytes the tool does not interpret carried unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr std::uint32_t SETTINGS_ADDRESS = 0x20040000;
inline constexpr std::size_t SETTINGS_SIZE = 128;
inline constexpr std::size_t SERIAL_FIELD_SIZE = 20;

struct SettingsBlock {
    char szSerialNumber[SERIAL_FIELD_SIZE]; // 8-bit text, NUL-terminated within the field
    std::uint8_t abMacAddress[6];           // in the order the text is written
    std::uint8_t abReserved1[2];            // not interpreted
    std::uint8_t dwIpAddress[4];            // a.b.c.d stored as d, c, b, a
    std::uint8_t dwSubnetMask[4];           // encoded like dwIpAddress
    std::uint8_t abReserved2[92];           // not interpreted
};
static_assert(sizeof(SettingsBlock) == SETTINGS_SIZE);
static_assert(offsetof(SettingsBlock, dwIpAddress) == 28);
static_assert(offsetof(SettingsBlock, abReserved2) == 36);

// The serial text: the bytes before the first NUL, never beyond the field.
std::string SerialText(const SettingsBlock& block);
// Writes text into the serial field, NUL-terminated; a text of 20 or more bytes
// does not fit and leaves the field unchanged (returns false).
bool StoreSerial(SettingsBlock& block, const std::string& text);

// "a.b.c.d" of a field stored as d, c, b, a.
std::wstring FormatAddressField(const std::uint8_t (&field)[4]);
// Parses dotted IPv4 text into a field stored as d, c, b, a; false (field
// unchanged) when the text is not a dotted IPv4 address.
bool StoreAddressField(std::uint8_t (&field)[4], const std::wstring& text);
