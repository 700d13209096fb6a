// The UPDATE FIRMWARE button on the in-memory window layer against the card
// simulator: the chooser, the footer refusals, the confirmation, the update
// with its progress, and files that are no firmware images at all.
#include "app/vx418dlg.h"
#include "cardsim/card_simulator.h"
#include "dialog/fake_window.h"
#include "link/text.h"
#include "support/firmware_image.h"
#include "support/test_card.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif
#include <vector>

namespace {

using namespace dlgres;
using Op = FakeWindow::Op;

// Drives a real vx418dlg through a fake window while a simulated card answers over the link, so
// each test sees both ends of an update. The fixture connects first and then empties the logs of
// card and window, which lets a test read whatever it finds there as the work of its own button
// press. PressUpdate queues the answers to the chooser and the question before the click, because
// the click runs the whole update before it returns. Tests then compare the window's ordered log
// and boxes with the card's flash or its received lines.
constexpr const wchar_t* kCardIp = kTestCardIpText;

class FirmwareDialogTest : public ::testing::Test {
protected:
    // An ASSERT that fails here ends SetUp early and skips the test body, but GoogleTest still
    // calls TearDown.
    void SetUp() override {
        std::string error;
        m_sim = StartTestCard(error);
        ASSERT_TRUE(m_sim) << error;
        // The time-out is a roomy one, so that a loaded machine's slow reply does not count as a
        // lost one.
        m_dlg = std::make_unique<vx418dlg>(m_win, LinkTiming{0, m_sim->Port(), 1, kRoomyTimeoutMs});
        m_win.Attach(m_dlg.get());
        ASSERT_TRUE(m_dlg->OnInitDialog());
        m_win.Type(IDC_IP, kCardIp);
        ASSERT_TRUE(m_win.Click(IDC_CONNECT));
        ASSERT_TRUE(m_dlg->m_link.m_bConnected);
        // Waits for the connection's lines to land before the log is cleared. A late one would
        // otherwise be counted among the update's lines and break the checks that nothing was
        // sent.
        m_sim->WaitForReceived(10, std::chrono::seconds(5));
        m_sim->ClearLog();
        m_win.ClearBoxes();
        m_win.ClearLog();
    }

    // Both pointers are tested because SetUp may have stopped before creating them. The dialog
    // goes first, while the card is still running.
    void TearDown() override {
        if (m_dlg) {
            m_dlg->OnDestroy();
            m_dlg.reset();
        }
        if (m_sim)
            m_sim->Stop();
    }

    // Presses UPDATE FIRMWARE with path answered in the chooser and the confirmation answered.
    void PressUpdate(const std::optional<std::string>& path, MsgAnswer confirm = MsgAnswer::Ok) {
        // Makes sure the click can only reach the simulated card's address. A failed ASSERT in
        // this helper returns from the helper alone; the calling test goes on.
        ASSERT_EQ(m_win.GetText(IDC_IP), kCardIp);
        // An empty optional plays the user cancelling the chooser.
        m_win.QueueFile(path ? std::optional<std::wstring>(Widen(*path)) : std::nullopt);
        m_win.QueueAnswer(confirm);
        ASSERT_TRUE(m_win.Click(IDC_UPDATE_FIRMWARE));
    }

    // Members are destroyed in reverse order, so the window, which the dialog is constructed with,
    // must stay declared before the dialog.
    FakeWindow m_win;
    std::unique_ptr<cardsim::CardSimulator> m_sim;
    std::unique_ptr<vx418dlg> m_dlg;
};

TEST_F(FirmwareDialogTest, ConfirmedUpdateEndsWithTheNewVersionOnThePanel) {
    const std::string image = MakeFirmwareImage(3000, "4.2.0", "2026-12-01");
    PressUpdate(WriteTestFile("good.bin", image));

    const auto& log = m_win.Log();
    ASSERT_FALSE(log.empty());
    // The chooser has to be the first entry: nothing on the window may change before a file is
    // picked.
    EXPECT_EQ(log.front().op, Op::ChooseFile);
    EXPECT_EQ(log.front().text, L"VX-418 Firmware (*.bin)|*.bin");

    const auto& boxes = m_win.Boxes();
    // Exactly the question and the result. The ASSERT also protects the indexing below.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, L"Are you sure to update?\n\nCurrent version 3.1.0 (2026-11-02)\n"
                             L"New version 4.2.0 (2026-12-01)");
    EXPECT_EQ(boxes[0].caption, L"Firmware update");
    EXPECT_EQ(boxes[0].icon, MsgIcon::Question);
    EXPECT_EQ(boxes[0].buttons, MsgButtons::OkCancel);
    EXPECT_EQ(boxes[1].text, L"Update successful");
    EXPECT_EQ(boxes[1].caption, L"Firmware update");
    EXPECT_EQ(boxes[1].icon, MsgIcon::Information);

