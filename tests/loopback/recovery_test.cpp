// Recovery from lost datagrams against the simulated card: for every point of a firmware update
// and a settings store where a datagram can be lost, the card ends holding exactly the image (or
// the settings), or the update fails and says what the card holds; and against a card that takes
// "W" data the other way, nothing wrong is ever reported as verified or written outside the area.
#include "link/text.h"
#include "loopback/loopback_fixture.h"
#include "protocol/card_session.h"
#include "support/firmware_image.h"
#include "update/firmware_plan.h"
#include "update/firmware_update.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <ostream>
#include <tuple>
#include <utility>

namespace {

using cardsim::FaultRule;
using cardsim::Scenario;
namespace fault = cardsim::fault;

// A 1500-byte image: three blocks in two chunks of sector 6, then sectors 7 to 10 erased.
constexpr std::size_t kImageBytes = 1500;
constexpr std::uint32_t kBelowArea = 0x1A000000;
constexpr std::size_t kBelowAreaBytes = 0xC000; // sectors 0 to 5

struct LossPoint {
    const char* name;
    FaultRule rule;
};

void PrintTo(const LossPoint& point, std::ostream* out) {
    *out << point.name;
}

FaultRule Dropped(const char* command, int nth, int line = -1) {
    return fault::Drop(command, nth, line);
}

FaultRule Lost(const char* command, int nth) {
    return fault::Lose(command, nth);
}

// Every place of the update where one datagram, either way, can go astray.
const LossPoint kUpdateLossPoints[] = {
    {"unlock lost", Lost("U", 1)},
    {"unlock answer lost", Dropped("U", 1)},
    {"prepare lost", Lost("P", 1)},
    {"prepare answer lost", Dropped("P", 1)},
    {"erase lost", Lost("E", 2)},
    {"erase answer lost", Dropped("E", 2)},
    {"last erase answer lost", Dropped("E", 5)},
    {"write command lost", Lost("W", 1)},
    {"write command answer lost", Dropped("W", 2)},
    {"first data line lost", Lost(cardsim::DATA_WORD, 1)},
    {"middle data line lost", Lost(cardsim::DATA_WORD, 18)},
    {"last data line of a block lost", Lost(cardsim::DATA_WORD, 12)},
    {"checksum lost", Lost(cardsim::CHECKSUM_WORD, 1)},
    {"checksum answer lost", Dropped(cardsim::CHECKSUM_WORD, 2)},
    {"copy lost", Lost("C", 1)},
    {"copy answer lost", Dropped("C", 1)},
    {"last copy answer lost", Dropped("C", 2)},
    {"copy answered with a value", fault::Replace("C", 1, 0, "4026653232\r\n")},
    {"prepare before a copy lost", Lost("P", 7)},
    {"read-back command lost", Lost("R", 1)},
    {"read-back code lost", Dropped("R", 2, 0)},
    {"read-back data line lost", Dropped("R", 1, 5)},
    {"read-back checksum lost", Dropped("R", 3, 2)},
    {"read-back acknowledgement lost", Lost(cardsim::ACK_WORD, 1)},
    {"firmware information lost", Lost("* F", 1)},
    {"firmware information answer lost", Dropped("* F", 1)},
    {"version value lost", Dropped("* V", 1, 1)},
    {"date code lost", Dropped("* D", 1, 0)},
};

std::string PointName(const ::testing::TestParamInfo<LossPoint>& info) {
    std::string name;
    for (const char* c = info.param.name; *c != '\0'; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
}

class RecoveryTest : public LoopbackTest {
protected:
    // The card (optionally the one that takes every line as "W" data) with a pattern below the
    // firmware area, and a link with recovery on, waiting timeoutMs for each reply.
    void StartLossyCard(const FaultRule& rule, bool dataTakesEveryLine = false,
                        int timeoutMs = RECEIVE_TIMEOUT_MS) {
        StartLossyCard(std::vector<FaultRule>{rule}, dataTakesEveryLine, timeoutMs);
    }
    void StartLossyCard(const std::vector<FaultRule>& rules, bool dataTakesEveryLine = false,
                        int timeoutMs = RECEIVE_TIMEOUT_MS) {
        cardsim::CardSimulatorOptions options = TestCardOptions();
        options.scenario = Scenario{rules};
        options.dataTakesEveryLine = dataTakesEveryLine;
        std::string error;
        card = StartTestCard(error, std::move(options));
        ASSERT_TRUE(card) << error;
        below.resize(kBelowAreaBytes);
        for (std::size_t i = 0; i < below.size(); ++i)
            below[i] = static_cast<std::uint8_t>(i * 7 + 3);
        ASSERT_TRUE(card->StoreMemory(kBelowArea, below));
        settings = card->Settings();
        ASSERT_EQ(StartNetworking(notifier), 0);
        link = std::make_unique<CCardLink>(&notifier, LinkTiming{0, card->Port(), 1, timeoutMs});
        ASSERT_EQ(link->OpenSocket(), 0);
        ASSERT_EQ(link->LoadInterfaceTable(), 0);
        ASSERT_EQ(link->BindArpEntry(CardAddressOfFields(kCardIpText, kCardMacText)), 0);
        link->SetRetries(RETRIES_DEFAULT);
    }

    void OpenImage() {
        bytes = MakeFirmwareImage(kImageBytes);
        std::wstring failure;
        ASSERT_TRUE(image.Open(Widen(WriteTestFile("image.bin", bytes)), failure)) << Narrow(failure);
    }

    // The firmware area as the whole update leaves it: the image, then 0xFF to the area's end.
    std::vector<std::uint8_t> UpdatedArea() const {
        std::vector<std::uint8_t> area(bytes.begin(), bytes.end());
        area.resize(FIRMWARE_AREA_SIZE, 0xFF);
        return area;
    }

    std::vector<std::uint8_t> Memory(std::uint32_t address, std::size_t count) const {
        std::vector<std::uint8_t> held;
        EXPECT_TRUE(card->ReadMemory(address, count, held));
        return held;
    }

    // Nothing outside the firmware area was touched: the sectors below it and the settings.
    void ExpectOutsideUntouched() {
        EXPECT_EQ(Memory(kBelowArea, kBelowAreaBytes), below);
        EXPECT_EQ(card->Settings(), settings);
    }

    std::string bytes;
    std::vector<std::uint8_t> below;
    cardsim::SettingsBytes settings{};
    CImageFile image;
};

class UpdateLossTest : public RecoveryTest, public ::testing::WithParamInterface<LossPoint> {};

// These runs count the handshakes that mended the one loss, so they wait a roomy time-out: with
// the product's 200 ms a loaded machine turns a reply that is merely slow into a time-out and a
// handshake of its own. The card that takes every line as data below runs the same points at the
// product's time-out.
TEST_P(UpdateLossTest, TheCardEndsHoldingExactlyTheImage) {
    StartLossyCard(GetParam().rule, false, kRoomyTimeoutMs);
    OpenImage();
    UpdateReport report;
    ASSERT_EQ(UpdateFirmware(*link, image, image.GetLength(), &report), 0) << Narrow(link->LastError());
    EXPECT_EQ(report.outcome, UpdateOutcome::Done);
    EXPECT_EQ(Memory(FIRMWARE_FLASH_ADDRESS, FIRMWARE_AREA_SIZE), UpdatedArea());
    ExpectOutsideUntouched();
    // A mended step shows nothing: no time-out box, no phase box.
    EXPECT_TRUE(notifier.Boxes().empty()) << Narrow(notifier.Boxes().front().text);
    EXPECT_EQ(link->m_strFirmwareVersion, L"4.2.0");
    EXPECT_LE(link->Figures().recoveries, 2u);
}

INSTANTIATE_TEST_SUITE_P(Recovery, UpdateLossTest, ::testing::ValuesIn(kUpdateLossPoints), PointName);

// The card that takes every line as "W" data until the block's bytes came cannot be brought back
// by the handshake while a block is unfinished. Recovery must still never report a wrong byte as
// verified nor send anything outside the area: it ends with the image, or fails and says what the
// card holds.
class OtherCardLossTest : public RecoveryTest, public ::testing::WithParamInterface<LossPoint> {};

TEST_P(OtherCardLossTest, NeverAWrongByteVerifiedNorAWriteOutsideTheArea) {
    StartLossyCard(GetParam().rule, true);
    OpenImage();
    UpdateReport report;
    const int result = UpdateFirmware(*link, image, image.GetLength(), &report);
    if (result == 0) {
        EXPECT_EQ(report.outcome, UpdateOutcome::Done);
        EXPECT_EQ(Memory(FIRMWARE_FLASH_ADDRESS, FIRMWARE_AREA_SIZE), UpdatedArea());
    } else {
        EXPECT_NE(report.outcome, UpdateOutcome::Done);
        EXPECT_FALSE(report.FirmwareAreaState().empty());
        EXPECT_FALSE(notifier.Boxes().empty());
    }
    ExpectOutsideUntouched();
}

INSTANTIATE_TEST_SUITE_P(Recovery, OtherCardLossTest, ::testing::ValuesIn(kUpdateLossPoints), PointName);

// The settings store: the card ends holding exactly the new block; a store whose answer was lost
// is read back, never assumed done or not done.
const LossPoint kStoreLossPoints[] = {
    {"unlock answer lost", Dropped("U", 1)},
    {"write command lost", Lost("W", 1)},
    {"data line lost", Lost(cardsim::DATA_WORD, 2)},
    {"checksum answer lost", Dropped(cardsim::CHECKSUM_WORD, 1)},
    {"store lost", Lost("C", 1)},
    {"store answer lost", Dropped("C", 1)},
    {"unlock lost", Lost("U", 1)},
    {"write command answer lost", Dropped("W", 1)},
    {"last data line lost", Lost(cardsim::DATA_WORD, 3)},
    {"checksum lost", Lost(cardsim::CHECKSUM_WORD, 1)},
    {"store answered with a value", fault::Replace("C", 1, 0, "4026653232\r\n")},
};

class StoreLossTest : public RecoveryTest, public ::testing::WithParamInterface<LossPoint> {};

TEST_P(StoreLossTest, TheCardEndsHoldingExactlyTheNewSettings) {
    StartLossyCard(GetParam().rule, false, kRoomyTimeoutMs);
    SettingsBlock block{};
    std::memcpy(&block, settings.data(), SETTINGS_SIZE);
    ASSERT_TRUE(StoreSerial(block, "VX418-777777-777"));
    ASSERT_EQ(link->SaveSettings(&block), 0) << Narrow(link->LastError());
    cardsim::SettingsBytes expected{};
    std::memcpy(expected.data(), &block, SETTINGS_SIZE);
    EXPECT_EQ(card->Settings(), expected);
    EXPECT_TRUE(notifier.Boxes().empty());
    SettingsBlock reread{};
    ASSERT_EQ(link->GetSettings(&reread), 0);
    EXPECT_EQ(std::memcmp(&reread, &block, SETTINGS_SIZE), 0);
}

INSTANTIATE_TEST_SUITE_P(Recovery, StoreLossTest, ::testing::ValuesIn(kStoreLossPoints), PointName);

// Every place of a connection (the handshake, the part id, each identity read, the settings block)
// and of the recovery's own handshake where one datagram, either way, can go astray.
const LossPoint kConnectLossPoints[] = {
    {"handshake request lost", Lost("?", 1)},
    {"handshake answer lost", Dropped("?", 1)},
    {"handshake word lost", Lost("Synchronized", 1)},
    {"handshake OK lost", Dropped("Synchronized", 1)},
    {"part id command lost", Lost("J", 1)},
    {"part id code lost", Dropped("J", 1, 0)},
    {"part id value lost", Dropped("J", 1, 1)},
    {"boot code command lost", Lost("K", 1)},
    {"boot code second number lost", Dropped("K", 1, 2)},
    {"bootloader version lost", Dropped("* B", 1, 1)},
    {"firmware version command lost", Lost("* V", 1)},
    {"firmware date answer lost", Dropped("* D", 1)},
    {"hardware version code lost", Dropped("* U", 1, 0)}, // its value "2" reads like a code
    {"boot code code lost", Dropped("K", 1, 0)},
    {"settings read command lost", Lost("R", 1)},
    {"settings data line lost", Dropped("R", 1, 2)},
    {"settings sum lost", Dropped("R", 1, 4)},
    {"settings acknowledgement lost", Lost(cardsim::ACK_WORD, 1)},
    {"recovery handshake request lost", Lost("?", 2)},
    {"recovery handshake OK lost", Dropped("Synchronized", 2)},
};

class ConnectLossTest : public RecoveryTest, public ::testing::WithParamInterface<LossPoint> {};

TEST_P(ConnectLossTest, EveryValueShownIsTheCardsOwn) {
    FaultRule first = GetParam().rule;
    // The recovery's rows need a first loss to recover from: the boot code's answer.
    std::vector<FaultRule> rules = {first};
    if (std::strncmp(GetParam().name, "recovery", 8) == 0)
        rules.push_back(Dropped("K", 1));
    StartLossyCard(rules);
    SettingsBlock block{};
    const CardConnection connection =
        ConnectAndIdentify(*link, CardAddressOfFields(kCardIpText, kCardMacText), &block);
    EXPECT_EQ(connection.outcome, Outcome::Success);
    ASSERT_TRUE(connection.settingsRead);
    EXPECT_EQ(std::memcmp(&block, settings.data(), SETTINGS_SIZE), 0);
    EXPECT_EQ(link->m_nPartId, CARD_PART_ID);
    EXPECT_EQ(link->m_strBootCodeVersion, L"2.7");
    EXPECT_EQ(link->m_strBootloader2Version, L"1.4");
    EXPECT_EQ(link->m_strFirmwareVersion, L"3.1.0");
    EXPECT_EQ(link->m_strFirmwareDate, L"2026-11-02");
    EXPECT_EQ(link->m_strHardwareVersion, L"2");
    EXPECT_TRUE(notifier.Boxes().empty()) << Narrow(notifier.Boxes().front().text);
    EXPECT_LE(link->Figures().recoveries, 2u);
}

INSTANTIATE_TEST_SUITE_P(Recovery, ConnectLossTest, ::testing::ValuesIn(kConnectLossPoints), PointName);

// A boot code or hardware version read answered with a code other than 0 may be its value standing
// where its lost code should: with recovery on it is asked once more, and a second refusal stands
// (the value stays ND), never more.
TEST_F(RecoveryTest, AnIdentityReadRefusedIsAskedOnceMoreAndASecondRefusalStands) {
    const struct {
        const char* name;
        int refusals;
        const wchar_t* hardware;
        std::uint64_t recoveries;
    } rows[] = {
        {"refused once", 1, L"2", 1},
        {"refused every time", cardsim::SCENARIO_MAX_OCCURRENCE, L"ND", 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        link.reset();
        if (card)
            card->Stop();
        FaultRule refuse = fault::Refuse("* U", 1, 2);
        refuse.count = row.refusals;
        StartLossyCard(refuse);
        SettingsBlock block{};
        const CardConnection connection =
            ConnectAndIdentify(*link, CardAddressOfFields(kCardIpText, kCardMacText), &block);
        EXPECT_EQ(connection.outcome, Outcome::Success);
        EXPECT_TRUE(connection.settingsRead);
        EXPECT_EQ(link->m_strHardwareVersion, row.hardware);
        EXPECT_EQ(link->m_strFirmwareVersion, L"3.1.0");
        const auto lines = card->ReceivedLines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "* U"), 2);
        EXPECT_EQ(link->Figures().recoveries, row.recoveries);
    }
}

// A data line of a block read back that went astray brings the block's sum up where a data line
// should stand: the block is asked for again at once (RESEND), with no time-out and no recovery.
// Only a third reception that still lacks a line ends as a lost line, which the step's recovery
// mends. With one attempt the missing line stays a time-out, as it always was.
TEST_F(RecoveryTest, ALostDataLineOfABlockReadBackIsAskedForAgainAtOnce) {
    const auto resent = [](int nth, int line) { return Dropped(cardsim::ACK_WORD, nth, line); };
    const struct {
        const char* name;
        std::vector<FaultRule>
            rules; // lines: 0 the code, 1 to 12 data, 13 the sum; 0 to 11 data when sent again
        int retries;
        int result;
        std::uint64_t timeouts, recoveries, resends;
    } rows[] = {
        {"a middle data line lost", {Dropped("R", 1, 5)}, RETRIES_DEFAULT, 0, 0, 0, 1},
        {"the last data line lost", {Dropped("R", 1, 12)}, RETRIES_DEFAULT, 0, 0, 0, 1},
        {"two data lines lost", {Dropped("R", 1, 1), Dropped("R", 1, 7)}, RETRIES_DEFAULT, 0, 0, 0, 1},
        {"lost again when sent again", {Dropped("R", 1, 5), resent(1, 3)}, RETRIES_DEFAULT, 0, 0, 0, 2},
        {"lost in all three receptions",
         {Dropped("R", 1, 5), resent(1, 3), resent(2, 0)},
         RETRIES_DEFAULT,
         0,
         0,
         1,
         2},
        {"one attempt: a time-out as before", {Dropped("R", 1, 5)}, 0, -1, 1, 0, 0},
    };
    std::vector<std::uint8_t> stored(FIRMWARE_BLOCK_SIZE);
    for (std::size_t i = 0; i < stored.size(); ++i)
        stored[i] = static_cast<std::uint8_t>(i * 31 + 5);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        link.reset();
        if (card)
            card->Stop();
        notifier.Clear();
        StartLossyCard(row.rules);
        ASSERT_TRUE(card->StoreMemory(FIRMWARE_FLASH_ADDRESS, stored));
        link->SetRetries(row.retries);
        ASSERT_EQ(link->Handshake(kCardIpText, kCardMacText), 0);
        std::vector<std::uint8_t> held(FIRMWARE_BLOCK_SIZE);
        const int result = link->Attempt([&] {
            return link->DownloadBlock(FIRMWARE_FLASH_ADDRESS, held.data(), FIRMWARE_BLOCK_SIZE, L"limit");
        });
        EXPECT_EQ(result, row.result) << Narrow(link->LastError());
        const LinkFigures figures = link->Figures();
        EXPECT_EQ(figures.timeouts, row.timeouts);
        EXPECT_EQ(figures.recoveries, row.recoveries);
        EXPECT_EQ(figures.resends, row.resends);
        if (row.result == 0) {
            EXPECT_EQ(held, stored);
            EXPECT_TRUE(notifier.Boxes().empty());
        } else {
            EXPECT_EQ(link->LastOutcome(), Outcome::NoAnswer);
            ASSERT_EQ(notifier.Boxes().size(), 1u);
            EXPECT_EQ(notifier.Boxes()[0].caption.rfind(L"WSA Error", 0), 0u);
            // Nothing went out after the block's request: no RESEND, no handshake.
            EXPECT_EQ(card->ReceivedLines().back().rfind("R ", 0), 0u);
        }
    }
}

