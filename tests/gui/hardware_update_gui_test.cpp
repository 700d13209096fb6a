// A hardware update on the real window against the card simulator, started
// from the keyboard: chooser, confirmation, bar, the new version on the panel
// while the success box is open, then "Ready".
#include "app/qt/qt_window.h"
#include "app/vx418dlg.h"
#include "cardsim/card_simulator.h"
#include "support/jbc_file.h"
#include "support/test_card.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

const wchar_t* const kCardIp = L"127.41.8.10";

// The state that exists only while the success box is open is sampled from inside the box hook;
// everything else is checked once the key click that runs the update has returned.
TEST(HardwareUpdateGui, KeyboardStartedUpdateEndsWithTheNewVersionOnThePanel) {
    std::string error;
    auto sim = StartTestCard(error);
    ASSERT_TRUE(sim) << error;
    CTempDir dir;
    // The file carries the version as "00000027", while the box, the panel and the simulator all
    // give it as "27", without the leading zeros.
    const std::wstring path = dir.Write("cpld.jbc", ByteCode(1500, "00000027")).wstring();

    CQtWindow window;
    std::vector<std::wstring> boxes;
    std::wstring panelAtSuccess;
    bool barShownDuringUpdate = false;
    std::wstring filter;
    window.SetFileHook([&](const std::wstring& filterName, const std::wstring& pattern) {
        filter = filterName + L"|" + pattern;
        return std::optional<std::wstring>(path);
    });
    window.SetBoxHook([&](const std::wstring& text, const std::wstring& caption, MsgIcon, MsgButtons) {
        boxes.push_back(caption + L": " + text);
        // The bar is still shown at this moment and hidden by the end, so it has to be read here.
        // The match is on the exact text: if the wording changes, panelAtSuccess stays empty, the
        // flag stays false and both checks fail.
        if (text == L"Update successful") {
            panelAtSuccess = window.GetText(dlgres::IDC_TXT_HARDWARE);
            barShownDuringUpdate = window.IsVisible(dlgres::IDC_PROGRESS);
        }
        return MsgAnswer::Ok;
    });
    auto dlg = std::make_unique<vx418dlg>(window, LinkTiming{0, sim->Port(), 1, 1000});
    window.Attach(*dlg);
    dlg->OnInitDialog();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    window.SetText(dlgres::IDC_IP, kCardIp);
    // CONNECT goes to whatever the address field holds, so the test stops here rather than press
    // it with another address.
    ASSERT_EQ(window.GetText(dlgres::IDC_IP), kCardIp) << "the connection row must name the simulator";
    QWidget* connect = window.Control(dlgres::IDC_CONNECT);
    connect->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([connect] { return connect->hasFocus(); }));
    QTest::keyClick(connect, Qt::Key_Space);
    ASSERT_TRUE(dlg->m_link.m_bConnected);

    QWidget* update = window.Control(dlgres::IDC_UPDATE_HARDWARE);
    // A hidden or disabled button cannot take the focus; checking first gives a clearer failure
    // than the focus wait timing out.
    ASSERT_TRUE(update->isVisible() && update->isEnabled());
    update->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([update] { return update->hasFocus(); }));
    QTest::keyClick(update, Qt::Key_Space);

    EXPECT_EQ(filter, L"VX-418 Hardware (*.jbc)|*.jbc");
    // Fatal on purpose, since the next two lines index the list.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0], L"Hardware update: Are you sure to update?\n\nCurrent version 2\nNew version 27");
    EXPECT_EQ(boxes[1], L"Hardware update: Update successful");
    EXPECT_EQ(panelAtSuccess, L"Hardware version 27");
    EXPECT_TRUE(barShownDuringUpdate);
    EXPECT_EQ(window.GetText(dlgres::IDC_STATUS), L"Ready");
    EXPECT_FALSE(window.IsVisible(dlgres::IDC_PROGRESS));
    // Read from the simulator rather than the window, this shows that the card itself took the new
    // version and not just the panel text.
    EXPECT_EQ(sim->Identity().hardwareVersion, "27");

    // OnDestroy runs while the window is still attached and the simulator still up; the simulator
    // is stopped last.
    dlg->OnDestroy();
    window.Detach();
    dlg.reset();
    sim->Stop();
}

} // namespace
