/*
 * Edits an IPv4 address as four digit strings in m_fields; the text of the line edit is only their
 * joined view. An edit changes a copy of the fields and hands it to Apply, which stores it,
 * rewrites the text, places the caret and emits addressChanged if the text differs. CaretAt,
 * FieldStart and PositionOf convert between text positions and fields, and they rely on the text
 * matching m_fields, so new text has to go through Apply. Keys, menu requests and pasted digits
 * all end in these same steps.
 */
#include "app/qt/ip_address_edit.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>

#include <algorithm>

namespace {

const QChar kSeparator = QLatin1Char('.');

bool IsAsciiDigit(QChar ch) {
    return ch >= QLatin1Char('0') && ch <= QLatin1Char('9');
}

bool AllDigits(const QString& text) {
    // all_of is true for an empty range, so empty text is ruled out separately.
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), IsAsciiDigit);
}

} // namespace

CIpAddressEdit::CIpAddressEdit(QWidget* parent) : CGuardedLineEdit(parent) {
    // Four empty fields show as "...", so the separators are there from the start.
    Apply(Fields{}, Caret{});
}

QString CIpAddressEdit::address() const {
    QStringList parts;
    for (const QString& field : m_fields)
        parts << QString::number(field.isEmpty() ? 0 : std::min(field.toInt(), kFieldMax));
    return parts.join(kSeparator);
}

void CIpAddressEdit::setAddress(const QString& dotted) {
    const QStringList parts = dotted.trimmed().split(kSeparator);
    Fields fields;
    for (int i = 0; i < kFields && i < parts.size(); ++i) {
        const QString part = parts.at(i).trimmed();
        if (!AllDigits(part))
            continue;
        // Leading zeros aside, more than three digits are above the maximum whatever they say.
        qsizetype firstSignificant = 0;
        // Stops before the last digit, so "000" becomes "0" and "0010" becomes "10".
        while (firstSignificant < part.size() - 1 && part.at(firstSignificant) == QLatin1Char('0'))
            ++firstSignificant;
        const QString digits = part.mid(firstSignificant);
        // The length is checked first because toInt() returns 0 for a number too large for an int,
        // and that must become 255 as well.
        const int value = digits.size() > kFieldDigits ? kFieldMax : std::min(digits.toInt(), kFieldMax);
        fields[static_cast<std::size_t>(i)] = QString::number(value);
    }
    Apply(fields, Caret{});
}

int CIpAddressEdit::FieldStart(int field) const {
    int position = 0;
    // Each earlier field adds its digits and one separator: in "10.1..7" the fields start at 0, 3,
    // 5 and 6.
    for (int i = 0; i < field; ++i)
        position += static_cast<int>(m_fields[static_cast<std::size_t>(i)].size()) + 1;
    return position;
}

CIpAddressEdit::Caret CIpAddressEdit::CaretAt(int position) const {
    int start = 0;
    for (int i = 0; i < kFields; ++i) {
        const int length = static_cast<int>(m_fields[static_cast<std::size_t>(i)].size());
        // A position just before a separator belongs to the field on its left: in "10.1..7"
        // position 2 is field 0, offset 2, and position 3 is field 1, offset 0. The last field
        // takes any position beyond it.
        if (position <= start + length || i == kFields - 1)
            return Caret{i, std::clamp(position - start, 0, length)};
        start += length + 1;
    }
    return Caret{};
}

int CIpAddressEdit::PositionOf(Caret caret) const {
    return FieldStart(caret.field) + caret.offset;
}

void CIpAddressEdit::Apply(const Fields& fields, Caret caret, bool selectField) {
    m_fields = fields;
    QStringList parts(m_fields.begin(), m_fields.end());
    const QString shown = parts.join(kSeparator);
    // Must be compared before setText(), which makes both texts equal.
    const bool changed = shown != text();
    // setText() drops the selection and moves the cursor to the end, so the caret is placed
    // afterwards even if the text is the same.
    QLineEdit::setText(shown);
    const auto length = static_cast<int>(m_fields[static_cast<std::size_t>(caret.field)].size());
    caret.offset = std::clamp(caret.offset, 0, length);
    if (selectField && length > 0)
        setSelection(FieldStart(caret.field), length);
    else
        setCursorPosition(PositionOf(caret));
    // Emitted last, so a receiver finds fields, text and caret in agreement.
    if (changed)
        emit addressChanged();
}

CIpAddressEdit::Caret CIpAddressEdit::DeleteSelection() {
    // Needs a selection, since selectionStart() is -1 without one; the callers check this.
    const int first = selectionStart();
    const int last = selectionEnd();
    const Caret caret = CaretAt(first);
    Fields fields = m_fields;
    for (int i = 0; i < kFields; ++i) {
        const int start = FieldStart(i);
        QString& field = fields[static_cast<std::size_t>(i)];
        const int from = std::clamp(first - start, 0, static_cast<int>(field.size()));
        const int to = std::clamp(last - start, 0, static_cast<int>(field.size()));
        field.remove(from, to - from);
    }
    Apply(fields, caret);
    return caret;
}

