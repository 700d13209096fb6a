/*
 * Parses JSON text into a tree of JsonValue by recursive descent and looks up members in it.
 * ParseJson runs a CReader, whose Value calls itself for what objects and arrays hold. The reading
 * methods share m_at, the next unread byte; it stays where reading stopped on a failure, which is
 * how Document can name the place. Numbers are kept as text and converted only when Integer asks
 * for them.
 */
#include "ledger/json_reader.h"

#include <cstdlib>

namespace {

// Bounds the recursion of Value, so a long run of "[" cannot use up the stack. The outermost value
// has depth 0, so 33 nested levels are read and the 34th is refused.
constexpr int kMaxDepth = 32;

class CReader {
public:
    explicit CReader(std::string_view text) : m_text(text) {}

    bool Document(JsonValue& value, std::string& error) {
        // The comma operator skips trailing spaces before the test that nothing follows the value.
        // The reported byte counts from 1: "[1,]" stops with m_at at 3, the "]", and is reported
        // as byte 4.
        if (!Value(value, 0) || (Spaces(), m_at != m_text.size())) {
            error = "not JSON at byte " + std::to_string(m_at + 1);
            return false;
        }
        return true;
    }

private:
    void Spaces() {
        while (m_at < m_text.size() &&
               (m_text[m_at] == ' ' || m_text[m_at] == '\t' || m_text[m_at] == '\r' || m_text[m_at] == '\n'))
            ++m_at;
    }
    // Moves m_at only on a full match, so callers can try one word after another. m_at must never
    // pass the end of the text, or substr would throw.
    bool Literal(std::string_view word) {
        if (m_text.substr(m_at, word.size()) != word)
            return false;
        m_at += word.size();
        return true;
    }
    // Callers pass no surrogates and nothing above 0x10FFFF. For example, 0xE9 takes the two-byte
    // branch and becomes C3 A9.
    static void Utf8(std::string& out, std::uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    // The length is checked once up front, which lets the loop index without checks of its own.
    bool Hex4(std::uint32_t& value) {
        if (m_at + 4 > m_text.size())
            return false;
        value = 0;
        for (int i = 0; i < 4; ++i) {
            const char ch = m_text[m_at++];
            value <<= 4;
            if (ch >= '0' && ch <= '9')
                value |= static_cast<std::uint32_t>(ch - '0');
            else if (ch >= 'a' && ch <= 'f')
                value |= static_cast<std::uint32_t>(ch - 'a' + 10);
            else if (ch >= 'A' && ch <= 'F')
                value |= static_cast<std::uint32_t>(ch - 'A' + 10);
            else
                return false;
        }
        return true;
    }
    // Call it with m_at on the opening quote; on success m_at is just past the closing one. Bytes
    // outside escapes are copied as they are, raw control characters are refused, and so is a text
    // that ends before the closing quote.
    bool String(std::string& out) {
        ++m_at; // the opening quote
        while (m_at < m_text.size()) {
            const char ch = m_text[m_at++];
            if (ch == '"')
                return true;
            if (static_cast<unsigned char>(ch) < 0x20)
                return false;
            if (ch != '\\') {
                out += ch;
                continue;
            }
            if (m_at >= m_text.size())
                return false;
            const char escape = m_text[m_at++];
            switch (escape) {
            case '"':
            case '\\':
            case '/':
                out += escape;
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                std::uint32_t cp = 0;
                if (!Hex4(cp))
                    return false;
                // A high surrogate must be followed at once by an escaped low one, and a low one
                // alone is refused. D83D with DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                if (cp >= 0xD800 && cp < 0xDC00) {
                    std::uint32_t low = 0;
                    if (!Literal("\\u") || !Hex4(low) || low < 0xDC00 || low >= 0xE000)
                        return false;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                } else if (cp >= 0xDC00 && cp < 0xE000) {
                    return false;
                }
                Utf8(out, cp);
                break;
            }
            default:
                return false;
            }
        }
        return false;
    }
    // Finds where the number ends without computing it. Value also comes here for a character that
    // starts no other kind; the need for a digit refuses that, as it does a lone "-".
    bool Number() {
        const std::size_t start = m_at;
        if (m_at < m_text.size() && m_text[m_at] == '-')
            ++m_at;
        bool digits = false;
        while (m_at < m_text.size() &&
               ((m_text[m_at] >= '0' && m_text[m_at] <= '9') || m_text[m_at] == '.' || m_text[m_at] == 'e' ||
                m_text[m_at] == 'E' || m_text[m_at] == '+' || m_text[m_at] == '-')) {
            digits = digits || (m_text[m_at] >= '0' && m_text[m_at] <= '9');
            ++m_at;
        }
        return digits && m_at > start;
    }
    // Expects a freshly made value, because members and items are appended to what is there. After
    // false it may be partly filled.
    bool Value(JsonValue& value, int depth) {
        if (depth > kMaxDepth)
            return false;
        Spaces();
        if (m_at >= m_text.size())
            return false;
        // Taken after the spaces, so raw begins at the value's first character.
        const std::size_t start = m_at;
        const char ch = m_text[m_at];
        bool ok = true;
        if (ch == '{') {
            value.kind = JsonValue::Kind::Object;
            ++m_at;
            Spaces();
            if (m_at < m_text.size() && m_text[m_at] == '}') {
                ++m_at;
            } else {
                // After a comma the loop demands another quoted name, so a trailing comma before
                // "}" is refused.
                for (;;) {
                    Spaces();
                    std::string key;
                    if (m_at >= m_text.size() || m_text[m_at] != '"' || !String(key))
                        return false;
                    Spaces();
                    if (!Literal(":"))
                        return false;
                    JsonValue member;
                    if (!Value(member, depth + 1))
                        return false;
                    value.members.push_back(JsonMember{std::move(key), std::move(member)});
                    Spaces();
                    if (Literal("}"))
                        break;
                    if (!Literal(","))
                        return false;
                }
            }
        } else if (ch == '[') {
            value.kind = JsonValue::Kind::Array;
            ++m_at;
            Spaces();
            if (m_at < m_text.size() && m_text[m_at] == ']') {
                ++m_at;
            } else {
                for (;;) {
                    JsonValue item;
                    if (!Value(item, depth + 1))
                        return false;
                    value.items.push_back(std::move(item));
                    Spaces();
                    if (Literal("]"))
                        break;
                    if (!Literal(","))
                        return false;
                }
            }
        } else if (ch == '"') {
            value.kind = JsonValue::Kind::String;
            ok = String(value.text);
        } else if (Literal("true")) {
            value.kind = JsonValue::Kind::Bool;
            value.boolean = true;
        } else if (Literal("false")) {
            value.kind = JsonValue::Kind::Bool;
        } else if (Literal("null")) {
            value.kind = JsonValue::Kind::Null;
        } else {
            value.kind = JsonValue::Kind::Number;
            ok = Number();
        }
        value.raw = m_text.substr(start, m_at - start);
        return ok;
    }

