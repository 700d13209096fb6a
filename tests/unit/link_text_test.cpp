// MAC and IPv4 text, which addresses and masks a card can have, and the settings block's field
// encodings.
#include "link/ip_text.h"
#include "link/mac_text.h"
#include "protocol/settings_block.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

TEST(MacText, ParsesAndFormats) {
    struct Case {
        const wchar_t* text;
        MacBytes bytes;
    };
    const Case cases[] = {
        {L"0a:1B:2c:3D:4e:5F", {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}},
        {L"02:11:22:33:44:55", {0x02, 0x11, 0x22, 0x33, 0x44, 0x55}},
        // Lenient: an empty group is 0, a long group keeps its last two digits, missing groups are 0.
        {L"::1:abc:ff:0", {0x00, 0x00, 0x01, 0xBC, 0xFF, 0x00}},
        {L"12", {0, 0, 0, 0, 0, 0x12}},
    };
    for (const auto& c : cases) {
        MacBytes bytes{};
        ParseMac(c.text, bytes);
        EXPECT_EQ(bytes, c.bytes) << c.text;
    }
    EXPECT_EQ(FormatMac({0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}), L"0A:1B:2C:3D:4E:5F");
    EXPECT_EQ(FormatMac({0x02, 0x00, 0x5E, 0xA1, 0x0B, 0xFF}), L"02:00:5E:A1:0B:FF");
}

TEST(Ipv4Text, AcceptsOnlyDottedQuads) {
    std::uint32_t address = 0;
    ASSERT_TRUE(ParseIpv4(std::wstring_view(L"192.168.1.10"), address));
    EXPECT_EQ(address, 0xC0A8010Au);
    ASSERT_TRUE(ParseIpv4(std::string_view("0.0.0.0"), address));
    EXPECT_EQ(address, 0u);
    for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "1..2.3", "1.2.3.4 ", " 1.2.3.4",
                            "a.b.c.d", "1.2.3.0004", "-1.2.3.4", "01.2.3.4", "1.2.3.00"}) {
        address = 0x12345678;
        EXPECT_FALSE(ParseIpv4(std::string_view(bad), address)) << bad;
        EXPECT_EQ(address, 0x12345678u) << bad;
    }
}

TEST(CardAddressRules, OnlyAUnicastMacIsACards) {
    const std::pair<MacBytes, MacRefusal> cases[] = {
        {{0x02, 0x11, 0x22, 0x33, 0x44, 0x55}, MacRefusal::None},
        {{0x00, 0x00, 0x00, 0x00, 0x00, 0x01}, MacRefusal::None},
        {{0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, MacRefusal::None},
        {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, MacRefusal::AllZero},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, MacRefusal::Broadcast},
        {{0x01, 0x00, 0x5E, 0x00, 0x00, 0x01}, MacRefusal::Multicast},
        {{0x33, 0x33, 0x00, 0x00, 0x00, 0x01}, MacRefusal::Multicast},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}, MacRefusal::Multicast},
    };
    for (const auto& [bytes, refusal] : cases) {
        const std::wstring text = FormatMac(bytes);
        SCOPED_TRACE(std::string(text.begin(), text.end()));
        EXPECT_EQ(CardMacRefusal(bytes), refusal);
        EXPECT_EQ(*MacRefusalText(refusal) == '\0', refusal == MacRefusal::None);
    }
    EXPECT_NE(std::string(MacRefusalText(MacRefusal::Multicast)).find("unicast"), std::string::npos);
}