void CIpAddressEdit::TypeDigit(QChar digit) {
    Caret caret = hasSelectedText() ? DeleteSelection() : CaretAt(cursorPosition());
    // Copied only now, because DeleteSelection may just have changed m_fields.
    Fields fields = m_fields;
    QString& field = fields[static_cast<std::size_t>(caret.field)];
    if (field.size() >= kFieldDigits)
        return; // a full field takes no more digits
    field.insert(caret.offset, digit);
    ++caret.offset;
    // Too large a value is lowered, not refused: 9 typed after 25 gives 259, which becomes 255.
    // That still has three digits, so the caret offset stays valid.
    if (field.toInt() > kFieldMax)
        field = QString::number(kFieldMax);
    // A field filled up to its last digit hands over to the next one.
    if (field.size() == kFieldDigits && caret.offset == kFieldDigits && caret.field < kFields - 1)
        Apply(fields, Caret{caret.field + 1, 0}, true);
    else
        Apply(fields, caret);
}

void CIpAddressEdit::NextField() {
    // Only after a digit of the field: a dot typed out of habit right after a full field
    // has handed over to the next one must not skip that field as well.
    const Caret caret = CaretAt(hasSelectedText() ? selectionStart() : cursorPosition());
    // The offset is also 0 in an empty field, so a dot does not leave it.
    if (caret.offset > 0 && caret.field < kFields - 1)
        Apply(m_fields, Caret{caret.field + 1, 0}, true);
}

void CIpAddressEdit::Backspace() {
    if (hasSelectedText()) {
        DeleteSelection();
        return;
    }
    Caret caret = CaretAt(cursorPosition());
    if (caret.offset == 0) {
        // At the start of a field the caret only steps to the end of the previous one; a digit
        // there goes with the next Backspace.
        if (caret.field > 0) {
            const int previous = caret.field - 1;
            Apply(m_fields,
                  Caret{previous, static_cast<int>(m_fields[static_cast<std::size_t>(previous)].size())});
        }
        return;
    }
    Fields fields = m_fields;
    fields[static_cast<std::size_t>(caret.field)].remove(caret.offset - 1, 1);
    --caret.offset;
    Apply(fields, caret);
}

void CIpAddressEdit::Delete() {
    if (hasSelectedText()) {
        DeleteSelection();
        return;
    }
    const Caret caret = CaretAt(cursorPosition());
    Fields fields = m_fields;
    QString& field = fields[static_cast<std::size_t>(caret.field)];
    // At the end of a field nothing happens: Delete does not reach across the separator.
    if (caret.offset < field.size()) {
        field.remove(caret.offset, 1);
        Apply(fields, caret);
    }
}

void CIpAddressEdit::keyPressEvent(QKeyEvent* event) {
    // Tested before the modifier check below, which would turn away Ctrl+C and Ctrl+Left.
    if (event->matches(QKeySequence::Copy) || IsNavigationKey(event)) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    if (event->matches(QKeySequence::Cut)) {
        CutRequest();
        return;
    }
    if (event->matches(QKeySequence::Paste)) {
        PasteRequest();
        return;
    }
    // Without this, Ctrl+Backspace would be taken for a plain Backspace.
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
        event->ignore();
        return;
    }
    switch (event->key()) {
    case Qt::Key_Backspace:
        Backspace();
        return;
    case Qt::Key_Delete:
        Delete();
        return;
    default:
        break;
    }
    const QString typed = event->text();
    if (typed.size() == 1 && (IsAsciiDigit(typed.at(0)) || typed.at(0) == kSeparator)) {
        CommitText(typed);
        return;
    }
    if (!typed.isEmpty() && typed.at(0).isPrint()) {
        event->accept(); // other characters are refused
        return;
    }
    event->ignore(); // Return, Escape and the like go on to the dialog
}

void CIpAddressEdit::CommitText(const QString& text) {
    // Each step moves the caret for the next character, so "192168" fills one field with 192 and
    // the following one with 168.
    for (QChar ch : text) {
        if (ch == kSeparator)
            NextField();
        else if (IsAsciiDigit(ch))
            TypeDigit(ch);
    }
}

void CIpAddressEdit::CutRequest() {
    if (!hasSelectedText())
        return;
    // copy() takes the selected text, so it has to run before the deletion.
    copy();
    DeleteSelection();
}

void CIpAddressEdit::ClearRequest() {
    if (hasSelectedText())
        DeleteSelection();
}

void CIpAddressEdit::PasteRequest() {
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    if (!mime || !mime->hasText())
        return;
    const QString pasted = mime->text().trimmed();
    // Three separators replace all four fields, wherever the caret is. Other text is typed in at
    // the caret if it is all digits, so "10.1" is ignored.
    if (pasted.count(kSeparator) == kFields - 1) {
        setAddress(pasted); // a whole address
        return;
    }
    if (AllDigits(pasted))
        CommitText(pasted);
}
