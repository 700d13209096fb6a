// The real window while a command runs: the user's clicks, keys, held keys and
// close requests start nothing and are not kept for later, and the window's
// event loop is served all the while.
#include "gui/dialog_fixture.h"

#include <QCloseEvent>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

using namespace dlgres;

QString KeyText(Qt::Key key) {
    return key == Qt::Key_Return  ? QStringLiteral("\r")
           : key == Qt::Key_Space ? QStringLiteral(" ")
                                  : QString();
}

// A key event as the window system delivers it; auto-repeats of a held key carry the flag.
void PostKey(QWidget* widget, QEvent::Type type, Qt::Key key, bool autoRepeat) {
    QCoreApplication::postEvent(widget, new QKeyEvent(type, key, Qt::NoModifier, KeyText(key), autoRepeat));
}

void PostClick(QWidget* widget) {
    const QPointF centre = QRectF(widget->rect()).center();
    const QPointF global = widget->mapToGlobal(centre);
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
        QCoreApplication::postEvent(
            widget, new QMouseEvent(type, centre, global, Qt::LeftButton,
                                    type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                                    Qt::NoModifier));
}

long Count(const std::vector<std::string>& lines, const char* line) {
    return std::count(lines.begin(), lines.end(), std::string(line));
}

class BusyInput : public DialogWindowTest {
protected:
    void SetUp() override {
        DialogWindowTest::SetUp();
        window.SetText(IDC_IP, kGuiCardIp);
    }
};

TEST_F(BusyInput, HeldKeysClicksAndCloseDuringAConnectStartNothing) {
    // The first "?" goes unanswered, so the connect waits for its time-out and shows two boxes.
    sim->SetScenario(cardsim::Scenario{{cardsim::fault::Drop("?", 1)}});
    QWidget* connect = window.Control(IDC_CONNECT);
    QWidget* reset = window.Control(IDC_RESET);
    connect->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([connect] { return connect->hasFocus(); }));

    // Arriving while the connect runs: the held Return's repeats, clicks on every button, a
    // Space pressed on RESET and not released, a close request.
    for (int i = 0; i < 5; ++i)
        PostKey(connect, QEvent::KeyPress, Qt::Key_Return, true);
    PostClick(connect);
    PostClick(reset);
    PostClick(window.Control(IDOK));
    PostKey(reset, QEvent::KeyPress, Qt::Key_Space, false);
    QCoreApplication::postEvent(&window, new QCloseEvent);
    // Arriving just as each box closes.
    onBox = [connect] {
        PostKey(connect, QEvent::KeyPress, Qt::Key_Return, true);
        PostKey(connect, QEvent::KeyPress, Qt::Key_Return, false);
    };

    sim->ClearLog();
    QTest::keyPress(connect, Qt::Key_Return); // the press that starts the connect
    onBox = nullptr;
    EXPECT_FALSE(window.Busy());
    EXPECT_FALSE(dlg->m_link.m_bConnected);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_NE(boxes[1].find(L"Handshake error"), std::wstring::npos);

    // After it: the held keys repeat and are released; none of it presses a button.
    for (int i = 0; i < 3; ++i)
        PostKey(connect, QEvent::KeyPress, Qt::Key_Return, true);
    PostKey(connect, QEvent::KeyRelease, Qt::Key_Return, false);
    PostKey(reset, QEvent::KeyRelease, Qt::Key_Space, false);
    QCoreApplication::processEvents();

    const auto lines = sim->ReceivedLines();
    EXPECT_EQ(Count(lines, "?"), 1) << "one connect attempt";
    EXPECT_EQ(Count(lines, "* R"), 0);
    EXPECT_FALSE(window.Ended());
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(boxes.size(), 2u);

    // A fresh press is a new command again.
    QTest::keyClick(connect, Qt::Key_Return);
    EXPECT_TRUE(dlg->m_link.m_bConnected);
}

TEST_F(BusyInput, EventLoopIsServedWhileTheCardIsWaitedFor) {
    // A silent card: the connect waits a whole time-out for the first answer.
    sim->SetScenario(cardsim::Scenario{{cardsim::fault::Drop("?", 1)}});
    QElapsedTimer clock;
    qint64 last = -1;
    qint64 longest = 0;
    int ticks = 0;
    QTimer timer;
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        if (last >= 0)
            longest = std::max(longest, now - last);
        last = now;
        ++ticks;
    });
    clock.start();
    timer.start();
    Click(IDC_CONNECT);
    timer.stop();
    EXPECT_GT(ticks, 0) << "the window's event loop was never served during the command";
    std::printf("event loop during a %lld ms connect: %d timer ticks, longest gap %lld ms\n",
                static_cast<long long>(clock.elapsed()), ticks, static_cast<long long>(longest));
}

} // namespace
