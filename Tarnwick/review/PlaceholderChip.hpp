#pragma once
// The placeholder an item will receive, as a tinted chip.

#include <QWidget>

namespace tarnwick {

class PlaceholderChip : public QWidget {
    Q_OBJECT
public:
    explicit PlaceholderChip(const QString& text, QWidget* parent = nullptr);

    const QString& text() const { return text_; }
    void setText(const QString& text);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
};

}  // namespace tarnwick