// A card that never answers again: the update fails with the texts of one attempt (the time-out
// and the phase's box, then what the card holds), after the handshake was tried its number of
// times and nothing more was sent.
TEST_F(RecoveryTest, ACardThatFallsSilentFailsWithTodaysTextsAfterItsHandshakes) {
    FaultRule silent = fault::Drop("", 3);
    silent.count = cardsim::SCENARIO_MAX_OCCURRENCE;
    StartLossyCard(silent);
    OpenImage();
    UpdateReport report;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(UpdateFirmware(*link, image, image.GetLength(), &report), -1);
    // The erase answers with codes only: the first handshake waited the codes' quiet after the
    // time-out, each later one the whole late-answer window after the handshake before it.
    EXPECT_GE(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds((RESYNC_ATTEMPTS + 1) * RECEIVE_TIMEOUT_MS + CODE_ANSWER_WINDOW_MS +
                                        (RESYNC_ATTEMPTS - 1) * LATE_ANSWER_WINDOW_MS));
    EXPECT_EQ(report.outcome, UpdateOutcome::Failed);
    EXPECT_EQ(report.stage, UpdateStage::Erase);
    EXPECT_EQ(link->LastOutcome(), Outcome::NoAnswer);
    const auto lines = card->ReceivedLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "?"), RESYNC_ATTEMPTS);
    EXPECT_EQ(lines.back(), "?");
    const auto boxes = notifier.Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].caption.rfind(L"WSA Error", 0), 0u);
    EXPECT_EQ(boxes[1].text.rfind(L"Erase sector 6 failed\n", 0), 0u) << Narrow(boxes[1].text);
    EXPECT_EQ(link->Figures().recoveries, 0u);
    ExpectOutsideUntouched();
}

