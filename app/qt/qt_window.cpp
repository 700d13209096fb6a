/*
 * Builds the service dialog from the dlgres template and serves the window layer's requests, which
 * name each control by its id. What the user does comes back as commands through m_events: clicks,
 * changed text, Esc and closing. Attach has to be called before the masked fields take editing,
 * and Detach cuts both links again. While a command runs in the window's own thread, SetBusy and
 * ServeEvents keep the window drawn, and the application-wide event filter drops the user's input
 * to it.
 */
#include "app/qt/qt_window.h"

#include "app/mac_addr_edit.h"
#include "app/qt/group_frame.h"
#include "app/qt/ip_address_edit.h"
#include "app/qt/mac_line_edit.h"
#include "app/qt/qt_message_box.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>

namespace {

// The text whose average width gives the horizontal dialog base unit.
const QString kBaseUnitSample = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
const QString kObjectNamePrefix = QStringLiteral("ctl");

QString Q(const std::wstring& text) {
    return QString::fromStdWString(text);
}
QString Q(const wchar_t* text) {
    return QString::fromWCharArray(text);
}

// The template's font when the system has it, else the system's own sans font at the same size.
QFont DialogFont() {
    const QString face = Q(dlgres::kFontFace);
    QFont font(face, dlgres::kFontPoints);
    // QFont accepts any family name and the system quietly substitutes another font, so the family
    // really in use has to be asked from QFontInfo.
    if (QFontInfo(font).family().compare(face, Qt::CaseInsensitive) != 0) {
        font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
        font.setPointSize(dlgres::kFontPoints);
    }
    return font;
}

// Average character width (rounded as the platform rounds it) and character height.
QSize BaseUnitsOf(const QFont& font) {
    const QFontMetrics metrics(font);
    // The sample has 52 letters, so dividing by 26 gives twice the average width, and adding 1
    // before halving rounds it. An advance of 338 gives 13 and then 7, for an average of 6.5. The
    // lower limit of 1 below keeps the layout from collapsing to nothing.
    const int width = (metrics.horizontalAdvance(kBaseUnitSample) / 26 + 1) / 2;
    return QSize(std::max(width, 1), std::max(metrics.height(), 1));
}

// value * numerator / denominator, rounded to the nearest integer (values are never negative).
int ScaleRounded(int value, int numerator, int denominator) {
    // Doubling both sides adds half the denominator without a fraction: 7 * 6 / 4 is 10.5,
    // computed as (84 + 4) / 8 = 11.
    return (value * numerator * 2 + denominator) / (denominator * 2);
}

// Positions in the window's wide text (one code point each) and in QString (UTF-16).
int ToWideIndex(const QString& text, int utf16) {
    // A character outside the basic plane takes two UTF-16 units and counts once here: after one
    // emoji, position 2 becomes 1.
    return static_cast<int>(text.left(utf16).toUcs4().size());
}

int ToUtf16Index(const QString& text, int wide) {
    // Walks over whole characters, a surrogate pair counting as one step of two units. It stops at
    // the end of the text, so a position beyond it gives the text's length; a lone surrogate
    // counts as one.
    qsizetype i = 0;
    for (int n = 0; n < wide && i < text.size(); ++n)
        i += (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) ? 2 : 1;
    return static_cast<int>(i);
}

} // namespace

