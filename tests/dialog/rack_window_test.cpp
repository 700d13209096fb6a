// The rack window's logic on the in-memory window against simulated cards: the
// cards file, F5, an update of the selected cards with its one question, a card
// that refuses, a card that is silent, the stop, the rows and the summary.
#include "app/rack_window.h"
#include "cardsim/card_simulator.h"
#include "fake_rack.h"
#include "link/shown_text.h"
#include "link/text.h"
#include "support/firmware_image.h"
#include "support/test_card.h"
#include "support/wine.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <regex>
#include <sstream>

namespace {

namespace fault = cardsim::fault;
// Where the image is read back from the simulated cards; it has to be the address the update
// writes to.
constexpr std::uint32_t kFlashArea = 0x1A00C000;

// The index becomes the last digit, so Mac(2) ends in ":52". It must stay below 10, or the last
// group would have three digits.
std::string Mac(std::size_t i) {
    return "02:11:22:33:44:5" + std::to_string(i);
}
std::string Ip(std::size_t i) {
    return "127.41.8." + std::to_string(20 + i);
}

std::string ReadAll(const std::string& path) {
    // Binary mode keeps line ends as they were written, since the saved file is compared byte for
    // byte. A file that cannot be opened gives an empty string.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class RackWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (RunningUnderWine())
            GTEST_SKIP() << kWineSocketsSkip;
    }
    void TearDown() override {
        rack.reset();
        for (auto& card : cards)
            card->Stop();
    }
    // Simulated cards with these firmware versions, on one port, and the rack window with a
    // cards file that lists them.
    void StartCards(const std::vector<std::string>& versions, int retries = 0, std::size_t jobs = 0) {
        std::string file = "mac,ip\n";
        for (const std::string& version : versions) {
            cardsim::CardSimulatorOptions options;
            options.address = Ip(cards.size());
            options.port = cards.empty() ? 0 : cards[0]->Port();
            options.loadState = false;
            options.initial.identity.firmwareVersion = version;
            auto card = std::make_unique<cardsim::CardSimulator>(std::move(options));
            std::string error;
            ASSERT_EQ(card->Start(error), 0) << error;
            file += Mac(cards.size()) + "," + Ip(cards.size()) + "\n";
            cards.push_back(std::move(card));
        }
        RackSettings settings;
        settings.timing.localPort = 0;
        settings.timing.cardPort = cards[0]->Port();
        settings.timing.pauseMs = 1;
        // A roomy time-out: with the product's 200 ms a card that answers, but slowly on a loaded
        // machine, reads "no answer". A silent card still reads so, only later.
        settings.timing.timeoutMs = kRoomyTimeoutMs;
        // One attempt per card unless asked, so that one dropped answer shows as the card's failure.
        settings.retries = retries;
        settings.jobs = jobs;
        rack = std::make_unique<CRackWindow>(window, settings);
        rack->OnInit();
        ASSERT_TRUE(rack->LoadCards(Widen(WriteTestFile("cards.csv", file))));
    }
    void Act(RackAction action) {
        rack->OnAction(action);
        ASSERT_TRUE(window.ServeUntil([this] { return !rack->Running(); }));
    }
    const std::wstring& Cell(std::size_t row, RackColumn column) const { return window.Cell(row, column); }

    // The rack window is declared last and so destroyed before the cards and the window it was
    // built on.
    FakeRack window;
    std::vector<std::unique_ptr<cardsim::CardSimulator>> cards;
    std::unique_ptr<CRackWindow> rack;
};

