#pragma once
// Text styles, tints and small pieces shared by the popovers and the detections inspector.

#include <string_view>

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>

#include "app/CanvasLooks.hpp"

class QHBoxLayout;
class QPainter;
class QVBoxLayout;
class QWidget;

namespace tarnwick::PopoverStyle {

enum class TextStyle { headline, body, callout, caption, caption2 };

// The style's font on top of the widget's own family.
QFont font(TextStyle style, const QFont& base);
// The same size in the fixed-pitch family, medium weight when asked.
QFont monospaced(TextStyle style, bool medium = false);

// A label colour of the widget's palette.
QColor color(const QWidget& widget, ColorToken token);
// Draws the widget's text in `color` (labels and buttons read WindowText / ButtonText).
void setTextColor(QWidget& widget, const QColor& color);

// A label showing a symbol `size` points high in a box `boxWidth` wide, centred in it.
QLabel* symbolLabel(std::string_view name, const QColor& color, int size, int boxWidth, QWidget* parent = nullptr);
void setSymbol(QLabel& label, std::string_view name, const QColor& color, int size);

// A thin horizontal divider across the full width.
QWidget* divider(QWidget* parent = nullptr);

// The rounded background of a row (radius 5) in `color` at `opacity`, and the keyboard focus ring around it.
void fillRow(QPainter& painter, const QRect& rect, QColor color, double opacity);
void drawFocusRing(QPainter& painter, const QWidget& widget);

// Menu and button texts read "&" as a shortcut marker; a literal one is doubled.
QString literalMnemonic(const QString& text);

QString fromView(std::string_view text);

class ElidedLabel;

// A popover's header: a symbol in a box 18 wide beside a column of titles whose first line is a
// headline of at most two lines.
struct Header {
    QHBoxLayout* row;
    QLabel* symbol;
    QVBoxLayout* titles;
    ElidedLabel* title;
};
Header header(QWidget& parent, int titleSpacing);

// Plain text on at most `lines` lines, cut in the middle when longer.
class ElidedLabel : public QLabel {
public:
    explicit ElidedLabel(int lines, QWidget* parent = nullptr);
    void setFullText(const QString& text);
    const QString& fullText() const { return full_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void fit();
    int lines_;
    QString full_;
};

}  // namespace tarnwick::PopoverStyle
