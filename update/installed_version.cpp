#include "update/installed_version.h"

#include "link/text.h"

namespace {

// What the link keeps for a value the card did not give, and what the footer check keeps for an
// item the footer does not have.
const wchar_t* const kNotRead = L"ND";
const char* const kNotInFooter = "undefined";

bool Known(const std::wstring& cardValue) {
    return !cardValue.empty() && cardValue != kNotRead;
}

bool Known(const std::string& footerValue, bool cut) {
    return !footerValue.empty() && !cut && footerValue != kNotInFooter;
}

// Decimal digits only, at least one; leading zeros dropped (a lone "0" stays).
bool DecimalValue(const std::wstring& text, std::wstring& value) {
    if (text.empty())
        return false;
    for (const wchar_t ch : text)
        if (ch < L'0' || ch > L'9')
            return false;
    const std::size_t first = text.find_first_not_of(L'0');
    value = first == std::wstring::npos ? L"0" : text.substr(first);
    return true;
}

} // namespace

bool FirmwareInfoMatches(const std::wstring& cardVersion, const std::wstring& cardDate,
                         const FirmwareFooter& footer) {
    if (!Known(cardVersion) || !Known(cardDate) || !Known(footer.version, footer.versionCut) ||
        !Known(footer.date, footer.dateCut))
        return false;
    return cardVersion == Widen(footer.version) && cardDate == Widen(footer.date);
}

bool HardwareVersionMatches(const std::wstring& cardVersion, const std::wstring& fileVersion) {
    std::wstring card;
    std::wstring file;
    return DecimalValue(cardVersion, card) && DecimalValue(fileVersion, file) && card == file;
}

bool FirmwareInfoDiffers(const std::wstring& cardVersion, const std::wstring& cardDate,
                         const FirmwareFooter& footer) {
    return Known(footer.version, footer.versionCut) && Known(footer.date, footer.dateCut) &&
           !FirmwareInfoMatches(cardVersion, cardDate, footer);
}

bool HardwareVersionDiffers(const std::wstring& cardVersion, const std::wstring& fileVersion) {
    std::wstring file;
    return DecimalValue(fileVersion, file) && !HardwareVersionMatches(cardVersion, fileVersion);
}