TEST_F(RackWindowTest, UpdatesTheSelectedCardsAndEachRowSaysWhatBecameOfItsCard) {
    // Card 1 refuses the first copy to flash, card 2 never answers, cards 0 and 3 are good.
    StartCards({"1.0", "1.1", "1.2", "1.3"});
    cards[1]->SetScenario({{fault::Refuse("C", 1, cardsim::ISP_DST_ADDR_ERROR)}});
    cards[2]->SetScenario({{fault::Drop("?", 1)}});
    const std::string image = MakeFirmwareImage(3000, "4.2.0", "2026-12-01");
    window.files.push_back(Widen(WriteTestFile("fw.bin", image)));

    Act(RackAction::SelectAll);
    EXPECT_EQ(window.SelectedRows(), (std::vector<std::size_t>{0, 1, 2, 3}));
    Act(RackAction::UpdateFirmware);

    // One question for the run, listing every card that answered with its version and the file's.
    ASSERT_EQ(window.questions.size(), 1u);
    const std::wstring& question = window.questions[0].text;
    EXPECT_NE(question.find(L"4.2.0 (2026-12-01)"), std::wstring::npos) << question;
    EXPECT_NE(question.find(L"127.41.8.20   current 1.0"), std::wstring::npos) << question;
    EXPECT_NE(question.find(L"127.41.8.23   current 1.3"), std::wstring::npos) << question;
    EXPECT_EQ(question.find(L"127.41.8.22"), std::wstring::npos) << question;
    EXPECT_TRUE(window.questions[0].offerOnlyChanged);
    EXPECT_TRUE(window.boxes.empty()); // no box per card

    std::vector<std::uint8_t> flash;
    for (std::size_t good : {0u, 3u}) {
        SCOPED_TRACE(good);
        ASSERT_TRUE(cards[good]->ReadMemory(kFlashArea, image.size(), flash));
        EXPECT_EQ(std::string(flash.begin(), flash.end()), image);
        EXPECT_EQ(Cell(good, RackColumn::State), L"done");
        EXPECT_EQ(Cell(good, RackColumn::Firmware), L"4.2.0 (2026-12-01)");
        EXPECT_EQ(Cell(good, RackColumn::Message), L"Firmware update: Update successful");
        EXPECT_EQ(window.Rows()[good].percent, 100);
    }
    EXPECT_EQ(Cell(1, RackColumn::State), L"failed");
    // The refused write erased the old firmware: the row shows no version as current, and says the
    // cause and what the card now holds, as vx418ctl does.
    EXPECT_EQ(Cell(1, RackColumn::Firmware), L"(erased)");
    const std::wstring failed = Cell(1, RackColumn::Message);
    EXPECT_EQ(failed.rfind(L"ISP Update: Write error at 0x1A00C000", 0), 0u) << failed;
    EXPECT_NE(
        failed.find(L"; Firmware update: Update failed Sectors 6 to 10 of the firmware area were erased"),
        std::wstring::npos)
        << failed;
    EXPECT_NE(failed.find(L"the old firmware is gone"), std::wstring::npos) << failed;
    EXPECT_EQ(failed.find(L"1.1"), std::wstring::npos) << failed;
    EXPECT_NE(window.Rows()[1].tip.find(L"Update failed"), std::wstring::npos);
    EXPECT_GT(window.Rows()[1].tip.find(L'\n'), 0u); // the cause comes before it, whole
    EXPECT_EQ(Cell(2, RackColumn::State), L"no answer");
    EXPECT_EQ(Cell(2, RackColumn::Firmware), L"");
    EXPECT_EQ(window.SummaryText(), L"Firmware update: 2 succeeded, 2 failed, 0 stopped");
    // The selection is kept through the run, and every action can be taken again.
    EXPECT_EQ(window.SelectedRows(), (std::vector<std::size_t>{0, 1, 2, 3}));
    EXPECT_TRUE(window.Enabled(RackAction::UpdateFirmware));
    EXPECT_FALSE(window.Enabled(RackAction::Stop));

    // The results as CSV and JSON.
    const std::string csv = WriteTestFile("results.csv", "");
    window.files.push_back(Widen(csv));
    Act(RackAction::SaveResults);
    const std::string saved = ReadAll(csv);
    EXPECT_NE(saved.find("127.41.8.20,02:11:22:33:44:50,done,updated,"), std::string::npos) << saved;
    EXPECT_NE(saved.find("127.41.8.22,02:11:22:33:44:52,no answer,no answer,"), std::string::npos) << saved;
    // The failed card: its firmware as gone, and the message with the cause and what it holds.
    EXPECT_TRUE(
        std::regex_search(saved, std::regex("127\\.41\\.8\\.21,02:11:22:33:44:51,failed,refused,[^,]*,"
                                            "\\(erased\\),,[^,]*,ISP Update: Write error at 0x1A00C000[^,]*; "
                                            "Firmware update: Update failed\\\\nSectors 6 to 10")))
        << saved;
    const std::string json = ReadAll(csv.substr(0, csv.size() - 4) + ".json");
    EXPECT_EQ(json.rfind("{\"command\":\"update-firmware\",\"exit_code\":9,\"result\":\"some cards failed\","
                         "\"cards\":[",
                         0),
              0u)
        << json;
    EXPECT_NE(json.find("\"firmware_version\":\"4.2.0\""), std::string::npos) << json;
}

