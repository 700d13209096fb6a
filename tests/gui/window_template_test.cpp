// The window built from the dialog template: geometry in dialog units, texts,
// tab order, the first focus, the caption bar, and the routes of its commands.
#include "gui_fixture.h"

#include "app/qt/group_frame.h"
#include <QAccessible>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <cmath>

namespace {

// Converts dialog units to pixels: a horizontal unit is a quarter of the base width, a vertical
// one an eighth of the base height. The divisor is a double so that the fraction survives until
// lround: 277 units at a base of 6 give 1662 / 4 = 415.5 and so 416, where integer division would
// give 415.
int Scale(int units, int base, double divisor) {
    return static_cast<int>(std::lround(units * base / divisor));
}

// The control of a template entry; the unnamed labels share an id and are told apart by their text.
QWidget* WidgetOf(const CQtWindow& window, const dlgres::Control& control) {
    // An id of its own is enough to find the control directly.
    if (control.id != dlgres::IDC_STATIC)
        return window.Control(control.id);
    // The shared object name narrows the search to the unnamed labels, and the first one with the
    // same text wins. A text found on none of them ends in null, which the caller asserts against.
    for (QLabel* label : window.findChildren<QLabel*>(QStringLiteral("ctl-1")))
        if (label->text() == QString::fromWCharArray(control.text))
            return label;
    return nullptr;
}

using WindowTemplate = GuiWindowTest;

TEST_F(WindowTemplate, CaptionFontAndCaptionBar) {
    EXPECT_EQ(window.windowTitle(), QStringLiteral("VX-418 Utility"));
    const QFont font = window.font();
    EXPECT_EQ(font.pointSize(), 8);
    // QFontInfo names the font that was really matched, while QFont would only repeat the family
    // asked for. On a system without the dialog font, the general system font is accepted instead.
    const QString family = QFontInfo(font).family();
    EXPECT_TRUE(family == QStringLiteral("MS Shell Dlg") ||
                family == QFontInfo(QFontDatabase::systemFont(QFontDatabase::GeneralFont)).family())
        << family.toStdString();

    const Qt::WindowFlags flags = window.windowFlags();
    // CustomizeWindowHint switches off the default title bar hints, so only the parts asked for
    // appear: a title, but neither a close button nor a system menu.
    EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowSystemMenuHint));
}

TEST_F(WindowTemplate, EveryControlAtItsDialogUnitPosition) {
    // Dialog base units from the font: average width of the alphabet, rounded, and the character height.
    const QFontMetrics metrics(window.font());
    // The 52 letters are measured as one string and divided as a double, so the rounding happens
    // once, on the average.
    const int cx = static_cast<int>(std::lround(
        metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) /
        52.0));
    const int cy = metrics.height();
    // The window must arrive at the same base units as this separate calculation; otherwise the
    // positions below would all be off together.
    EXPECT_EQ(window.BaseUnits(), QSize(cx, cy));
    EXPECT_EQ(window.size(), QSize(Scale(277, cx, 4), Scale(220, cy, 8)));

    for (const dlgres::Control& control : dlgres::kControls) {
        // Names the control id in a failure, since the same checks run for the whole template.
        SCOPED_TRACE(control.id);
        QWidget* widget = WidgetOf(window, control);
        // Stops here when a control is missing, because the next lines dereference the pointer.
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->objectName(), QStringLiteral("ctl%1").arg(control.id));
        // Position and size are rounded separately, so a right edge may differ from the scaled
        // sum. With a base width of 6, x = 7 and w = 7 become 11 each and end at 22, while 14
        // units scaled at once would be 21.
        EXPECT_EQ(widget->geometry(), QRect(Scale(control.x, cx, 4), Scale(control.y, cy, 8),
                                            Scale(control.w, cx, 4), Scale(control.h, cy, 8)));
        EXPECT_TRUE(widget->isVisible());
        EXPECT_TRUE(widget->isEnabled());
    }
}

