#pragma once
// A file name or status line that must stay on one line whatever the width.

#include <QColor>
#include <QString>
#include <QWidget>

namespace tarnwick {

// One line of plain text, shortened with "…" where it does not fit.
class ElidedLabel : public QWidget {
public:
    ElidedLabel(Qt::TextElideMode mode, QWidget* parent = nullptr);
    void setText(const QString& text);
    const QString& text() const { return text_; }
    QString shownText() const;
    void setColor(const QColor& color);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Qt::TextElideMode mode_;
    QString text_;
    QColor color_;
};

}  // namespace tarnwick
