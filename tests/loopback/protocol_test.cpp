// The bootloader protocol against the simulated card: handshake, identity,
// memory commands, checksum exchange, settings transfers and their limits.
#include "link/platform.h"
#include "link/system_error.h"
#include "link/text.h"
#include "loopback/loopback_fixture.h"
#include "protocol/uu_codec.h"

#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

using cardsim::Scenario;
namespace fault = cardsim::fault;
using Lines = std::vector<std::string>;

// A block whose every byte differs, so a shifted or dropped byte shows.
cardsim::SettingsBytes PatternSettings() {
    cardsim::SettingsBytes bytes{};
    // Since 7 is odd, values modulo 256 don't repeat within the block's 128 bytes: index 0 gives
    // 3, index 36 gives 255 and index 37 wraps to 6.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    // The count of 17 is the 16 characters plus the terminating NUL, so the block opens with a
    // terminated string and the pattern goes on from byte 17.
    std::memcpy(bytes.data(), "VX418-000777-042", 17);
    return bytes;
}

TEST_F(LoopbackTest, HandshakeComparesOnlyTheWordsOwnLength) {
    // A replacement names the command, which use of it is hit, and which datagram of the answer,
    // counted from 0. The three "?" rules thus serve the three handshakes below in turn, and the
    // first passes although text follows the expected word and no line end does.
    StartCard(Scenario{{fault::Replace("?", 1, 0, "Synchronized and more"),
                        fault::Replace("?", 2, 0, "Hello\r\n"), fault::Replace("?", 3, 0, "")}});
    EXPECT_EQ(link->Handshake(kCardIpText, kCardMacText), 0);
    EXPECT_TRUE(link->m_bConnected);

    // Reset by hand, because the handshake above set it; only then does the false below show that
    // a wrong answer leaves the link unconnected.
    link->m_bConnected = false;
    card->ClearLog();
    EXPECT_EQ(link->Handshake(kCardIpText, kCardMacText), -1);
    EXPECT_FALSE(link->m_bConnected);
    // Nothing follows a wrong answer to "?".
    EXPECT_EQ(card->ReceivedLines(), Lines{"?"});
    // An empty datagram is no answer either.
    EXPECT_EQ(link->Handshake(kCardIpText, kCardMacText), -1);
    EXPECT_FALSE(link->m_bConnected);
    EXPECT_TRUE(notifier.Boxes().empty());
}

// Whatever front end asks, the link binds and sends nothing for a MAC no card can have.
TEST_F(LoopbackTest, HandshakeRefusesAMacNoCardHasAndSendsNothing) {
    StartCard();
    // Broadcast, multicast (the lowest bit of the first octet is set) and all zeros.
    for (const wchar_t* mac : {L"FF:FF:FF:FF:FF:FF", L"01:00:5E:00:00:01", L"00:00:00:00:00:00"}) {
        notifier.Clear();
        EXPECT_EQ(link->Handshake(kCardIpText, mac), -1);
        ASSERT_EQ(notifier.Boxes().size(), 1u);
        EXPECT_NE(notifier.Boxes()[0].text.find(L"cannot be a card's MAC address"), std::wstring::npos);
        EXPECT_EQ(link->m_peerAddr, 0u) << "nothing can go to the card afterwards either";
    }
    // Checked once after the loop, so it covers all three attempts.
    EXPECT_TRUE(card->ReceivedLines().empty());
}

TEST_F(LoopbackTest, PartIdIsCheckedAndAnyOtherPartRefused) {
    // Must be set before StartCard, which copies the identity into the card's options.
    identity.partId = 1234;
    StartCard();
    EXPECT_EQ(link->ReadPartId(), -1);
    // The number is stored even when it is refused, so a caller can still see what the card
    // reported.
    EXPECT_EQ(link->m_nPartId, 1234u);
    const auto boxes = notifier.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, L"Incorrect Part ID");
    EXPECT_EQ(boxes[0].caption, L"ISP Error");
}

