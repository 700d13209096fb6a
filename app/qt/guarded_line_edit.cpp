/*
 * Keeps QLineEdit from changing its text by itself and turns menu commands and input method
 * commits into calls of the virtual methods that derived controls implement. The context menu
 * starts as Qt's standard one and is then filtered and rewired, while drops and middle-button
 * releases are refused. Key presses are not intercepted here: a derived class handles them and can
 * ask IsNavigationKey which ones may go on to QLineEdit.
 */
#include "app/qt/guarded_line_edit.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>

namespace {

// The actions of QLineEdit's standard context menu that stay, known by their object names
// (given here when Qt gives none) and told apart by their untranslated texts.
enum class MenuAction { Cut, Copy, Paste, Delete, SelectAll, Other };

struct KnownAction {
    MenuAction action;
    const char* objectName;
    const char* sourceText;
};

const KnownAction kKnownActions[] = {
    {MenuAction::Cut, "edit-cut", "Cu&t"},
    {MenuAction::Copy, "edit-copy", "&Copy"},
    {MenuAction::Paste, "edit-paste", "&Paste"},
    {MenuAction::Delete, "edit-delete", "Delete"},
    {MenuAction::SelectAll, "select-all", "Select All"},
};

const KnownAction* Identify(const QAction* action) {
    // Qt may append the shortcut after a tab, as in "Cu&t\tCtrl+X"; only the label before it is
    // compared.
    const QString text = action->text().section(QLatin1Char('\t'), 0, 0);
    for (const KnownAction& known : kKnownActions)
        if (action->objectName() == QLatin1String(known.objectName) ||
            text == QCoreApplication::translate("QLineEdit", known.sourceText))
            return &known;
    return nullptr;
}

// No separator at either end or next to another.
void TidySeparators(QMenu* menu) {
    // The last action kept, so of two separators in a row the second one goes.
    QAction* previous = nullptr;
    for (QAction* action : menu->actions()) {
        if (action->isSeparator() && (!previous || previous->isSeparator()))
            menu->removeAction(action);
        else
            previous = action;
    }
    if (previous && previous->isSeparator())
        menu->removeAction(previous);
}

} // namespace

CGuardedLineEdit::CGuardedLineEdit(QWidget* parent) : QLineEdit(parent) {
    setAcceptDrops(false);
    setDragEnabled(false);
    setAttribute(Qt::WA_InputMethodEnabled, false);
}

// The caller owns the returned menu and has to see to its deletion.
QMenu* CGuardedLineEdit::CreateContextMenu() {
    QMenu* menu = createStandardContextMenu();
    const auto actions = menu->actions();
    for (QAction* action : actions) {
        if (action->isSeparator())
            continue;
        const KnownAction* known = Identify(action);
        if (!known || action->menu()) {
            // Undo would restore a text the control never wrote, and whatever else the menu
            // offers would edit behind the control's back.
            menu->removeAction(action);
            continue;
        }
        action->setObjectName(QLatin1String(known->objectName));
        void (CGuardedLineEdit::*request)() = nullptr;
        if (known->action == MenuAction::Cut)
            request = &CGuardedLineEdit::CutRequest;
        else if (known->action == MenuAction::Paste)
            request = &CGuardedLineEdit::PasteRequest;
        else if (known->action == MenuAction::Delete)
            request = &CGuardedLineEdit::ClearRequest;
        if (!request)
            continue; // Copy and Select All change no text
        // Qt's own handler has to go first, or Cut would edit the text through QLineEdit as well
        // as through the request.
        QObject::disconnect(action, &QAction::triggered, nullptr, nullptr);
        connect(action, &QAction::triggered, this, [this, request] { (this->*request)(); });
    }
    TidySeparators(menu);
    return menu;
}

void CGuardedLineEdit::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = CreateContextMenu();
    // popup() returns at once, so the menu must delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void CGuardedLineEdit::inputMethodEvent(QInputMethodEvent* event) {
    // Only committed text counts; the preedit text of an unfinished composition is dropped.
    if (!event->commitString().isEmpty())
        CommitText(event->commitString());
    event->accept();
}

void CGuardedLineEdit::mouseReleaseEvent(QMouseEvent* event) {
    // QLineEdit pastes the X11 selection on the release of this button, so the base handler must
    // not see it.
    if (event->button() == Qt::MiddleButton) {
        event->accept();
        return;
    }
    QLineEdit::mouseReleaseEvent(event);
}

void CGuardedLineEdit::dragEnterEvent(QDragEnterEvent* event) {
    event->ignore();
}

void CGuardedLineEdit::dropEvent(QDropEvent* event) {
    event->ignore();
}

bool CGuardedLineEdit::IsNavigationKey(const QKeyEvent* event) {
    // Modifiers are not looked at here, so Shift+Left, which extends the selection, counts too.
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        return true;
    default:
        return event->matches(QKeySequence::SelectAll);
    }
}
