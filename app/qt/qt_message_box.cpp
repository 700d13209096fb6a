/*
 * Shows a modal Qt message box and turns the button that closed it into a MsgAnswer. The call
 * returns only after the user has answered, with Qt's event loop running meanwhile.
 */
#include "app/qt/qt_message_box.h"

#include <QMessageBox>
#include <QString>

namespace {

QMessageBox::Icon ToQtIcon(MsgIcon icon) {
    switch (icon) {
    case MsgIcon::Warning:
        return QMessageBox::Warning;
    case MsgIcon::Question:
        return QMessageBox::Question;
    case MsgIcon::Information:
        return QMessageBox::Information;
    case MsgIcon::Error:
    case MsgIcon::Stop:
        // Error and Stop share the critical icon, as does a value outside the enumeration.
        break;
    }
    return QMessageBox::Critical;
}

} // namespace

MsgAnswer ShowQtMessageBox(QWidget* parent, const std::wstring& text, const std::wstring& caption,
                           MsgIcon icon, MsgButtons buttons) {
    QMessageBox::StandardButtons set = QMessageBox::Ok;
    QMessageBox::StandardButton initial = QMessageBox::Ok;
    if (buttons == MsgButtons::OkCancel) {
        set = QMessageBox::Ok | QMessageBox::Cancel;
    } else if (buttons == MsgButtons::YesNo) {
        set = QMessageBox::Yes | QMessageBox::No;
        initial = QMessageBox::No;
    }
    QMessageBox box(ToQtIcon(icon), QString::fromStdWString(caption), QString::fromStdWString(text), set,
                    parent);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(initial);
    // Esc and closing the box then answer No.
    if (buttons == MsgButtons::YesNo)
        box.setEscapeButton(QMessageBox::No);
    switch (box.exec()) {
    case QMessageBox::Ok:
        return MsgAnswer::Ok;
    case QMessageBox::Yes:
        return MsgAnswer::Yes;
    case QMessageBox::No:
        return MsgAnswer::No;
    // Reached when Cancel, or anything but the three buttons above, closed the box; the answer is
    // the declining one of the set shown.
    default:
        return buttons == MsgButtons::YesNo ? MsgAnswer::No : MsgAnswer::Cancel;
    }
}
