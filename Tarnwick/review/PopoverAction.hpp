#pragma once
// A full-width action row of a popover: a symbol and a title, lit faintly under the pointer; the
// whole row, empty trailing part included, takes the click.

#include <functional>
#include <string>

#include <QAbstractButton>

namespace tarnwick {

class PopoverAction : public QAbstractButton {
    Q_OBJECT
public:
    PopoverAction(const QString& title, std::string systemImage, std::function<void()> action,
                  QWidget* parent = nullptr);

    bool hovering() const { return hovering_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    std::string systemImage_;
    std::function<void()> action_;
    bool hovering_ = false;
    // The ring shows only when the keyboard brought the focus, not on the popover's first focus.
    bool keyboardFocus_ = false;
};

}  // namespace tarnwick
