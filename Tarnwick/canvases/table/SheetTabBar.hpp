#pragma once
// The strip of toggle buttons along the bottom of the table canvas, one per sheet; it scrolls
// sideways when the buttons do not fit.

#include <functional>
#include <vector>

#include <QAbstractButton>
#include <QString>
#include <QStringList>
#include <QWidget>

class QScrollArea;

namespace tarnwick {

// A recessed toggle that elides its name in the middle; the full name is its tooltip.
class SheetTabButton : public QAbstractButton {
public:
    SheetTabButton(int index, const QString& name, QWidget* parent);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool hovered_ = false;
};

class SheetTabBar : public QWidget {
public:
    static constexpr int barHeight = 32;

    explicit SheetTabBar(QWidget* parent = nullptr);

    // Same names keep the buttons and their states; other names replace every button, all off.
    void setNames(const QStringList& names);
    // Turns on the button of `index` (and off all others) and scrolls it into view.
    void select(int index);

    std::function<void(int index)> onSelect;

    const std::vector<SheetTabButton*>& buttons() const { return buttons_; }
    const QStringList& names() const { return names_; }

    QSize sizeHint() const override { return {0, barHeight}; }
    QSize minimumSizeHint() const override { return {0, 0}; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void choose(int index);
    void layOut();

    QScrollArea* scroll_;
    QWidget* strip_;
    std::vector<SheetTabButton*> buttons_;
    QStringList names_;
};

}  // namespace tarnwick
