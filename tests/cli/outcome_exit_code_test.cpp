// Exit codes follow the outcome a card step records where it fails, never the words
// of its messages: a notifier that keeps no words at all still gives each failure
// its own code, so rewording a box cannot change one.
#include "commands/exit_codes.h"
#include "link/text.h"
#include "loopback/loopback_fixture.h"
#include "protocol/card_session.h"
#include "support/firmware_image.h"
#include "update/firmware_update.h"

#include <filesystem>

namespace {

namespace fault = cardsim::fault;

// Counts the boxes and keeps none of their words.
class WordlessNotifier final : public CNotifier {
public:
    MsgAnswer MessageBox(const std::wstring&, const std::wstring&, MsgIcon, MsgButtons) override {
        ++boxes;
        return MsgAnswer::Ok;
    }
    void ShowProgress(const std::wstring&, int) override {}
    int boxes = 0;
};

constexpr int kRoomyTimeoutMs = 1500;

class OutcomeTest : public ::testing::Test {
protected:
    void StartCard(std::vector<cardsim::FaultRule> faults, std::uint32_t partId = CARD_PART_ID) {
        TearDown();
        cardsim::CardSimulatorOptions options = TestCardOptions();
        options.scenario = cardsim::Scenario{std::move(faults)};
        options.initial.identity.partId = partId;
        std::string error;
        card = StartTestCard(error, std::move(options));
        ASSERT_TRUE(card) << error;
        ASSERT_EQ(StartNetworking(notifier), 0);
        // A roomy time-out: these tests are about how each failure ends, not about the card's pace,
        // so an answer slowed by a loaded machine must not turn into "no answer".
        link = std::make_unique<CCardLink>(&notifier, LinkTiming{0, card->Port(), 1, kRoomyTimeoutMs});
        ASSERT_EQ(link->OpenSocket(), 0);
        ASSERT_EQ(link->LoadInterfaceTable(), 0);
        notifier.boxes = 0;
    }
    void TearDown() override {
        link.reset();
        if (card)
            card->Stop();
        card.reset();
    }

    WordlessNotifier notifier;
    std::unique_ptr<cardsim::CardSimulator> card;
    std::unique_ptr<CCardLink> link;
};

struct Row {
    const char* name;
    std::vector<cardsim::FaultRule> faults;
    Outcome outcome;
    int exitCode;
    std::uint32_t partId = CARD_PART_ID;
};

TEST_F(OutcomeTest, ConnectingGivesEachFailureItsOwnExitCode) {
    const Row rows[] = {
        {"silent card", {fault::Drop("?", 1)}, Outcome::NoAnswer, EXIT_NO_ANSWER},
        {"wrong part id", {}, Outcome::WrongPart, EXIT_WRONG_CARD, 1234},
        {"part id refused", {fault::Refuse("J", 1, 1)}, Outcome::Refused, EXIT_CARD_REFUSED},
        {"part id unanswered", {fault::Drop("J", 1)}, Outcome::NoAnswer, EXIT_NO_ANSWER},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StartCard(row.faults, row.partId);
        SettingsBlock settings{};
        const CardConnection connection =
            ConnectAndIdentify(*link, CardAddressOfFields(kCardIpText, kCardMacText), &settings);
        EXPECT_EQ(connection.outcome, row.outcome) << OutcomeText(connection.outcome);
        EXPECT_EQ(CardFailureCode(connection.outcome), row.exitCode);
        EXPECT_FALSE(link->m_bConnected);
        EXPECT_GT(notifier.boxes, 0) << "the failure was still shown";
    }
}

// A card that connects but whose settings block fails: the card stays connected, the settings'
// own outcome says why, and the caller's block is left as it was.
TEST_F(OutcomeTest, SettingsThatFailToReadHaveTheirOwnOutcome) {
    const Row rows[] = {
        {"checksum limit", {fault::CorruptChecksum(1, 3)}, Outcome::ChecksumLimit, EXIT_CARD_REFUSED},
        {"read refused", {fault::Refuse("R", 1, 3)}, Outcome::Refused, EXIT_CARD_REFUSED},
        {"no answer", {fault::Drop("R", 1)}, Outcome::NoAnswer, EXIT_NO_ANSWER},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StartCard(row.faults);
        SettingsBlock settings{};
        settings.szSerialNumber[0] = 'Q';
        const CardConnection connection =
            ConnectAndIdentify(*link, CardAddressOfFields(kCardIpText, kCardMacText), &settings);
        EXPECT_EQ(connection.outcome, Outcome::Success);
        EXPECT_TRUE(link->m_bConnected);
        EXPECT_FALSE(connection.settingsRead);
        EXPECT_EQ(connection.settingsOutcome, row.outcome) << OutcomeText(connection.settingsOutcome);
        EXPECT_EQ(CardFailureCode(connection.settingsOutcome), row.exitCode);
        EXPECT_EQ(settings.szSerialNumber[0], 'Q');
    }
}

// An update that fails half-way ends with the outcome of the step that failed: the card's
// silence, its refusal, or an image file that stopped being readable (a file error, not the
// card's fault).
TEST_F(OutcomeTest, AFailedUpdateEndsWithTheOutcomeOfItsFailedStep) {
    const std::string bytes = MakeFirmwareImage(20000);
    const Row rows[] = {
        {"copy unanswered", {fault::Drop("C", 2)}, Outcome::NoAnswer, EXIT_NO_ANSWER},
        {"copy refused", {fault::Refuse("C", 2, 9)}, Outcome::Refused, EXIT_CARD_REFUSED},
        {"image shrank", {}, Outcome::FileError, EXIT_FILE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StartCard(row.faults);
        ASSERT_EQ(link->BindArpEntry(CardAddressOfFields(kCardIpText, kCardMacText)), 0);
        const std::string path = WriteTestFile("image.bin", bytes);
        CImageFile image;
        std::wstring failure;
        ASSERT_TRUE(image.Open(Widen(path), failure)) << Narrow(failure);
        const std::uint64_t length = image.GetLength();
        if (row.outcome == Outcome::FileError) {
            std::error_code error;
            std::filesystem::resize_file(path, 1000, error);
            if (error)
                GTEST_SKIP() << "an open file cannot be cut short here: " << error.message();
        }
        UpdateReport report;
        EXPECT_EQ(UpdateFirmware(*link, image, length, &report), -1);
        EXPECT_EQ(report.outcome, UpdateOutcome::Failed);
        EXPECT_EQ(link->LastOutcome(), row.outcome) << OutcomeText(link->LastOutcome());
        EXPECT_EQ(CardFailureCode(link->LastOutcome()), row.exitCode);
    }
}

} // namespace