TEST_F(WindowTemplate, ControlKindsAndTexts) {
    EXPECT_EQ(window.GetText(dlgres::IDOK), L"EXIT");
    EXPECT_EQ(window.GetText(dlgres::IDC_CONNECT), L"CONNECT");
    // The blanks around a group caption are part of its text and come back unchanged from GetText.
    EXPECT_EQ(window.GetText(dlgres::IDC_GRP_SETTINGS), L"   Settings   ");
    EXPECT_EQ(window.GetText(dlgres::IDC_TXT_HARDWARE), L"Hardware version 0");
    EXPECT_EQ(window.GetText(dlgres::IDC_MAC), L"");
    EXPECT_EQ(window.GetText(dlgres::IDC_IP), L"0.0.0.0");

    // qobject_cast gives null for another class, so this checks the kind of widget and not just
    // that one exists.
    EXPECT_NE(qobject_cast<CGroupFrame*>(window.Control(dlgres::IDC_GRP_CARD)), nullptr);
    auto* status = qobject_cast<QLineEdit*>(window.Control(dlgres::IDC_STATUS));
    ASSERT_NE(status, nullptr);
    EXPECT_TRUE(status->isReadOnly());
    auto* progress = qobject_cast<QProgressBar*>(window.Control(dlgres::IDC_PROGRESS));
    ASSERT_NE(progress, nullptr);
    EXPECT_FALSE(progress->isTextVisible());
    for (int id : {dlgres::IDC_LBL_SN, dlgres::IDC_LBL_MAC, dlgres::IDC_LBL_IP, dlgres::IDC_LBL_MASK}) {
        auto* label = qobject_cast<QLabel*>(window.Control(id));
        ASSERT_NE(label, nullptr);
        EXPECT_TRUE(label->alignment().testFlag(Qt::AlignRight)) << id;
    }
    // Card texts are shown as they are, never as markup.
    window.SetText(dlgres::IDC_TXT_SERIAL, L"S/N: <b>1</b>");
    // The format matters because GetText alone would return the same letters even if the label
    // rendered them as bold text.
    EXPECT_EQ(qobject_cast<QLabel*>(window.Control(dlgres::IDC_TXT_SERIAL))->textFormat(), Qt::PlainText);
    EXPECT_EQ(window.GetText(dlgres::IDC_TXT_SERIAL), L"S/N: <b>1</b>");

    // The group boxes are drawn beneath the controls they frame and take no clicks from them.
    for (int id : {dlgres::IDC_SET_SN, dlgres::IDC_SET_IP, dlgres::IDC_APPLY, dlgres::IDC_UPDATE_FIRMWARE}) {
        QWidget* widget = window.Control(id);
        // childAt returns the topmost child at that point that takes mouse events. A frame lying
        // above the control and catching clicks would be returned in its place.
        EXPECT_EQ(window.childAt(widget->geometry().center()), widget) << id;
    }
}

// CONNECT follows the fields it connects to; the read-only status line is no tab stop, though a
// click still gives it the focus so that its text can be copied.
TEST_F(WindowTemplate, FocusStartsOnExitAndTabFollowsTheTemplate) {
    // The test has moved no focus itself yet, so this is where the window opens.
    EXPECT_EQ(QApplication::focusWidget(), window.Control(dlgres::IDOK));

    // EXIT stands at both ends, so the twelve Tab presses also prove that the order closes into a
    // ring.
    const std::vector<int> order = {dlgres::IDOK,
                                    dlgres::IDC_MAC,
                                    dlgres::IDC_IP,
                                    dlgres::IDC_CONNECT,
                                    dlgres::IDC_UPDATE_FIRMWARE,
                                    dlgres::IDC_SET_SN,
                                    dlgres::IDC_SET_MAC,
                                    dlgres::IDC_SET_IP,
                                    dlgres::IDC_SET_MASK,
                                    dlgres::IDC_APPLY,
                                    dlgres::IDC_RESET,
                                    dlgres::IDC_UPDATE_HARDWARE,
                                    dlgres::IDOK};
    for (std::size_t i = 1; i < order.size(); ++i) {
        // The key goes to whatever has the focus now, so each step starts from where the previous
        // one really ended.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), window.Control(order[i])) << "after " << order[i - 1];
    }

    // Back-tab goes the other way round.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), window.Control(dlgres::IDC_UPDATE_HARDWARE));
    // Puts the focus back on EXIT, the starting point that the check of skipped controls below
    // depends on.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);

    QWidget* status = window.Control(dlgres::IDC_STATUS);
    // The focus policy is a set of bits, so Tab and click are tested separately.
    EXPECT_FALSE(status->focusPolicy() & Qt::TabFocus);
    EXPECT_TRUE(status->focusPolicy() & Qt::ClickFocus);

    // Disabled and hidden controls are passed over.
    window.Enable(dlgres::IDC_MAC, false);
    // From EXIT the next two stops would be the MAC and the IP field. With one disabled and the
    // other hidden, a single Tab has to land on CONNECT.
    window.Show(dlgres::IDC_IP, false);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), window.Control(dlgres::IDC_CONNECT));
    EXPECT_FALSE(window.IsEnabled(dlgres::IDC_MAC));
    EXPECT_FALSE(window.IsVisible(dlgres::IDC_IP));
}