// A card that falls silent after its part id while connecting: the first read that goes unanswered
// is recovered with the handshakes of one step, and then no further read is sent: each fails at
// once with that failure, so the card ends within the bound of one step. A new connection asks
// the card again.
TEST_F(RecoveryTest, ACardGoneWhileConnectingIsNotAskedAgainUntilANewConnection) {
    FaultRule silent = fault::Drop("", 4); // "?", "Synchronized", "J" answered, then nothing
    silent.count = cardsim::SCENARIO_MAX_OCCURRENCE;
    StartLossyCard(silent);
    SettingsBlock block{};
    const CardConnection connection =
        ConnectAndIdentify(*link, CardAddressOfFields(kCardIpText, kCardMacText), &block);
    EXPECT_EQ(connection.outcome, Outcome::Success);
    EXPECT_FALSE(connection.settingsRead);
    EXPECT_EQ(connection.settingsOutcome, Outcome::NoAnswer);
    EXPECT_TRUE(link->CardGone());
    for (const std::wstring* value :
         {&link->m_strBootCodeVersion, &link->m_strBootloader2Version, &link->m_strFirmwareVersion,
          &link->m_strFirmwareDate, &link->m_strHardwareVersion})
        EXPECT_EQ(*value, L"ND");
    // K, the handshakes of its recovery, and nothing after them.
    const std::vector<std::string> expected = {"?", "Synchronized", "J", "K", "?", "?", "?", "?"};
    EXPECT_EQ(card->ReceivedLines(), expected);
    // The read's time-out, then the settings' box that says why they are unknown.
    const auto boxes = notifier.Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].caption.rfind(L"WSA Error", 0), 0u);
    EXPECT_EQ(boxes[1].text.rfind(L"Get settings error\n", 0), 0u) << Narrow(boxes[1].text);

    card->SetScenario({});
    const CardConnection again =
        ConnectAndIdentify(*link, CardAddressOfFields(kCardIpText, kCardMacText), &block);
    EXPECT_EQ(again.outcome, Outcome::Success);
    EXPECT_TRUE(again.settingsRead);
    EXPECT_FALSE(link->CardGone());
    EXPECT_EQ(link->m_strFirmwareVersion, L"3.1.0");
}