CQtWindow::CQtWindow(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setWindowTitle(Q(dlgres::kCaption));
    // The order counts: the base units are measured from the font just set, and every ToPixels
    // call, from the window's size to each control's place, uses those units.
    setFont(DialogFont());
    m_baseUnits = BaseUnitsOf(font());
    setFixedSize(ToPixels(0, 0, dlgres::kWidth, dlgres::kHeight).size());

    for (const dlgres::Control& control : dlgres::kControls) {
        const int id = control.id;
        const QString text = Q(control.text);
        QWidget* widget = nullptr;
        switch (control.kind) {
        case dlgres::Kind::PushButton: {
            auto* button = new QPushButton(text, this);
            button->setAutoDefault(true);
            // The default button is the one Enter presses while no other button has the focus.
            button->setDefault(id == dlgres::IDOK);
            connect(button, &QPushButton::clicked, this, [this, id] { Command(id, ControlEvent::Clicked); });
            widget = button;
            break;
        }
        case dlgres::Kind::Edit: {
            auto* edit = new CMacLineEdit(this);
            edit->setText(text);
            // Edits that somehow bypass the masked edit still report their change.
            connect(edit, &QLineEdit::textEdited, this, [this, id] { RaiseChanged(id); });
            widget = edit;
            break;
        }
        case dlgres::Kind::ReadOnlyEdit: {
            auto* edit = new QLineEdit(text, this);
            edit->setReadOnly(true);
            widget = edit;
            break;
        }
        case dlgres::Kind::Static:
        case dlgres::Kind::RightStatic: {
            auto* label = new QLabel(this);
            label->setTextFormat(Qt::PlainText);
            label->setText(text);
            label->setAlignment((control.kind == dlgres::Kind::RightStatic ? Qt::AlignRight : Qt::AlignLeft) |
                                Qt::AlignTop);
            widget = label;
            break;
        }
        case dlgres::Kind::GroupBox: {
            auto* group = new CGroupFrame(text, this);
            // A frame drawn around other controls: it takes neither clicks nor the focus.
            group->setAttribute(Qt::WA_TransparentForMouseEvents);
            group->setFocusPolicy(Qt::NoFocus);
            widget = group;
            break;
        }
        case dlgres::Kind::IpAddress: {
            auto* ip = new CIpAddressEdit(this);
            // The address is set before the signal is connected, so filling in the template's text
            // reports no change.
            ip->setAddress(text);
            connect(ip, &CIpAddressEdit::addressChanged, this, [this, id] { RaiseChanged(id); });
            widget = ip;
            break;
        }
        case dlgres::Kind::Progress: {
            auto* progress = new QProgressBar(this);
            progress->setRange(0, 100);
            progress->setValue(0);
            progress->setTextVisible(false);
            widget = progress;
            break;
        }
        }
        widget->setObjectName(kObjectNamePrefix + QString::number(id));
        widget->setGeometry(ToPixels(control.x, control.y, control.w, control.h));
        // Only the template's tab stops take the focus from Tab; the status line still takes a
        // click, so that its text can be selected and copied.
        if (!dlgres::IsTabStop(id) && (widget->focusPolicy() & Qt::TabFocus))
            widget->setFocusPolicy(Qt::ClickFocus);
        // The kind is kept beside the widget because GetText and SetText choose their cast by it.
        // The widgets belong to the dialog as their parent; the entries only point to them.
        m_controls.push_back(Entry{id, control.kind, widget});
    }
    // Each call places one control right after the one before it, so the pairs (0,1), (1,2) and so
    // on build the whole chain.
    for (std::size_t i = 1; i < dlgres::kTabOrder.size(); ++i)
        setTabOrder(Control(dlgres::kTabOrder[i - 1]), Control(dlgres::kTabOrder[i]));
    // Group boxes lie beneath the controls they frame, whatever their place in the template.
    for (const Entry& entry : m_controls)
        if (entry.kind == dlgres::Kind::GroupBox)
            entry.widget->lower();
    NameControlsForScreenReaders();

    if (QWidget* exit = Control(dlgres::IDOK))
        exit->setFocus(Qt::OtherFocusReason);
    // Installed on the application, the filter sees events before any widget does, including the
    // inner widgets of composite fields.
    qApp->installEventFilter(this);
}

void CQtWindow::NameControlsForScreenReaders() {
    // Buttons and text lines are read by their own text; a field by the label beside it, which
    // also takes it as its buddy; the status line and the bar by a name of their own.
    for (const dlgres::FieldLabel& pair : dlgres::kFieldLabels) {
        QWidget* field = Control(pair.field);
        if (field == nullptr)
            continue;
        field->setAccessibleName(Q(pair.label));
        const QRect place = field->geometry();
        QLabel* beside = nullptr;
        for (const Entry& entry : m_controls) {
            auto* label = qobject_cast<QLabel*>(entry.widget);
            // Several labels may carry the same text, so the position decides which one belongs to
            // this field. The accessible name is set above even if no label qualifies.
            if (label == nullptr || label->text() != Q(pair.label))
                continue;
            const QRect at = label->geometry();
            // On the field's row, to its left: the nearest such label.
            if (at.right() < place.left() && at.bottom() >= place.top() && at.top() <= place.bottom() &&
                (beside == nullptr || at.right() > beside->geometry().right()))
                beside = label;
        }
        if (beside != nullptr)
            beside->setBuddy(field);
    }
    if (QWidget* status = Control(dlgres::IDC_STATUS))
        status->setAccessibleName(Q(dlgres::kStatusName));
    if (QWidget* progress = Control(dlgres::IDC_PROGRESS))
        progress->setAccessibleName(Q(dlgres::kProgressName));
}

