// A cards file is refused by vx418ctl --cards and by the rack window for the same reason in the
// same words, the file's own rules and the rules of this computer's addresses alike, before
// anything is sent.
#include "app/rack_window.h"
#include "dialog/fake_rack.h"
#include "engine/cards_file.h"
#include "link/text.h"
#include "support/firmware_image.h"

// After the window layer's headers: on Windows it brings the system's, whose macros rename MessageBox.
#include "cli/ctl_process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(CardsRefusal, VxctlAndTheRackWindowRefuseTheSameCardsInTheSameWords) {
    struct Row {
        const char* name;
        std::string text;
        std::string reason; // what the refusal says after "cards file ...: "
    };
    const std::string header = "mac,ip\n";
    const std::string good = "02:11:22:33:44:55,127.41.8.10\n";
    std::vector<Row> rows = {
        {"malformed mac", header + good + "02:11:2G,127.41.8.11\n",
         "line 3: mac \"02:11:2G\" is not a MAC address (six groups of two hex digits: 02:11:22:33:44:55)"},
        {"group mac", header + "03:11:22:33:44:55,127.41.8.10\n",
         "line 2: mac \"03:11:22:33:44:55\" is refused: the group bit of its first byte is set"},
        {"malformed ip", "ip,mac\n127.41.8.256,zz\n",
         "line 2: ip \"127.41.8.256\" is not an IPv4 address (four numbers 0-255: 192.168.1.10)"},
        {"multicast ip", header + "02:11:22:33:44:55,224.0.0.251\n",
         "line 2: ip \"224.0.0.251\" is refused: 224.0.0.0 to 239.255.255.255 are multicast addresses"},
        // The same MAC written two ways is one card: the short text is completed first.
        {"same mac completed", header + "02:11:22,127.41.8.10\n02:11:22:00:00:00,127.41.8.11\n",
         "line 3: the card's MAC 02:11:22:00:00:00 is on line 2 already"},
        {"same ip", header + good + "02:11:22:33:44:56,127.41.8.10\n",
         "line 3: the card's IP 127.41.8.10 is on line 2 already"},
    };
#if !defined(_WIN32) // Wine's interface table need not list the loopback subnet as Linux does
    // This computer's loopback subnet: its broadcast address is no card's, on any line.
    rows.push_back({"subnet broadcast", header + good + "02:11:22:33:44:56,127.255.255.255\n",
                    "line 3: ip \"127.255.255.255\" is refused: it is the broadcast address of this "
                    "computer's subnet that would carry it"});
#endif
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = WriteTestFile("cards.csv", row.text);
        std::vector<CardRow> cards;
        std::string error;
        ASSERT_FALSE(TakeCardsFile(path, cards, error));
        const std::string prefix = "cards file " + path + ": ";
        ASSERT_EQ(error.rfind(prefix + row.reason, 0), 0u) << error;

        // Nothing is sent: no simulated card listens, and none is needed to refuse the file.
        const CtlResult ctl = RunCtl({"--cards", path, "info", "--local-port", "0", "--card-port", "9"});
        EXPECT_EQ(ctl.exitCode, 2) << ctl.err;
        EXPECT_EQ(ctl.err.rfind("vx418ctl: " + error + "\n", 0), 0u) << ctl.err;

        FakeRack window;
        CRackWindow rack(window);
        rack.OnInit();
        EXPECT_FALSE(rack.LoadCards(Widen(path)));
        ASSERT_EQ(window.boxes.size(), 1u);
        EXPECT_EQ(window.boxes[0].text, Widen(error));
        EXPECT_TRUE(rack.Cards().empty());
    }
}

// A card typed into the rack window's form is held to the same rules as a line of a cards file,
// its address against this computer's included, and kept as the file would keep it.
TEST(CardsRefusal, ACardTypedIntoTheRackWindowFollowsTheFilesRules) {
    FakeRack window;
    CRackWindow rack(window);
    rack.OnInit();
    window.addresses = {
        RackAddress{L"02:11:22:33:44:55", L"224.0.0.251"},
#if !defined(_WIN32)
        RackAddress{L"02:11:22:33:44:55", L"127.255.255.255"},
#endif
        RackAddress{L"02:11:22:33:44:5a", L"127.41.8.10"},
    };
    rack.OnAction(RackAction::AddCard);
    std::vector<std::wstring> expected = {
        L"ip \"224.0.0.251\" is refused: 224.0.0.0 to 239.255.255.255 are multicast addresses; a card "
        L"has a unicast address",
#if !defined(_WIN32)
        L"ip \"127.255.255.255\" is refused: it is the broadcast address of this computer's subnet that "
        L"would carry it, which every station on that subnet receives; a card has a unicast address",
#endif
    };
    ASSERT_EQ(window.boxes.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(window.boxes[i].text, expected[i]);
    ASSERT_EQ(rack.Cards().size(), 1u);
    EXPECT_EQ(rack.Cards()[0].address.MacText(), L"02:11:22:33:44:5A");
    EXPECT_EQ(window.Cell(0, RackColumn::Mac), L"02:11:22:33:44:5A");
    EXPECT_EQ(window.Cell(0, RackColumn::Ip), L"127.41.8.10");
}

} // namespace
