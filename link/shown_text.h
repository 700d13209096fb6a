// How text from outside the program (the card, a file, the command line) is shown: one rule for
// every front end (which characters are hidden, where the bytes that are no UTF-8 are, how much of
// it a message quotes), rendered for a terminal (TerminalText, QuotedText) or a window
// (WindowText). Encodings built on it (JSON strings, CSV fields) escape what the rule hides in
// their own syntax.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Length of the valid UTF-8 sequence starting at text[i] with its code point, or 0 when none
// starts there: no overlong form, no surrogate (U+D800 to U+DFFF), nothing beyond U+10FFFF.
std::size_t Utf8Sequence(std::string_view text, std::size_t i, char32_t& codePoint);

// The characters kept out of a terminal: the controls (C0, DEL, C1) and the invisible ones that
// change how the text around them reads: the line and paragraph separators (U+2028, U+2029), the
// direction marks (U+200E, U+200F), embeddings and overrides (U+202A to U+202E) and isolates
// (U+2066 to U+2069).
bool IsHiddenCharacter(char32_t ch);

// Bytes for a UTF-8 terminal. A valid UTF-8 sequence is kept as it is unless its character is
// hidden (above); \r, \n and \t are shown as such, every other hidden character and every byte
// that is not part of a valid sequence as \xNN per byte ("\x1b", "\xc2\x9b", "\xe9").
std::string VisibleUtf8(std::string_view bytes);

// Wide text read in a code page (Windows), for its console, where every character of the code
// page is printable: \r, \n and \t as such, the controls (and the bytes the code page does not
// decode, kept as their Latin-1 value) as \xNN, the other hidden characters as \u{XXXX}.
std::wstring VisibleCodePageText(std::wstring_view text);

// 8-bit text for this system's terminal by the rule above: VisibleUtf8 on POSIX; on Windows the
// text is read in the ANSI code page and shown by VisibleCodePageText.
std::string TerminalText(std::string_view bytes);
// Wide text (a card's value, one line of a message) for this system's terminal: its line end, if
// any, dropped, the rest shown as TerminalText shows its bytes (on POSIX the rule works on the
// card's bytes, which Narrow gives back).
std::wstring TerminalText(std::wstring_view text);

// How a window shows text by the rule above: each hidden character becomes U+FFFD and a tab a
// space. Joined, for one line (a table cell, a status line): a line break becomes a space too.
// Kept, for a message box: a CR LF or a lone CR becomes the one line break the window shows, and
// the text's end loses any.
enum class WindowLines { Joined, Kept };
std::wstring WindowText(std::wstring_view text, WindowLines lines = WindowLines::Joined);

// How many characters of an outside text a message quotes; a file path may be longer.
inline constexpr std::size_t kQuotedCharacters = 60;
inline constexpr std::size_t kQuotedPathCharacters = 4096;

// Text from the command line or a file, as a message quotes it: its first limit characters (a
// byte that is no UTF-8 counts as one), "..." after them when there were more, and every
// character shown by TerminalText. A 1 MB field makes a short message.
std::string QuotedText(std::string_view bytes, std::size_t limit = kQuotedCharacters);

// One CSV field of text already made safe to show: a field a spreadsheet would take for a formula
// (it starts with =, +, - or @) starts with a quote mark; it is quoted, with its quotes doubled,
// always or only where it holds a separator, a quote or a line break.
enum class CsvQuotes { Always, WhereNeeded };
std::string CsvField(std::string shown, CsvQuotes quotes);