// Reading asks no question and changes nothing. The update after it writes one card and leaves the
// other alone, because the question was answered with the option to skip equal versions.
TEST_F(RackWindowTest, ReadFillsTheRowsAndSkipSameLeavesUpToDateCardsAlone) {
    StartCards({"4.2.0", "1.0"});
    // The test selects no row before this, and both cards are read.
    Act(RackAction::Read);
    EXPECT_TRUE(window.questions.empty());
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(Cell(i, RackColumn::State), L"done");
        EXPECT_EQ(Cell(i, RackColumn::Hardware), Widen(cards[i]->Identity().hardwareVersion));
        EXPECT_FALSE(Cell(i, RackColumn::Serial).empty()) << "row " << i; // from the settings block
    }
    // Compared by its beginning, since the date behind the version is the simulator's own.
    EXPECT_EQ(Cell(0, RackColumn::Firmware).rfind(L"4.2.0 (", 0), 0u);
    EXPECT_EQ(window.SummaryText(), L"Read: 2 succeeded, 0 failed, 0 stopped");

    // Both cards with the same date as the file: the first one has its version already.
    const std::wstring date = Widen(cards[0]->Identity().firmwareDate);
    // The image takes card 0's date as well as its version, so file and card agree in both. Card 1
    // shares the date but has version 1.0 and must be written.
    window.files.push_back(Widen(WriteTestFile("fw.bin", MakeFirmwareImage(3000, "4.2.0", Narrow(date)))));
    window.tickSkipSame = true;
    Act(RackAction::SelectAll);
    Act(RackAction::UpdateFirmware);
    EXPECT_EQ(Cell(0, RackColumn::Message),
              L"Firmware update: Already at version 4.2.0 (" + date + L"): nothing was written");
    EXPECT_EQ(Cell(1, RackColumn::Message), L"Firmware update: Update successful");
    // The card that was left alone counts as succeeded: it holds the wanted version.
    EXPECT_EQ(window.SummaryText(), L"Firmware update: 2 succeeded, 0 failed, 0 stopped");
}

// What a saved file holds: valid UTF-8, with a card's control characters escaped as the JSON
// beside it escapes them; a name typed without an extension is saved as a .csv.
TEST_F(RackWindowTest, SavedResultsAreValidUtf8WithControlsEscapedAsInTheJson) {
    StartCards({"\x1b[2J\xF4\x90\x80\x80"});
    Act(RackAction::Read);
    ASSERT_EQ(Cell(0, RackColumn::State), L"done");
    const std::string typed = WriteTestFile("results", "");
    window.files.push_back(Widen(typed));
    Act(RackAction::SaveResults);
    const std::string csv = ReadAll(typed + ".csv");
    const std::string json = ReadAll(typed + ".json");
    std::remove((typed + ".csv").c_str());
    std::remove((typed + ".json").c_str());
    ASSERT_FALSE(csv.empty());
    EXPECT_NE(csv.find(",\\u001b[2J"), std::string::npos) << csv;
    for (std::size_t i = 0; i < csv.size();) {
        char32_t codePoint = static_cast<unsigned char>(csv[i]);
        const std::size_t length = codePoint < 0x80 ? 1 : Utf8Sequence(csv, i, codePoint);
        ASSERT_NE(length, 0u) << "byte " << i << " of " << csv;
        EXPECT_FALSE(IsHiddenCharacter(codePoint) && codePoint != U'\n') << "byte " << i << " of " << csv;
        i += length;
    }
    EXPECT_NE(json.find("\\u001b[2J"), std::string::npos) << json;
}