TEST(CardAddressRules, AddressesNoCardCanHaveAreRefused) {
    const auto net = [](std::uint32_t host) { return HostToNet(host); };
    // Loopback first, then an Ethernet subnet, a /31 link and a /32 address, as a host lists them.
    const std::vector<platform::InterfaceRow> rows = {
        {net(0x7F000001u), net(0xFF000000u), 1, true},  // 127.0.0.1/8
        {net(0xC0A80105u), net(0xFFFFFF00u), 2, false}, // 192.168.1.5/24
        {net(0x0A000000u), net(0xFFFFFFFEu), 3, false}, // 10.0.0.0/31
        {net(0xAC100001u), net(0xFFFFFFFFu), 4, false}, // 172.16.0.1/32
        {net(0xC0A80201u), net(0xFFFF0000u), 5, false}, // 192.168.2.1/16, which holds 192.168.1.255
    };
    struct Case {
        const char* ip;
        IpRefusal alone;  // the rule that needs only the address
        IpRefusal onHost; // with the interface table above
    };
    const Case cases[] = {
        {"192.168.1.10", IpRefusal::None, IpRefusal::None},
        {"0.0.0.0", IpRefusal::Unspecified, IpRefusal::Unspecified},
        {"0.1.2.3", IpRefusal::Unspecified, IpRefusal::Unspecified},
        {"255.255.255.255", IpRefusal::Broadcast, IpRefusal::Broadcast},
        {"224.0.0.1", IpRefusal::Multicast, IpRefusal::Multicast},
        {"239.255.255.255", IpRefusal::Multicast, IpRefusal::Multicast},
        {"223.255.255.255", IpRefusal::None, IpRefusal::None},
        {"240.0.0.1", IpRefusal::None, IpRefusal::None},
        {"192.168.1.5", IpRefusal::None, IpRefusal::OwnAddress},
        {"172.16.0.1", IpRefusal::None, IpRefusal::OwnAddress},
        // The first interface whose subnet holds the address carries it: its broadcast is refused,
        // though the second subnet would take it as a host.
        {"192.168.1.255", IpRefusal::None, IpRefusal::SubnetBroadcast},
        {"192.168.1.0", IpRefusal::None, IpRefusal::None},
        {"10.0.0.1", IpRefusal::None, IpRefusal::None}, // a /31 has no broadcast address
        // On loopback a simulated card may have any address this computer holds there; the
        // subnet's broadcast stays refused.
        {"127.0.0.1", IpRefusal::None, IpRefusal::None},
        {"127.41.8.10", IpRefusal::None, IpRefusal::None},
        {"127.255.255.255", IpRefusal::None, IpRefusal::SubnetBroadcast},
        {"8.8.8.8", IpRefusal::None, IpRefusal::None}, // no subnet holds it: the link says so
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ip);
        std::uint32_t address = 0;
        ASSERT_TRUE(ParseIpv4(std::string_view(c.ip), address));
        EXPECT_EQ(CardIpRefusal(address), c.alone);
        EXPECT_EQ(CardIpRefusalOnHost(address, rows), c.onHost);
        EXPECT_EQ(*IpRefusalText(c.onHost) == '\0', c.onHost == IpRefusal::None);
    }
}

TEST(CardAddressRules, AMaskIsOneBitsThenZeroBits) {
    const std::pair<const char*, MaskRefusal> cases[] = {
        {"255.255.255.0", MaskRefusal::None},
        {"255.255.255.255", MaskRefusal::None},
        {"128.0.0.0", MaskRefusal::None},
        {"255.255.255.254", MaskRefusal::None},
        {"0.0.0.0", MaskRefusal::Zero},
        {"255.0.255.0", MaskRefusal::NotContiguous},
        {"0.255.255.255", MaskRefusal::NotContiguous},
        {"255.255.255.1", MaskRefusal::NotContiguous},
    };
    for (const auto& [text, refusal] : cases) {
        SCOPED_TRACE(text);
        std::uint32_t mask = 0;
        ASSERT_TRUE(ParseIpv4(std::string_view(text), mask));
        EXPECT_EQ(SubnetMaskRefusal(mask), refusal);
        EXPECT_EQ(*MaskRefusalText(refusal) == '\0', refusal == MaskRefusal::None);
    }
}

TEST(SettingsFields, AddressesAreStoredLowByteFirst) {
    SettingsBlock block{};
    ASSERT_TRUE(StoreAddressField(block.dwIpAddress, L"192.168.1.10"));
    ASSERT_TRUE(StoreAddressField(block.dwSubnetMask, L"255.255.255.0"));
    const std::uint8_t* raw = reinterpret_cast<const std::uint8_t*>(&block);
    const std::uint8_t expected[8] = {0x0A, 0x01, 0xA8, 0xC0, 0x00, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(std::memcmp(raw + 28, expected, 8), 0);
    EXPECT_EQ(FormatAddressField(block.dwIpAddress), L"192.168.1.10");
    EXPECT_EQ(FormatAddressField(block.dwSubnetMask), L"255.255.255.0");
    EXPECT_FALSE(StoreAddressField(block.dwIpAddress, L"192.168.1"));
    EXPECT_EQ(FormatAddressField(block.dwIpAddress), L"192.168.1.10");
}

TEST(SettingsFields, SerialStaysInsideItsField) {
    SettingsBlock block{};
    std::memset(&block, 'Z', sizeof block);
    // No NUL among the 20 bytes: the text is the 20 bytes, nothing beyond.
    EXPECT_EQ(SerialText(block), std::string(20, 'Z'));
    ASSERT_TRUE(StoreSerial(block, "VX418-000123-001"));
    EXPECT_EQ(SerialText(block), "VX418-000123-001");
    EXPECT_TRUE(StoreSerial(block, std::string(19, 'A')));
    // 20 characters do not fit with their NUL: refused, field unchanged.
    EXPECT_FALSE(StoreSerial(block, std::string(20, 'B')));
    EXPECT_EQ(SerialText(block), std::string(19, 'A'));
    EXPECT_EQ(block.abMacAddress[0], 'Z');
}

} // namespace