TEST_F(LoopbackTest, PartIdLineIsReadAsADecimalNumber) {
    // Leading blanks and a plus sign are accepted and reading stops at the first non-digit.
    // 4026653232 is above 2147483647, so it must be read as unsigned. Text without digits reads as
    // 0, which overwrites the good number of the first read and is refused.
    StartCard(
        Scenario{{fault::Replace("J", 1, 1, "  +4026653232xyz\r\n"), fault::Replace("J", 2, 1, "abc\r\n")}});
    EXPECT_EQ(link->ReadPartId(), 0);
    EXPECT_EQ(link->m_nPartId, CARD_PART_ID);
    EXPECT_EQ(link->ReadPartId(), -1);
    EXPECT_EQ(link->m_nPartId, 0u);
}

TEST_F(LoopbackTest, IdentityReadsFollowTheirStoringRules) {
    // The largest unsigned 32-bit value; the read succeeds, yet the stored text becomes "ND".
    identity.hardwareVersion = "4294967295";
    StartCard(Scenario{{
        fault::Replace("K", 2, 1, "7"),         // first number without CR: 0
        fault::Replace("* B", 1, 1, "\r\n"),    // empty value: stored
        fault::Replace("* V", 1, 1, "\r\n"),    // empty value: not stored
        fault::Replace("* D", 1, 1, "2026-12"), // no CR: not stored
        fault::Refuse("* D", 2, 1),             // refused: no value line read
    }});
    // A value other than "ND" is put in first, so the "ND" expected below can only come from the
    // read itself.
    link->m_strHardwareVersion = L"5";
    EXPECT_EQ(link->ReadBootCodeVersion(), 0);
    EXPECT_EQ(link->m_strBootCodeVersion, L"2.7");
    EXPECT_EQ(link->ReadBootCodeVersion(), 0);
    // The card sends the number after the dot first: the faulty "7" lacks its CR and counts as 0,
    // while the 2 that follows is read normally.
    EXPECT_EQ(link->m_strBootCodeVersion, L"2.0");
    EXPECT_EQ(link->ReadBootloader2Version(), 0);
    EXPECT_EQ(link->m_strBootloader2Version, L"");
    EXPECT_EQ(link->ReadFirmwareVersion(), 0);
    EXPECT_EQ(link->m_strFirmwareVersion, L"ND");
    EXPECT_EQ(link->ReadFirmwareDate(), 0);
    EXPECT_EQ(link->m_strFirmwareDate, L"ND");
    EXPECT_EQ(link->ReadFirmwareDate(), -1);
    EXPECT_EQ(link->ReadHardwareVersion(), 0);
    EXPECT_EQ(link->m_strHardwareVersion, L"ND");
    // After the refusal no value line was waited for: no time-out box, and the link is in step.
    EXPECT_EQ(link->ReadFirmwareVersion(), 0);
    EXPECT_EQ(link->m_strFirmwareVersion, L"3.1.0");
    EXPECT_TRUE(notifier.Boxes().empty());
}

// The erase answer is built with an explicit length of 8, since a plain C string would end at the
// NUL and the "junk" after it would never be sent.
TEST_F(LoopbackTest, MemoryCommandLinesAndRefusalTexts) {
    // The erase's refusal holds a NUL before its line end: the text stops there, and the
    // command's detail still starts on a line of its own.
    StartCard(Scenario{{fault::Refuse("P", 1, 9), fault::Refuse("U", 1, 15), fault::Refuse("W", 1, 6),
                        fault::Replace("E", 1, 0, std::string("9\0junk\r\n", 8))}});
    EXPECT_EQ(link->PrepareSectors(6, 10), -1);
    EXPECT_EQ(link->LastError(), L"PREPARE error code 9\r\nStart sector 6 End sector 10");
    EXPECT_EQ(link->Unlock(), -1);
    EXPECT_EQ(link->LastError(), L"UNLOCK error code 15\r\n");
    EXPECT_EQ(link->WriteToRam(static_cast<int>(RAM_BUFFER_ADDRESS), 128), -1);
    EXPECT_EQ(link->LastError(), L"WRITE error code 6\r\nRAM addr 0x20000000 count 128");
    // A single sector goes out as a range whose start and end are equal, "E 7 7 0".
    EXPECT_EQ(link->EraseSectors(7), -1);
    EXPECT_EQ(link->LastError(), L"ERASE error code 9\r\nSector 7");
    // The result is left unchecked; only the command line it sends matters here.
    link->CopyRamToFlash(static_cast<int>(FIRMWARE_FLASH_ADDRESS), 1024);
    EXPECT_EQ(card->ReceivedLines(),
              (Lines{"P 6 10 0", "U 79382", "W 536870912 128", "E 7 7 0", "C 436256768 536870912 1024"}));
    // Refusals are for the caller to show.
    EXPECT_TRUE(notifier.Boxes().empty());
}