// A card of another part and a card that falls silent at the part id fail each in its own way:
// the row's state and the results' code come from how the card failed, not from its message.
TEST_F(RackWindowTest, AnotherPartAndASilentPartIdFailEachWithItsOwnResult) {
    // The third card has no fault and shows that the failures of the other two do not spread.
    StartCards({"1.0", "1.1", "1.2"});
    cardsim::CardIdentity other = cards[0]->Identity();
    other.partId = 1234;
    cards[0]->SetIdentity(other);
    // This card answers up to the part id and then falls silent once, which must read "no answer"
    // and not "failed".
    cards[1]->SetScenario({{fault::Drop("J", 1)}});
    Act(RackAction::Read);
    EXPECT_EQ(Cell(0, RackColumn::State), L"failed");
    EXPECT_EQ(Cell(1, RackColumn::State), L"no answer");
    EXPECT_EQ(Cell(2, RackColumn::State), L"done");
    EXPECT_EQ(window.SummaryText(), L"Read: 1 succeeded, 2 failed, 0 stopped");

    const std::string csv = WriteTestFile("results.csv", "");
    window.files.push_back(Widen(csv));
    Act(RackAction::SaveResults);
    const std::string json = ReadAll(csv.substr(0, csv.size() - 4) + ".json");
    // The helper below starts from this key, so its presence is checked first.
    EXPECT_NE(json.find("\"ip\":\"127.41.8.20\""), std::string::npos) << json;
    const auto cardResult = [&json](std::size_t row) {
        // Finds the card's address, then goes back to the nearest "{\"command\"", which opens that
        // card's own object. The text between holds its code and result, so a match cannot come
        // from another card or from the summary at the top.
        const std::size_t at = json.find("\"ip\":\"" + Ip(row) + "\"");
        const std::size_t start = json.rfind("{\"command\"", at);
        return start == std::string::npos ? std::string() : json.substr(start, at - start);
    };
    EXPECT_NE(cardResult(0).find("\"exit_code\":4,\"result\":\"wrong card\""), std::string::npos) << json;
    EXPECT_NE(cardResult(1).find("\"exit_code\":3,\"result\":\"no answer\""), std::string::npos) << json;
    EXPECT_NE(cardResult(2).find("\"exit_code\":0,\"result\":\"success\""), std::string::npos) << json;
}

TEST_F(RackWindowTest, ADeclinedQuestionChangesNoCard) {
    StartCards({"1.0", "1.1"});
    window.files.push_back(Widen(WriteTestFile("fw.bin", MakeFirmwareImage(3000))));
    window.answerQuestion = false;
    Act(RackAction::SelectAll);
    Act(RackAction::UpdateFirmware);
    ASSERT_EQ(window.questions.size(), 1u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(Cell(i, RackColumn::State), L"stopped");
        EXPECT_EQ(Cell(i, RackColumn::Firmware).rfind(L"1.", 0), 0u);
        // The row says once that it was stopped, and keeps no bar of its connect.
        EXPECT_EQ(Cell(i, RackColumn::Message), L"Stopped: Not changed: the update was not confirmed.");
        EXPECT_EQ(window.Rows()[i].percent, -1);
    }
    // The question says what Return does.
    const std::wstring& question = window.questions[0].text;
    EXPECT_NE(question.find(L"Return cancels"), std::wstring::npos) << question;
    EXPECT_EQ(window.SummaryText(), L"Firmware update: 0 succeeded, 0 failed, 2 stopped");
}

