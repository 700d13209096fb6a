#include "app/masked_edit_engine.h"

#include <algorithm>
#include <cwctype>
#include <optional>

namespace maskedit {
namespace {

// Selection clamped into the text, start before end.
State Normalize(const State& in) {
    State s = in;
    const int length = static_cast<int>(s.text.size());
    s.start = std::clamp(s.start, 0, length);
    s.end = std::clamp(s.end, 0, length);
    if (s.start > s.end)
        std::swap(s.start, s.end);
    return s;
}

bool IsDigitPosition(std::wstring_view mask, std::size_t pos) {
    return pos < mask.size() && mask[pos] == kMaskDigit;
}

bool IsLiteralPosition(std::wstring_view mask, std::size_t pos) {
    return pos < mask.size() && mask[pos] != kMaskDigit;
}

// Overwrites inside the text, appends at its end.
void Put(std::wstring& text, std::size_t pos, wchar_t ch) {
    if (pos < text.size())
        text[pos] = ch;
    else
        text.push_back(ch);
}

// What a pasted character becomes at a position: the literal at a literal position,
// the upper-cased character or the blank digit at a digit position, nothing beyond the mask.
std::optional<wchar_t> PastedChar(std::wstring_view mask, std::span<const wchar_t> validChars,
                                  std::size_t pos, wchar_t ch) {
    if (pos >= mask.size())
        return std::nullopt;
    if (mask[pos] != kMaskDigit)
        return mask[pos];
    const wchar_t upper = ToUpper(ch);
    return IsValidChar(validChars, upper) ? upper : kBlankDigit;
}

Result Written(State s) {
    return Result{std::move(s), true};
}

Result Backspace(std::wstring_view mask, State s) {
    const bool atEnd = s.end == static_cast<int>(s.text.size());
    if (s.start == s.end && s.start > 0)
        --s.start;
    if (atEnd) {
        s.text.erase(static_cast<std::size_t>(s.start), static_cast<std::size_t>(s.end - s.start));
    } else {
        for (int pos = s.start; pos < s.end; ++pos)
            if (IsDigitPosition(mask, static_cast<std::size_t>(pos)))
                s.text[static_cast<std::size_t>(pos)] = kBlankDigit;
    }
    s.end = s.start;
    return Written(std::move(s));
}

} // namespace

bool IsAcceptableMask(std::wstring_view mask) {
    return mask.size() >= kMinMaskLength && mask.size() <= kMaxMaskLength &&
           mask.find(kMaskDigit) != std::wstring_view::npos;
}

wchar_t ToUpper(wchar_t ch) {
    return static_cast<wchar_t>(std::towupper(static_cast<std::wint_t>(ch)));
}

bool IsValidChar(std::span<const wchar_t> validChars, wchar_t ch) {
    return std::find(validChars.begin(), validChars.end(), ch) != validChars.end();
}

Result TypeChar(std::wstring_view mask, std::span<const wchar_t> validChars, const State& in, wchar_t ch) {
    State s = Normalize(in);
    ch = ToUpper(ch);
    if (ch == kBackspace)
        return Backspace(mask, std::move(s));

    auto pos = static_cast<std::size_t>(s.start);
    if (IsValidChar(validChars, ch)) {
        if (pos >= mask.size())
            return Result{std::move(s), false};
        // A literal at the caret is written first; the character itself then lands on the
        // following position when that takes a digit, and is dropped otherwise.
        if (IsLiteralPosition(mask, pos)) {
            Put(s.text, pos, mask[pos]);
            ++pos;
        }
        if (IsDigitPosition(mask, pos)) {
            Put(s.text, pos, ch);
            ++pos;
        }
        s.start = s.end = static_cast<int>(pos);
        return Written(std::move(s));
    }

    // The user may type a separator at its own place. A '#' is never a literal, so it
    // never gets into a digit position.
    if (IsLiteralPosition(mask, pos) && mask[pos] == ch) {
        Put(s.text, pos, ch);
        s.start = s.end = static_cast<int>(pos + 1);
        return Written(std::move(s));
    }
    return Result{std::move(s), false};
}

Result ClearSelection(std::wstring_view mask, const State& in) {
    State s = Normalize(in);
    if (s.start == s.end)
        return Written(std::move(s));
    if (s.end == static_cast<int>(s.text.size())) {
        s.text.erase(static_cast<std::size_t>(s.start), static_cast<std::size_t>(s.end - s.start));
        s.end = s.start;
        return Written(std::move(s));
    }
    for (int pos = s.start; pos < s.end; ++pos) {
        const auto p = static_cast<std::size_t>(pos);
        if (p < mask.size())
            s.text[p] = mask[p] == kMaskDigit ? kBlankDigit : mask[p];
    }
    return Written(std::move(s));
}

Result Paste(std::wstring_view mask, std::span<const wchar_t> validChars, const State& in,
             std::wstring_view clipboard) {
    State s = Normalize(in);
    // Clipboard text ends at its first NUL, as a C string would.
    clipboard = clipboard.substr(0, clipboard.find(L'\0'));

    if (s.start < s.end) {
        // Over a selection: the selection bounds the paste and stays as it was.
        const auto first = static_cast<std::size_t>(s.start);
        const auto last = static_cast<std::size_t>(s.end);
        for (std::size_t pos = first; pos < last && pos - first < clipboard.size(); ++pos)
            if (auto ch = PastedChar(mask, validChars, pos, clipboard[pos - first]))
                s.text[pos] = *ch;
        return Written(std::move(s));
    }

    // At a caret: no further than the room the mask leaves beyond the text. The caret
    // ends after the last character written.
    const auto first = static_cast<std::size_t>(s.start);
    const std::size_t room = mask.size() > s.text.size() ? mask.size() - s.text.size() : 0;
    std::size_t pos = first;
    for (; pos < first + room && pos - first < clipboard.size(); ++pos)
        if (auto ch = PastedChar(mask, validChars, pos, clipboard[pos - first]))
            Put(s.text, pos, *ch);
    s.start = s.end = static_cast<int>(pos);
    return Written(std::move(s));
}

} // namespace maskedit
