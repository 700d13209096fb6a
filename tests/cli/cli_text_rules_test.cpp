// The command line's text rules (MAC completion, serial shape) and the JSON
// string escaping and the rules for showing outside text on a terminal, as pure functions.
#include "link/json_text.h"
#include "link/mac_text.h"
#include "link/serial_text.h"
#include "link/shown_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CliTextRules, MacIsCompletedFromTheTemplateOrRefused) {
    struct Row {
        const char* text;
        bool accepted;
        const wchar_t* completed;
    };
    const Row rows[] = {
        {"02:11:22:33:44:55", true, L"02:11:22:33:44:55"},
        {"0a:bc:de:f0:12:34", true, L"0A:BC:DE:F0:12:34"},
        {"02:11:22", true, L"02:11:22:00:00:00"},
        {"02:1", true, L"02:10:00:00:00:00"},
        {"02:11:22:", true, L"02:11:22:00:00:00"},
        {"02:11:22:33:44:55:66", false, L""},
        {"02-11-22-33-44-55", false, L""},
        {"2:11:22:33:44:55", false, L""},
        {"02:1G", false, L""},
        {"", true, L"00:00:00:00:00:00"}, // the option itself refuses an empty text
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        std::wstring completed;
        ASSERT_EQ(CompleteMacText(row.text, completed), row.accepted);
        if (row.accepted) {
            EXPECT_EQ(completed, row.completed);
        }
    }
}

TEST(CliTextRules, SerialFollowsTheDialogsMask) {
    struct Row {
        const char* text;
        bool accepted;
    };
    const Row rows[] = {
        {"VX418-000123-001", true},  {"vx418-00abcd-0ef", true},
        {"VX418-0001", true},        {"VX418-000123-0011", false},
        {"VX418-00012G-001", false}, {"VX419-000123-001", false},
        {"VX418 000123-001", false}, {"", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        std::wstring serial;
        EXPECT_EQ(SerialTextAccepted(row.text, serial), row.accepted);
    }
    std::wstring serial;
    ASSERT_TRUE(SerialTextAccepted("vx418-00abcd-0ef", serial));
    EXPECT_EQ(serial, L"VX418-00ABCD-0EF");
}

TEST(CliJson, StringsAreEscapedIntoValidJson) {
    struct Row {
        std::string text;
        const char* json;
    };
    const Row rows[] = {
        {"plain", "\"plain\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"line\nnext\r\t", "\"line\\nnext\\r\\t\""},
        {std::string("nul\0x", 5), "\"nul\\u0000x\""},
        {"\x01\x7f", "\"\\u0001\\u007f\""},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},       // valid UTF-8 stays
        {"bad\xff\xc3", "\"bad\\u00ff\\u00c3\""}, // bytes that are not UTF-8 become their Latin-1 code
        // C1 controls and the invisible direction and line characters are escaped, not written raw;
        // their neighbours that print (no-break space, narrow no-break space, joiner) stay.
        {"A\xc2\x9b"
         "2J\x7f"
         "B\xe2\x80\xae"
         "C\xc2\x85"
         "D",
         "\"A\\u009b2J\\u007fB\\u202eC\\u0085D\""},
        {"\xc2\x80\xc2\x9f\xc2\xa0", "\"\\u0080\\u009f\xc2\xa0\""},
        {"\xe2\x80\x8e\xe2\x80\x8f\xe2\x80\xa8\xe2\x80\xa9", "\"\\u200e\\u200f\\u2028\\u2029\""},
        {"\xe2\x80\xaa\xe2\x80\xaf\xe2\x81\xa6\xe2\x81\xa9\xe2\x81\xaa",
         "\"\\u202a\xe2\x80\xaf\\u2066\\u2069\xe2\x81\xaa\""},
        {"\xe2\x80\x8d\xe2\x80\xa7", "\"\xe2\x80\x8d\xe2\x80\xa7\""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.json);
        EXPECT_EQ(JsonString(row.text), row.json);
    }
}

TEST(CliShownText, Utf8TerminalGetsValidCharactersAndEscapesTheRest) {
    struct Row {
        std::string bytes;
        const char* shown;
    };
    const Row rows[] = {
        {"caf\xc3\xa9 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xf0\x9f\x98\x80"}, // valid UTF-8 stays
        {"a\r\n\tb\x1b[2J\x7f", "a\\r\\n\\tb\\x1b[2J\\x7f"},              // C0 and DEL as before
        // Stray bytes, whichever their range: each one is an escape, never raw.
        {"caf\xe9\xff\x80", "caf\\xe9\\xff\\x80"},
        {"\xa0\xc3", "\\xa0\\xc3"},   // a lead byte at the end
        {"\xe2\x80!", "\\xe2\\x80!"}, // a sequence cut short
        // Overlong forms, surrogates and values beyond U+10FFFF are no UTF-8.
        {"\xc0\xaf\xe0\x80\xaf", "\\xc0\\xaf\\xe0\\x80\\xaf"},
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"\xf4\x90\x80\x80\xf8", "\\xf4\\x90\\x80\\x80\\xf8"},
        // Valid UTF-8 for a C1 control or an invisible direction or line character: its bytes.
        {"A\xc2\x9b"
         "2J\x7f"
         "B\xe2\x80\xae"
         "C\xc2\x85"
         "D",
         "A\\xc2\\x9b2J\\x7fB\\xe2\\x80\\xaeC\\xc2\\x85D"},
        {"\xe2\x80\x8f\xe2\x80\xa8\xe2\x81\xa7\xc2\xa0",
         "\\xe2\\x80\\x8f\\xe2\\x80\\xa8\\xe2\\x81\\xa7\xc2\xa0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.shown);
        EXPECT_EQ(VisibleUtf8(row.bytes), row.shown);
    }
}