// What a screen reader reads: fields by the label beside them, buttons and text lines by their
// text, the status line as read-only text with a name of its own.
TEST_F(WindowTemplate, EveryControlHasTheNameAScreenReaderReads) {
    // A fatal assertion cannot be used in a lambda that returns a value, so this one only records
    // the failure and the callers assert again before using the pointer. The interface belongs to
    // Qt's accessibility cache and is not deleted here.
    const auto read = [&](int id) {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(window.Control(id));
        EXPECT_NE(face, nullptr) << id;
        return face;
    };
    for (const dlgres::FieldLabel& pair : dlgres::kFieldLabels) {
        QAccessibleInterface* face = read(pair.field);
        ASSERT_NE(face, nullptr);
        const QString name = QString::fromWCharArray(pair.label);
        EXPECT_EQ(face->text(QAccessible::Name), name) << pair.field;
        EXPECT_EQ(face->role(), QAccessible::EditableText) << pair.field;
        // The label of that text sits on the field's row, just left of it, and is its buddy.
        const QRect field = window.Control(pair.field)->geometry();
        bool beside = false;
        for (QLabel* label : window.findChildren<QLabel*>()) {
            const QRect at = label->geometry();
            // Both the text and the buddy must match, so a label with the right words tied to
            // another field does not count.
            if (label->text() == name && label->buddy() == window.Control(pair.field)) {
                // The label must end before the field begins, and their vertical spans must
                // overlap. A label at rows 22 to 29 beside a field at rows 20 to 31 passes; one
                // that ends at row 19 does not.
                beside =
                    at.right() < field.left() && at.bottom() >= field.top() && at.top() <= field.bottom();
            }
        }
        EXPECT_TRUE(beside) << "no label " << name.toStdString() << " beside field " << pair.field;
    }
    for (int id : {dlgres::IDOK, dlgres::IDC_CONNECT, dlgres::IDC_UPDATE_FIRMWARE,
                   dlgres::IDC_UPDATE_HARDWARE, dlgres::IDC_APPLY, dlgres::IDC_RESET}) {
        QAccessibleInterface* face = read(id);
        ASSERT_NE(face, nullptr);
        EXPECT_EQ(face->role(), QAccessible::Button) << id;
        // The name is compared with the button's current text, so a caption that changes has to
        // carry its name along.
        EXPECT_EQ(face->text(QAccessible::Name).toStdWString(), window.GetText(id)) << id;
    }
    // Changing the text first shows that the name follows a label at run time and is not fixed
    // when the window is built.
    window.SetText(dlgres::IDC_TXT_FIRMWARE, L"Firmware version 3.1.0   [2026-11-02]");
    for (int id : {dlgres::IDC_TXT_SERIAL, dlgres::IDC_TXT_BOOTLOADER, dlgres::IDC_TXT_FIRMWARE,
                   dlgres::IDC_TXT_HARDWARE}) {
        QAccessibleInterface* face = read(id);
        ASSERT_NE(face, nullptr);
        EXPECT_EQ(face->role(), QAccessible::StaticText) << id;
        EXPECT_EQ(face->text(QAccessible::Name).toStdWString(), window.GetText(id)) << id;
    }
    window.SetText(dlgres::IDC_STATUS, L"Ready");
    QAccessibleInterface* status = read(dlgres::IDC_STATUS);
    ASSERT_NE(status, nullptr);
    // The name stays "Status" whatever the line shows; the message itself is read as the value.
    EXPECT_EQ(status->text(QAccessible::Name), QStringLiteral("Status"));
    EXPECT_EQ(status->text(QAccessible::Value), QStringLiteral("Ready"));
    EXPECT_TRUE(status->state().readOnly);
    window.SetText(dlgres::IDC_GRP_CARD, L"   Connected   ");
    QAccessibleInterface* group = read(dlgres::IDC_GRP_CARD);
    ASSERT_NE(group, nullptr);
    // The blanks that pad the caption on screen are trimmed from the name, and the name follows
    // the new text.
    EXPECT_EQ(group->text(QAccessible::Name), QStringLiteral("Connected"));
}