CQtWindow::~CQtWindow() {
    qApp->removeEventFilter(this);
    // Override cursors form a stack for the whole application; one left behind would stay on every
    // other window.
    if (m_bBusy)
        QGuiApplication::restoreOverrideCursor();
}

// Dialog units are a quarter of the average character width across and an eighth of the character
// height down. With base units of 6 by 13 pixels, x = 10 becomes 15 and a height of 14 becomes 23,
// rounded from 22.75.
QRect CQtWindow::ToPixels(int x, int y, int w, int h) const {
    const int cx = m_baseUnits.width();
    const int cy = m_baseUnits.height();
    return QRect(ScaleRounded(x, cx, 4), ScaleRounded(y, cy, 8), ScaleRounded(w, cx, 4),
                 ScaleRounded(h, cy, 8));
}

// Gives null for an unknown id, which the callers treat as nothing to do.
const CQtWindow::Entry* CQtWindow::Find(int id) const {
    const auto it =
        std::find_if(m_controls.begin(), m_controls.end(), [id](const Entry& e) { return e.id == id; });
    return it == m_controls.end() ? nullptr : &*it;
}

QWidget* CQtWindow::Control(int id) const {
    const Entry* entry = Find(id);
    return entry ? entry->widget : nullptr;
}

void CQtWindow::SetMaskedEdit(int id, CMACAddrEdit* edit) {
    if (auto* field = qobject_cast<CMacLineEdit*>(Control(id)))
        field->SetEdit(edit);
}

// Hands each masked field the control that decides its edits. The handler has to outlive the link,
// as only plain pointers are kept; Detach ends it.
void CQtWindow::Attach(CDialogEvents& events) {
    SetEvents(&events);
    for (const Entry& entry : m_controls)
        if (entry.kind == dlgres::Kind::Edit)
            SetMaskedEdit(entry.id, events.MaskedEdit(entry.id));
}

// Clears the handler and the masked controls together, so that no later signal or key press
// reaches an object that may be gone.
void CQtWindow::Detach() {
    SetEvents(nullptr);
    for (const Entry& entry : m_controls)
        if (entry.kind == dlgres::Kind::Edit)
            SetMaskedEdit(entry.id, nullptr);
}

void CQtWindow::Command(int id, ControlEvent event) {
    if (m_events)
        m_events->OnCommand(id, event);
}

void CQtWindow::RaiseChanged(int id) {
    Command(id, ControlEvent::Changed);
}

// QDialog calls this for Esc and from its own closeEvent. With a handler attached it becomes a
// click on IDCANCEL, and the dialog stays open until the handler calls EndDialog; without one it
// ends here.
void CQtWindow::reject() {
    if (m_events)
        Command(dlgres::IDCANCEL, ControlEvent::Clicked);
    else
        EndDialog(dlgres::IDCANCEL);
}

std::wstring CQtWindow::GetText(int id) const {
    const Entry* entry = Find(id);
    if (!entry)
        return {};
    QString text;
    // The casts rely on the constructor having paired each kind with its widget class; a new kind
    // needs its case here, in SetText and there. A progress bar has no text and gives an empty
    // one.
    switch (entry->kind) {
    case dlgres::Kind::PushButton:
        text = static_cast<QPushButton*>(entry->widget)->text();
        break;
    case dlgres::Kind::Edit:
    case dlgres::Kind::ReadOnlyEdit:
        text = static_cast<QLineEdit*>(entry->widget)->text();
        break;
    case dlgres::Kind::Static:
    case dlgres::Kind::RightStatic:
        text = static_cast<QLabel*>(entry->widget)->text();
        break;
    case dlgres::Kind::GroupBox:
        text = static_cast<CGroupFrame*>(entry->widget)->title();
        break;
    case dlgres::Kind::IpAddress:
        text = static_cast<CIpAddressEdit*>(entry->widget)->address();
        break;
    case dlgres::Kind::Progress:
        break;
    }
    return text.toStdWString();
}