#if !defined(_WIN32)
// What a message quotes from the command line or a file: the first 60 characters, shown safely.
TEST(CliShownText, QuotedTextIsCutAndShownSafely) {
    const std::string sixty(60, 'x');
    struct Row {
        std::string bytes;
        std::string quoted;
    };
    const Row rows[] = {
        {"--colour", "--colour"},
        {sixty, sixty},
        {sixty + "y", sixty + "..."},
        {std::string(1 << 20, '1'), std::string(60, '1') + "..."},
        // A character is one however many bytes it takes, and a stray byte is one too.
        {std::string(59, 'x') + "\xc3\xa9z", std::string(59, 'x') + "\xc3\xa9..."},
        {std::string(59, 'x') + "\xe9\xe9", std::string(59, 'x') + "\\xe9..."},
        // Controls, C1 and the direction overrides never reach the terminal raw.
        {"a\x1b[2J\xc2\x9b\xe2\x80\xae"
         "b\r",
         "a\\x1b[2J\\xc2\\x9b\\xe2\\x80\\xaeb\\r"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.quoted.substr(0, 70));
        EXPECT_EQ(QuotedText(row.bytes), row.quoted);
    }
}
#endif

TEST(CliShownText, CodePageConsoleKeepsItsCharactersAndEscapesControls) {
    struct Row {
        std::wstring text;
        const wchar_t* shown;
    };
    const Row rows[] = {
        {L"3.1\x1b[2J\r", L"3.1\\x1b[2J\\r"},
        // 0x9B read as Latin-1 (a byte the code page does not decode) is a control; the code
        // page's own characters print.
        {L"2026\x07\x9b\x203a\xe9", L"2026\\x07\\x9b\x203a\xe9"},
        {L"A\x202e"
         L"B\x2066\x2028",
         L"A\\u{202e}B\\u{2066}\\u{2028}"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(VisibleCodePageText(row.text), row.shown);
}

// A window (the dialog's boxes and panel, the rack window's cells and boxes) shows the same
// characters hidden as a terminal does, as U+FFFD: controls, DEL, C1, the line and paragraph
// separators, direction marks, embeddings, overrides and isolates.
TEST(CliShownText, WindowHidesWhatTheTerminalHides) {
    struct Row {
        std::wstring text;
        WindowLines lines;
        std::wstring shown;
    };
    const Row rows[] = {
        {L"2.3.1 (12.03.2021) caf\xe9", WindowLines::Joined, L"2.3.1 (12.03.2021) caf\xe9"},
        {L"a\x1b[2J\x7f\x9b"
         L"b",
         WindowLines::Joined,
         L"a\xfffd[2J\xfffd\xfffd"
         L"b"},
        {L"A\x2028"
         L"B\x2029"
         L"C\x202e"
         L"D\x200f\x2066"
         L"E",
         WindowLines::Joined,
         L"A\xfffd"
         L"B\xfffd"
         L"C\xfffd"
         L"D\xfffd\xfffd"
         L"E"},
        // One line: a line break and a tab are spaces; a CR stays hidden.
        {L"one\ntwo\tthree\r", WindowLines::Joined, L"one two three\xfffd"},
        // A box: CR LF and a lone CR are the line break, the end loses its breaks.
        {L"error\r\ncode 14\rnext\n\n", WindowLines::Kept, L"error\ncode 14\nnext"},
        {L"x\ty\x2028z\x1b", WindowLines::Kept, L"x y\xfffdz\xfffd"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(WindowText(row.text, row.lines), row.shown);
}

// A card's value on a terminal loses its line end and shows the rest by the byte rule.
TEST(CliShownText, WideTerminalTextDropsTheLineEndOnly) {
#if defined(_WIN32)
    EXPECT_EQ(TerminalText(std::wstring_view(L"3.1\x1b\r\n")), L"3.1\\x1b");
#else
    EXPECT_EQ(TerminalText(std::wstring_view(L"3.1\x1b\r\n")), L"3.1\\x1b");
    EXPECT_EQ(TerminalText(std::wstring_view(L"a\rb\n")), L"a\\rb");
#endif
}

} // namespace

TEST(CliShownText, CsvFieldsQuoteWhatTheyMustAndDisarmFormulas) {
    struct Row {
        const char* shown;
        CsvQuotes quotes;
        const char* field;
    };
    const Row rows[] = {
        {"4.2.0", CsvQuotes::WhereNeeded, "4.2.0"},
        {"4.2.0", CsvQuotes::Always, "\"4.2.0\""},
        {"a,b", CsvQuotes::WhereNeeded, "\"a,b\""},
        {"say \"hi\"", CsvQuotes::WhereNeeded, "\"say \"\"hi\"\"\""},
        {"two\nlines", CsvQuotes::WhereNeeded, "\"two\nlines\""},
        {"=1+1", CsvQuotes::WhereNeeded, "'=1+1"},
        {"+1", CsvQuotes::Always, "\"'+1\""},
        {"-2,3", CsvQuotes::WhereNeeded, "\"'-2,3\""},
        {"@SUM(A1)", CsvQuotes::WhereNeeded, "'@SUM(A1)"},
        {"", CsvQuotes::WhereNeeded, ""},
        {"", CsvQuotes::Always, "\"\""},
    };
    for (const Row& row : rows)
        EXPECT_EQ(CsvField(row.shown, row.quotes), row.field) << row.shown;
}
