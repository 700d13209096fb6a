// The masked fields under real key events: typing, Backspace, Delete, the Ctrl
// shortcuts, the context menu, and every way around the mask being shut.
#include "app/qt/mac_line_edit.h"
#include "gui_fixture.h"

#include <QAction>
#include <QInputMethodEvent>
#include <QMenu>

#include <memory>

namespace {

class MacLineEdit : public GuiWindowTest {
protected:
    void SetUp() override {
        GuiWindowTest::SetUp();
        field = qobject_cast<CMacLineEdit*>(window.Control(dlgres::IDC_MAC));
        ASSERT_NE(field, nullptr);
        Focus(field);
    }
    // Program text and selection, with the notifications so far forgotten.
    void Start(const std::wstring& text, int start, int end) {
        window.SetText(dlgres::IDC_MAC, text);
        window.SetSelection(dlgres::IDC_MAC, start, end);
        recorder.events.clear();
    }
    void ExpectSelection(int start, int end) {
        int s = -1, e = -1;
        window.GetSelection(dlgres::IDC_MAC, s, e);
        EXPECT_EQ(s, start);
        EXPECT_EQ(e, end);
    }
    QString Text() const { return field->text(); }
    int Changes() const { return recorder.Count(dlgres::IDC_MAC, ControlEvent::Changed); }

