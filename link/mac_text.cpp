/*
 * Reads MAC text in two ways and judges the resulting bytes. CompleteMacText checks each character
 * against its place in a template and can refuse, while ParseMac reports no error and makes six
 * bytes of what it gets. Text that has not been checked therefore needs the first before the
 * second. CardMacRefusal works on the bytes alone.
 */
#include "link/mac_text.h"

#include "link/text.h"

#include <cwctype>

namespace {

constexpr std::wstring_view kMacTemplate = L"00:00:00:00:00:00";
const wchar_t* const kMacFormat = L"%02X:%02X:%02X:%02X:%02X:%02X";
const char* const kAllZeroMac =
    "00:00:00:00:00:00 names no station; a card's MAC address is a unicast address";
const char* const kBroadcastMac =
    "FF:FF:FF:FF:FF:FF is the broadcast address, which every station on the network "
    "receives; a card's MAC address is a unicast address";
const char* const kMulticastMac =
    "the group bit of its first byte is set, which makes it a multicast address; a "
    "card's MAC address is a unicast address (its first byte even, as in "
    "02:11:22:33:44:55)";

constexpr std::uint8_t kGroupBit = 0x01;

// Takes lower-case hex digits, which is why ParseMac lowers the text first; an empty group gives
// 0.
std::uint8_t GroupValue(const std::wstring& group) {
    unsigned value = 0;
    for (wchar_t ch : group) {
        const unsigned digit =
            ch <= L'9' ? static_cast<unsigned>(ch - L'0') : static_cast<unsigned>(ch - L'a') + 10u;
        // The remainder drops older digits: "1ab" runs through 1, 26 and 427 % 256 = 171, which is
        // 0xAB.
        value = (value * 16u + digit) % 256u;
    }
    return static_cast<std::uint8_t>(value);
}

} // namespace

bool CompleteMacText(std::wstring_view text, std::wstring& completed) {
    // Keeps both the template index and the final substr within the template's 17 characters.
    if (text.size() > kMacTemplate.size())
        return false;
    // text must not view completed's own characters, as they are cleared before text is read.
    // After a refused character, completed holds the part accepted so far.
    completed.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        const wchar_t ch = text[i];
        const bool hex =
            (ch >= L'0' && ch <= L'9') || (ch >= L'a' && ch <= L'f') || (ch >= L'A' && ch <= L'F');
        if (kMacTemplate[i] == L':' ? ch != L':' : !hex)
            return false;
        completed.push_back(ch >= L'a' && ch <= L'f' ? static_cast<wchar_t>(ch - L'a' + L'A') : ch);
    }
    // The template continues from the same position, so "02:1" becomes "02:10:00:00:00:00": a lone
    // digit ends up as the high one.
    completed.append(kMacTemplate.substr(completed.size()));
    return true;
}

bool CompleteMacText(std::string_view text, std::wstring& completed) {
    // Each byte stands for itself: a byte above 0x7F is no hex digit and no colon either way.
    std::wstring wide;
    wide.reserve(text.size());
    for (const char ch : text)
        wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(ch)));
    return CompleteMacText(std::wstring_view(wide), completed);
}

void ParseMac(const std::wstring& text, MacBytes& bytes) {
    std::wstring rest;
    rest.reserve(text.size());
    for (wchar_t ch : text)
        rest.push_back(static_cast<wchar_t>(std::towlower(static_cast<wint_t>(ch))));
    for (int i = 0; i < 5; ++i) {
        const std::size_t colon = rest.find(L':');
        // Without a colon the rest is kept for the last byte, not used here: "02:11" gives
        // 02:00:00:00:00:11.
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

MacRefusal CardMacRefusal(const MacBytes& bytes) {
    bool allZero = true, allOnes = true;
    for (const std::uint8_t byte : bytes) {
        allZero = allZero && byte == 0x00;
        allOnes = allOnes && byte == 0xFF;
    }
    if (allZero)
        return MacRefusal::AllZero;
    // Must precede the group bit test, because 0xFF has that bit set too and the broadcast address
    // would be reported as multicast.
    if (allOnes)
        return MacRefusal::Broadcast;
    if ((bytes[0] & kGroupBit) != 0)
        return MacRefusal::Multicast;
    return MacRefusal::None;
}

const char* MacRefusalText(MacRefusal refusal) {
    switch (refusal) {
    case MacRefusal::AllZero:
        return kAllZeroMac;
    case MacRefusal::Broadcast:
        return kBroadcastMac;
    case MacRefusal::Multicast:
        return kMulticastMac;
    case MacRefusal::None:
        break;
    }
    return "";
}
