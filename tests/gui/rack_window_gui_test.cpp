// The real rack window offscreen against simulated cards: opened with a cards file,
// F5 reads every card into its row, Ctrl+A selects them, Ctrl+U asks for the file
// and the one question, and the rows and the summary say how the update went.
#include "app/qt/qt_rack_window.h"
#include "app/rack_window.h"
#include "cardsim/card_simulator.h"
#include "link/text.h"
#include "support/firmware_image.h"

#include <QHeaderView>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Both waits in the test return as soon as their condition holds, so a passing run does not take
// this long.
constexpr int kGenerousMs = 60000; // a hang, not a judged time

// The members rely on their order: the rack holds on to the window and talks to the cards, so it
// is declared last and would be destroyed first even without TearDown.
class RackWindowGui : public ::testing::Test {
protected:
    void SetUp() override {
        std::string file = "mac,ip\n";
        for (const char* version : {"1.0", "1.1"}) {
            cardsim::CardSimulatorOptions options;
            options.address = "127.41.8." + std::to_string(30 + cards.size());
            // The first card lets the system pick a free port. The second takes the same port at
            // its own address, because the rack's settings hold one card port for all cards.
            options.port = cards.empty() ? 0 : cards[0]->Port();
            options.loadState = false;
            options.initial.identity.firmwareVersion = version;
            auto card = std::make_unique<cardsim::CardSimulator>(std::move(options));
            std::string error;
            ASSERT_EQ(card->Start(error), 0) << error;
            file += "02:11:22:33:44:6" + std::to_string(cards.size()) + "," + card->Address() + "\n";
            // A card is stored only once it has started, so after a failed start TearDown stops
            // just the cards that run.
            cards.push_back(std::move(card));
        }
        RackSettings settings;
        settings.timing.localPort = 0;
        settings.timing.cardPort = cards[0]->Port();
        settings.timing.pauseMs = 1;
        rack = std::make_unique<CRackWindow>(window, settings);
        // The rack is attached before OnInit and before the window is shown, so the keys sent
        // later find their receiver.
        window.SetEvents(rack.get());
        rack->OnInit();
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        ASSERT_TRUE(rack->LoadCards(Widen(WriteTestFile("cards.csv", file))));
    }
    void TearDown() override {
        // The rack goes first, while the window and the cards it uses still exist. The window's
        // pointer to it is cleared next, and the cards stop last.
        rack.reset();
        window.SetEvents(nullptr);
        for (auto& card : cards)
            card->Stop();
    }
    QString Cell(int row, RackColumn column) const {
        // QTableWidget returns null for a cell without an item, so this suits text columns only;
        // the progress bar is a cell widget and is fetched separately below.
        return window.Table()->item(row, static_cast<int>(column))->text();
    }
    bool Settled() const { return !rack->Running(); }

    std::vector<std::unique_ptr<cardsim::CardSimulator>> cards;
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
    // The wait runs the event loop, which lets results reach the table. It asks for the end of the
    // run as well as the text in the last row.
    ASSERT_TRUE(QTest::qWaitFor(
        [this] { return Cell(1, RackColumn::State) == QStringLiteral("done") && Settled(); }, kGenerousMs));
    // Only the start is compared, because the test sets the version of each simulated card but not
    // what stands in the parentheses.
    EXPECT_TRUE(Cell(0, RackColumn::Firmware).startsWith(QStringLiteral("1.0 (")));
    EXPECT_TRUE(Cell(1, RackColumn::Firmware).startsWith(QStringLiteral("1.1 (")));

    window.Table()->setFocus();
    QTest::keyClick(&window, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(window.SelectedRows(), (std::vector<std::size_t>{0, 1}));

    // The version and date given here are what both Firmware cells must show after the update.
    const std::string image = MakeFirmwareImage(3000, "4.2.0", "2026-12-01");
    const std::wstring path = Widen(WriteTestFile("fw.bin", image));
    // Both hooks are in place before Ctrl+U is sent, so that the file request and the question are
    // answered by the test.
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
    // Row 1 already read "done" after F5, so that text alone would not prove that the update ran;
    // the firmware cells and the summary checked below do.
    ASSERT_TRUE(QTest::qWaitFor(
        [this] { return Settled() && Cell(1, RackColumn::State) == QStringLiteral("done"); }, kGenerousMs));
    // Two selected cards still lead to a single question, which must name the version read from
    // the second card.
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
    // This follows the selection check because setCurrentCell can itself change the selection.
    window.Table()->setCurrentCell(0, 0);
    EXPECT_TRUE(window.DetailText().contains(QStringLiteral("Update successful")));
    // The README's picture of the window is taken here when asked for.
    if (const QString shot = qEnvironmentVariable("VX418_RACK_SCREENSHOT"); !shot.isEmpty()) {
        EXPECT_TRUE(window.grab().save(shot));
    }
}

} // namespace
