// Base of the dialog's line edits that follow their own editing rules: every
// way in which QLineEdit would change the text by itself (context menu, drops,
// input methods, the X11 middle-button paste) is routed to the control or refused.
#pragma once

#include <QLineEdit>

class QKeyEvent;
class QMenu;

class CGuardedLineEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit CGuardedLineEdit(QWidget* parent = nullptr);

    // The standard context menu with Cut, Paste and Delete routed to the control's
    // own requests; Copy and Select All stay as they are, Undo and Redo are off.
    QMenu* CreateContextMenu();

    // Keys left to QLineEdit: they move the caret or the selection and never change the text.
    static bool IsNavigationKey(const QKeyEvent* event);

protected:
    virtual void CutRequest() = 0;
    virtual void PasteRequest() = 0;
    virtual void ClearRequest() = 0;
    // Text an input method commits, to be taken as typed characters.
    virtual void CommitText(const QString& text) = 0;

    void contextMenuEvent(QContextMenuEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};
