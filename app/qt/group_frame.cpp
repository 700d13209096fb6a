#include "app/qt/group_frame.h"

#include <QPainter>

CGroupFrame::CGroupFrame(const QString& title, QWidget* parent) : QWidget(parent), m_title(title) {
    // A frame drawn around other controls: it takes neither clicks nor the focus.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    // A screen reader reads the caption without the blanks that keep it off the frame's line.
    setAccessibleName(title.trimmed());
}

void CGroupFrame::setTitle(const QString& title) {
    if (title == m_title)
        return;
    m_title = title;
    setAccessibleName(title.trimmed());
    update();
}

void CGroupFrame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QFontMetrics metrics(font());
    // The frame's top line lies half a text line down, through the middle of the caption.
    const int top = metrics.height() / 2;
    const QRect outer(0, top, width() - 1, height() - top - 1);
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawRect(outer.adjusted(0, 0, -1, -1));
    painter.setPen(palette().color(QPalette::Light));
    painter.drawRect(outer.adjusted(1, 1, 0, 0));
    if (m_title.isEmpty())
        return;
    const QRect caption(metrics.averageCharWidth(), 0, metrics.horizontalAdvance(m_title), metrics.height());
    painter.fillRect(caption, palette().color(QPalette::Window));
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    painter.drawText(caption, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_title);
}