TEST_F(WindowTemplate, ClicksEscapeAndEnterGoToTheDialog) {
    QTest::mouseClick(window.Control(dlgres::IDC_CONNECT), Qt::LeftButton);
    EXPECT_EQ(recorder.Count(dlgres::IDC_CONNECT, ControlEvent::Clicked), 1);

    // Enter presses the default button, EXIT; Escape is the cancel command. The dialog decides
    // about both, so with a recorder in its place the window stays open.
    Focus(window.Control(dlgres::IDC_MAC));
    // The keys go to a text field and not to the window, so this also covers that the field lets
    // Return and Escape through to the dialog.
    QTest::keyClick(window.Control(dlgres::IDC_MAC), Qt::Key_Return);
    EXPECT_EQ(recorder.Count(dlgres::IDOK, ControlEvent::Clicked), 1);
    QTest::keyClick(window.Control(dlgres::IDC_MAC), Qt::Key_Escape);
    EXPECT_EQ(recorder.Count(dlgres::IDCANCEL, ControlEvent::Clicked), 1);
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.Ended());

    // Ending the dialog marks it as ended, hides it and keeps the given code as its result.
    window.EndDialog(dlgres::IDCANCEL);
    EXPECT_TRUE(window.Ended());
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(window.result(), dlgres::IDCANCEL);
}

TEST_F(WindowTemplate, SetTextOfEditsRaisesChangedOthersDoNot) {
    window.SetText(dlgres::IDC_SET_MAC, L"02:11:22:33:44:55");
    // QLineEdit's own textChanged signal is silent when the text stays the same, so the second
    // notification cannot come from that signal alone.
    window.SetText(dlgres::IDC_SET_MAC, L"02:11:22:33:44:55"); // the same text again still notifies
    window.SetText(dlgres::IDC_SET_IP, L"192.168.1.10");
    window.SetText(dlgres::IDC_STATUS, L"Ready");
    window.SetText(dlgres::IDC_CONNECT, L"DISCONNECT");
    window.SetText(dlgres::IDC_GRP_CARD, L"   Connected   ");
    EXPECT_EQ(recorder.Count(dlgres::IDC_SET_MAC, ControlEvent::Changed), 2);
    EXPECT_EQ(recorder.Count(dlgres::IDC_SET_IP, ControlEvent::Changed), 1);
    // The status line is a read-only edit, so program text raises Changed there as well.
    EXPECT_EQ(recorder.Count(dlgres::IDC_STATUS, ControlEvent::Changed), 1);
    // Two, one and one make four, so the button and the group box added no event of any kind. The
    // count relies on the recorder being empty when the test starts.
    EXPECT_EQ(recorder.events.size(), 4u);
    EXPECT_EQ(window.GetText(dlgres::IDC_CONNECT), L"DISCONNECT");
    EXPECT_EQ(window.GetText(dlgres::IDC_GRP_CARD), L"   Connected   ");
}

