// The UPDATE HARDWARE button on the in-memory window layer, against the card
// simulator: the chooser, the version in the confirmation, the update and the
// boxes, status line and bar around it.
#include "app/vx418dlg.h"
#include "cardsim/card_simulator.h"
#include "dialog/fake_window.h"
#include "support/jbc_file.h"
#include "support/test_card.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace dlgres;
using Op = FakeWindow::Op;

constexpr const wchar_t* kCardIp = kTestCardIpText;
constexpr const wchar_t* kCaption = L"Hardware update";
constexpr int kRoomyTimeoutMs = 2000;

class HardwareDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        m_sim = StartTestCard(error);
        ASSERT_TRUE(m_sim) << error;
        cardsim::CardIdentity identity;
        identity.hardwareVersion = "3";
        m_sim->SetIdentity(identity);
        // A roomy time-out: the card always answers here, and with the product's 200 ms a reply
        // that is merely slow on a loaded machine times out (the connection fails).
        m_dlg = std::make_unique<vx418dlg>(m_win, LinkTiming{0, m_sim->Port(), 1, kRoomyTimeoutMs});
        m_win.Attach(m_dlg.get());
        ASSERT_TRUE(m_dlg->OnInitDialog());
        // Every test talks to the simulator only.
        m_win.Type(IDC_IP, kCardIp);
    }

    void TearDown() override {
        // A failed ASSERT in SetUp can leave either pointer empty. The dialog is closed before the
        // simulator stops.
        if (m_dlg) {
            m_dlg->OnDestroy();
            m_dlg.reset();
        }
        if (m_sim)
            m_sim->Stop();
    }

    void Connect() {
        ASSERT_EQ(m_win.GetText(IDC_IP), kCardIp);
        ASSERT_TRUE(m_win.Click(IDC_CONNECT));
        ASSERT_TRUE(m_dlg->m_link.m_bConnected);
        // The connection's last line ("OK" after the settings block) has no answer: it is waited
        // for, so that it never shows among the update's lines.
        m_sim->WaitForReceived(10, std::chrono::seconds(5));
        m_sim->ClearLog();
        m_win.ClearLog();
        m_win.ClearBoxes();
    }

    // Lines the card received since the connection, once the last ones have landed.
    std::vector<std::string> CardLines() {
        // Lines reach the simulator on their own time, so an early look could miss the last ones
        // or wrongly find silence.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return m_sim->ReceivedLines();
    }

    // Index of the first log entry matching op, id and text from index from on; the log's size if none.
    std::size_t Find(Op op, int id, const std::wstring& text, std::size_t from = 0) const {
        const auto& log = m_win.Log();
        for (std::size_t i = from; i < log.size(); ++i) {
            if (log[i].op == op && log[i].id == id && log[i].text == text)
                return i;
        }
        // A miss counts as later than every hit. "Earlier than the success box" therefore fails by
        // itself when the entry is missing, while "later than" needs an extra check against the
        // log's size.
        return log.size();
    }

    // Declared first and so destroyed last, after the dialog that was given its files.
    CTempDir m_dir;
    FakeWindow m_win;
    std::unique_ptr<cardsim::CardSimulator> m_sim;
    std::unique_ptr<vx418dlg> m_dlg;
};