    CMacLineEdit* field = nullptr;
};

TEST_F(MacLineEdit, TypingFollowsTheMask) {
    Start(L"", 0, 0);
    QTest::keyClicks(field, "0211");
    EXPECT_EQ(Text(), QStringLiteral("02:11"));
    ExpectSelection(5, 5);
    EXPECT_EQ(Changes(), 4);

    QTest::keyClicks(field, "g x");
    EXPECT_EQ(Text(), QStringLiteral("02:11"));
    EXPECT_EQ(Changes(), 4);
    QTest::keyClicks(field, ":a");
    EXPECT_EQ(Text(), QStringLiteral("02:11:A"));

    // Caret movement is the line edit's own; typing then overwrites.
    QTest::keyClick(field, Qt::Key_Home);
    QTest::keyClick(field, Qt::Key_Right);
    QTest::keyClick(field, Qt::Key_Right);
    QTest::keyClick(field, Qt::Key_Right);
    QTest::keyClick(field, Qt::Key_F);
    EXPECT_EQ(Text(), QStringLiteral("02:F1:A"));
    ExpectSelection(4, 4);
}

TEST_F(MacLineEdit, BackspaceAndDelete) {
    Start(L"02:11", 5, 5);
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_EQ(Text(), QStringLiteral("02:1"));

    Start(L"02:11:22", 4, 4);
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_EQ(Text(), QStringLiteral("02:01:22"));
    ExpectSelection(3, 3);

    // Delete blanks a selection inside the text and keeps it; it never removes the next character.
    Start(L"02:11:22:33", 3, 7);
    QTest::keyClick(field, Qt::Key_Delete);
    EXPECT_EQ(Text(), QStringLiteral("02:00:02:33"));
    ExpectSelection(3, 7);
    Start(L"02:11:22:33", 3, 3);
    QTest::keyClick(field, Qt::Key_Delete);
    EXPECT_EQ(Text(), QStringLiteral("02:11:22:33"));
    Start(L"02:11:22:33", 3, 7);
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_EQ(Text(), QStringLiteral("02:00:02:33"));
    ExpectSelection(3, 3);

    // A selection made with Shift+End reaching the end of the text is deleted.
    Start(L"02:11:22:33", 5, 5);
    QTest::keyClick(field, Qt::Key_End, Qt::ShiftModifier);
    QTest::keyClick(field, Qt::Key_Delete);
    EXPECT_EQ(Text(), QStringLiteral("02:11"));
}

TEST_F(MacLineEdit, CtrlShortcuts) {
    SetClipboard(QStringLiteral("02:00:5e:a1:0b:ff"));
    Start(L"", 0, 0);
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(Text(), QStringLiteral("02:00:5E:A1:0B:FF"));
    EXPECT_EQ(Changes(), 1);

    SetClipboard(QStringLiteral("02005ea10bff"));
    Start(L"", 0, 0);
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(Text(), QStringLiteral("02:05:A1:BF:"));

    // Ctrl+X clears like Delete and leaves the clipboard alone; Ctrl+C copies.
    SetClipboard(QStringLiteral("keep"));
    Start(L"02:11:22:33", 3, 7);
    QTest::keyClick(field, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(Text(), QStringLiteral("02:00:02:33"));
    EXPECT_EQ(Clipboard(), QStringLiteral("keep"));
    QTest::keyClick(field, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(Clipboard(), QStringLiteral("00:0"));

    // After Ctrl is let go the letters are typed again.
    QTest::keyClick(field, Qt::Key_End);
    QTest::keyClick(field, Qt::Key_C);
    EXPECT_EQ(Text(), QStringLiteral("02:00:02:33:C"));
    EXPECT_FALSE(editMac.m_bCtrlDown);
}

TEST_F(MacLineEdit, NoWayAroundTheMask) {
    Start(L"02:11", 5, 5);
    QTest::keyClicks(field, "2");
    EXPECT_EQ(Text(), QStringLiteral("02:11:2"));
    SetClipboard(QStringLiteral("zz zz"));

    // Undo, Shift+Insert paste, Ctrl+Backspace and Ctrl+K are not QLineEdit's to do here.
    QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Insert, Qt::ShiftModifier);
    QTest::keyClick(field, Qt::Key_Backspace, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Home);
    QTest::keyClick(field, Qt::Key_K, Qt::ControlModifier);
    EXPECT_EQ(Text(), QStringLiteral("02:11:2"));

    // A Ctrl state left over from a key-up that never arrived does not turn letters into shortcuts.
    editMac.m_bCtrlDown = true;
    QTest::keyClick(field, Qt::Key_End);
    QTest::keyClick(field, Qt::Key_V);
    EXPECT_EQ(Text(), QStringLiteral("02:11:2"));
    QTest::keyClick(field, Qt::Key_B);
    EXPECT_EQ(Text(), QStringLiteral("02:11:2B"));

    // Input-method text is typed through the mask as well.
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("g:1"));
    QApplication::sendEvent(field, &commit);
    EXPECT_EQ(Text(), QStringLiteral("02:11:2B:1"));

    EXPECT_FALSE(field->acceptDrops());
    EXPECT_FALSE(field->testAttribute(Qt::WA_InputMethodEnabled));
}

TEST_F(MacLineEdit, ContextMenuGoesThroughTheMask) {
    // The menu as it would pop up now, with its actions enabled for the current selection.
    auto trigger = [&](const char* name) {
        std::unique_ptr<QMenu> menu(field->CreateContextMenu());
        for (QAction* a : menu->actions())
            if (a->objectName() == QLatin1String(name)) {
                EXPECT_TRUE(a->isEnabled()) << name;
                a->trigger();
                return;
            }
        ADD_FAILURE() << name << " missing";
    };
    {
        // Undo and Redo are gone; what stays is known.
        std::unique_ptr<QMenu> menu(field->CreateContextMenu());
        QStringList names;
        for (QAction* a : menu->actions())
            if (!a->isSeparator())
                names << a->objectName();
        EXPECT_EQ(names, QStringList({"edit-cut", "edit-copy", "edit-paste", "edit-delete", "select-all"}));
    }

    SetClipboard(QStringLiteral("keep"));
    Start(L"02:11:22:33", 3, 7);
    trigger("edit-cut");
    EXPECT_EQ(Text(), QStringLiteral("02:00:02:33"));
    EXPECT_EQ(Clipboard(), QStringLiteral("keep"));

    Start(L"02:11:22:33", 3, 7);
    trigger("edit-copy");
    EXPECT_EQ(Clipboard(), QStringLiteral("11:2"));

    Start(L"02:11:22:33", 9, 11);
    trigger("edit-delete");
    EXPECT_EQ(Text(), QStringLiteral("02:11:22:"));

    SetClipboard(QStringLiteral("x9"));
    Start(L"02:11:22:33", 0, 2);
    trigger("edit-paste");
    EXPECT_EQ(Text(), QStringLiteral("09:11:22:33"));
}

TEST_F(MacLineEdit, SerialMask) {
    auto* serial = qobject_cast<CMacLineEdit*>(window.Control(dlgres::IDC_SET_SN));
    ASSERT_NE(serial, nullptr);
    ASSERT_TRUE(editSetSn.SetMask(L"VX418-######-###"));
    Focus(serial);
    QTest::keyClicks(serial, "1");
    EXPECT_EQ(serial->text(), QStringLiteral("V"));
    QTest::keyClicks(serial, "x418-123456-789");
    EXPECT_EQ(serial->text(), QStringLiteral("VX418-123456-789"));
    EXPECT_GE(recorder.Count(dlgres::IDC_SET_SN, ControlEvent::Changed), 1);
}

} // namespace
