// The system's error texts as the link and the card simulator show them.
#include "link/system_socket.h"

#include <gtest/gtest.h>

namespace {

TEST(SystemText, TextsEndWithoutLineBreakAndClausesWithoutFullStop) {
    // The codes come from the platform layer because their numbers differ between systems.
    for (const int code : {platform::TimeoutErrorCode(), platform::MessageTooLongErrorCode(),
                           platform::NoDestinationErrorCode()}) {
        const std::wstring text = platform::ErrorText(code);
        ASSERT_FALSE(text.empty()) << code;
        // The last character that is no line break or blank must be the last of all; the assertion
        // above keeps size() - 1 from wrapping.
        EXPECT_EQ(text.find_last_not_of(L"\r\n "), text.size() - 1) << code;
        const std::wstring clause = platform::ErrorClause(code);
        ASSERT_FALSE(clause.empty()) << code;
        EXPECT_NE(clause.back(), L'.') << code;
        EXPECT_NE(clause.back(), L' ') << code;
        // A clause may only drop characters from the end of the text, never reword it.
        EXPECT_EQ(text.compare(0, clause.size(), clause), 0) << code;
    }
}

TEST(SystemText, ACodeTheSystemDoesNotKnowHasNoTextAndTheUnknownClause) {
    EXPECT_EQ(platform::ErrorText(987654), L"");
    EXPECT_EQ(platform::ErrorClause(987654), L"unknown error");
}

} // namespace
