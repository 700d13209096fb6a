/*
 * Rewrites outside text so that control and direction characters become visible marks instead of
 * acting on the terminal or window. Utf8Sequence finds the characters in raw bytes and
 * IsHiddenCharacter decides which of them to replace; the terminal, window and quoting functions
 * differ in how they write the replacement. On Windows the terminal path goes through wide text in
 * the code page, elsewhere it works on the UTF-8 bytes. CsvField comes last, on text that has
 * already been through this. The functions share no state.
 */
#include "link/shown_text.h"

#include "link/text.h"

#include <cstdio>
#include <cwchar>

// i must lie inside text, as the lead byte is read unchecked; codePoint is written only on
// success. For E2 82 AC, n is 3, the lead leaves 2, and the later bytes make it 0x82 and then
// 0x20AC.
std::size_t Utf8Sequence(std::string_view text, std::size_t i, char32_t& codePoint) {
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
        // Reached by ASCII, by stray continuation bytes, by 0xC0 and 0xC1, which could only begin
        // overlong forms, and by leads above 0xF4.
        return 0;
    }
    // The length test has to come first: it keeps the byte reads after it inside text.
    if (i + n > text.size() || byte(i + 1) < low || byte(i + 1) > high)
        return 0;
    for (std::size_t k = 2; k < n; ++k)
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
    // The lead byte keeps 7 - n bits, each later byte 6.
    codePoint = lead & (0x7Fu >> n);
    for (std::size_t k = 1; k < n; ++k)
        codePoint = (codePoint << 6) | (byte(i + k) & 0x3Fu);
    return n;
}

namespace {

const char* const kCutMark = "...";

} // namespace

bool IsHiddenCharacter(char32_t ch) {
    return ch < 0x20 || (ch >= 0x7F && ch <= 0x9F) || ch == 0x2028 || ch == 0x2029 || ch == 0x200E ||
           ch == 0x200F || (ch >= 0x202A && ch <= 0x202E) || (ch >= 0x2066 && ch <= 0x2069);
}

namespace {

// "\r", "\n", "\t" for those three, nullptr for every other character.
const char* NamedEscape(char32_t ch) {
    switch (ch) {
    case U'\r':
        return "\\r";
    case U'\n':
        return "\\n";
    case U'\t':
        return "\\t";
    default:
        return nullptr;
    }
}

void AppendByteEscapes(std::string& out, std::string_view bytes) {
    for (const char byte : bytes) {
        char escape[16];
        // Without the step through unsigned char, a negative char would be sign-extended and 0xE9
        // would print as \xffffffe9.
        std::snprintf(escape, sizeof escape, "\\x%02x",
                      static_cast<unsigned>(static_cast<unsigned char>(byte)));
        out += escape;
    }
}

} // namespace

std::string VisibleUtf8(std::string_view bytes) {
    std::string shown;
    shown.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const unsigned char byte = static_cast<unsigned char>(bytes[i]);
        char32_t ch = byte;
        std::size_t n = 1;
        if (byte >= 0x80) {
            n = Utf8Sequence(bytes, i, ch);
            if (n == 0) {
                AppendByteEscapes(shown, bytes.substr(i, 1)); // not part of a valid sequence
                // Moves on one byte only, so a valid character right after a broken sequence is
                // kept: E2 82 41 shows as \xe2\x82A.
                ++i;
                continue;
            }
        }
        // Tested before the hidden characters, which include these three; the other way round a
        // line feed would show as \x0a.
        if (const char* named = NamedEscape(ch))
            shown += named;
        else if (IsHiddenCharacter(ch))
            AppendByteEscapes(shown, bytes.substr(i, n));
        else
            shown.append(bytes.substr(i, n));
        i += n;
    }
    return shown;
}

