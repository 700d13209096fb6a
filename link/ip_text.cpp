#include "link/ip_text.h"

#include <bit>

namespace {

template <typename Char> bool ParseDotted(std::basic_string_view<Char> text, std::uint32_t& address) {
    std::uint32_t result = 0;
    int parts = 0;
    std::size_t i = 0;
    while (parts < 4) {
        unsigned value = 0;
        int digits = 0;
        while (i < text.size() && text[i] >= Char('0') && text[i] <= Char('9')) {
            value = value * 10u + static_cast<unsigned>(text[i] - Char('0'));
            if (++digits > 3 || value > 255u)
                return false;
            ++i;
        }
        // Like the system's own parser: no leading zeros ("01" could be read as octal elsewhere).
        if (digits == 0 || (digits > 1 && text[i - static_cast<std::size_t>(digits)] == Char('0')))
            return false;
        result = (result << 8) | value;
        ++parts;
        if (parts < 4) {
            if (i >= text.size() || text[i] != Char('.'))
                return false;
            ++i;
        }
    }
    if (i != text.size())
        return false;
    address = result;
    return true;
}

} // namespace

bool ParseIpv4(std::string_view text, std::uint32_t& address) {
    return ParseDotted(text, address);
}
bool ParseIpv4(std::wstring_view text, std::uint32_t& address) {
    return ParseDotted(text, address);
}

std::uint32_t HostToNet(std::uint32_t value) {
    if constexpr (std::endian::native == std::endian::little)
        return ((value & 0xFFu) << 24) | ((value & 0xFF00u) << 8) | ((value >> 8) & 0xFF00u) | (value >> 24);
    else
        return value;
}
