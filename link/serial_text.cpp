/*
 * Matches typed text against a mask, character by character, so a mere beginning passes too.
 */
#include "link/serial_text.h"

#include <cctype>

namespace {

constexpr std::string_view kSerialMask = "VX418-######-###";

} // namespace

bool SerialTextAccepted(std::string_view text, std::wstring& serial) {
    if (text.empty() || text.size() > kSerialMask.size())
        return false;
    serial.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char ch = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
        // Upper-cased already, so "vx4" passes; a mismatch leaves the characters before it in
        // serial.
        if (kSerialMask[i] == '#' ? std::isxdigit(static_cast<unsigned char>(ch)) == 0 : ch != kSerialMask[i])
            return false;
        serial.push_back(static_cast<wchar_t>(ch));
    }
    return true;
}