// An answer of an erase or write step that the network holds back longer than the codes' short
// quiet (but less than the whole window) arrives after the recovery's handshake, overtaken by the
// handshake's answers, and may be taken for the answer of a later step. That may make a step look
// done or refused, never more: the card ends holding the image and verified, or the update fails
// and says what the card holds; nothing outside the firmware area changes. Both ways of taking
// "W" data.
struct HeldAnswer {
    const char* name;
    FaultRule lost; // the exchange whose time-out starts the recovery
    FaultRule held; // the answer that comes after the handshake
};

void PrintTo(const HeldAnswer& row, std::ostream* out) {
    *out << row.name;
}

constexpr int kHeldMs = 1200; // past the time-out and the short quiet, within the whole window
static_assert(kHeldMs > RECEIVE_TIMEOUT_MS + CODE_ANSWER_WINDOW_MS &&
              kHeldMs < RECEIVE_TIMEOUT_MS + LATE_ANSWER_WINDOW_MS);

const HeldAnswer kHeldAnswers[] = {
    {"erase answer", fault::Hold("E", 2, kHeldMs), fault::Hold("E", 2, kHeldMs)},
    {"prepare answer while erasing", fault::Hold("P", 3, kHeldMs), fault::Hold("P", 3, kHeldMs)},
    {"write command answer", fault::Hold("W", 2, kHeldMs), fault::Hold("W", 2, kHeldMs)},
    {"checksum answer", fault::Hold(cardsim::CHECKSUM_WORD, 1, kHeldMs),
     fault::Hold(cardsim::CHECKSUM_WORD, 1, kHeldMs)},
    {"copy answer", fault::Hold("C", 1, kHeldMs), fault::Hold("C", 1, kHeldMs)},
    {"last copy answer", fault::Hold("C", 2, kHeldMs), fault::Hold("C", 2, kHeldMs)},
    // A lost answer first, then the answer of the step run again held back as well.
    {"erase answer lost, then its repeat held", Dropped("E", 2), fault::Hold("E", 3, kHeldMs)},
    {"checksum answer lost, then a copy answer held", Dropped(cardsim::CHECKSUM_WORD, 2),
     fault::Hold("C", 1, kHeldMs)},
};