    // The bar starts at 0 and shows, the panel is refreshed before the last box, then "Ready".
    const auto confirm =
        std::find_if(log.begin(), log.end(), [](const auto& e) { return e.op == Op::MessageBox; });
    ASSERT_NE(confirm, log.end());
    // The entry right after the question, so the check also fails if anything else touches the
    // window before the bar is reset.
    const auto next = confirm + 1;
    ASSERT_NE(next, log.end());
    // Position before visibility: shown the other way round, the bar could appear with the
    // position of an earlier run.
    EXPECT_TRUE(next->op == Op::ProgressPos && next->value == 0);
    EXPECT_TRUE((next + 1)->op == Op::Show && (next + 1)->id == IDC_PROGRESS && (next + 1)->value == 1);
    // The search starts after the question, so the box it finds is the result and not the question
    // itself.
    const auto success = std::find_if(next, log.end(), [](const auto& e) { return e.op == Op::MessageBox; });
    const auto panel = std::find_if(
        next, log.end(), [](const auto& e) { return e.op == Op::SetText && e.id == IDC_TXT_FIRMWARE; });
    ASSERT_NE(panel, log.end());
    // Both differences are indexes into the same log, so a smaller one means an earlier event.
    EXPECT_LT(panel - log.begin(), success - log.begin());
    EXPECT_EQ(m_win.GetText(IDC_TXT_FIRMWARE), L"Firmware version 4.2.0   [2026-12-01]");
    EXPECT_EQ(m_win.GetText(IDC_STATUS), L"Ready");
    EXPECT_FALSE(m_win.IsVisible(IDC_PROGRESS));

    std::vector<std::uint8_t> flash;
    ASSERT_TRUE(m_sim->ReadMemory(FIRMWARE_FLASH_ADDRESS, image.size(), flash));
    // The four-iterator form also compares the lengths. The cast matters where char is signed: a
    // byte 0xFF would be 255 on one side and -1 on the other.
    EXPECT_TRUE(std::equal(flash.begin(), flash.end(), image.begin(), image.end(),
                           [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }));
}

// The file is read and checked once, before the question: a file changed or removed while the
// question is open changes nothing of what the card gets.
TEST_F(FirmwareDialogTest, TheCardGetsTheBytesThatWereChecked) {
    const std::string image = MakeFirmwareImage(3000, "4.2.0", "2026-12-01");
    const std::string path = WriteTestFile("checked.bin", image);
    // The hook runs while a box is open, and the open box is already counted, so a size of 1 means
    // the question.
    m_win.SetBoxHook([&] {
        if (m_win.Boxes().size() == 1) { // the question
            // The replacement has the same length as the image, so a size comparison alone would
            // not reveal it.
            WriteTestFile("checked.bin", std::string(image.size(), 'x'));
            std::remove(path.c_str());
        }
    });
    PressUpdate(path);
    // The hook holds references to this test's locals, so it is taken off before they go out of
    // scope.
    m_win.SetBoxHook({});
    ASSERT_EQ(m_win.Boxes().size(), 2u);
    EXPECT_EQ(m_win.Boxes()[1].text, L"Update successful");
    std::vector<std::uint8_t> flash;
    ASSERT_TRUE(m_sim->ReadMemory(FIRMWARE_FLASH_ADDRESS, image.size(), flash));
    EXPECT_TRUE(std::equal(flash.begin(), flash.end(), image.begin(), image.end(),
                           [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }));
}