TEST_F(HardwareDialogTest, ConfirmedUpdateShowsTheNewVersionBeforeItsSuccessBoxThenReady) {
    Connect();
    // The file's version "00000012" appears as "12" in the question, on the panel and in the link:
    // leading zeros are dropped.
    m_win.QueueFile(m_dir.Write("cpld.jbc", ByteCode(2000, "00000012")).wstring());
    // No answer is queued; the window then confirms the question, as the update that follows
    // shows.
    ASSERT_TRUE(m_win.Click(IDC_UPDATE_HARDWARE));

    ASSERT_FALSE(m_win.Log().empty());
    EXPECT_EQ(m_win.Log().front().op, Op::ChooseFile);
    EXPECT_EQ(m_win.Log().front().text, L"VX-418 Hardware (*.jbc)|*.jbc");
    const auto& boxes = m_win.Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, L"Are you sure to update?\n\nCurrent version 3\nNew version 12");
    EXPECT_EQ(boxes[0].caption, kCaption);
    EXPECT_EQ(boxes[0].icon, MsgIcon::Question);
    EXPECT_EQ(boxes[0].buttons, MsgButtons::OkCancel);
    EXPECT_EQ(boxes[1].text, L"Update successful");
    EXPECT_EQ(boxes[1].caption, kCaption);
    EXPECT_EQ(boxes[1].icon, MsgIcon::Information);

    // The bar starts at 0 and shows after the confirmation; the panel holds the new version while
    // the success box is open; "Ready" and the hidden bar come after it.
    const std::size_t confirm = Find(Op::MessageBox, 0, boxes[0].text);
    const std::size_t success = Find(Op::MessageBox, 0, L"Update successful");
    const auto& log = m_win.Log();
    // Entries for the bar's position carry a number and no text, hence the empty string; the
    // number is checked separately.
    const std::size_t barAtZero = Find(Op::ProgressPos, IDC_PROGRESS, L"", confirm);
    ASSERT_LT(barAtZero, log.size());
    EXPECT_EQ(log[barAtZero].value, 0);
    EXPECT_LT(barAtZero, Find(Op::Show, IDC_PROGRESS, L"", confirm));
    EXPECT_LT(Find(Op::SetText, IDC_TXT_HARDWARE, L"Hardware version 12", confirm), success);
    EXPECT_GT(Find(Op::SetText, IDC_STATUS, L"Ready", confirm), success);
    // Completes the check before it: a missing "Ready" would give the log's size, which is also
    // greater than the success box's position.
    EXPECT_LT(Find(Op::SetText, IDC_STATUS, L"Ready", confirm), log.size());
    EXPECT_EQ(m_win.GetText(IDC_STATUS), L"Ready");
    EXPECT_FALSE(m_win.IsVisible(IDC_PROGRESS));
    EXPECT_EQ(m_win.GetText(IDC_TXT_HARDWARE), L"Hardware version 12");
    EXPECT_EQ(m_dlg->m_link.m_strHardwareVersion, L"12");

    const std::vector<std::string> lines = CardLines();
    ASSERT_GE(lines.size(), 3u);
    // Only the tail is compared, so the lines before it are left open. "* E" carries the file's
    // length, 2000 bytes; "* H" and "* U" follow a successful run only, as the failed run below
    // ends at its "* E" line.
    EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
              (std::vector<std::string>{"* E 2000", "* H", "* U"}));
}

TEST_F(HardwareDialogTest, CancelledConfirmationSendsNothingAndLeavesStatusAndBar) {
    // Never connected: the card has reported no version, and the file carries none.
    m_win.ClearLog();
    m_win.QueueFile(m_dir.Write("cpld.jbc", ByteCode(3000)).wstring());
    m_win.QueueAnswer(MsgAnswer::Cancel);
    // The handler is called directly, without a connection, so the question has to do without a
    // version from the card.
    m_dlg->OnUpdateHardware();
    ASSERT_EQ(m_win.Boxes().size(), 1u);
    // Two different marks for two gaps: "ND" when the card has reported nothing, "?" when the file
    // carries no version.
    EXPECT_EQ(m_win.Boxes()[0].text, L"Are you sure to update?\n\nCurrent version ND\nNew version ?");
    EXPECT_TRUE(m_win.LogFor(IDC_STATUS).empty());
    EXPECT_TRUE(m_win.LogFor(IDC_PROGRESS).empty());
    EXPECT_TRUE(CardLines().empty());
}

TEST_F(HardwareDialogTest, ChooserCancelledDoesNothing) {
    Connect();
    m_win.QueueFile(std::nullopt);
    ASSERT_TRUE(m_win.Click(IDC_UPDATE_HARDWARE));
    EXPECT_TRUE(m_win.Boxes().empty());
    // A single entry also rules out any change to the status line, the bar or the panel.
    EXPECT_EQ(m_win.Log().size(), 1u) << "only the chooser";
    EXPECT_TRUE(CardLines().empty());
}

