#include "update/firmware_footer.h"

#include <algorithm>
#include <string_view>

namespace {

constexpr std::string_view kMarker = "\"firmware_info\"";
// The names the check looks for in quotes; a value may be none of them.
constexpr std::string_view kNames[] = {"firmware_info", "device", "type", "version", "date"};
constexpr std::string_view kDeviceItem = "\"device\":\"VX-418\"";
constexpr std::string_view kTypeItem = "\"type\":\"MAIN\"";
constexpr std::string_view kVersionKey = "\"version\"";
constexpr std::string_view kDateKey = "\"date\"";
// The key is followed by two characters (colon and opening quote) before the value.
constexpr std::size_t kValueGap = 2;
// The footer lies within the file's last bytes.
constexpr std::size_t kFooterWindow = 256;

// The value after key in text: from two characters after the key up to the next double quote,
// both within text. False (value untouched) when the key or the closing quote is missing.
bool TakeValue(std::string_view text, std::string_view key, std::string& value, bool& cut) {
    const std::size_t at = text.find(key);
    if (at == std::string_view::npos)
        return false;
    const std::size_t start = at + key.size() + kValueGap;
    if (start > text.size())
        return false;
    const std::size_t end = text.find('"', start);
    if (end == std::string_view::npos)
        return false;
    std::string_view found = text.substr(start, end - start);
    cut = found.size() > FOOTER_VALUE_MAX;
    value.assign(found.substr(0, FOOTER_VALUE_MAX));
    return true;
}

} // namespace

FooterCheck CheckFirmwareFooter(CImageFile& file, FirmwareFooter& footer) {
    footer = FirmwareFooter{};
    const std::uint64_t length = file.GetLength();
    // One read of the last 256 bytes (or the whole shorter file) answers every stretch.
    const std::size_t tail = static_cast<std::size_t>(std::min<std::uint64_t>(length, kFooterWindow));
    if (tail < 2)
        return FooterCheck::SeekFailed;
    char buffer[kFooterWindow] = {};
    if (!file.Seek(-static_cast<std::int64_t>(tail), CImageFile::SeekFrom::End))
        return FooterCheck::SeekFailed;
    const std::ptrdiff_t got = file.Read(buffer, tail);
    if (got < 0)
        return FooterCheck::ReadFailed;
    if (static_cast<std::size_t>(got) != tail) // the file shrank meanwhile: nothing to trust
        return FooterCheck::ReadFailed;
    return ParseFirmwareFooter(std::string_view(buffer, tail), footer);
}

FooterCheck ParseFirmwareFooter(std::string_view bytes, FirmwareFooter& footer) {
    footer = FirmwareFooter{};
    // The marker is searched in stretches of 2 to 256 bytes taken back from the end, the
    // file's very last byte never counting; the shortest stretch that begins with the marker
    // wins.
    if (bytes.size() > kFooterWindow)
        bytes = bytes.substr(bytes.size() - kFooterWindow);
    const std::size_t tail = bytes.size();
    if (tail < 2)
        return FooterCheck::SeekFailed;

    // Examined bytes: all but the last one.
    const std::string_view examined = bytes.substr(0, tail - 1);
    std::size_t markerAt = std::string_view::npos;
    for (std::size_t stretch = 2; stretch <= tail; ++stretch) {
        const std::size_t start = tail - stretch;
        if (examined.substr(start).starts_with(kMarker)) {
            markerAt = start;
            break;
        }
    }
    if (markerAt == std::string_view::npos)
        return tail < kFooterWindow ? FooterCheck::SeekFailed : FooterCheck::NoFooter;

    // The examined text runs from the marker to the second-to-last byte, or to a zero byte.
    std::string_view text = examined.substr(markerAt);
    text = text.substr(0, text.find('\0'));

    if (text.find(kDeviceItem) == std::string_view::npos || text.find(kTypeItem) == std::string_view::npos)
        return FooterCheck::WrongDevice;

    TakeValue(text, kVersionKey, footer.version, footer.versionCut);
    TakeValue(text, kDateKey, footer.date, footer.dateCut);
    return FooterCheck::Ok;
}

bool FooterValueAllowed(const std::string& value, std::string& why) {
    if (value.size() > FOOTER_VALUE_MAX) {
        why = "is longer than " + std::to_string(FOOTER_VALUE_MAX) + " characters";
        return false;
    }
    if (value.find('"') != std::string::npos || value.find('\0') != std::string::npos) {
        why = "may not hold a double quote or a NUL";
        return false;
    }
    for (const std::string_view name : kNames) {
        if (value == name) {
            why = "may not be \"" + value + "\": the footer's own names in quotes would be misread";
            return false;
        }
    }
    return true;
}

std::string FormatFirmwareFooter(const std::string& device, const std::string& type,
                                 const std::string& version, const std::string& date) {
    return "{\"firmware_info\":{\"device\":\"" + device + "\",\"type\":\"" + type + "\",\"version\":\"" +
           version + "\",\"date\":\"" + date + "\"}}";
}