// A reply lost in the middle of the write: the last box says what the card now holds and what
// finishes the job, and the panel keeps what the card reported before.
TEST_F(FirmwareDialogTest, FailureMidUpdateSaysWhatTheCardNowHolds) {
    // Loses the answer to the second copy to flash. The first copy has gone through by then, which
    // is why the expected text says partly written and not just erased.
    m_sim->SetScenario(cardsim::Scenario{{cardsim::fault::Drop("C", 2)}});
    PressUpdate(WriteTestFile("lost.bin", MakeFirmwareImage(3000, "4.2.0", "2026-12-01")));
    const auto& boxes = m_win.Boxes();
    ASSERT_FALSE(boxes.empty());
    // Looks at the last box only, so other boxes may come before it without failing the test.
    EXPECT_EQ(boxes.back().text,
              L"Update failed\n\nThe firmware area is erased and partly written; the old "
              L"firmware is gone.\nThe card stays in its bootloader; update its firmware "
              L"again to finish the job (vx418ctl update-firmware FILE --only-changed writes "
              L"only what is missing).");
    EXPECT_EQ(boxes.back().caption, L"Firmware update");
    EXPECT_EQ(boxes.back().icon, MsgIcon::Error);
    EXPECT_EQ(m_win.GetText(IDC_STATUS), L"Ready");
}

TEST_F(FirmwareDialogTest, CancelSendsNothingAndLeavesStatusAndBar) {
    // A version too long for its field is shown cut, with a mark, and never ends the program.
    PressUpdate(WriteTestFile("cancel.bin", MakeFirmwareImage(3000, "1.2.3-long-build-name", "")),
                MsgAnswer::Cancel);
    ASSERT_EQ(m_win.Boxes().size(), 1u);
    // The 21 characters of the version are cut to the first 15, "1.2.3-long-buil", followed by
    // three dots. The empty date leaves a bare pair of brackets.
    EXPECT_EQ(m_win.Boxes()[0].text, L"Are you sure to update?\n\nCurrent version 3.1.0 (2026-11-02)\n"
                                     L"New version 1.2.3-long-buil... ()");
    // An empty log is stricter than comparing the text: it also rules out writing the same status
    // again.
    EXPECT_TRUE(m_win.LogFor(IDC_STATUS).empty());
    EXPECT_TRUE(m_win.LogFor(IDC_PROGRESS).empty());
    // False means that no line arrived within 100 ms, so this passing check always costs that
    // wait.
    EXPECT_FALSE(m_sim->WaitForReceived(1, std::chrono::milliseconds(100)));
}