std::string HeldName(const ::testing::TestParamInfo<std::tuple<HeldAnswer, bool>>& info) {
    std::string name;
    for (const char* c = std::get<0>(info.param).name; *c != '\0'; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name + (std::get<1>(info.param) ? "_dataTakesEveryLine" : "");
}

// The simulator's hold: the held answer comes after the answers of the commands sent after it.
TEST_F(RecoveryTest, AHeldAnswerIsOvertakenByTheAnswersAfterIt) {
    StartLossyCard(fault::Hold("* V", 1, 1000), false, kRoomyTimeoutMs);
    ASSERT_EQ(link->SendCommand("* V"), 0);
    ASSERT_EQ(link->SendCommand("* D"), 0);
    std::vector<std::string> lines;
    for (int i = 0; i < 4; ++i) {
        char* line = nullptr;
        ASSERT_EQ(link->ReceiveReply(line), 0) << i;
        lines.emplace_back(line);
    }
    EXPECT_NE(lines[1], "3.1.0\r\n");
    EXPECT_EQ(lines[2], "0\r\n");
    EXPECT_EQ(lines[3], "3.1.0\r\n");
}

class HeldAnswerTest : public RecoveryTest,
                       public ::testing::WithParamInterface<std::tuple<HeldAnswer, bool>> {};

TEST_P(HeldAnswerTest, NeverShownUpdatedUnlessVerifiedNorAWriteOutsideTheArea) {
    const auto& [row, dataTakesEveryLine] = GetParam();
    std::vector<FaultRule> rules = {row.lost};
    if (row.held.nth != row.lost.nth || row.held.command != row.lost.command ||
        row.held.action != row.lost.action)
        rules.push_back(row.held);
    StartLossyCard(rules, dataTakesEveryLine);
    OpenImage();
    UpdateReport report;
    const int result = UpdateFirmware(*link, image, image.GetLength(), &report);
    if (result == 0) {
        EXPECT_EQ(report.outcome, UpdateOutcome::Done);
        EXPECT_EQ(Memory(FIRMWARE_FLASH_ADDRESS, FIRMWARE_AREA_SIZE), UpdatedArea());
        EXPECT_GE(link->Figures().recoveries, 1u);
    } else {
        EXPECT_NE(report.outcome, UpdateOutcome::Done);
        EXPECT_FALSE(report.FirmwareAreaState().empty());
        EXPECT_FALSE(notifier.Boxes().empty());
    }
    ExpectOutsideUntouched();
}

INSTANTIATE_TEST_SUITE_P(Recovery, HeldAnswerTest,
                         ::testing::Combine(::testing::ValuesIn(kHeldAnswers), ::testing::Bool()), HeldName);

// How long after a failure each line went out, as the link recorded it when it sent the line.
class QuietRecord {
public:
    explicit QuietRecord(CCardLink& link) : m_link(link) {
        link.SetDatagramObserver([this](bool sent, const char* data, std::size_t kept, std::size_t) {
            if (sent)
                m_sends.push_back({std::string(data, kept >= 2 ? kept - 2 : kept),
                                   m_link.SinceFailureAtLastSend().count()});
        });
    }
    // The quiet before the first line after the failure that starts with prefix (-1: none).
    long long FirstAfterFailure(const std::string& prefix) const {
        for (const auto& [line, since] : m_sends)
            if (since >= 0 && line.rfind(prefix, 0) == 0)
                return since;
        return -1;
    }

private:
    CCardLink& m_link;
    std::vector<std::pair<std::string, long long>> m_sends;
};

// A step whose answers carry data (an identity read, the chunk read back after a lost copy answer,
// the verify's read) goes out the whole late-answer window after a time-out, also when the
// failure was a write step's and the handshake went out after the codes' short quiet. With one
// attempt, every line after a time-out waits the whole window, a code-only step's too.
TEST_F(RecoveryTest, ADataReadAfterATimeOutWaitsTheWholeWindow) {
    const struct {
        const char* name;
        FaultRule rule;
        bool update;
        const char* handshakeAfter; // nullptr: the handshake waits the whole window too
        const char* dataLine;       // the data step's line, the whole window after the failure
    } rows[] = {
        {"identity read", Dropped("K", 1), false, nullptr, "K"},
        {"chunk read back after a lost copy answer", Dropped("C", 1), true, "?", "R "},
        {"verify after a lost checksum answer", Dropped(cardsim::CHECKSUM_WORD, 3), true, "?", "R "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        link.reset();
        if (card)
            card->Stop();
        notifier.Clear();
        StartLossyCard(row.rule);
        QuietRecord quiet(*link);
        if (row.update) {
            OpenImage();
            image.Close();
            std::wstring failure;
            ASSERT_TRUE(image.Open(Widen(WriteTestFile("image.bin", bytes)), failure));
            ASSERT_EQ(UpdateFirmware(*link, image, image.GetLength()), 0) << Narrow(link->LastError());
        } else {
            SettingsBlock block{};
            EXPECT_EQ(
                ConnectAndIdentify(*link, CardAddressOfFields(kCardIpText, kCardMacText), &block).outcome,
                Outcome::Success);
            EXPECT_EQ(link->m_strBootCodeVersion, L"2.7");
        }
        // At the product's time-out a loaded machine may add a recovery of its own; each keeps
        // the same rule, measured from the failure before it.
        EXPECT_GE(link->Figures().recoveries, 1u);
        const long long handshake = quiet.FirstAfterFailure("?");
        EXPECT_GE(handshake, row.handshakeAfter != nullptr ? CODE_ANSWER_WINDOW_MS : LATE_ANSWER_WINDOW_MS);
        EXPECT_GE(quiet.FirstAfterFailure(row.dataLine), LATE_ANSWER_WINDOW_MS);
    }
}

TEST_F(RecoveryTest, OneAttemptKeepsTheWholeWindowInACodeOnlyStep) {
    StartLossyCard(Dropped("U", 1), false, kRoomyTimeoutMs);
    link->SetRetries(0);
    QuietRecord quiet(*link);
    ASSERT_EQ(link->Handshake(kCardIpText, kCardMacText), 0);
    const AnswerScope codes(*link, AnswerKind::CodesOnly);
    EXPECT_EQ(link->Unlock(), -1);
    EXPECT_EQ(link->Unlock(), 0);
    EXPECT_GE(quiet.FirstAfterFailure("U"), LATE_ANSWER_WINDOW_MS);
}

// Seeded random loss and duplication both ways and reordered answers: the whole update still ends
// with the image, and the link's figures count what happened.
TEST_F(RecoveryTest, SeededLossDuplicationAndReorderingBothWays) {
    for (const std::uint64_t seed : {7u, 11u}) {
        SCOPED_TRACE(seed);
        cardsim::CardSimulatorOptions options = TestCardOptions();
        options.linkFaults.seed = seed;
        // No jitter beyond the pause: lines that overtake each other within a block keep its sum
        // (the protocol's sum does not see the order), and only the verify would catch them.
        // Loss and duplication together can pass a block whose lines were shifted under a
        // checksum that still matches (the protocol's sum is weak); the verify then refuses the
        // card, which is no false success but no run to show here: duplicates go to the card
        // alone, losses both ways.
        for (cardsim::PathFaults* path : {&options.linkFaults.toCard, &options.linkFaults.fromCard}) {
            path->loss = seed == 7 ? 0.03 : 0;
            path->duplicate = seed == 7 ? 0 : 0.01;
            path->delayMs = 1;
        }
        // The card's answers overtake each other; the tool's lines are held back no longer than
        // the pause between them (a line overtaken by the next one is a different exchange).
        options.linkFaults.fromCard.reorder = 0.02;
        std::string error;
        link.reset();
        if (card)
            card->Stop();
        card = StartTestCard(error, std::move(options));
        ASSERT_TRUE(card) << error;
        link = std::make_unique<CCardLink>(&notifier, LinkTiming{0, card->Port(), 1, RECEIVE_TIMEOUT_MS});
        ASSERT_EQ(link->OpenSocket(), 0);
        ASSERT_EQ(link->LoadInterfaceTable(), 0);
        ASSERT_EQ(link->BindArpEntry(CardAddressOfFields(kCardIpText, kCardMacText)), 0);
        link->SetRetries(RETRIES_DEFAULT);
        bytes = MakeFirmwareImage(2048);
        image.Close();
        std::wstring failure;
        ASSERT_TRUE(image.Open(Widen(WriteTestFile("image.bin", bytes)), failure));
        ASSERT_EQ(UpdateFirmware(*link, image, image.GetLength()), 0)
            << OutcomeText(link->LastOutcome()) << ": " << Narrow(link->LastError()) << " "
            << (notifier.Boxes().empty() ? std::string() : Narrow(notifier.Boxes().back().text));
        EXPECT_EQ(Memory(FIRMWARE_FLASH_ADDRESS, FIRMWARE_AREA_SIZE), UpdatedArea());
        const LinkFigures figures = link->Figures();
        EXPECT_GT(figures.sent, 70u);
        EXPECT_GT(figures.received, 70u);
        EXPECT_GE(figures.recoveries + figures.resends, 1u);
        if (seed == 7) {
            EXPECT_GT(card->LostToCards() + card->LostFromCards(), 0u);
            EXPECT_GE(figures.recoveries, 1u);
            EXPECT_GE(figures.timeouts, 1u);
        }
        EXPECT_GT(figures.rttWorstMs, 0.0);
        EXPECT_GE(figures.rttWorstMs, figures.rttMedianMs);
    }
}

} // namespace
