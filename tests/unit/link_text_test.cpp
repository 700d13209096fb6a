// MAC and IPv4 text, and the settings block's field encodings.
#include "link/ip_text.h"
#include "link/mac_text.h"
#include "protocol/settings_block.h"

#include <gtest/gtest.h>

#include <cstring>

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
