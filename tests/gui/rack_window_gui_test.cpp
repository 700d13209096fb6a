// The real rack window offscreen against simulated cards: opened with a cards file,
// F5 reads every card into its row, Ctrl+A selects them, Ctrl+U asks for the file
// and the one question, and the rows and the summary say how the update went.
#include "app/qt/qt_rack_window.h"
#include "app/rack_window.h"
#include "cardsim/card_simulator.h"
#include "link/text.h"
#include "support/firmware_image.h"

#include <QFont>
#include <QHeaderView>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

namespace {

constexpr int kGenerousMs = 60000; // a hang, not a judged time

class RackWindowGui : public ::testing::Test {
protected:
    void SetUp() override {
        std::string file = "mac,ip\n";
        for (const char* version : {"1.0", "1.1"}) {
            cardsim::CardSimulatorOptions options;
            options.address = "127.41.8." + std::to_string(30 + cards.size());
            // Port 0 lets the system pick a free port for the first card. The second must take
            // that same port on its own address, because the settings below hold a single card
            // port for the whole rack. This is why each card is started and stored before the next
            // one's options are filled in.
            options.port = cards.empty() ? 0 : cards[0]->Port();
            options.loadState = false;
            // Each card with its own serial, as in a rack.
            ASSERT_TRUE(cardsim::RackCardState(options.address, options.initial));
            options.initial.identity.firmwareVersion = version;
            auto card = std::make_unique<cardsim::CardSimulator>(std::move(options));
            std::string error;
            ASSERT_EQ(card->Start(error), 0) << error;
            file += "02:11:22:33:44:6" + std::to_string(cards.size()) + "," + card->Address() + "\n";
            cards.push_back(std::move(card));
        }
        settings.timing.localPort = 0;
        settings.timing.cardPort = cards[0]->Port();
        settings.timing.pauseMs = 1;
        // A ledger of the test's own, new for each test.
        ledgerPath = WriteTestFile("gui-rack-ledger.sqlite", "");
        // WriteTestFile is used here for the path it returns. Removing the file again makes the
        // rack start with no ledger, so records left by an earlier test cannot show up as last
        // known values.
        std::remove(ledgerPath.c_str());
        settings.ledger = LedgerChoice{false, ledgerPath};
        cardsFile = WriteTestFile("cards.csv", file);
        // The order matters: the logic needs the finished settings, the window needs its event
        // receiver before OnInit runs, and the cards are loaded once the window is on screen.
        rack = std::make_unique<CRackWindow>(window, settings);
        window.SetEvents(rack.get());
        rack->OnInit();
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        ASSERT_TRUE(rack->LoadCards(Widen(cardsFile)));
        // Loading the cards also asks the ledger about them, and that answer comes later through
        // the event loop. Waiting for it here keeps a late answer from changing rows while a test
        // is reading them.
        ASSERT_TRUE(QTest::qWaitFor([this] { return !rack->AskingLedger(); }, kGenerousMs));
    }
    // The logic goes first, while the cards still answer, and then the window drops its pointer to
    // it. GoogleTest calls this even when an ASSERT in SetUp failed, so it has to cope with a rack
    // that was never made and with fewer than two cards.
    void TearDown() override {
        rack.reset();
        window.SetEvents(nullptr);
        for (auto& card : cards)
            card->Stop();
    }
    // The row must exist: item() gives null for a cell without an item, and the result is used
    // unchecked.
    QString Cell(int row, RackColumn column) const {
        return window.Table()->item(row, static_cast<int>(column))->text();
    }
    bool Settled() const { return !rack->Running(); }

