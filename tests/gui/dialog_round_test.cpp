// The whole program's dialog on the real window against the card simulator:
// start-up panel, CONNECT, a settings edit enabling APPLY, DISCONNECT, Escape.
#include "gui/dialog_fixture.h"

#include <QApplication>
#include <QPixmap>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

const wchar_t* const kCardIp = kGuiCardIp;

class DialogRound : public DialogWindowTest {};

TEST_F(DialogRound, ConnectEditDisconnectAndEscape) {
    // The panel as the dialog opens.
    EXPECT_EQ(QApplication::focusWidget(), window.Control(dlgres::IDOK));
    EXPECT_EQ(window.GetText(dlgres::IDC_MAC), L"02:11:22:33:44:55");
    EXPECT_EQ(window.GetText(dlgres::IDC_IP), L"192.168.1.10");
    EXPECT_EQ(window.GetText(dlgres::IDC_STATUS), L"Ready");
    EXPECT_EQ(window.GetText(dlgres::IDC_GRP_CARD), L"   Disconnected   ");
    for (int id : {dlgres::IDC_TXT_SERIAL, dlgres::IDC_UPDATE_FIRMWARE, dlgres::IDC_PROGRESS,
                   dlgres::IDC_SET_SN, dlgres::IDC_APPLY, dlgres::IDC_LBL_MASK})
        EXPECT_FALSE(Shown(id)) << id;
    for (int id :
         {dlgres::IDOK, dlgres::IDC_CONNECT, dlgres::IDC_RESET, dlgres::IDC_STATUS, dlgres::IDC_GRP_SETTINGS})
        EXPECT_TRUE(Shown(id)) << id;

    // The card's address typed into the IP field with real keys.
    QWidget* ip = window.Control(dlgres::IDC_IP);
    ip->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([ip] { return ip->hasFocus(); }));
    QTest::keyClick(ip, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(ip, Qt::Key_Delete);
    QTest::keyClicks(ip, "127.41.8.10");

    Click(dlgres::IDC_CONNECT);
    ASSERT_TRUE(dlg->m_link.m_bConnected)
        << (boxes.empty() ? std::string() : QString::fromStdWString(boxes.front()).toStdString());
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(window.GetText(dlgres::IDC_CONNECT), L"DISCONNECT");
    EXPECT_EQ(window.GetText(dlgres::IDC_GRP_CARD), L"   Connected   ");
    EXPECT_FALSE(window.IsEnabled(dlgres::IDC_MAC));
    EXPECT_FALSE(window.IsEnabled(dlgres::IDC_IP));
    EXPECT_TRUE(Shown(dlgres::IDC_SET_SN));
    EXPECT_TRUE(Shown(dlgres::IDC_APPLY));
    EXPECT_FALSE(window.IsEnabled(dlgres::IDC_APPLY));

    // Typing into a settings field enables APPLY.
    QWidget* setMac = window.Control(dlgres::IDC_SET_MAC);
    setMac->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([setMac] { return setMac->hasFocus(); }));
    QTest::keyClick(setMac, Qt::Key_Home);
    QTest::keyClick(setMac, Qt::Key_A);
    EXPECT_EQ(window.GetText(dlgres::IDC_SET_MAC).substr(0, 1), L"A");
    EXPECT_TRUE(window.IsEnabled(dlgres::IDC_APPLY));

    Click(dlgres::IDC_CONNECT);
    EXPECT_FALSE(dlg->m_link.m_bConnected);
    EXPECT_EQ(window.GetText(dlgres::IDC_GRP_CARD), L"   Disconnected   ");
    EXPECT_TRUE(window.IsEnabled(dlgres::IDC_MAC));
    EXPECT_FALSE(Shown(dlgres::IDC_SET_SN));

    // Escape is the cancel command, and the dialog's logic ends the dialog on it.
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_TRUE(window.Ended());
    EXPECT_EQ(window.result(), dlgres::IDCANCEL);
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(boxes.empty());
}

// Return in a field presses EXIT; with settings typed but not applied it asks first, and No
// keeps the dialog and what was typed.
TEST_F(DialogRound, ReturnInAnEditedSettingsFieldAsksBeforeClosing) {
    std::vector<MsgButtons> asked;
    MsgAnswer answer = MsgAnswer::No;
    window.SetBoxHook([&](const std::wstring& text, const std::wstring&, MsgIcon, MsgButtons buttons) {
        boxes.push_back(text);
        asked.push_back(buttons);
        return answer;
    });
    QWidget* ip = window.Control(dlgres::IDC_IP);
    ip->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([ip] { return ip->hasFocus(); }));
    QTest::keyClick(ip, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(ip, Qt::Key_Delete);
    QTest::keyClicks(ip, "127.41.8.10");
    Click(dlgres::IDC_CONNECT);
    ASSERT_TRUE(dlg->m_link.m_bConnected);
    ASSERT_TRUE(boxes.empty());

    QWidget* serial = window.Control(dlgres::IDC_SET_SN);
    serial->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([serial] { return serial->hasFocus(); }));
    QTest::keyClick(serial, Qt::Key_End);
    QTest::keyClick(serial, Qt::Key_Backspace);
    QTest::keyClick(serial, Qt::Key_4);
    const std::wstring typed = window.GetText(dlgres::IDC_SET_SN);
    ASSERT_TRUE(window.IsEnabled(dlgres::IDC_APPLY));

    QTest::keyClick(serial, Qt::Key_Return);
    ASSERT_EQ(asked, std::vector<MsgButtons>{MsgButtons::YesNo});
    EXPECT_EQ(boxes.back(), L"The settings were changed but not applied. Close anyway?");
    EXPECT_FALSE(window.Ended());
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.GetText(dlgres::IDC_SET_SN), typed);

    answer = MsgAnswer::Yes;
    QTest::keyClick(serial, Qt::Key_Return);
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_TRUE(window.Ended());
    EXPECT_EQ(window.result(), dlgres::IDOK);
}

// The connected dialog as a picture: VX418_SCREENSHOT=<file.png> saves it (the README's picture
// is made this way); without it the picture is only checked to be drawn.
TEST_F(DialogRound, ConnectedDialogPicture) {
    window.SetText(dlgres::IDC_IP, kCardIp);
    Click(dlgres::IDC_CONNECT);
    ASSERT_TRUE(dlg->m_link.m_bConnected);
    window.SetText(dlgres::IDC_STATUS, L"Ready");
    const QPixmap picture = window.grab();
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.size(), window.size() * picture.devicePixelRatio());
    const QByteArray path = qgetenv("VX418_SCREENSHOT");
    if (!path.isEmpty()) {
        EXPECT_TRUE(picture.save(QString::fromLocal8Bit(path), "PNG"));
    }
}

} // namespace
