// Editing rules of the masked edit as pure functions: the mask, the accepted
// characters, the text and its selection go in; the new text, the new selection
// and whether the text is to be written back come out.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace maskedit {

// A mask position holding this character takes one accepted character; any other
// mask character is a literal the control writes itself.
inline constexpr wchar_t kMaskDigit = L'#';
inline constexpr std::size_t kMinMaskLength = 2;
inline constexpr std::size_t kMaxMaskLength = 254;
inline constexpr wchar_t kBackspace = 8;
// Written at a cleared or refused digit position.
inline constexpr wchar_t kBlankDigit = L'0';

// The edit's text and selection; start == end is a plain caret.
struct State {
    std::wstring text;
    int start = 0;
    int end = 0;
};

// What an editing step leaves behind. When written is false the control is left
// alone (text and selection untouched, no change notification).
struct Result {
    State state;
    bool written = false;
};

// 2 to 254 characters with at least one '#'.
bool IsAcceptableMask(std::wstring_view mask);
// Upper-casing applied to typed and pasted characters before they are looked up.
wchar_t ToUpper(wchar_t ch);
bool IsValidChar(std::span<const wchar_t> validChars, wchar_t ch);

// A typed character (already translated by the keyboard): Backspace, an accepted
// character, or a literal of the mask.
Result TypeChar(std::wstring_view mask, std::span<const wchar_t> validChars, const State& in, wchar_t ch);
// Cut, clear and Delete: the selection is removed at the end of the text and
// blanked inside it; the clipboard is not touched.
Result ClearSelection(std::wstring_view mask, const State& in);
// Paste of the clipboard's text over the selection, or at the caret into the room
// the mask leaves.
Result Paste(std::wstring_view mask, std::span<const wchar_t> validChars, const State& in,
             std::wstring_view clipboard);

} // namespace maskedit