std::wstring VisibleCodePageText(std::wstring_view text) {
    std::wstring shown;
    shown.reserve(text.size());
    for (const wchar_t wc : text) {
        const char32_t ch = static_cast<char32_t>(wc);
        if (const char* named = NamedEscape(ch)) {
            shown += Widen(named);
        } else if (ch <= 0xFF && IsHiddenCharacter(ch)) {
            // A control, or a byte the code page does not decode (kept as its Latin-1 value).
            wchar_t escape[16];
            std::swprintf(escape, sizeof escape / sizeof escape[0], L"\\x%02x", static_cast<unsigned>(ch));
            shown += escape;
        } else if (IsHiddenCharacter(ch)) {
            wchar_t escape[16];
            std::swprintf(escape, sizeof escape / sizeof escape[0], L"\\u{%04x}", static_cast<unsigned>(ch));
            shown += escape;
        } else {
            shown += wc;
        }
    }
    return shown;
}

std::string TerminalText(std::string_view bytes) {
#if defined(_WIN32)
    return Narrow(VisibleCodePageText(Widen(bytes)));
#else
    return VisibleUtf8(bytes);
#endif
}

std::wstring TerminalText(std::wstring_view text) {
    // Drops the whole run of CR and LF at the end, not just one pair; those further inside are
    // shown as \r and \n.
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n'))
        text.remove_suffix(1);
#if defined(_WIN32)
    // The console shows the ANSI code page, where the card's bytes are characters each.
    return VisibleCodePageText(text);
#else
    return Widen(VisibleUtf8(Narrow(text)));
#endif
}

std::wstring WindowText(std::wstring_view text, WindowLines lines) {
    const bool kept = lines == WindowLines::Kept;
    std::wstring shown;
    shown.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        if (c == L'\r' && kept) {
            // A CR before an LF adds nothing, since the LF adds the break on the next pass. Kept
            // turns "a\r\nb\rc\r\n" into "a\nb\nc", the last break being removed after the loop.
            if (i + 1 >= text.size() || text[i + 1] != L'\n')
                shown += L'\n';
        } else if (c == L'\n' && kept) {
            shown += c;
        } else if (c == L'\n' || c == L'\t') {
            shown += L' ';
        } else if (IsHiddenCharacter(static_cast<char32_t>(c))) {
            shown += L'\uFFFD';
        } else {
            shown += c;
        }
    }
    while (kept && !shown.empty() && shown.back() == L'\n')
        shown.pop_back();
    return shown;
}

std::string QuotedText(std::string_view bytes, std::size_t limit) {
#if defined(_WIN32)
    // A character of a code page is one or two bytes.
    std::wstring wide = Widen(bytes.substr(0, limit * 2 + 2));
    // Two bytes more than the limit needs are read so that a longer text is noticed: with a limit
    // of 60, 122 bytes hold at least 61 characters.
    const bool cut = wide.size() > limit || bytes.size() > limit * 2 + 2;
    if (wide.size() > limit)
        wide.resize(limit);
    return Narrow(VisibleCodePageText(wide)) + (cut ? kCutMark : "");
#else
    std::size_t end = 0;
    // count runs over characters and end over bytes, so the cut never splits a sequence. It is
    // made before escaping, so the result can be longer than limit.
    for (std::size_t count = 0; end < bytes.size() && count < limit; ++count) {
        char32_t ch = 0;
        const std::size_t n =
            static_cast<unsigned char>(bytes[end]) >= 0x80 ? Utf8Sequence(bytes, end, ch) : 1;
        end += n == 0 ? 1 : n;
    }
    return VisibleUtf8(bytes.substr(0, end)) + (end < bytes.size() ? kCutMark : "");
#endif
}

std::string CsvField(std::string shown, CsvQuotes quotes) {
    // The mark goes in before quoting, so it ends up inside the quotes: =A1,"x" becomes
    // "'=A1,""x""".
    if (!shown.empty() && (shown[0] == '=' || shown[0] == '+' || shown[0] == '-' || shown[0] == '@'))
        shown.insert(shown.begin(), '\'');
    if (quotes == CsvQuotes::WhereNeeded && shown.find_first_of(",\"\r\n") == std::string::npos)
        return shown;
    std::string field = "\"";
    for (const char ch : shown) {
        if (ch == '"')
            field += '"';
        field += ch;
    }
    return field + "\"";
}