TEST_F(WindowTemplate, ProgressPositionStaysInRange) {
    auto* progress = qobject_cast<QProgressBar*>(window.Control(dlgres::IDC_PROGRESS));
    window.SetProgressRange(dlgres::IDC_PROGRESS, 0, 100);
    window.SetProgressPos(dlgres::IDC_PROGRESS, 40);
    EXPECT_EQ(progress->value(), 40);
    window.SetProgressPos(dlgres::IDC_PROGRESS, 250);
    // QProgressBar ignores a value outside its range and would stay at 40, so reaching 100 shows
    // that the position is limited to the range before it is set.
    EXPECT_EQ(progress->value(), 100);
    window.SetProgressPos(dlgres::IDC_PROGRESS, 0);
    EXPECT_EQ(progress->value(), 0);
    window.Repaint(dlgres::IDC_PROGRESS);
}

TEST_F(WindowTemplate, MessageBoxesAndFileChooser) {
    // A real box: modal, plain text, the caption, the icon and both buttons; Cancel is answered.
    QString seenText, seenTitle;
    // Starts from a value the box must not have, so the check below fails if the timer's code
    // never saw the box.
    QMessageBox::Icon seenIcon = QMessageBox::NoIcon;
    int seenButtons = 0;
    // MessageBox blocks until it is answered, so the timer is set beforehand and fires inside the
    // box's own event loop. Clicking Cancel at the end is what lets the call return.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        seenText = box->text();
        seenTitle = box->windowTitle();
        seenIcon = box->icon();
        seenButtons = static_cast<int>(box->standardButtons());
        box->button(QMessageBox::Cancel)->click();
    });
    EXPECT_EQ(window.MessageBox(L"Update <firmware>?", L"Confirm", MsgIcon::Question, MsgButtons::OkCancel),
              MsgAnswer::Cancel);
    EXPECT_EQ(seenText, QStringLiteral("Update <firmware>?"));
    EXPECT_EQ(seenTitle, QStringLiteral("Confirm"));
    EXPECT_EQ(seenIcon, QMessageBox::Question);
    // The buttons are compared as a whole set of bits, so an extra button would fail as well as a
    // missing one.
    EXPECT_EQ(seenButtons, static_cast<int>(QMessageBox::Ok | QMessageBox::Cancel));

    // A question before something is lost: Yes and No, with No the answer of Return and Escape.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        // Cleared for each key, so the second round cannot pass on the buttons seen in the first.
        seenButtons = 0;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            seenButtons = static_cast<int>(box->standardButtons());
            QTest::keyClick(box, key);
        });
        // Both keys must give No, so neither a hasty Return nor an Escape agrees to the loss.
        EXPECT_EQ(
            window.MessageBox(L"Close anyway?", L"VX-418 Utility", MsgIcon::Question, MsgButtons::YesNo),
            MsgAnswer::No)
            << key;
        EXPECT_EQ(seenButtons, static_cast<int>(QMessageBox::Yes | QMessageBox::No));
    }

    // With the hooks set, nothing is shown and the hooks answer.
    std::wstring hookedCaption;
    // The hook replaces the box from here on, so no timer is needed to answer the next call.
    window.SetBoxHook([&](const std::wstring&, const std::wstring& caption, MsgIcon, MsgButtons) {
        hookedCaption = caption;
        return MsgAnswer::Ok;
    });
    EXPECT_EQ(window.MessageBox(L"Handshake error", L"Error", MsgIcon::Error, MsgButtons::Ok), MsgAnswer::Ok);
    EXPECT_EQ(hookedCaption, L"Error");
    // The hook returns a path built from the name for one pattern and nothing for others. That
    // shows both arguments arrive in the right order: "fw" with "*.bin" becomes "/tmp/fw".
    window.SetFileHook(
        [](const std::wstring& name, const std::wstring& pattern) -> std::optional<std::wstring> {
            if (pattern != L"*.bin")
                return std::nullopt;
            return L"/tmp/" + name;
        });
    EXPECT_EQ(window.ChooseOpenFile(L"fw", L"*.bin"), std::optional<std::wstring>(L"/tmp/fw"));
    // An empty result from the hook is passed on as it is, so the caller sees that no file was
    // chosen.
    EXPECT_EQ(window.ChooseOpenFile(L"hw", L"*.jbc"), std::nullopt);
}

} // namespace
