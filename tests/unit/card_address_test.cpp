// A card's address taken from text: one rule per part for every front end, the words of each
// refusal, the text forms the address is shown by, and the dialog's fields at its edge.
#include "link/card_address.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

TEST(CardAddress, EachPartIsTakenOrRefusedWithItsReason) {
    enum class Part { Mac, Ip, Mask };
    struct Case {
        Part part;
        const char* text;
        AddressFault fault;
        const char* words; // the refusal of "x" given as --x; empty when taken
    };
    const Case cases[] = {
        {Part::Mac, "02:11:22:33:44:5a", AddressFault::None, ""},
        {Part::Mac, "02:11:22", AddressFault::None, ""}, // completed from the template
        {Part::Mac, "", AddressFault::NotMac,
         "--x \"\" is not a MAC address (six groups of two hex digits: 02:11:22:33:44:55)"},
        {Part::Mac, "02-11-22-33-44-55", AddressFault::NotMac,
         "--x \"02-11-22-33-44-55\" is not a MAC address"},
        {Part::Mac, "02:11:22:33:44:55:66", AddressFault::NotMac, "--x \"02:11:22:33:44:55:66\" is not"},
        {Part::Mac, "00:00", AddressFault::RefusedMac,
         "--x \"00:00\" is refused: 00:00:00:00:00:00 names no station"},
        {Part::Mac, "ff:ff:ff:ff:ff:ff", AddressFault::RefusedMac,
         "--x \"ff:ff:ff:ff:ff:ff\" is refused: FF:FF:FF:FF:FF:FF is the broadcast address"},
        {Part::Mac, "01:00:5e:00:00:01", AddressFault::RefusedMac,
         "--x \"01:00:5e:00:00:01\" is refused: the group bit of its first byte is set"},
        {Part::Ip, "127.41.8.10", AddressFault::None, ""},
        {Part::Ip, "010.0.0.1", AddressFault::NotIp,
         "--x \"010.0.0.1\" is not an IPv4 address (four numbers 0-255: 192.168.1.10)"},
        {Part::Ip, "1.2.3", AddressFault::NotIp, "--x \"1.2.3\" is not an IPv4 address"},
        {Part::Ip, "0.0.0.0", AddressFault::RefusedIp,
         "--x \"0.0.0.0\" is refused: 0.x.x.x addresses name no host"},
        {Part::Ip, "255.255.255.255", AddressFault::RefusedIp,
         "--x \"255.255.255.255\" is refused: 255.255.255.255 is the broadcast address"},
        {Part::Ip, "239.1.2.3", AddressFault::RefusedIp, "--x \"239.1.2.3\" is refused: 224.0.0.0 to"},
        {Part::Mask, "255.255.255.0", AddressFault::None, ""},
        {Part::Mask, "255.255.0", AddressFault::NotIp, "--x \"255.255.0\" is not an IPv4 address"},
        {Part::Mask, "0.0.0.0", AddressFault::RefusedMask,
         "--x \"0.0.0.0\" is refused: 0.0.0.0 is no subnet mask"},
        {Part::Mask, "255.0.255.0", AddressFault::RefusedMask,
         "--x \"255.0.255.0\" is refused: a subnet mask's one bits come first"},
        // What came from outside is quoted safely in the words.
        {Part::Mac, "\x1b[31m", AddressFault::NotMac, "--x \"\\x1b[31m\" is not a MAC address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        MacBytes mac{0x02, 0x77, 0x77, 0x77, 0x77, 0x77};
        std::uint32_t value = 0x7F000063u;
        const AddressCheck check = c.part == Part::Mac  ? ParseCardMac(c.text, mac)
                                   : c.part == Part::Ip ? ParseCardIp(c.text, value)
                                                        : ParseCardMask(c.text, value);
        EXPECT_EQ(check.fault, c.fault);
        EXPECT_EQ(check.Ok(), c.fault == AddressFault::None);
        const std::string words = AddressCheckText("--x", c.text, check);
        EXPECT_EQ(words.rfind(c.words, 0), 0u) << words;
        EXPECT_EQ(words.empty(), *c.words == '\0') << words;
        if (!check.Ok()) {
            // A refused text leaves the value as it was.
            EXPECT_EQ(mac, (MacBytes{0x02, 0x77, 0x77, 0x77, 0x77, 0x77}));
            EXPECT_EQ(value, 0x7F000063u);
        }
    }
}

// The text a taken address is shown, stored and matched by is the one the user wrote, the MAC
// completed and upper-cased: what the cards file saved, the results and the ledger name it by.
TEST(CardAddress, ATakenAddressShowsAsItWasWrittenCompleted) {
    CardAddress address;
    ASSERT_TRUE(ParseCardIp("192.168.1.10", address.ip).Ok());
    ASSERT_TRUE(ParseCardMac("02:aB:c", address.mac).Ok());
    EXPECT_EQ(address.ip, 0xC0A8010Au);
    EXPECT_EQ(address.IpText(), L"192.168.1.10");
    EXPECT_EQ(address.MacText(), L"02:AB:C0:00:00:00");
    EXPECT_TRUE(address.HasIp() && address.HasMac());
    EXPECT_FALSE(CardAddress{}.HasIp() || CardAddress{}.HasMac());
}

// The dialog's fields: a text that is no dotted address is no address (the link then says no
// interface has it), and the MAC field's text is read as the ARP binding always read it.
TEST(CardAddress, TheDialogsFieldsConvertWithoutRefusing) {
    struct Case {
        const wchar_t* ip;
        const wchar_t* mac;
        std::uint32_t address;
        MacBytes bytes;
    };
    const Case cases[] = {
        {L"192.168.1.10", L"02:11:22:33:44:55", 0xC0A8010Au, {0x02, 0x11, 0x22, 0x33, 0x44, 0x55}},
        {L"192.168.1.", L"FF:FF:FF:FF:FF:FF", 0, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {L"", L"::1:abc:ff:0", 0, {0x00, 0x00, 0x01, 0xBC, 0xFF, 0x00}},
    };
    for (const Case& c : cases) {
        const CardAddress address = CardAddressOfFields(c.ip, c.mac);
        EXPECT_EQ(address.ip, c.address) << c.ip;
        EXPECT_EQ(address.mac, c.bytes) << c.ip;
    }
}

} // namespace
