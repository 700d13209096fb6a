// A whole firmware update on the real window against the card simulator,
// started from the keyboard: the chooser and the boxes answered by the test.
#include "app/qt/qt_window.h"
#include "app/vx418dlg.h"
#include "cardsim/card_simulator.h"
#include "link/text.h"
#include "support/firmware_image.h"
#include "support/test_card.h"

#include <QApplication>
#include <QProgressBar>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

const wchar_t* const kCardIp = L"127.41.8.10";

// Hooks stand in for the user, so the chooser and both boxes are answered inside the command that
// opens them. The test needs no second thread and checks the recorded results afterwards.
TEST(FirmwareUpdateGui, UpdateFromTheKeyboardEndsWithTheImageVersionOnThePanel) {
    std::string error;
    auto sim = StartTestCard(error);
    ASSERT_TRUE(sim) << error;
    // The version and date given here come back in the confirmation box and on the panel, so
    // change them together with the expected texts below.
    const std::string path = WriteTestFile("gui.bin", MakeFirmwareImage(5000, "7.0.1", "2026-12-24"));

    CQtWindow window;
    std::vector<std::wstring> boxes;
    std::vector<std::wstring> filters;
    int highestBar = -1;
    // Ok also answers the "Are you sure" question, and the update goes ahead on it.
    window.SetBoxHook([&](const std::wstring& text, const std::wstring& caption, MsgIcon, MsgButtons) {
        boxes.push_back(caption + L": " + text);
        return MsgAnswer::Ok;
    });
    window.SetFileHook([&](const std::wstring& filterName, const std::wstring& pattern) {
        filters.push_back(filterName + L"|" + pattern);
        return std::optional<std::wstring>(Widen(path));
    });
    // The port is read from the running simulator, so the card has to be started before the dialog
    // is built.
    auto dlg = std::make_unique<vx418dlg>(window, LinkTiming{0, sim->Port(), 1, 1000});
    window.Attach(*dlg);
    dlg->OnInitDialog();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    window.SetText(dlgres::IDC_IP, kCardIp);
    QWidget* connect = window.Control(dlgres::IDC_CONNECT);
    QTest::mouseClick(connect, Qt::LeftButton);
    ASSERT_TRUE(dlg->m_link.m_bConnected);

    auto* bar = qobject_cast<QProgressBar*>(window.Control(dlgres::IDC_PROGRESS));
    ASSERT_NE(bar, nullptr);
    // The bar is hidden again by the end, so its peak is caught as it moves. Starting from -1, a
    // bar that never changes stays distinct from one that reached 0.
    QObject::connect(bar, &QProgressBar::valueChanged,
                     [&](int value) { highestBar = std::max(highestBar, value); });

    QWidget* update = window.Control(dlgres::IDC_UPDATE_FIRMWARE);
    ASSERT_TRUE(update->isVisible() && update->isEnabled());
    update->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([update] { return update->hasFocus(); }));
    // The whole update runs within this key click; the checks below follow without any wait.
    QTest::keyClick(update, Qt::Key_Space);

    ASSERT_EQ(filters, std::vector<std::wstring>{L"VX-418 Firmware (*.bin)|*.bin"});
    const std::vector<std::wstring> expected = {
        L"Firmware update: Are you sure to update?\n\nCurrent version 3.1.0 (2026-11-02)\n"
        L"New version 7.0.1 (2026-12-24)",
        L"Firmware update: Update successful"};
    // Comparing the whole list also fails on an extra, missing or reordered box.
    EXPECT_EQ(boxes, expected);
    EXPECT_EQ(window.GetText(dlgres::IDC_TXT_FIRMWARE), L"Firmware version 7.0.1   [2026-12-24]");
    EXPECT_EQ(window.GetText(dlgres::IDC_STATUS), L"Ready");
    EXPECT_FALSE(bar->isVisible());
    EXPECT_EQ(highestBar, 100);

    // The dialog is detached before it is destroyed, so the window is not left holding a dialog
    // that is gone.
    dlg->OnDestroy();
    window.Detach();
    dlg.reset();
    sim->Stop();
}

} // namespace
