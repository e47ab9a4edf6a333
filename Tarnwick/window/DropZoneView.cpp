/*
 * Builds the start page and animates its card between a resting and a highlighted look.
 * setTargeted starts an animation that moves blend_ between 0 and 1; each step asks the card to
 * repaint, and the card's paint code reads its colours back through cardFill and cardBorder, which
 * mix the two looks by blend_. The button passes straight to the model.
 */
#include "Tarnwick/window/DropZoneView.hpp"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "Tarnwick/shell/Palette.hpp"
#include "Tarnwick/shell/Symbols.hpp"
#include "Tarnwick/window/AppIcon.hpp"

namespace tarnwick {

namespace {

// Blends channel by channel, alpha included: t = 0 gives from, t = 1 gives to. Alphas of 0.025 and
// 0.08 at t = 0.5 give 0.0525. t is not clamped here, so callers keep it within 0 to 1.
QColor mix(const QColor& from, const QColor& to, double t) {
    auto lerp = [t](double a, double b) { return a + (b - a) * t; };
    QColor result;
    result.setRgbF(static_cast<float>(lerp(from.redF(), to.redF())), static_cast<float>(lerp(from.greenF(), to.greenF())),
                   static_cast<float>(lerp(from.blueF(), to.blueF())), static_cast<float>(lerp(from.alphaF(), to.alphaF())));
    return result;
}

// Scales the alpha the colour already has instead of replacing it, so a colour at 0.5 with a
// factor of 0.4 ends at 0.2.
QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(static_cast<float>(color.alphaF() * alpha));
    return color;
}

// The scale is relative to the font the label starts with: 10 pt at 1.15 becomes 11.5 pt. Relies
// on a font sized in points, as pointSizeF returns -1 for one sized in pixels.
QLabel* textLabel(const QString& text, double scale, const QColor& colour, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * scale);
    label->setFont(font);
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, colour);
    label->setPalette(colours);
    return label;
}

}  // namespace

class DropZoneView::Card : public QWidget {
public:
    explicit Card(DropZoneView& zone) : QWidget(&zone), zone_(zone) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Insets by half of the 1.5 pen width, because a stroke is centred on its path; otherwise
        // the outer half would be cut off at the widget's edge.
        const QRectF box = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
        QPainterPath shape;
        shape.addRoundedRect(box, 24, 24);
        painter.fillPath(shape, zone_.cardFill());
        QPen border(zone_.cardBorder(), 1.5);
        // Dash lengths are in pen widths: 7 on, 5 off.
        border.setDashPattern({7 / 1.5, 5 / 1.5});
        painter.setPen(border);
        painter.drawPath(shape);
    }

private:
    DropZoneView& zone_;
};

