#pragma once
// What the main window shows before any file is added: an invitation to drop files, with a button
// that opens them. The window owns the drop itself; this view only shows whether a drag hovers.

#include <QWidget>

#include "Tarnwick/shell/Desktop.hpp"

class QPushButton;
class QVariantAnimation;

namespace tarnwick {

class DropZoneView : public QWidget {
public:
    explicit DropZoneView(Desktop& desktop, QWidget* parent = nullptr);

    void setTargeted(bool targeted);
    bool isTargeted() const { return targeted_; }

    QPushButton& openButton() { return *open_; }
    // The card's rectangle in this view.
    QRect cardRect() const;
    // The card's colours now: fill and dashed border (they move between the two looks on a change).
    QColor cardFill() const;
    QColor cardBorder() const;

private:
    class Card;

    Desktop& desktop_;
    bool targeted_ = false;
    // 0 = at rest, 1 = targeted; animated between.
    double blend_ = 0;
    Card* card_;
    QPushButton* open_;
    QVariantAnimation* animation_;
};

}  // namespace tarnwick
