// Fuzz entries for text the tools print or write: the JSON string writer of
// vx418ctl, and the firmware footer as vx418-image writes it and the update
// reads it back.
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_entries.h"
#include "link/json_text.h"
#include "link/shown_text.h"
#include "update/firmware_footer.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace {

// The code point of the strict UTF-8 sequence at i (its length in n), or -1 when the bytes there
// are not one: overlong forms, surrogates and values beyond U+10FFFF are refused.
long DecodeUtf8(std::string_view text, std::size_t i, std::size_t& n) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    long value = 0;
    long least = 0;
    if (lead < 0x80) {
        n = 1;
        return lead;
    }
    if ((lead & 0xE0) == 0xC0) {
        n = 2, value = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        n = 3, value = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        n = 4, value = lead & 0x07, least = 0x10000;
    } else {
        return -1;
    }
    if (i + n > text.size())
        return -1;
    for (std::size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return -1;
        value = value << 6 | (byte(i + k) & 0x3F);
    }
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return -1;
    return value;
}

bool ValidUtf8(std::string_view text) {
    for (std::size_t i = 0, n = 0; i < text.size(); i += n)
        if (DecodeUtf8(text, i, n) < 0)
            return false;
    return true;
}

void AppendUtf8(long value, std::string& out) {
    if (value < 0x80) {
        out += static_cast<char>(value);
    } else if (value < 0x800) {
        out += static_cast<char>(0xC0 | value >> 6);
        out += static_cast<char>(0x80 | (value & 0x3F));
    } else if (value < 0x10000) {
        out += static_cast<char>(0xE0 | value >> 12);
        out += static_cast<char>(0x80 | (value >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (value & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | value >> 18);
        out += static_cast<char>(0x80 | (value >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (value >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (value & 0x3F));
    }
}

int HexDigit(char ch) {
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    return -1;
}

// Four hex digits at i as a number, or -1.
long Hex4(std::string_view text, std::size_t i) {
    if (i + 4 > text.size())
        return -1;
    long value = 0;
    for (std::size_t k = 0; k < 4; ++k) {
        const int digit = HexDigit(text[i + k]);
        if (digit < 0)
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

// A strict reader of one JSON string literal (RFC 8259): the whole of json must be it. The text
// it stands for goes to decoded, as UTF-8.
bool ReadJsonString(std::string_view json, std::string& decoded) {
    if (json.size() < 2 || json.front() != '"' || json.back() != '"')
        return false;
    const std::string_view body = json.substr(1, json.size() - 2);
    for (std::size_t i = 0; i < body.size();) {
        const unsigned char ch = static_cast<unsigned char>(body[i]);
        if (ch < 0x20 || ch == '"')
            return false;
        if (ch != '\\') {
            std::size_t n = 0;
            if (DecodeUtf8(body, i, n) < 0)
                return false;
            decoded.append(body.substr(i, n));
            i += n;
            continue;
        }
        if (i + 1 >= body.size())
            return false;
        const char kind = body[i + 1];
        i += 2;
        switch (kind) {
        case '"':
        case '\\':
        case '/':
            decoded += kind;
            continue;
        case 'b':
            decoded += '\b';
            continue;
        case 'f':
            decoded += '\f';
            continue;
        case 'n':
            decoded += '\n';
            continue;
        case 'r':
            decoded += '\r';
            continue;
        case 't':
            decoded += '\t';
            continue;
        case 'u':
            break;
        default:
            return false;
        }
        long unit = Hex4(body, i);
        if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF))
            return false;
        i += 4;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            // A high surrogate only as the first half of a pair.
            if (i + 6 > body.size() || body[i] != '\\' || body[i + 1] != 'u')
                return false;
            const long low = Hex4(body, i + 2);
            if (low < 0xDC00 || low > 0xDFFF)
                return false;
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            i += 6;
        }
        AppendUtf8(unit, decoded);
    }
    return true;
}

} // namespace

int FuzzJsonString(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string json = JsonString(text);
    std::string decoded;
    FUZZ_CHECK(ReadJsonString(json, decoded));
    // No character that a terminal would act on or hide is left raw in the JSON text.
    for (std::size_t i = 0, n = 0; i < json.size(); i += n) {
        const long code = DecodeUtf8(json, i, n);
        FUZZ_CHECK(code >= 0 && !IsHiddenCharacter(static_cast<char32_t>(code)));
    }
    // Valid UTF-8 comes back as it was; anything else still gives valid JSON (checked above).
    if (ValidUtf8(text))
        FUZZ_CHECK(decoded == text);
    return 0;
}

int FuzzFirmwareFooter(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // Any file end: the check reads it within its bounds, and what it takes is within the limits.
    FirmwareFooter footer;
    if (ParseFirmwareFooter(input, footer) == FooterCheck::Ok) {
        FUZZ_CHECK(footer.version.size() <= FOOTER_VALUE_MAX);
        FUZZ_CHECK(footer.date.size() <= FOOTER_VALUE_MAX);
    }

    // The input as "version LF date LF payload": what the wrap accepts, the check reads back.
    const std::size_t first = input.find('\n');
    const std::size_t second = first == std::string_view::npos ? first : input.find('\n', first + 1);
    if (second == std::string_view::npos)
        return 0;
    const std::string version(input.substr(0, first));
    const std::string date(input.substr(first + 1, second - first - 1));
    std::string why;
    if (!FooterValueAllowed(version, why) || !FooterValueAllowed(date, why))
        return 0;
    const std::string image =
        std::string(input.substr(second + 1)) + FormatFirmwareFooter("VX-418", "MAIN", version, date);
    FirmwareFooter read;
    FUZZ_CHECK(ParseFirmwareFooter(image, read) == FooterCheck::Ok);
    FUZZ_CHECK(read.version == version && !read.versionCut);
    FUZZ_CHECK(read.date == date && !read.dateCut);
    return 0;
}
