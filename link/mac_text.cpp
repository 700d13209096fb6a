#include "link/mac_text.h"

#include "link/text.h"

#include <cwctype>

namespace {

const wchar_t* const kMacFormat = L"%02X:%02X:%02X:%02X:%02X:%02X";

std::uint8_t GroupValue(const std::wstring& group) {
    unsigned value = 0;
    for (wchar_t ch : group) {
        const unsigned digit =
            ch <= L'9' ? static_cast<unsigned>(ch - L'0') : static_cast<unsigned>(ch - L'a') + 10u;
        value = (value * 16u + digit) % 256u;
    }
    return static_cast<std::uint8_t>(value);
}

} // namespace

void ParseMac(const std::wstring& text, MacBytes& bytes) {
    std::wstring rest;
    rest.reserve(text.size());
    for (wchar_t ch : text)
        rest.push_back(static_cast<wchar_t>(std::towlower(static_cast<wint_t>(ch))));
    for (int i = 0; i < 5; ++i) {
        const std::size_t colon = rest.find(L':');
        if (colon == std::wstring::npos) {
            bytes[static_cast<std::size_t>(i)] = 0;
            continue;
        }
        bytes[static_cast<std::size_t>(i)] = GroupValue(rest.substr(0, colon));
        rest.erase(0, colon + 1);
    }
    bytes[5] = GroupValue(rest);
}

std::wstring FormatMac(const MacBytes& bytes) {
    return FormatW(kMacFormat, bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5]);
}