TEST_F(LoopbackTest, SettingsSaveSendsExactlyTheBlockAndTheCardKeepsIt) {
    StartCard();
    card->SetSettings(PatternSettings());
    SettingsBlock block{};
    ASSERT_EQ(link->GetSettings(&block), 0);
    ASSERT_TRUE(StoreSerial(block, "VX418-123456-789"));
    ASSERT_TRUE(StoreAddressField(block.dwIpAddress, L"10.1.2.3"));
    // GetSettings can return before the card has logged the final "OK". Without this wait, that
    // line could arrive after ClearLog and shift the indexes checked below.
    ASSERT_TRUE(card->WaitForReceived(2, std::chrono::seconds(1))); // "R" and the final "OK"
    card->ClearLog();

    ASSERT_EQ(link->SaveSettings(&block), 0);
    const Lines lines = card->ReceivedLines();
    // Unlock, write, three data lines, checksum and copy. A data line carries up to 45 bytes, so
    // 128 bytes split into 45, 45 and 38; the leading character is the length plus 32, giving 'M'
    // (77) twice and 'F' (70).
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "U 79382");
    EXPECT_EQ(lines[1], "W 536870912 128");
    EXPECT_EQ(lines[2][0], 'M');
    EXPECT_EQ(lines[3][0], 'M');
    EXPECT_EQ(lines[4][0], 'F');
    // The checksum is the plain sum of the unencoded bytes, sent as a decimal number.
    int sum = 0;
    for (std::size_t i = 0; i < sizeof block; ++i)
        sum += reinterpret_cast<const std::uint8_t*>(&block)[i];
    EXPECT_EQ(lines[5], std::to_string(sum));
    EXPECT_EQ(lines[6], "C 537133056 536870912 128");
    // Every byte arrives, the uninterpreted 26-27 and 36-127 included.
    const auto stored = card->Settings();
    EXPECT_EQ(std::memcmp(stored.data(), &block, sizeof block), 0);
    SettingsBlock again{};
    ASSERT_EQ(link->GetSettings(&again), 0);
    EXPECT_EQ(std::memcmp(&again, &block, sizeof block), 0);
}

TEST_F(LoopbackTest, SettingsReadRepeatsABlockWhoseChecksumDisagrees) {
    StartCard(Scenario{{fault::CorruptChecksum(1)}});
    card->SetSettings(PatternSettings());
    SettingsBlock block{};
    ASSERT_EQ(link->GetSettings(&block), 0);
    ASSERT_TRUE(card->WaitForReceived(3, std::chrono::seconds(1)));
    // One "R" is enough: "RESEND" makes the card repeat the block without a new read command.
    EXPECT_EQ(card->ReceivedLines(), (Lines{"R 537133056 128", "RESEND", "OK"}));
    const auto expected = card->Settings();
    EXPECT_EQ(std::memcmp(&block, expected.data(), sizeof block), 0);
    EXPECT_TRUE(notifier.Boxes().empty());
}

TEST_F(LoopbackTest, ThreeBadChecksumsEndTheSettingsRead) {
    StartCard(Scenario{{fault::CorruptChecksum(1, 3)}});
    SettingsBlock block{};
    EXPECT_EQ(link->GetSettings(&block), -1);
    ASSERT_TRUE(card->WaitForReceived(4, std::chrono::seconds(1)));
    // The third reception is answered OK whatever it held, and nothing more is awaited.
    EXPECT_EQ(card->ReceivedLines(), (Lines{"R 537133056 128", "RESEND", "RESEND", "OK"}));
    const auto boxes = notifier.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, L"Get settings error\nGet settings attempts limit error");
    EXPECT_EQ(boxes[0].caption, L"Card info");
}