TEST_F(RackWindowTest, EscapeStopsAtABlockAndTheRowSaysWhatTheCardHolds) {
    StartCards({"1.0"});
    window.files.push_back(Widen(WriteTestFile("fw.bin", MakeFirmwareImage(100000))));
    Act(RackAction::SelectAll);
    rack->OnAction(RackAction::UpdateFirmware);
    // Stopped once the card is being written.
    ASSERT_TRUE(window.ServeUntil([this] { return Cell(0, RackColumn::Message).rfind(L"Writ", 0) == 0; }));
    EXPECT_TRUE(window.Enabled(RackAction::Stop));
    EXPECT_FALSE(window.Enabled(RackAction::Read)); // nothing else starts meanwhile
    rack->OnAction(RackAction::Stop);
    ASSERT_TRUE(window.ServeUntil([this] { return !rack->Running(); }));
    EXPECT_EQ(Cell(0, RackColumn::State), L"stopped");
    // What the stop left: erased, or partly written, by where the stop came.
    const std::wstring stopped = Cell(0, RackColumn::Message);
    EXPECT_EQ(stopped.rfind(L"Firmware update: Stopped by Stop (Escape) at a block boundary. ", 0), 0u)
        << stopped;
    EXPECT_NE(stopped.find(L"a new update recovers it."), std::wstring::npos) << stopped;
    EXPECT_EQ(window.SummaryText(), L"Firmware update: 0 succeeded, 0 failed, 1 stopped");
}

TEST(RackWindowFile, ARefusedCardsFileNamesItsLineAndKeepsTheTable) {
    FakeRack window;
    CRackWindow rack(window);
    rack.OnInit();
    const std::wstring refused = Widen(WriteTestFile("cards.csv", "mac,ip\n02:11:22:33:44:55,127.0.0.1\n"
                                                                  "02:11:22:33:44:56,300.1.1.1\n"));
    EXPECT_FALSE(rack.LoadCards(refused));
    ASSERT_EQ(window.boxes.size(), 1u);
    EXPECT_NE(window.boxes[0].text.find(L"line 3"), std::wstring::npos) << window.boxes[0].text;
    EXPECT_TRUE(window.Rows().empty());
    EXPECT_TRUE(rack.Cards().empty());
    // A card added by hand and not saved yet stays when the next file is refused.
    window.addresses = {RackAddress{L"02:11:22:33:44:57", L"127.0.0.7"}};
    rack.OnAction(RackAction::AddCard);
    ASSERT_EQ(rack.Cards().size(), 1u);
    EXPECT_FALSE(rack.LoadCards(refused));
    ASSERT_EQ(rack.Cards().size(), 1u);
    EXPECT_EQ(window.Cell(0, RackColumn::Ip), L"127.0.0.7");
}

TEST(RackWindowFile, CardsAreAddedEditedRemovedAndSavedByTheFileRules) {
    FakeRack window;
    CRackWindow rack(window);
    rack.OnInit();
    // A malformed MAC and an IP that is already in the table are refused with the reason; the
    // form comes back until the user gives a good card or cancels.
    window.addresses = {RackAddress{L"02:11:22:33:44:55", L"127.0.0.5"}};
    // Takes the form queued above it. This first card provides the address that the second form of
    // the next list collides with.
    rack.OnAction(RackAction::AddCard);
    window.addresses = {RackAddress{L"02:11:zz", L"127.0.0.6"},
                        RackAddress{L"02:11:22:33:44:66", L"127.0.0.5"},
                        RackAddress{L"02:11:22:33:44:66", L"127.0.0.6"}};
    rack.OnAction(RackAction::AddCard);
    // Three forms but two boxes: the malformed MAC and the address already in use are each
    // refused, and the third form is accepted. Together with the first card that makes two rows.
    ASSERT_EQ(window.boxes.size(), 2u);
    EXPECT_NE(window.boxes[0].text.find(L"is not a MAC address"), std::wstring::npos) << window.boxes[0].text;
    // A typed card has no line in a file, so its message must not mention one.
    EXPECT_EQ(window.boxes[0].text.find(L"line"), std::wstring::npos);
    ASSERT_EQ(rack.Cards().size(), 2u);
    EXPECT_EQ(window.Cell(1, RackColumn::Ip), L"127.0.0.6");

    // Editing and removing work on the selected row, so the selection is set before each of them.
    window.SelectRows({0});
    window.addresses = {RackAddress{L"02:11:22:33:44:57", L"127.0.0.7"}};
    rack.OnAction(RackAction::EditCard);
    EXPECT_EQ(window.Cell(0, RackColumn::Mac), L"02:11:22:33:44:57");
    window.SelectRows({1});
    rack.OnAction(RackAction::RemoveCard);
    ASSERT_EQ(rack.Cards().size(), 1u);

    const std::string path = WriteTestFile("saved.csv", "");
    window.files.push_back(Widen(path));
    rack.OnAction(RackAction::SaveCards);
    // Saving writes the full header even though the cards were given only a MAC and an address.
    // The four unset columns remain as empty fields, hence the four commas at the end.
    EXPECT_EQ(ReadAll(path), "mac,ip,serial,set-mac,set-ip,set-mask\n02:11:22:33:44:57,127.0.0.7,,,,\n");
    EXPECT_TRUE(rack.LoadCards(Widen(path)));
    // Loading replaces the table. If it added to it, the card just saved would meet itself as a
    // duplicate.
    EXPECT_EQ(rack.Cards().size(), 1u);
}