void CQtWindow::SetText(int id, const std::wstring& text) {
    const Entry* entry = Find(id);
    if (!entry)
        return;
    switch (entry->kind) {
    case dlgres::Kind::PushButton:
        static_cast<QPushButton*>(entry->widget)->setText(Q(text));
        break;
    case dlgres::Kind::Edit:
    case dlgres::Kind::ReadOnlyEdit:
        static_cast<QLineEdit*>(entry->widget)->setText(Q(text));
        // Setting text from code emits no textEdited, so the change is reported by hand, even when
        // the text is the same as before. The report is a direct call: a handler that sets this
        // field again in reply is entered a second time before the first call returns.
        RaiseChanged(id);
        break;
    case dlgres::Kind::Static:
    case dlgres::Kind::RightStatic:
        static_cast<QLabel*>(entry->widget)->setText(Q(text));
        break;
    case dlgres::Kind::GroupBox:
        static_cast<CGroupFrame*>(entry->widget)->setTitle(Q(text));
        break;
    case dlgres::Kind::IpAddress: {
        auto* ip = static_cast<CIpAddressEdit*>(entry->widget);
        {
            const QSignalBlocker blocker(ip); // one notification, raised below
            ip->setAddress(Q(text));
        }
        RaiseChanged(id);
        break;
    }
    case dlgres::Kind::Progress:
        break;
    }
}

void CQtWindow::Enable(int id, bool enable) {
    if (QWidget* widget = Control(id))
        widget->setEnabled(enable);
}

void CQtWindow::Show(int id, bool show) {
    if (QWidget* widget = Control(id))
        widget->setVisible(show);
}

bool CQtWindow::IsEnabled(int id) const {
    const QWidget* widget = Control(id);
    return widget && widget->isEnabled();
}

bool CQtWindow::IsVisible(int id) const {
    const QWidget* widget = Control(id);
    // Asks whether the control would show if the dialog were shown, so the answer is right before
    // the dialog appears as well.
    return widget && widget->isVisibleTo(this);
}

// Draws at once instead of waiting for the event loop, so a new text is seen while a command still
// keeps the thread.
void CQtWindow::Repaint(int id) {
    if (QWidget* widget = Control(id))
        widget->repaint();
}

void CQtWindow::SetProgressRange(int id, int low, int high) {
    if (auto* progress = qobject_cast<QProgressBar*>(Control(id)))
        progress->setRange(low, high);
}

void CQtWindow::SetProgressPos(int id, int pos) {
    // The bar ignores a value outside its range; the position is held inside it instead.
    if (auto* progress = qobject_cast<QProgressBar*>(Control(id)))
        progress->setValue(
            std::clamp(pos, progress->minimum(), std::max(progress->minimum(), progress->maximum())));
}

// Positions are in wide characters, as the layer counts them. Without a selection both are the
// caret's position; for an unknown id or a control without a line edit both are 0.
void CQtWindow::GetSelection(int id, int& start, int& end) const {
    start = end = 0;
    const auto* edit = qobject_cast<const QLineEdit*>(Control(id));
    if (!edit)
        return;
    const QString text = edit->text();
    if (edit->hasSelectedText()) {
        start = ToWideIndex(text, edit->selectionStart());
        end = ToWideIndex(text, edit->selectionEnd());
    } else {
        start = end = ToWideIndex(text, edit->cursorPosition());
    }
}

void CQtWindow::SetSelection(int id, int start, int end) {
    auto* edit = qobject_cast<QLineEdit*>(Control(id));
    if (!edit)
        return;
    const QString text = edit->text();
    // Negative positions count as 0, and ones beyond the text as its end. The ends may come in
    // either order: 5 and 2 select the three characters from 2, with the caret at the right end.
    const int first = ToUtf16Index(text, std::max(start, 0));
    const int last = ToUtf16Index(text, std::max(end, 0));
    if (first == last)
        edit->setCursorPosition(first);
    else
        edit->setSelection(std::min(first, last), std::abs(last - first));
}

void CQtWindow::ScrollCaret(int id) {
    // A line edit keeps its cursor in view by itself; a repaint request brings it there now.
    if (QWidget* widget = Control(id))
        widget->update();
}

void CQtWindow::CopySelection(int id) {
    if (auto* edit = qobject_cast<QLineEdit*>(Control(id)))
        edit->copy();
}

std::optional<std::wstring> CQtWindow::ClipboardText() {
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    // No text on the clipboard gives no value, which the caller can tell apart from an empty text.
    if (!mime || !mime->hasText())
        return std::nullopt;
    return mime->text().toStdWString();
}

