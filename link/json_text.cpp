#include "link/json_text.h"

#include "link/shown_text.h"

#include <cstdio>

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char ch = static_cast<unsigned char>(text[i]);
        char escape[16];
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
            // JSON allows a raw 0x7F, but it is a control character to a terminal, so it is
            // escaped with those below 0x20.
            if (ch < 0x20 || ch == 0x7F) {
                std::snprintf(escape, sizeof escape, "\\u%04x", ch);
                out += escape;
            } else if (ch < 0x80) {
                out += static_cast<char>(ch);
            } else if (char32_t code = 0; const std::size_t n = Utf8Sequence(text, i, code)) {
                // The hidden characters (C1 controls, direction overrides, ...) are escaped too, so
                // the output is safe to print on a terminal as it is.
                if (IsHiddenCharacter(code)) {
                    std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(code));
                    out += escape;
                } else {
                    out.append(text.substr(i, n));
                }
                i += n;
                // i has already passed the whole sequence; the shared ++i below would skip a byte.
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
    // Keys are not compared with earlier ones, so adding a key twice writes it twice.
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

CJsonObject& CJsonObject::AddMembers(const CJsonObject& other) {
    if (!m_members.empty() && !other.m_members.empty())
        m_members += ',';
    m_members += other.m_members;
    return *this;
}

CJsonObject& CJsonObject::AddRaw(std::string_view key, std::string_view json) {
    Key(key);
    // Goes in unescaped and unchecked, so it must be one complete JSON value.
    m_members += json;
    return *this;
}
