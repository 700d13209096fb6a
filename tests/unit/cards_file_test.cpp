// The cards file of vx418ctl --cards: what it accepts and, for each refusal, the line it names.
#include "engine/cards_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// One valid text joins the forms the parser must take: a UTF-8 byte order mark before the header,
// a capital IP with a space before its comma, CR LF and plain LF line ends, a blank line between
// cards and a quoted field. Columns are found by their header name, so ip may come before mac.
TEST(CardsFile, AcceptsHeaderColumnsInAnyOrderWithOptionalSettings) {
    const std::string text = "\xEF\xBB\xBFIP , mac,serial,set-ip,set-mask,set-mac\r\n"
                             "127.41.8.10, 02:11:22:33:44:55, VX418-000001-001,10.0.0.1,255.0.0.0,\r\n"
                             "\r\n"
                             "\"127.41.8.11\",02:11:22:33:44:5a,,,,02:aa\n";
    // The error is streamed into the first assertion, so a refused text shows its reason in the
    // test output.
    std::vector<CardRow> cards;
    std::string error;
    ASSERT_TRUE(ParseCardsText(text, cards, error)) << error;
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[0].line, 2);
    EXPECT_EQ(cards[0].address.ip, 0x7F29080Au);
    EXPECT_EQ(cards[0].address.mac, (MacBytes{0x02, 0x11, 0x22, 0x33, 0x44, 0x55}));
    EXPECT_EQ(cards[0].serial, L"VX418-000001-001");
    EXPECT_EQ(cards[0].setIp, L"10.0.0.1");
    EXPECT_EQ(cards[0].setMask, L"255.0.0.0");
    // The row ends in a comma, so its set-mac cell exists but is empty, and an empty optional cell
    // counts as not given.
    EXPECT_FALSE(cards[0].setMac);
    EXPECT_EQ(cards[1].line, 4);
    EXPECT_EQ(cards[1].address.MacText(), L"02:11:22:33:44:5A");
    EXPECT_FALSE(cards[1].serial);
    // The four commas in a row after this card's MAC leave serial, set-ip and set-mask empty, so
    // that 02:aa falls under set-mac.
    EXPECT_FALSE(cards[1].setIp);
    EXPECT_EQ(cards[1].setMac, L"02:AA:00:00:00:00"); // completed as --set-mac is
}

