// The command line's text rules (MAC completion, serial shape) and the JSON
// string escaping, as pure functions.
#include "cli/cli_options.h"
#include "cli/json_text.h"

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
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.json);
        EXPECT_EQ(JsonString(row.text), row.json);
    }
}

} // namespace