    std::vector<std::unique_ptr<cardsim::CardSimulator>> cards;
    RackSettings settings;
    std::string ledgerPath, cardsFile;
    CQtRackWindow window;
    std::unique_ptr<CRackWindow> rack;
};

TEST_F(RackWindowGui, KeysReadSelectAndUpdateTheCards) {
    EXPECT_EQ(window.windowTitle(), QStringLiteral("VX-418 Rack"));
    ASSERT_EQ(window.Table()->rowCount(), 2);
    EXPECT_EQ(Cell(1, RackColumn::Ip), QStringLiteral("127.41.8.31"));
    for (const RackAction action : kRackActions)
        EXPECT_FALSE(window.Button(action)->accessibleName().isEmpty());

    QTest::keyClick(&window, Qt::Key_F5);
    // Both conditions are needed. The state of row 1 tells that this card was read, and Settled()
    // that the run as a whole is over, row 0 included.
    ASSERT_TRUE(QTest::qWaitFor(
        [this] { return Cell(1, RackColumn::State) == QStringLiteral("done") && Settled(); }, kGenerousMs));
    EXPECT_TRUE(Cell(0, RackColumn::Firmware).startsWith(QStringLiteral("1.0 (")));
    EXPECT_TRUE(Cell(1, RackColumn::Firmware).startsWith(QStringLiteral("1.1 (")));

    window.Table()->setFocus();
    QTest::keyClick(&window, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(window.SelectedRows(), (std::vector<std::size_t>{0, 1}));

    const std::string image = MakeFirmwareImage(3000, "4.2.0", "2026-12-01");
    const std::wstring path = Widen(WriteTestFile("fw.bin", image));
    // The hooks stand in for the file dialog and the question box, which would otherwise wait for
    // a user. They capture locals of this test by reference while the window is a fixture member
    // that outlives them, so the keys that call them must be pressed before the body ends.
    window.SetFileHook([&](const std::wstring& pattern, bool save) -> std::optional<std::wstring> {
        EXPECT_EQ(pattern, L"*.bin");
        EXPECT_FALSE(save);
        return path;
    });
    std::vector<std::wstring> questions;
    window.SetQuestionHook([&](RackQuestion& question) {
        questions.push_back(question.text);
        return true;
    });
    QTest::keyClick(&window, Qt::Key_U, Qt::ControlModifier);
    // Row 1 already said "done" after F5, so that text alone does not prove an update. The
    // question count, the new version in the cells and the summary checked below do.
    ASSERT_TRUE(QTest::qWaitFor(
        [this] { return Settled() && Cell(1, RackColumn::State) == QStringLiteral("done"); }, kGenerousMs));
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_NE(questions[0].find(L"current 1.1"), std::wstring::npos);
    for (int row = 0; row < 2; ++row) {
        EXPECT_EQ(Cell(row, RackColumn::Firmware), QStringLiteral("4.2.0 (2026-12-01)"));
        auto* bar = qobject_cast<QProgressBar*>(
            window.Table()->cellWidget(row, static_cast<int>(RackColumn::Progress)));
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(bar->value(), 100);
    }
    EXPECT_EQ(window.SummaryText(), QStringLiteral("Firmware update: 2 succeeded, 0 failed, 0 stopped"));
    EXPECT_EQ(window.SelectedRows(), (std::vector<std::size_t>{0, 1}));
    // Making a cell current fills the detail text, and it can also change the table's selection,
    // so the check that both rows stayed selected comes before it.
    window.Table()->setCurrentCell(0, 0);
    EXPECT_TRUE(window.DetailText().contains(QStringLiteral("Update successful")));
    EXPECT_TRUE(window.DetailText().contains(QStringLiteral("Link: ")));
    // The README's picture of the window is taken here when asked for.
    if (const QString shot = qEnvironmentVariable("VX418_RACK_SCREENSHOT"); !shot.isEmpty()) {
        EXPECT_TRUE(window.grab().save(shot));
    }
}

// The keys of the waves, Retry failed, the comparison with an image and a card's history, on the
// real window; a window opened again on the same file shows the ledger's last known values apart.
TEST_F(RackWindowGui, WavesRetryCompareAndHistoryHaveTheirKeys) {
    QTest::keyClick(&window, Qt::Key_F5);
    ASSERT_TRUE(QTest::qWaitFor(
        [this] { return Settled() && Cell(1, RackColumn::State) == QStringLiteral("done"); }, kGenerousMs));
    int wavesAsked = 0;
    // The wave size starts at 0 and is set to 1 here. With two cards that splits the later update
    // into one pilot card and one remaining card, each wave with its own question.
    window.SetWavesHook([&](RackWaves& waves) {
        ++wavesAsked;
        EXPECT_EQ(waves.pilot, 0u);
        waves.pilot = 1;
        return true;
    });
    QTest::keyClick(&window, Qt::Key_P, Qt::ControlModifier);
    EXPECT_EQ(wavesAsked, 1);

    // Only the second card is told to refuse, so row 1 is the one that ends as failed and Retry
    // has a single card to do. The scenario is cleared before Ctrl+R so that the retry meets a
    // card that answers normally.
    cards[1]->SetScenario({{cardsim::fault::Refuse("C", 1, cardsim::ISP_DST_ADDR_ERROR)}});
    const std::wstring image = Widen(WriteTestFile("fw.bin", MakeFirmwareImage(3000, "4.2.0", "2026-12-01")));
    const std::wstring other =
        Widen(WriteTestFile("fw-430.bin", MakeFirmwareImage(3000, "4.3.0", "2027-01-02")));
    // The file hook reads this variable at each call. Changing it later makes the same hook hand
    // the comparison a different image from the one the update used.
    std::optional<std::wstring> chosen = image;
    window.SetFileHook([&](const std::wstring&, bool) { return chosen; });
    std::size_t questions = 0;
    window.SetQuestionHook([&](RackQuestion&) {
        ++questions;
        return true;
    });
    window.Table()->setFocus();
    QTest::keyClick(&window, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&window, Qt::Key_U, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor(
        [this] { return Settled() && Cell(1, RackColumn::State) == QStringLiteral("failed"); }, kGenerousMs));
    EXPECT_EQ(questions, 2u); // the pilot card, then the rest
    cards[1]->SetScenario({});
    QTest::keyClick(&window, Qt::Key_R, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor(
        [this] { return Settled() && Cell(1, RackColumn::State) == QStringLiteral("done"); }, kGenerousMs));
    EXPECT_EQ(questions, 3u);
    EXPECT_EQ(Cell(1, RackColumn::Firmware), QStringLiteral("4.2.0 (2026-12-01)"));
    window.Table()->setCurrentCell(1, 0);
    EXPECT_TRUE(window.DetailText().contains(QStringLiteral("Link: "))) << window.DetailText().toStdString();

    chosen = other;
    // Both cards now hold 4.2.0 and the chosen image is 4.3.0, so the comparison selects both
    // rows, although the current cell was just set in row 1, and marks their firmware cells.
    QTest::keyClick(&window, Qt::Key_M, Qt::ControlModifier);
    EXPECT_EQ(window.SelectedRows(), (std::vector<std::size_t>{0, 1}));
    QTableWidgetItem* firmware = window.Table()->item(0, static_cast<int>(RackColumn::Firmware));
    EXPECT_TRUE(firmware->font().bold());
    EXPECT_TRUE(firmware->text().contains(QStringLiteral("[not 4.3.0 (2027-01-02)]")));

    std::vector<std::wstring> texts;
    window.SetTextHook([&](const std::wstring&, const std::wstring& text) { texts.push_back(text); });
    // Row 1 is the card with two updates behind it, the refused one and the retry, so its history
    // must show both results.
    window.SelectRows({1});
    QTest::keyClick(&window, Qt::Key_I, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !texts.empty(); }, kGenerousMs));
    EXPECT_NE(texts[0].find(L"update-firmware  card refused (exit 5)"), std::wstring::npos)
        << Narrow(texts[0]);
    EXPECT_NE(texts[0].find(L"update-firmware  success"), std::wstring::npos) << Narrow(texts[0]);

