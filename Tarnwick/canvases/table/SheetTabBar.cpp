/*
 * Shows one checkable button per sheet name on a strip that slides inside a scroll area with
 * hidden scroll bars, and paints buttons and background by hand. New names rebuild the buttons and
 * lay them out; a resize lays them out again. A click runs through choose, which updates the
 * checked state with select and then calls onSelect. Calling select directly makes no callback, so
 * the owner can call it from its own onSelect handler without a loop.
 */
#include "Tarnwick/canvases/table/SheetTabBar.hpp"

#include <algorithm>
#include <cmath>

#include <QEnterEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

#include "Tarnwick/shell/Palette.hpp"
#include "Tarnwick/shell/PlainText.hpp"

namespace tarnwick {

namespace {
constexpr int stripInset = 8;
constexpr int buttonGap = 4;
constexpr int textPadding = 8;
constexpr int minimumButtonWidth = 44;
constexpr int maximumButtonWidth = 220;

QFont smallFont() {
    QFont font;
    font.setPixelSize(11);
    return font;
}
}  // namespace

SheetTabButton::SheetTabButton(int index, const QString& name, QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    // Qt's own exclusivity stays off because select sets the checked state of the whole row. A
    // click on the checked button toggles it off first, and select then turns it on again.
    setAutoExclusive(false);
    setFocusPolicy(Qt::TabFocus);
    setFont(smallFont());
    setText(name);
    setProperty("tabIndex", index);
    setToolTip(PlainText::toolTip(name));
    // A sheet without a name shows "Sheet"; its label says it once.
    setAccessibleName(name == QStringLiteral("Sheet") ? name : QStringLiteral("Sheet ") + name);
}

// The 12 here and the 8 that layOut adds outweigh the 16 paintEvent takes off for padding: a
// 60-pixel name gives a hint of 72, a button of 80 and a text box of 64, so it is not elided.
QSize SheetTabButton::sizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()) + 12, metrics.height() + 6};
}

void SheetTabButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor ink = palette().color(QPalette::WindowText);
    if (isChecked() || hovered_ || isDown()) {
        QColor fill = ink;
        fill.setAlphaF(isChecked() ? 0.13 : 0.06);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    }
    painter.setPen(isChecked() ? ink : Palette::color(ColorToken::secondaryLabel, palette()));
    const QRect textBox = rect().adjusted(textPadding, 0, -textPadding, 0);
    const QString shown = QFontMetrics(font()).elidedText(text(), Qt::ElideMiddle, textBox.width());
    painter.drawText(textBox, Qt::AlignCenter | Qt::TextSingleLine, shown);
}

void SheetTabButton::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void SheetTabButton::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

// The strip starts without a parent; setWidget hands it to the scroll area, which then owns it. It
// is not resizable by the area because layOut sets its size.
SheetTabBar::SheetTabBar(QWidget* parent) : QWidget(parent), scroll_(new QScrollArea(this)), strip_(new QWidget) {
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setWidgetResizable(false);
    scroll_->viewport()->setAutoFillBackground(false);
    scroll_->setStyleSheet(QString());
    scroll_->setBackgroundRole(QPalette::Window);
    strip_->setAutoFillBackground(false);
    scroll_->setWidget(strip_);
    setAccessibleName(QStringLiteral("Sheets"));
}

void SheetTabBar::setNames(const QStringList& names) {
    if (names == names_) return;
    names_ = names;
    for (SheetTabButton* button : buttons_) {
        button->hide();
        // Deletion waits for the event loop, so a button whose click is still being handled is not
        // destroyed under it. Hiding it first takes it off the strip at once.
        button->deleteLater();
    }
    buttons_.clear();
    for (int index = 0; index < names.size(); ++index) {
        auto* button = new SheetTabButton(index, names[index], strip_);
        connect(button, &QAbstractButton::clicked, this, [this, index] { choose(index); });
        // Children added to a parent that is already visible stay hidden until shown.
        button->show();
        buttons_.push_back(button);
    }
    layOut();
}

// An index out of range turns the whole row off and leaves the scroll position alone.
void SheetTabBar::select(int index) {
    for (std::size_t i = 0; i < buttons_.size(); ++i) buttons_[i]->setChecked(static_cast<int>(i) == index);
    if (index >= 0 && index < static_cast<int>(buttons_.size())) scroll_->ensureWidgetVisible(buttons_[index], 0, 0);
}

void SheetTabBar::choose(int index) {
    if (index < 0 || index >= static_cast<int>(buttons_.size())) return;
    select(index);
    if (onSelect) onSelect(index);
}

void SheetTabBar::layOut() {
    const int width = this->width();
    // The top point is the separator line.
    const int stripHeight = std::max(height() - 1, 0);
    const QRect scrollFrame(0, 1, width, stripHeight);
    if (scroll_->geometry() != scrollFrame) scroll_->setGeometry(scrollFrame);
    int x = stripInset;
    for (SheetTabButton* button : buttons_) {
        const QSize hint = button->sizeHint();
        const int w = std::min(std::max(hint.width() + textPadding, minimumButtonWidth), maximumButtonWidth);
        const int h = hint.height();
        // With a strip of 31 and a button of 20 the offset is 5.5, rounded to 6.
        const int y = static_cast<int>(std::lround((stripHeight - h) / 2.0));
        const QRect frame(x, y, w, h);
        if (button->geometry() != frame) button->setGeometry(frame);
        x += w + buttonGap;
    }
    // x already holds one gap after the last button; a second makes the right margin 8, equal to
    // stripInset. A single 80-pixel button ends at 88 and the content at 96.
    const int contentWidth = x + buttonGap;
    const QSize stripSize(std::max(width, buttons_.empty() ? 12 : contentWidth), stripHeight);
    if (strip_->size() != stripSize) strip_->resize(stripSize);
}

void SheetTabBar::resizeEvent(QResizeEvent*) { layOut(); }

void SheetTabBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    painter.fillRect(QRect(0, 0, width(), 1), Palette::separator(palette()));
}

}  // namespace tarnwick