TEST(CardsFile, RefusalsNameTheLine) {
    struct Row {
        const char* name;
        // A std::string and not a plain pointer, since the "binary" row holds a NUL byte: its 7
        // header bytes and 4 more are passed with the explicit length 11.
        std::string text;
        // Only the beginning of the message, so a row can stop before the explanation that
        // follows.
        std::string error;
    };
    const std::string header = "mac,ip\n";
    const Row rows[] =
    { {"empty", "", "line 1: the cards file is empty"},
      {"blank lines only", "\n \r\n", "line 1: the cards file is empty"},
      {"header only", header, "line 1: the cards file names no card (only its header)"},
      {"header only after blank lines", "\n\n" + header + "\n", "line 3: the cards file names no card"},
      {"no header", "02:11:22:33:44:55,127.41.8.10\n", "line 1: the first line must be the header"},
      {"header without ip", "mac,serial\n", "line 1: the first line must be the header"},
      {"unknown column", "mac,ip,port\n", "line 1: unknown column \"port\""},
      {"repeated column", "mac,ip,MAC\n", "line 1: the column \"mac\" is named twice"},
      {"too few fields", header + "02:11:22:33:44:55\n", "line 2: 1 fields where the header names 2 columns"},
      {"too many fields", header + "02:11:22:33:44:55,127.41.8.10,x\n", "line 2: 3 fields where"},
      {"bad mac", header + "02:11:22:33:44:55,127.41.8.10\n02:11:2G,127.41.8.11\n",
       "line 3: mac \"02:11:2G\" is not a MAC address"},
      {"empty mac", header + ",127.41.8.10\n", "line 2: the card's mac is empty"},
      {"bad ip", header + "02:11:22:33:44:55,127.41.8.256\n", "line 2: ip \"127.41.8.256\" is not an IPv4"},
      {"bad serial", "mac,ip,serial\n02:11:22:33:44:55,127.41.8.10,VX419-1\n",
       "line 2: serial \"VX419-1\" does not follow"},
      {"bad set-mask", "mac,ip,set-mask\n02:11:22:33:44:55,127.41.8.10,255.255.0\n",
       "line 2: set-mask \"255.255.0\" is not an IPv4"},
      // A card has a unicast MAC and IP address, and stores a mask of one bits then zero bits.
      {"broadcast mac", header + "ff:ff:ff:ff:ff:ff,127.41.8.10\n",
       "line 2: mac \"ff:ff:ff:ff:ff:ff\" is refused: FF:FF:FF:FF:FF:FF is the broadcast address"},
      {"multicast mac", header + "01:00:5e:00:00:01,127.41.8.10\n",
       "line 2: mac \"01:00:5e:00:00:01\" is refused: the group bit of its first byte is set"},
      {"all-zero mac", header + "00:00,127.41.8.10\n", "line 2: mac \"00:00\" is refused: 00:00:00:00:00:00"},
      {"multicast set-mac", "mac,ip,set-mac\n02:11:22:33:44:55,127.41.8.10,03\n",
       "line 2: set-mac \"03\" is refused: the group bit"},
      {"unspecified ip", header + "02:11:22:33:44:55,0.0.0.0\n",
       "line 2: ip \"0.0.0.0\" is refused: 0.x.x.x"},
      {"broadcast ip", header + "02:11:22:33:44:55,255.255.255.255\n",
       "line 2: ip \"255.255.255.255\" is refused: 255.255.255.255 is the broadcast address"},
      {"multicast ip", header + "02:11:22:33:44:55,224.0.0.251\n",
       "line 2: ip \"224.0.0.251\" is refused: 224.0.0.0 to 239.255.255.255"},
      {"multicast set-ip", "mac,ip,set-ip\n02:11:22:33:44:55,127.41.8.10,239.1.2.3\n",
       "line 2: set-ip \"239.1.2.3\" is refused"},
      {"gapped set-mask", "mac,ip,set-mask\n02:11:22:33:44:55,127.41.8.10,255.0.255.0\n",
       "line 2: set-mask \"255.0.255.0\" is refused: a subnet mask's one bits come first"},
      {"zero set-mask", "mac,ip,set-mask\n02:11:22:33:44:55,127.41.8.10,0.0.0.0\n",
       "line 2: set-mask \"0.0.0.0\" is refused: 0.0.0.0 is no subnet mask"},
    // What the message quotes of a cell or a header is shown safely and cut short.
#if !defined(_WIN32) // a Windows console shows these bytes as characters of its code page
      {"header with controls", "mac,ip,\xc2\x9b\xe2\x80\xaepi\n",
       "line 1: unknown column \"\\xc2\\x9b\\xe2\\x80\\xaepi\" (the columns"},
#endif
      {"oversize cell", header + "02:11:22:33:44:55," + std::string(500000, '9') + "\n",
       "line 2: ip \"" + std::string(60, '9') + "...\" is not an IPv4 address"},
      {"same ip", header + "02:11:22:33:44:55,127.41.8.10\n\n02:11:22:33:44:56,127.41.8.10\n",
       "line 4: the card's IP 127.41.8.10 is on line 2 already"},
      {"same mac", header + "02:11:22:33:44:55,127.41.8.10\n02:11:22:33:44:55,127.41.8.11\n",
       "line 3: the card's MAC 02:11:22:33:44:55 is on line 2 already"},
      {"binary", std::string("mac,ip\n\x01\x02\x00z", 11), "line 2: this is not CSV text"},
      {"open quote", header + "\"02:11:22:33:44:55,127.41.8.10\n", "line 2: a quoted field has no closing"},
      {"text after quote", header + "\"02:11:22:33:44:55\"x,127.41.8.10\n", "line 2: text after a quoted"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<CardRow> cards;
        std::string error;
        EXPECT_FALSE(ParseCardsText(row.text, cards, error));
        // Searching backwards from position 0 can match only there, which makes this a test for a
        // prefix.
        EXPECT_EQ(error.rfind(row.error, 0), 0u) << error;
        // The limit matters for the oversize cell: of its 500000 digits the message may quote 60
        // and three dots.
        EXPECT_LT(error.size(), 300u);
        EXPECT_TRUE(cards.empty());
    }
}

// Reading from disk has two refusals of its own, and neither names a line, since no text was
// parsed.
TEST(CardsFile, AFileThatIsMissingOrAFolderIsRefused) {
    std::vector<CardRow> cards;
    std::string error;
    EXPECT_FALSE(ReadCardsFile("/nonexistent/cards.csv", cards, error));
    EXPECT_EQ(error, "the cards file \"/nonexistent/cards.csv\" cannot be read");
    // The current folder exists, so this path gets past the question of existence and must be
    // refused for not being a file.
    EXPECT_FALSE(ReadCardsFile(".", cards, error));
    EXPECT_EQ(error, "the cards file \".\" is not a file");
}

} // namespace