DropZoneView::DropZoneView(Desktop& desktop, QWidget* parent)
    : QWidget(parent), desktop_(desktop), animation_(new QVariantAnimation(this)) {
    const QPalette& colours = palette();
    const QColor secondary = Palette::color(ColorToken::secondaryLabel, colours);
    const QColor tertiary = Palette::color(ColorToken::tertiaryLabel, colours);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(28);
    // Matches the stretch added at the end, which keeps the content centred vertically.
    column->addStretch(1);

    card_ = new Card(*this);
    card_->setMaximumWidth(660);
    auto* cardColumn = new QVBoxLayout(card_);
    cardColumn->setContentsMargins(56, 44, 56, 44);
    cardColumn->setSpacing(14);

    auto* icon = new QLabel(card_);
    icon->setPixmap(AppIcon::icon().pixmap(112, 112));
    icon->setFixedSize(112, 112);
    auto* shadow = new QGraphicsDropShadowEffect(icon);
    shadow->setColor(QColor(0, 0, 0, 31));
    shadow->setBlurRadius(16);
    shadow->setOffset(0, 3);
    icon->setGraphicsEffect(shadow);
    cardColumn->addWidget(icon, 0, Qt::AlignHCenter);

    auto* title = textLabel(QStringLiteral("Drop Files to Mask"), 2.0, colours.color(QPalette::WindowText), card_);
    QFont titleFont = title->font();
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    title->setAlignment(Qt::AlignHCenter);
    cardColumn->addWidget(title, 0, Qt::AlignHCenter);

    auto* summary = textLabel(QStringLiteral("Tarnwick finds names, contact details, ID numbers and other personal data, "
                                             "and replaces them with placeholders like [PERSON_1] in a new copy of the file."),
                              1.15, secondary, card_);
    summary->setWordWrap(true);
    summary->setAlignment(Qt::AlignHCenter);
    summary->setMaximumWidth(480);
    cardColumn->addWidget(summary, 0, Qt::AlignHCenter);

    open_ = new QPushButton(QStringLiteral("Open Files…"), card_);
    open_->setMinimumWidth(128);
    const QColor accent = Palette::accent(colours);
    // The two-string arg call fills %1 and %2 together and the next calls fill %3 and %4, so their
    // order matters. A styled button loses its native pressed look, hence the rule with a darker
    // accent.
    open_->setStyleSheet(
        QStringLiteral("QPushButton { background-color: %1; color: %2; border: none; border-radius: 7px;"
                       " padding: 7px 18px; font-size: %3pt; }"
                       "QPushButton:pressed { background-color: %4; }")
            .arg(accent.name(), colours.color(QPalette::HighlightedText).name())
            .arg(open_->font().pointSizeF() * 1.1)
            .arg(accent.darker(115).name()));
    cardColumn->addSpacing(6);
    cardColumn->addWidget(open_, 0, Qt::AlignHCenter);
    connect(open_, &QPushButton::clicked, this, [this] { desktop_.model.openFiles(); });

    auto* cardRow = new QHBoxLayout();
    cardRow->addWidget(card_);
    column->addLayout(cardRow);

    auto* footer = new QVBoxLayout();
    footer->setSpacing(6);
    auto* privacy = new QHBoxLayout();
    privacy->setSpacing(6);
    auto* lock = new QLabel(this);
    const int lockSide = fontMetrics().height();
    lock->setPixmap(Symbols::pixmap("lock.shield", secondary, lockSide, devicePixelRatioF()));
    privacy->addStretch(1);
    privacy->addWidget(lock);
    privacy->addWidget(
        textLabel(QStringLiteral("Works entirely on this computer. Tarnwick never sends your files anywhere."), 1.0, secondary, this));
    privacy->addStretch(1);
    footer->addLayout(privacy);
    auto* kinds = textLabel(QStringLiteral("Word, Excel, PowerPoint, OpenDocument, PDF, images, RTF, email, CSV, JSON, "
                                           "HTML and plain text."),
                            0.92, tertiary, this);
    kinds->setAlignment(Qt::AlignHCenter);
    footer->addWidget(kinds);
    column->addLayout(footer);
    column->addStretch(1);

    animation_->setDuration(150);
    animation_->setEasingCurve(QEasingCurve::OutCubic);
    // The only place blend_ changes after construction, which lets setTargeted start from the look
    // on screen.
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        blend_ = value.toDouble();
        card_->update();
    });
}

void DropZoneView::setTargeted(bool targeted) {
    // A hovering drag reports the same state over and over; without this check each report would
    // restart the animation.
    if (targeted == targeted_) return;
    targeted_ = targeted;
    animation_->stop();
    // Starting from the current blend avoids a jump when the direction turns midway: a drag that
    // leaves at 0.6 fades from 0.6 to 0, still over the full 150 ms.
    animation_->setStartValue(blend_);
    animation_->setEndValue(targeted ? 1.0 : 0.0);
    animation_->start();
}

QRect DropZoneView::cardRect() const { return card_->geometry(); }

QColor DropZoneView::cardFill() const {
    const QPalette& colours = palette();
    // At rest a 2.5% tint of the text colour, when targeted an 8% tint of the accent.
    return mix(withAlpha(colours.color(QPalette::WindowText), 0.025), withAlpha(Palette::accent(colours), 0.08), blend_);
}

QColor DropZoneView::cardBorder() const {
    const QPalette& colours = palette();
    return mix(withAlpha(Palette::color(ColorToken::secondaryLabel, colours), 0.4), Palette::accent(colours), blend_);
}

}  // namespace tarnwick
