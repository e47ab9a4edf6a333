#pragma once
// A one-line notice floating over the top edge of the review canvas: a symbol and a text on a
// translucent capsule. Clicks and hovers pass through it to the canvas.

#include <string>

#include <QWidget>

class QLabel;

namespace tarnwick {

class StatusCapsule : public QWidget {
public:
    explicit StatusCapsule(QWidget* parent = nullptr);

    // The text is shown as it is.
    void set(const QString& text, const std::string& systemImage);
    QString text() const;
    const std::string& systemImage() const { return systemImage_; }

    // Centred 12 pixels below the top of `area`, at most its width less 24 on each side.
    void place(const QRect& area);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refreshSymbol();

    QLabel* symbol_;
    QLabel* text_;
    std::string systemImage_;
};

}  // namespace tarnwick