TEST_F(LoopbackTest, ThreeResendsEndTheSaveWithoutCopying) {
    StartCard(Scenario{{fault::Resend(1, 3)}});
    SettingsBlock block{};
    EXPECT_EQ(link->SaveSettings(&block), -1);
    const Lines lines = card->ReceivedLines();
    // Unlock and write go out once, then each of the three attempts sends three data lines and a
    // checksum: 2 + 3 * 4 = 14.
    ASSERT_EQ(lines.size(), 2u + 3u * 4u);
    EXPECT_EQ(lines[1], "W 536870912 128");
    // No copy command means the block got no further than the card's RAM, so the saved settings
    // stay as they were.
    for (const auto& line : lines)
        EXPECT_NE(line[0], 'C');
    const auto boxes = notifier.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, L"Save settings error\nSEND CRC attempts limit error");
    EXPECT_EQ(boxes[0].caption, L"Save settings");
}

TEST_F(LoopbackTest, ChecksumAnswers) {
    StartCard(Scenario{{fault::Resend(1), fault::Replace("checksum", 2, 0, "ERR\r\n")}});
    // Seeds the last error, so the check after the first checksum shows that a resend request is
    // not recorded as a failure.
    link->RecordFailure(Outcome::Refused, L"before");
    ASSERT_EQ(link->Unlock(), 0);
    ASSERT_EQ(link->WriteToRam(static_cast<int>(RAM_BUFFER_ADDRESS), 4), 0);
    char line[UU_LINE_BUFFER];
    const std::uint8_t data[4] = {1, 2, 3, 4};
    const int sum = UuEncodeLine(data, line, 4);
    ASSERT_EQ(link->SendCommand(line), 0);
    EXPECT_EQ(link->SendChecksum(sum), RESULT_RESEND);
    EXPECT_EQ(link->LastError(), L"before");
    // After a resend request the data has to go out again before the next checksum is sent.
    ASSERT_EQ(link->SendCommand(line), 0);
    EXPECT_EQ(link->SendChecksum(sum), -1);
    EXPECT_EQ(link->LastError(), L"SEND CRC error code ERR\r\n");
}

TEST_F(LoopbackTest, BoxAfterATimeoutQuotesTheTimeout) {
    StartCard(Scenario{{fault::Refuse("P", 1, 9), fault::Drop("R", 1)}});
    link->PrepareSectors(0, 1); // leaves an unrelated detail behind
    SettingsBlock block{};
    EXPECT_EQ(link->GetSettings(&block), -1);
    const auto boxes = notifier.Boxes();
    // The first box comes from the time-out itself, the second from GetSettings. The second must
    // quote the time-out and not the "PREPARE" refusal recorded just before.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].caption, FormatW(L"WSA Error %d", platform::TimeoutErrorCode()));
    EXPECT_EQ(boxes[1].text, L"Get settings error\n" + SystemErrorText(platform::TimeoutErrorCode()));
}

TEST_F(LoopbackTest, HostileDataLinesNeverOverrunTheBlock) {
    // Longer, shorter and malformed lines than the card should send.
    const std::string tooLong = std::string("M") + std::string(200, '!') + "\r\n";
    // 'M' announces 45 bytes, which take 60 characters: the first line carries 200, the second
    // only 2, and the third starts with a length character outside the encoding. Datagram 0 is
    // left alone so that the read itself is accepted.
    StartCard(Scenario{{fault::Replace("R", 1, 1, tooLong), fault::Replace("R", 1, 2, "M!!\r\n"),
                        fault::Replace("R", 1, 3, "\xff\r\n")}});
    SettingsBlock block{};
    EXPECT_EQ(link->GetSettings(&block), 0); // the card repeats the block, the repeat agrees
    const auto expected = card->Settings();
    EXPECT_EQ(std::memcmp(&block, expected.data(), sizeof block), 0);
}

} // namespace