    // Another day: the same file in a new window shows what the ledger knew, apart.
    CQtRackWindow again;
    // The second logic object is declared after its window and so is destroyed before it. It
    // shares the settings, and with them the ledger path, with the first window. F5 is not pressed
    // here, so what the firmware cell shows can only come from the ledger.
    CRackWindow rackAgain(again, settings);
    again.SetEvents(&rackAgain);
    rackAgain.OnInit();
    again.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&again));
    ASSERT_TRUE(rackAgain.LoadCards(Widen(cardsFile)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rackAgain.AskingLedger(); }, kGenerousMs));
    QTableWidgetItem* known = again.Table()->item(1, static_cast<int>(RackColumn::Firmware));
    EXPECT_EQ(known->text(), QStringLiteral("last known 4.2.0 (2026-12-01)"));
    EXPECT_TRUE(known->font().italic());
    again.SetFileHook([&](const std::wstring&, bool) { return std::optional<std::wstring>(other); });
    QTest::keyClick(&again, Qt::Key_M, Qt::ControlModifier);
    again.Table()->setCurrentCell(1, 0);
    if (const QString shot = qEnvironmentVariable("VX418_RACK_LEDGER_SCREENSHOT"); !shot.isEmpty()) {
        QTest::qWait(500); // the columns are fitted to their new texts a moment after they change
        EXPECT_TRUE(again.grab().save(shot));
    }
    again.SetEvents(nullptr);
}

} // namespace
