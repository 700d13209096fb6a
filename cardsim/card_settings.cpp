/*
 * Builds and edits the card's settings block from text, and turns bytes into hexadecimal text and
 * back. Each setter checks its whole text before it writes its own byte range, so a refused value
 * leaves the block as it was. DefaultSettings runs the setters over a zeroed block, while HexText
 * and SettingsFromHex carry the block as a whole.
 */
#include "cardsim/card_settings.h"

#include "link/ip_text.h"

#include <algorithm>

namespace cardsim {

namespace {

bool SetAddressField(SettingsBytes& block, std::size_t offset, std::string_view text) {
    std::uint32_t address = 0;
    if (!::ParseIpv4(text, address))
        return false;
    for (std::size_t i = 0; i < 4; ++i)
        block[offset + i] = static_cast<std::uint8_t>(address >> (8 * i));
    return true;
}

} // namespace

SettingsBytes DefaultSettings() {
    SettingsBytes block{};
    SetSettingsSerial(block, DEFAULT_SERIAL);
    SetSettingsMac(block, DEFAULT_MAC);
    SetSettingsIp(block, DEFAULT_IP);
    SetSettingsMask(block, DEFAULT_MASK);
    return block;
}

bool SetSettingsSerial(SettingsBytes& block, std::string_view text) {
    // The strict limit leaves room for at least one NUL after the text; a NUL inside it would end
    // the serial early.
    if (text.size() >= CARD_SERIAL_SIZE || text.find('\0') != std::string_view::npos)
        return false;
    // Clearing the whole field first keeps the tail of a longer, older serial from showing behind
    // a shorter one.
    std::fill_n(block.begin() + CARD_SERIAL_OFFSET, CARD_SERIAL_SIZE, std::uint8_t{0});
    std::copy(text.begin(), text.end(), block.begin() + CARD_SERIAL_OFFSET);
    return true;
}

bool SetSettingsMac(SettingsBytes& block, std::string_view text) {
    if (text.size() != 17)
        return false;
    std::uint8_t mac[6];
    for (std::size_t i = 0; i < 6; ++i) {
        const int high = HexDigitValue(text[3 * i]);
        const int low = HexDigitValue(text[3 * i + 1]);
        // The last group fills indexes 15 and 16, the end of the 17 characters, so no colon is
        // looked for at index 17.
        if (high < 0 || low < 0 || (i < 5 && text[3 * i + 2] != ':'))
            return false;
        mac[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    std::copy(mac, mac + 6, block.begin() + CARD_MAC_OFFSET);
    return true;
}

bool SetSettingsIp(SettingsBytes& block, std::string_view text) {
    return SetAddressField(block, CARD_IP_OFFSET, text);
}

bool SetSettingsMask(SettingsBytes& block, std::string_view text) {
    return SetAddressField(block, CARD_MASK_OFFSET, text);
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string HexText(const std::uint8_t* bytes, std::size_t count) {
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        text += DIGITS[bytes[i] >> 4];
        text += DIGITS[bytes[i] & 15];
    }
    return text;
}

bool ParseHexText(std::string_view text, std::vector<std::uint8_t>& bytes) {
    if (text.size() % 2 != 0)
        return false;
    std::vector<std::uint8_t> result(text.size() / 2);
    for (std::size_t i = 0; i < result.size(); ++i) {
        const int high = HexDigitValue(text[2 * i]);
        const int low = HexDigitValue(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        result[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    // The caller's bytes are replaced only after every pair has parsed; empty text succeeds and
    // gives no bytes.
    bytes = std::move(result);
    return true;
}

bool SettingsFromHex(std::string_view text, SettingsBytes& block) {
    std::vector<std::uint8_t> bytes;
    if (text.size() != 2 * CARD_SETTINGS_SIZE || !ParseHexText(text, bytes))
        return false;
    std::copy(bytes.begin(), bytes.end(), block.begin());
    return true;
}

} // namespace cardsim