MsgAnswer CQtWindow::MessageBox(const std::wstring& text, const std::wstring& caption, MsgIcon icon,
                                MsgButtons buttons) {
    if (m_boxHook)
        return m_boxHook(text, caption, icon, buttons);
    return ShowQtMessageBox(this, text, caption, icon, buttons);
}

std::optional<std::wstring> CQtWindow::ChooseOpenFile(const std::wstring& filterName,
                                                      const std::wstring& pattern) {
    if (m_fileHook)
        return m_fileHook(filterName, pattern);
    // The entry's name usually shows its pattern already ("Firmware (*.bin)").
    QString filter = Q(filterName);
    // Qt reads the file pattern from the parentheses, so one is added if the name lacks it:
    // "Firmware" with "*.bin" becomes "Firmware (*.bin)", and a name that already has it is left
    // alone.
    if (!filter.contains(QLatin1Char('(') + Q(pattern) + QLatin1Char(')')))
        filter += QStringLiteral(" (%1)").arg(Q(pattern));
    const QString path = QFileDialog::getOpenFileName(this, QString(), QString(), filter);
    if (path.isEmpty())
        return std::nullopt;
    return path.toStdWString();
}

void CQtWindow::EndDialog(int result) {
    // Set before done, so that whatever runs on the dialog's finished signal already finds it
    // true.
    m_bEnded = true;
    QDialog::done(result);
}

void CQtWindow::SetBusy(bool busy) {
    // A repeated call changes nothing, which keeps each override cursor paired with one restore.
    // Calls do not nest: a single SetBusy(false) ends the state however often true was passed.
    if (busy == m_bBusy)
        return;
    if (busy) {
        m_bBusy = true;
        QGuiApplication::setOverrideCursor(Qt::BusyCursor);
        return;
    }
    // Input that arrived in the command's last moments is still the command's: drop it now,
    // before the window takes input again.
    ServeEvents();
    m_bBusy = false;
    QGuiApplication::restoreOverrideCursor();
}

void CQtWindow::ServeEvents() {
    // An event handled below may lead back here; the inner call returns at once, so the event
    // loops do not pile up on the stack.
    if (m_bServing)
        return;
    m_bServing = true;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    m_bServing = false;
}

namespace {

// Keys that press a button of the dialog.
bool PressesButton(int key) {
    return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space || key == Qt::Key_Select;
}

// Lists the input dropped while busy. Key presses and releases are missing because the filter
// treats them first, with its record of held keys; painting, timers and the like must pass, or the
// window would freeze on screen.
bool IsUserInput(QEvent::Type type) {
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::InputMethod:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::Drop:
        return true;
    default:
        return false;
    }
}

} // namespace

// Returning true swallows the event, false lets it go on to its widget.
bool CQtWindow::eventFilter(QObject* watched, QEvent* event) {
    if (!watched->isWidgetType() || static_cast<QWidget*>(watched)->window() != this)
        return false; // another window, such as a box the command shows, takes its input
    const QEvent::Type type = event->type();
    if (type == QEvent::KeyPress || type == QEvent::KeyRelease) {
        const auto* key = static_cast<const QKeyEvent*>(event);
        const bool press = type == QEvent::KeyPress;
        if (m_bBusy) {
            // Keys pressed during a command are remembered until they are really let go. Someone
            // who holds Enter when the command ends would otherwise press the focused button again
            // with the next repeat.
            if (press)
                m_heldKeys.insert(key->key());
            else if (!key->isAutoRepeat())
                m_heldKeys.remove(key->key());
            return true;
        }
        // The command is over but this key is still down from it: its repeats are dropped, and so
        // is its release, which also clears the record. The next fresh press works normally.
        // Repeats can arrive as release and press pairs, so only a release that is no repeat
        // counts as letting go.
        if (m_heldKeys.contains(key->key())) {
            if (!press && !key->isAutoRepeat())
                m_heldKeys.remove(key->key());
            return true;
        }
        // When idle, a held Enter or Space presses a button once and not over and over; other
        // keys, such as Backspace or the arrows, go on repeating.
        return press && key->isAutoRepeat() && PressesButton(key->key());
    }
    return m_bBusy && IsUserInput(type);
}

void CQtWindow::closeEvent(QCloseEvent* event) {
    // No close request ends the window while a command runs.
    if (m_bBusy) {
        event->ignore();
        return;
    }
    // The base class calls reject, so a close request takes the same way as Esc.
    QDialog::closeEvent(event);
}
