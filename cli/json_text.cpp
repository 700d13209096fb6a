#include "cli/json_text.h"

#include <cstdio>

namespace {

// Length of the UTF-8 sequence starting at i, or 0 when it is not a valid one: no overlong
// form, no surrogate (U+D800 to U+DFFF), nothing beyond U+10FFFF.
std::size_t Utf8Length(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t n = 0;
    // The range the second byte must fall in; the later ones are 0x80 to 0xBF.
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        n = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3;
        if (lead == 0xE0)
            low = 0xA0; // below: an overlong form
        else if (lead == 0xED)
            high = 0x9F; // above: a surrogate
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4;
        if (lead == 0xF0)
            low = 0x90; // below: an overlong form
        else if (lead == 0xF4)
            high = 0x8F; // above: beyond U+10FFFF
    } else {
        return 0;
    }
    if (i + n > text.size() || byte(i + 1) < low || byte(i + 1) > high)
        return 0;
    for (std::size_t k = 2; k < n; ++k)
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
    return n;
}

} // namespace

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char ch = static_cast<unsigned char>(text[i]);
        char escape[8];
        switch (ch) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (ch < 0x20 || ch == 0x7F) {
                std::snprintf(escape, sizeof escape, "\\u%04x", ch);
                out += escape;
            } else if (ch < 0x80) {
                out += static_cast<char>(ch);
            } else if (const std::size_t n = Utf8Length(text, i); n > 0) {
                out.append(text.substr(i, n));
                i += n;
                continue;
            } else {
                std::snprintf(escape, sizeof escape, "\\u%04x", ch);
                out += escape;
            }
        }
        ++i;
    }
    out += '"';
    return out;
}

void CJsonObject::Key(std::string_view key) {
    if (!m_members.empty())
        m_members += ',';
    m_members += JsonString(key);
    m_members += ':';
}

CJsonObject& CJsonObject::Add(std::string_view key, std::string_view value) {
    Key(key);
    m_members += JsonString(value);
    return *this;
}

CJsonObject& CJsonObject::Add(std::string_view key, std::int64_t value) {
    Key(key);
    m_members += std::to_string(value);
    return *this;
}

CJsonObject& CJsonObject::Add(std::string_view key, bool value) {
    Key(key);
    m_members += value ? "true" : "false";
    return *this;
}

CJsonObject& CJsonObject::AddRaw(std::string_view key, std::string_view json) {
    Key(key);
    m_members += json;
    return *this;
}