    std::string_view m_text;
    std::size_t m_at = 0;
};

} // namespace

// With duplicate names the first one wins. The pointer leads into this value's own members, so it
// must not be used after they change or go away.
const JsonValue* JsonValue::Find(std::string_view key) const {
    for (const auto& member : members)
        if (member.name == key)
            return &member.value;
    return nullptr;
}

// A missing member, one of another kind and an empty string all give the same empty result.
std::string JsonValue::String(std::string_view key) const {
    const JsonValue* member = Find(key);
    return member != nullptr && member->kind == Kind::String ? member->text : std::string();
}

std::int64_t JsonValue::Integer(std::string_view key, std::int64_t fallback) const {
    const JsonValue* member = Find(key);
    if (member == nullptr || member->kind != Kind::Number)
        return fallback;
    const std::string number(member->raw);
    char* end = nullptr;
    const long long value = std::strtoll(number.c_str(), &end, 10);
    // strtoll must have used up the whole text: "3" gives 3, while "1.5" and "1e3" stop early and
    // give the fallback. A whole number out of range comes back as the nearest limit.
    return *end == '\0' ? value : fallback;
}

bool ParseJson(std::string_view text, JsonValue& value, std::string& error) {
    // Clears what an earlier parse left, since Value would append to it.
    value = JsonValue();
    return CReader(text).Document(value, error);
}
