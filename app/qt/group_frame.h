// A group box drawn as the native dialog controls draw it: an etched frame whose
// top line runs through the middle of the caption, the caption cut into it.
#pragma once

#include <QWidget>

class CGroupFrame final : public QWidget {
    Q_OBJECT
public:
    explicit CGroupFrame(const QString& title, QWidget* parent = nullptr);
    QString title() const { return m_title; }
    void setTitle(const QString& title);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_title;
};
