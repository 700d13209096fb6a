/*
 * Converts the serial and address fields of a settings block to text and back. The store functions
 * check the text before they write, so a refused value leaves the field intact.
 */
#include "protocol/settings_block.h"

#include "link/ip_text.h"
#include "link/text.h"

#include <cstring>

namespace {
const wchar_t* const kAddressFormat = L"%d.%d.%d.%d";
}

std::string SerialText(const SettingsBlock& block) {
    // The search is bounded because a serial filling all 20 bytes has no NUL.
    const void* nul = std::memchr(block.szSerialNumber, '\0', SERIAL_FIELD_SIZE);
    const std::size_t length =
        nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - block.szSerialNumber)
            : SERIAL_FIELD_SIZE;
    return std::string(block.szSerialNumber, length);
}

bool StoreSerial(SettingsBlock& block, const std::string& text) {
    if (text.size() >= SERIAL_FIELD_SIZE || text.find('\0') != std::string::npos)
        return false;
    std::memcpy(block.szSerialNumber, text.data(), text.size());
    // Bytes after this NUL keep their old content.
    block.szSerialNumber[text.size()] = '\0';
    return true;
}

std::wstring FormatAddressField(const std::uint8_t (&field)[4]) {
    return FormatW(kAddressFormat, field[3], field[2], field[1], field[0]);
}

bool StoreAddressField(std::uint8_t (&field)[4], const std::wstring& text) {
    std::uint32_t address = 0;
    if (!ParseIpv4(text, address))
        return false;
    for (int i = 0; i < 4; ++i)
        field[i] = static_cast<std::uint8_t>(address >> (8 * i));
    return true;
}