// Each path fails before the question: one box with the reason, and no confirmation to answer.
TEST_F(HardwareDialogTest, FileThatCannotBeOpenedShowsTheFileLayerTextAndSendsNothing) {
    Connect();
    const std::wstring missing = (m_dir.Path() / "missing.jbc").wstring();
    const std::wstring folder = m_dir.Path().wstring();
    struct Case {
        std::wstring path;
        std::wstring text;
    };
    std::vector<Case> cases = {
        {missing, missing + L" was not found."},
        {folder, folder + L" is a folder, not a file."},
    };
#ifndef _WIN32
    const std::wstring fifo = (m_dir.Path() / "pipe.jbc").wstring();
    // Nobody writes to this pipe, so opening it for reading would block. The kind of file has to
    // be checked first, or the test never ends.
    ASSERT_EQ(mkfifo((m_dir.Path() / "pipe.jbc").c_str(), 0600), 0);
    cases.push_back({fifo, fifo + L" is not a regular file (a device, a pipe or a socket)."});
    // Reading this device never reaches an end, so it too must be refused by its kind and not by
    // its content.
    cases.push_back({L"/dev/zero", L"/dev/zero is not a regular file (a device, a pipe or a socket)."});
#endif
    for (const Case& c : cases) {
        // Only the boxes are cleared for each case. The card's log keeps running, so the single
        // check after the loop covers all cases.
        m_win.ClearBoxes();
        m_win.QueueFile(c.path);
        ASSERT_TRUE(m_win.Click(IDC_UPDATE_HARDWARE));
        ASSERT_EQ(m_win.Boxes().size(), 1u);
        EXPECT_EQ(m_win.Boxes()[0].text, c.text);
        EXPECT_EQ(m_win.Boxes()[0].caption, kCaption);
        EXPECT_EQ(m_win.Boxes()[0].icon, MsgIcon::Error);
    }
    EXPECT_TRUE(CardLines().empty());
    EXPECT_EQ(m_win.GetText(IDC_STATUS), L"Ready");
}

TEST_F(HardwareDialogTest, FailedRunShowsTheCardsResultThenUpdateFailedAndNoRefresh) {
    Connect();
    // Set after Connect, so the connection runs undisturbed and the fault hits the update. Its
    // "10" returns in the box as exit code 10.
    m_sim->SetScenario(cardsim::Scenario{{cardsim::fault::Epm(1, "1", "10")}});
    m_win.QueueFile(m_dir.Write("cpld.jbc", ByteCode(700, "00000012")).wstring());
    ASSERT_TRUE(m_win.Click(IDC_UPDATE_HARDWARE));
    const auto& boxes = m_win.Boxes();
    // The question, the card's own result, and the closing box with what the user has to do next.
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[1].text, L"Update EPM error\nJBI execute exit code 10\nDevice programming failure");
    EXPECT_EQ(boxes[1].caption, L"Hardware Update");
    // The card ran the byte code: what its CPLD may now hold.
    EXPECT_EQ(boxes[2].text,
              L"Update failed\n\nThe card was asked to run the byte code: its CPLD may be erased or "
              L"half-programmed.\nDo not use the card until a hardware update has gone through "
              L"(vx418ctl update-hardware FILE).");
    EXPECT_EQ(boxes[2].caption, kCaption);
    EXPECT_EQ(boxes[2].icon, MsgIcon::Error);
    // Connect emptied the log, so an entry for this field could only come from a refresh after the
    // failure.
    EXPECT_TRUE(m_win.LogFor(IDC_TXT_HARDWARE).empty()) << "no refresh after a failed update";
    EXPECT_EQ(m_win.GetText(IDC_STATUS), L"Ready");
    EXPECT_FALSE(m_win.IsVisible(IDC_PROGRESS));
    const std::vector<std::string> lines = CardLines();
    ASSERT_FALSE(lines.empty());
    // The request to run the 700 bytes is the last thing sent; the "* H" and "* U" of a successful
    // update are absent.
    EXPECT_EQ(lines.back(), "* E 700");
}

TEST_F(HardwareDialogTest, EmptyFileIsRefusedAndNothingIsSent) {
    Connect();
    m_win.QueueFile(m_dir.Write("empty.jbc", std::string()).wstring());
    ASSERT_TRUE(m_win.Click(IDC_UPDATE_HARDWARE));
    const auto& boxes = m_win.Boxes();
    // The emptiness is found only after the question, so that box comes first and the reason is
    // the second.
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[1].text, L"The file is empty");
    EXPECT_EQ(boxes[1].caption, L"Hardware Update");
    // The bare text, without the warning about the CPLD: no line reached the card, so its content
    // is unchanged.
    EXPECT_EQ(boxes[2].text, L"Update failed");
    EXPECT_TRUE(CardLines().empty());
}

} // namespace