#if !defined(_WIN32) // a pipe and a file without read rights are made with POSIX calls
TEST_F(FirmwareDialogTest, FilesThatAreNoImagesGetABoxAndNothingIsSent) {
    // The process id keeps test runs at the same time out of each other's folder.
    const std::string folder = ::testing::TempDir() + "vx418_fw_" + std::to_string(::getpid());
    std::filesystem::create_directories(folder);
    const std::string fifo = folder + "/pipe.bin";
    // Opening a pipe for reading normally blocks until a writer appears, so a dialog that opened
    // it before checking its type would hang here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string locked = WriteTestFile("locked.bin", MakeFirmwareImage(3000));
    ::chmod(locked.c_str(), 0);
    // Where the file can be read despite its mode, the refusal cannot be provoked and that case is
    // left out below.
    const bool canReadLocked = ::access(locked.c_str(), R_OK) == 0; // root reads anything

    std::string wrongType = MakeFirmwareImage(1000);
    // Both words have four letters, so nothing else in the image moves and only the type is wrong.
    wrongType.replace(wrongType.find("MAIN"), 4, "BOOT");

    // Rows go from no file at all to a valid image that is too big. "footer cut" keeps 941 of 1000
    // bytes, losing the last 59. "too long" is 307200 bytes with a good footer, so it passes the
    // footer check, gets its question and is refused only afterwards.
    const struct {
        const char* name;
        std::optional<std::string> path;
        std::vector<std::wstring> boxes; // "%p" stands for the path
        std::wstring caption;
        MsgIcon icon;
        // Also tells the loop that the first box is the question, for which the row holds an empty
        // text.
        bool ready; // an update was started
    } cases[] = {
        {"chooser cancelled", std::nullopt, {}, L"", MsgIcon::Error, false},
        {"missing",
         folder + "/missing.bin",
         {L"%p was not found."},
         L"Firmware update",
         MsgIcon::Error,
         false},
        {"folder", folder, {L"%p is a folder, not a file."}, L"Firmware update", MsgIcon::Error, false},
        {"fifo",
         fifo,
         {L"%p is not a regular file (a device, a pipe or a socket)."},
         L"Firmware update",
         MsgIcon::Error,
         false},
        {"device",
         std::string("/dev/zero"),
         {L"%p is not a regular file (a device, a pipe or a socket)."},
         L"Firmware update",
         MsgIcon::Error,
         false},
        {"empty",
         WriteTestFile("empty.bin", ""),
         {L"Seek failed on %p"},
         L"VX-418 Utility",
         MsgIcon::Stop,
         false},
        {"one byte",
         WriteTestFile("one.bin", "}"),
         {L"Seek failed on %p"},
         L"VX-418 Utility",
         MsgIcon::Stop,
         false},
        {"200 bytes",
         WriteTestFile("short.bin", std::string(200, 'x')),
         {L"Seek failed on %p"},
         L"VX-418 Utility",
         MsgIcon::Stop,
         false},
        {"no footer",
         WriteTestFile("nofooter.bin", std::string(1000, 'x')),
         {L"Unable to update\nInvalid firmware file\nNo footer"},
         L"Firmware update",
         MsgIcon::Error,
         false},
        {"wrong type",
         WriteTestFile("wrongtype.bin", wrongType),
         {L"Unable to update\nInvalid firmware file\nIncorrect Device or Type"},
         L"Firmware update",
         MsgIcon::Error,
         false},
        {"footer cut",
         WriteTestFile("cut.bin", MakeFirmwareImage(1000).substr(0, 941)),
         {L"Unable to update\nInvalid firmware file\nIncorrect Device or Type"},
         L"Firmware update",
         MsgIcon::Error,
         false},
        {"too long",
         WriteTestFile("huge.bin", MakeFirmwareImage(300 * 1024)),
         {L"", L"Too long file", L"Update failed"},
         L"Firmware update",
         MsgIcon::Error,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Boxes and log entries pile up over the presses, so each row starts from none. The card's
        // own log is deliberately left to collect for the check at the end.
        m_win.ClearBoxes();
        m_win.ClearLog();
        PressUpdate(c.path);
        const std::wstring path = c.path ? Widen(*c.path) : L"";
        std::vector<std::wstring> texts;
        for (const auto& box : m_win.Boxes())
            texts.push_back(box.text);
        std::vector<std::wstring> expected;
        for (std::wstring text : c.boxes) {
            // Texts without a path, such as the footer refusals, are compared as they stand.
            if (const auto at = text.find(L"%p"); at != std::wstring::npos)
                text.replace(at, 2, path);
            expected.push_back(text);
        }
        if (c.ready) { // the confirmation comes first
            ASSERT_FALSE(texts.empty());
            // Blanked to match the row's empty text: here it only counts that a question came, not
            // what it said.
            texts[0].clear();
        }
        // Comparing whole vectors checks number and order too, so an additional box fails the row.
        EXPECT_EQ(texts, expected);
        // The cancelled chooser opens no box, and back() on an empty list is undefined.
        if (!m_win.Boxes().empty()) {
            EXPECT_EQ(m_win.Boxes().back().caption, c.caption);
            EXPECT_EQ(m_win.Boxes().back().icon, c.icon);
        }
        EXPECT_EQ(m_win.LogFor(IDC_STATUS).empty(), !c.ready);
        EXPECT_FALSE(m_win.IsVisible(IDC_PROGRESS));
    }
    if (!canReadLocked) {
        SCOPED_TRACE("unreadable");
        m_win.ClearBoxes();
        PressUpdate(locked);
        ASSERT_EQ(m_win.Boxes().size(), 1u);
        EXPECT_EQ(m_win.Boxes()[0].text, L"Access to " + Widen(locked) + L" was denied.");
    }
    // One check covers every row, including the oversized image: its length is refused before
    // anything is sent, so the card keeps its old firmware.
    EXPECT_FALSE(m_sim->WaitForReceived(1, std::chrono::milliseconds(100))) << "a line went to the card";
    std::filesystem::remove_all(folder);
    ::chmod(locked.c_str(), 0600);
    // Removed separately from the folder, after its rights are restored, so that no unwritable
    // file is left in the way of a later run.
    std::remove(locked.c_str());
}
#endif

} // namespace
