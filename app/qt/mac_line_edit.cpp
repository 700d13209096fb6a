#include "app/qt/mac_line_edit.h"

#include "app/mac_addr_edit.h"

#include <QKeyEvent>

namespace {

EditKey ToEditKey(int key) {
    switch (key) {
    case Qt::Key_Insert:
        return EditKey::Insert;
    case Qt::Key_Control:
        return EditKey::Control;
    case Qt::Key_Delete:
        return EditKey::Delete;
    case Qt::Key_X:
        return EditKey::X;
    case Qt::Key_C:
        return EditKey::C;
    case Qt::Key_V:
        return EditKey::V;
    default:
        return EditKey::Other;
    }
}

bool IsTypedChar(char32_t ch) {
    return ch >= 0x20 && ch != 0x7F && !(ch >= 0x80 && ch < 0xA0);
}

} // namespace

CMacLineEdit::CMacLineEdit(QWidget* parent) : CGuardedLineEdit(parent) {}

void CMacLineEdit::keyPressEvent(QKeyEvent* event) {
    if (!m_edit) {
        if (IsNavigationKey(event))
            QLineEdit::keyPressEvent(event);
        else
            event->ignore();
        return;
    }
    // The Ctrl state as the control saw it can be stale when the Ctrl key went down or
    // up while another window had the focus; the event's own modifiers are the truth.
    const bool ctrlHeld = event->modifiers().testFlag(Qt::ControlModifier);
    if (event->key() != Qt::Key_Control && ctrlHeld != m_edit->m_bCtrlDown) {
        if (ctrlHeld)
            m_edit->OnKeyDown(EditKey::Control);
        else
            m_edit->OnKeyUp(EditKey::Control);
    }

    if (m_edit->OnKeyDown(ToEditKey(event->key()))) {
        event->accept();
        return;
    }
    if (IsNavigationKey(event)) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    // Characters reach the control only from plain (or shifted) keys: a combination with
    // Ctrl, Alt or Meta never edits, and never falls to QLineEdit's own editing.
    const bool plain = !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    if (plain && event->key() == Qt::Key_Backspace) {
        m_edit->OnChar(maskedit::kBackspace);
        event->accept();
        return;
    }
    if (plain && !event->text().isEmpty() && IsTypedChar(event->text().toUcs4().value(0))) {
        TypeText(event->text());
        event->accept();
        return;
    }
    // Return, Escape and the rest go on to the dialog.
    event->ignore();
}

void CMacLineEdit::keyReleaseEvent(QKeyEvent* event) {
    if (m_edit && m_edit->OnKeyUp(ToEditKey(event->key())))
        return;
    QLineEdit::keyReleaseEvent(event);
}

void CMacLineEdit::TypeText(const QString& text) {
    for (char32_t ch : text.toUcs4())
        if (IsTypedChar(ch))
            m_edit->OnChar(static_cast<wchar_t>(ch));
}

void CMacLineEdit::CutRequest() {
    if (m_edit)
        m_edit->ClearSelection();
}

void CMacLineEdit::PasteRequest() {
    if (m_edit)
        m_edit->PasteFromClipboard();
}

void CMacLineEdit::ClearRequest() {
    if (m_edit)
        m_edit->ClearSelection();
}

void CMacLineEdit::CommitText(const QString& text) {
    if (m_edit)
        TypeText(text);
}