// A pilot wave: the first card alone, then a question of its own for the rest; Retry failed
// runs the failed card again with the same image, and only that card.
TEST_F(RackWindowTest, APilotWaveAsksAgainForTheRestAndRetryFailedRunsOnlyTheFailedCards) {
    StartCards({"1.0", "1.1", "1.2", "1.3"});
    cards[2]->SetScenario({{fault::Refuse("C", 1, cardsim::ISP_DST_ADDR_ERROR)}});
    const std::string image = MakeFirmwareImage(3000, "4.2.0", "2026-12-01");
    window.files.push_back(Widen(WriteTestFile("fw.bin", image)));
    window.waves = RackWaves{1, 0};
    Act(RackAction::Waves);
    Act(RackAction::SelectAll);
    Act(RackAction::UpdateFirmware);

    ASSERT_EQ(window.questions.size(), 2u);
    EXPECT_NE(window.questions[0].text.find(L"127.41.8.20"), std::wstring::npos);
    EXPECT_EQ(window.questions[0].text.find(L"127.41.8.21"), std::wstring::npos)
        << Narrow(window.questions[0].text);
    EXPECT_EQ(window.questions[1].text.rfind(L"The first 1 cards were updated successfully.", 0), 0u);
    EXPECT_EQ(window.questions[1].text.find(L"127.41.8.20"), std::wstring::npos);
    EXPECT_NE(window.questions[1].text.find(L"127.41.8.23"), std::wstring::npos);
    EXPECT_EQ(Cell(2, RackColumn::State), L"failed");
    EXPECT_EQ(window.SummaryText(), L"Firmware update: 3 succeeded, 1 failed, 0 stopped");

    // The card refuses no more: the retry asks once, for it alone, and updates it.
    cards[2]->SetScenario({});
    Act(RackAction::RetryFailed);
    ASSERT_EQ(window.questions.size(), 3u);
    EXPECT_NE(window.questions[2].text.find(L"127.41.8.22"), std::wstring::npos);
    EXPECT_EQ(window.questions[2].text.find(L"127.41.8.21"), std::wstring::npos)
        << Narrow(window.questions[2].text);
    EXPECT_EQ(window.SelectedRows(), (std::vector<std::size_t>{2}));
    EXPECT_EQ(Cell(2, RackColumn::State), L"done");
    EXPECT_EQ(Cell(2, RackColumn::Firmware), L"4.2.0 (2026-12-01)");
    std::vector<std::uint8_t> flash;
    ASSERT_TRUE(cards[2]->ReadMemory(kFlashArea, image.size(), flash));
    EXPECT_EQ(std::string(flash.begin(), flash.end()), image);
    EXPECT_EQ(window.SummaryText(), L"Firmware update: 4 succeeded, 0 failed, 0 stopped");

    // Nothing failed now: the retry says so and starts nothing.
    Act(RackAction::RetryFailed);
    EXPECT_EQ(window.questions.size(), 3u);
    ASSERT_FALSE(window.boxes.empty());
    EXPECT_EQ(window.boxes.back().caption, L"Retry failed");
}

