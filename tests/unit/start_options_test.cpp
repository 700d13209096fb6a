// The dialog program's command line: the start address it takes, what it refuses and how it
// quotes a refused word.
#include "app/start_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each row is parsed afresh, and what gets compared depends on the expected action: the two
// addresses only for Run, a non-empty error only for Refuse, and the exact wording only where the
// row spells it out.
TEST(StartOptions, TakesTheStartAddressAndRefusesMalformedValues) {
    struct Case {
        // The program's own name is not among these words: an empty list means Run, and a first
        // word that is no known option is refused.
        std::vector<std::wstring> words;
        StartAction action;
        std::wstring mac, ip, error;
    };
    // The rows also fix which outcome wins: an unknown option over --version, --version over
    // --help, and --help over a missing value. The word after --mac stands in the place of its
    // value, so --help there does not bring up the help. In "0a:1b:2" the lone digit is filled on
    // the right, 2 becoming 20, and the three missing groups become 00. Of two --ip options the
    // later one counts.
    const Case cases[] = {
        {{}, StartAction::Run, L"", L"", L""},
        {{L"--mac", L"02:11:22:33:44:56", L"--ip", L"127.41.8.10"},
         StartAction::Run,
         L"02:11:22:33:44:56",
         L"127.41.8.10",
         L""},
        // A shorter MAC is completed as CONNECT completes a partly typed one, in upper case.
        {{L"--mac", L"0a:1b:2"}, StartAction::Run, L"0A:1B:20:00:00:00", L"", L""},
        {{L"--ip", L"10.0.0.1", L"--ip", L"10.0.0.2"}, StartAction::Run, L"", L"10.0.0.2", L""},
        {{L"--mac", L"02-11-22-33-44-55"},
         StartAction::Refuse,
         L"",
         L"",
         L"--mac \"02-11-22-33-44-55\" is not a MAC address (up to six groups of two hex digits: "
         L"02:11:22:33:44:55)"},
        {{L"--mac", L"02:11:22:33:44:55:66"}, StartAction::Refuse, L"", L"", L""},
        {{L"--mac", L""}, StartAction::Refuse, L"", L"", L""},
        {{L"--mac", L"0g"}, StartAction::Refuse, L"", L"", L""},
        {{L"--ip", L"1.2.3"},
         StartAction::Refuse,
         L"",
         L"",
         L"--ip \"1.2.3\" is not an IPv4 address (four numbers 0-255: 192.168.1.10)"},
        {{L"--ip", L"256.1.1.1"}, StartAction::Refuse, L"", L"", L""},
        {{L"--ip", L" 1.2.3.4"}, StartAction::Refuse, L"", L"", L""},
        {{L"--ip"}, StartAction::Refuse, L"", L"", L"option --ip needs a value"},
        {{L"--bogus"}, StartAction::Refuse, L"", L"", L"unknown option \"--bogus\""},
        // Only the help options ask for the help; "/?" is a word like any other.
        {{L"/?"}, StartAction::Refuse, L"", L"", L"unknown option \"/?\""},
        // The version is printed whatever value is malformed; an unknown option is refused even so.
        {{L"--version", L"--ip", L"1.2.3"}, StartAction::Version, L"", L"", L""},
        {{L"--mac", L"--help"}, StartAction::Refuse, L"", L"", L""},
        {{L"--help", L"--mac"}, StartAction::Help, L"", L"", L""},
        {{L"--help", L"--version"}, StartAction::Version, L"", L"", L""},
        {{L"--version", L"--bogus"}, StartAction::Refuse, L"", L"", L"unknown option \"--bogus\""},
    };
    for (const Case& c : cases) {
        std::string trace;
        // Narrowing character by character loses nothing here, since the table's words are plain
        // ASCII.
        for (const std::wstring& word : c.words)
            trace += std::string(word.begin(), word.end()) + " ";
        SCOPED_TRACE(trace);
        const StartOptions options = ParseStartOptions(c.words);
        EXPECT_EQ(options.action, c.action);
        if (c.action == StartAction::Run) {
            EXPECT_EQ(options.mac, c.mac);
            EXPECT_EQ(options.ip, c.ip);
        }
        if (c.action == StartAction::Refuse) {
            EXPECT_FALSE(options.error.empty());
        }
        // An empty error in a row means that the wording is left open, not that the parser must
        // report nothing.
        if (!c.error.empty()) {
            EXPECT_EQ(options.error, c.error);
        }
    }
}

// A refused word reaches the terminal only as printable ASCII, and only its first 60 characters.
TEST(StartOptions, RefusalQuotesTheWordSafely) {
    EXPECT_EQ(ParseStartOptions({L"--ip", L"1.2\x1b[2J\x202e"}).error,
              L"--ip \"1.2\\x1b[2J\\u{202E}\" is not an IPv4 address (four numbers 0-255: 192.168.1.10)");
    EXPECT_EQ(ParseStartOptions({L"--\x9b\r\n"}).error, L"unknown option \"--\\x9b\\x0d\\x0a\"");
    const StartOptions longValue = ParseStartOptions({L"--mac", std::wstring(100000, L'A')});
    // The quoted word starts at index 7, after the five characters of --mac, a blank and the
    // opening quote. Were 61 letters kept, the 60 before the dots would match at 8 instead.
    EXPECT_EQ(longValue.error.find(std::wstring(60, L'A') + L"...\""), 7u);
    EXPECT_LT(longValue.error.size(), 200u);
}

TEST(StartOptions, CardsOpensTheRackWithItsFileOrEmpty) {
    const StartOptions withFile = ParseStartOptions({L"--cards", L"rack.csv"});
    EXPECT_EQ(withFile.action, StartAction::Run);
    EXPECT_TRUE(withFile.rack);
    EXPECT_EQ(withFile.cardsFile, L"rack.csv");
    // Without a file (the next word is an option) the rack opens empty.
    const StartOptions empty = ParseStartOptions({L"--cards", L"--version"});
    // --version settles only the action; the rack request read before it stays set.
    EXPECT_EQ(empty.action, StartAction::Version);
    EXPECT_TRUE(empty.rack);
    EXPECT_TRUE(empty.cardsFile.empty());
    EXPECT_FALSE(ParseStartOptions({}).rack);
}

TEST(StartOptions, LedgerNamesTheRackWindowsLedgerOrNone) {
    const StartOptions file = ParseStartOptions({L"--cards", L"rack.csv", L"--ledger", L"/tmp/l.sqlite"});
    EXPECT_EQ(file.action, StartAction::Run);
    EXPECT_EQ(file.cardsFile, L"rack.csv");
    EXPECT_EQ(file.ledgerFile, L"/tmp/l.sqlite");
    EXPECT_FALSE(file.noLedger);
    // The order of the two options does not matter, and --cards as the last word still opens the
    // rack.
    const StartOptions none = ParseStartOptions({L"--no-ledger", L"--cards"});
    EXPECT_EQ(none.action, StartAction::Run);
    EXPECT_TRUE(none.noLedger);
    EXPECT_TRUE(none.rack);
    // Unlike --cards, --ledger cannot do without its value, and an empty word counts the same as
    // none.
    for (const std::vector<std::wstring>& words :
         {std::vector<std::wstring>{L"--cards", L"--ledger"}, std::vector<std::wstring>{L"--ledger", L""}}) {
        const StartOptions missing = ParseStartOptions(words);
        EXPECT_EQ(missing.action, StartAction::Refuse);
        EXPECT_EQ(missing.error, L"option --ledger needs a value");
    }
}

} // namespace