// A failed pilot holds the rest back, and a limit of failed cards starts no card after it; the
// cards held back are stopped, unchanged, and a retry takes them.
TEST_F(RackWindowTest, AFailedPilotOrTheFailedLimitStartsNoMoreCards) {
    StartCards({"1.0", "1.1", "1.2"}, 0, 1);
    cards[0]->SetScenario({{fault::Refuse("C", 1, cardsim::ISP_DST_ADDR_ERROR)}});
    const std::string image = MakeFirmwareImage(3000, "4.2.0", "2026-12-01");
    window.files.push_back(Widen(WriteTestFile("fw.bin", image)));
    window.waves = RackWaves{1, 0};
    Act(RackAction::Waves);
    Act(RackAction::SelectAll);
    Act(RackAction::UpdateFirmware);
    EXPECT_EQ(window.questions.size(), 1u);
    EXPECT_EQ(window.SummaryText(),
              L"Firmware update: 0 succeeded, 1 failed, 2 stopped; 2 not started: a card of "
              L"the first 1 did not succeed (Ctrl+R retries them)");
    EXPECT_EQ(Cell(0, RackColumn::State), L"failed");
    for (std::size_t held : {1u, 2u}) {
        EXPECT_EQ(Cell(held, RackColumn::State), L"stopped");
        EXPECT_EQ(cards[held]->Identity().firmwareVersion, "1." + std::to_string(held));
    }

    // Without a pilot, with a limit of one: the first card fails again, the others do not start.
    window.waves = RackWaves{0, 1};
    Act(RackAction::Waves);
    cards[0]->SetScenario({{fault::Refuse("C", 1, cardsim::ISP_DST_ADDR_ERROR)}});
    Act(RackAction::RetryFailed);
    EXPECT_EQ(window.questions.size(), 2u);
    EXPECT_EQ(Cell(0, RackColumn::State), L"failed");
    for (std::size_t held : {1u, 2u}) {
        EXPECT_EQ(Cell(held, RackColumn::State), L"stopped");
        EXPECT_EQ(cards[held]->Identity().firmwareVersion, "1." + std::to_string(held));
    }
    EXPECT_EQ(window.SummaryText(),
              L"Firmware update: 0 succeeded, 1 failed, 2 stopped; 2 not started: 1 cards "
              L"had failed (Ctrl+R retries them)");

    // A read is never held back by the waves.
    Act(RackAction::Read);
    EXPECT_EQ(window.SummaryText(), L"Read: 3 succeeded, 0 failed, 0 stopped");
}

// A lost answer is recovered from (the window's cards retry as vx418ctl's do); the row's detail
// gives the link's figures and the summary counts the cards that needed recovery.
TEST_F(RackWindowTest, TheDetailGivesTheLinkFiguresAndTheSummaryCountsRecoveries) {
    StartCards({"1.0", "1.1"}, RETRIES_DEFAULT);
    cards[0]->SetScenario({{fault::Drop("J", 1)}});
    Act(RackAction::Read);
    EXPECT_EQ(Cell(0, RackColumn::State), L"done");
    EXPECT_EQ(Cell(1, RackColumn::State), L"done");
    // The first card needed recovery; a busy computer may make the second one need it too.
    const std::wregex summary(
        L"Read: 2 succeeded, 0 failed, 0 stopped; [12] needed recovery from lost datagrams");
    EXPECT_TRUE(std::regex_match(window.SummaryText(), summary)) << Narrow(window.SummaryText());
    const std::wregex figures(L"Link: [0-9]+ sent, [0-9]+ received, [1-9][0-9]* time-outs?, [0-9]+ RESENDs?, "
                              L"[1-9][0-9]* recover(y|ies), [0-9]+ dropped, round trip [0-9.]+ ms median, "
                              L"[0-9.]+ ms worst");
    EXPECT_TRUE(std::regex_search(window.Rows()[0].tip, figures)) << Narrow(window.Rows()[0].tip);
    EXPECT_NE(window.Rows()[1].tip.find(L"Link: "), std::wstring::npos) << Narrow(window.Rows()[1].tip);
}

} // namespace
