/*
 * Paints a small badge for one file: a progress ring while it is queued or being scanned, then a
 * symbol, a dot or nothing. Changes to the file arrive through the watch and go to refresh(),
 * which updates shown_, directly or through the animation, and asks for a repaint. Painting picks
 * its look at that moment and takes the ring's length from shown_, so the ring can glide while the
 * file's own progress jumps.
 */
#include "Tarnwick/window/StatusBadge.hpp"

#include <algorithm>

#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include "Tarnwick/shell/Palette.hpp"
#include "Tarnwick/shell/PlainText.hpp"
#include "Tarnwick/shell/Symbols.hpp"

namespace tarnwick {

// shown_ starts from item_, as the parameter has been moved from by then. Starting at the current
// progress means a new badge does not animate up from zero.
StatusBadge::StatusBadge(std::shared_ptr<FileItem> item, QWidget* parent)
    : QWidget(parent), item_(std::move(item)), shown_(item_->progress()), animation_(new QVariantAnimation(this)) {
    setFixedSize(side, side);
    // Clicks on the badge go to the widget beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    animation_->setDuration(150);
    animation_->setEasingCurve(QEasingCurve::Linear);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        shown_ = value.toDouble();
        update();
    });
    watch_ = ModelWatch<FileItem::Field>(item_->observers(), [this](FileItem::Field field) {
        switch (field) {
            case FileItem::Field::status:
            case FileItem::Field::progress:
            case FileItem::Field::scan:
            case FileItem::Field::exportedURL:
            case FileItem::Field::hasBeenReviewed:
                // Progress changes are animated; the other fields change the look or the text,
                // which switch at once.
                refresh(field == FileItem::Field::progress);
                break;
            default:
                break;
        }
    });
    refresh(false);
}

StatusBadge::~StatusBadge() = default;

StatusBadge::Look StatusBadge::lookOf(const FileItem& item) {
    switch (item.status().kind) {
        case FileItem::Status::Kind::queued:
        case FileItem::Status::Kind::scanning:
            return Look::ring;
        case FileItem::Status::Kind::failed:
            return Look::failed;
        case FileItem::Status::Kind::ready:
            break;
    }
    // The order is the priority when several apply: an exported file shows the check mark even if
    // it needs manual review, and the need for review hides the unreviewed dot.
    if (item.exportedURL()) return Look::exported;
    if (item.needsManualReview()) return Look::uncheckedContent;
    if (!item.hasBeenReviewed()) return Look::unreviewed;
    return Look::nothing;
}

void StatusBadge::refresh(bool animate) {
    const double target = item_->progress();
    if (animate && target != shown_) {
        animation_->stop();
        // Starts from what is on screen, so a new target midway causes no jump: going from 0.2 to
        // 0.5, the ring is at 0.35 after 75 ms and heads for the next target from there.
        animation_->setStartValue(shown_);
        animation_->setEndValue(target);
        animation_->start();
    } else if (animation_->state() != QAbstractAnimation::Running) {
        // A running animation is left to finish, so a status change does not cut it short.
        shown_ = target;
    }
    setAccessibleDescription(PlainText::fromUtf8(item_->statusText()));
    update();
}

void StatusBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& colours = palette();
    const QRectF whole(0, 0, side, side);
    const QColor background = colours.color(QPalette::Window);
    auto disc = [&](const QRectF& rect, const QColor& colour) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawEllipse(rect);
    };
    auto symbol = [&](std::string_view name, const QColor& colour) {
        // The device pixel ratio is passed on so that the symbol stays sharp on scaled displays.
        painter.drawPixmap(whole.toRect(), Symbols::pixmap(name, colour, side, devicePixelRatioF()));
    };

    switch (look()) {
        case Look::ring: {
            disc(whole, background);
            // The 2-wide pen reaches 1 beyond the circle, so the inset of 2 keeps the ring inside
            // the badge with a rim of background.
            const QRectF circle = whole.adjusted(2, 2, -2, -2);
            QColor track = Palette::color(ColorToken::secondaryLabel, colours);
            track.setAlphaF(track.alphaF() * 0.25);
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(track, 2));
            painter.drawEllipse(circle);
            // Starts at the top and grows clockwise; never shorter than a sliver, so a queued file shows.
            const double fraction = std::clamp(std::max(shown_, 0.04), 0.0, 1.0);
            painter.setPen(QPen(Palette::accent(colours), 2, Qt::SolidLine, Qt::RoundCap));
            // Angles are in sixteenths of a degree, from three o'clock, and negative spans run
            // clockwise. A quarter gives -1440; the smallest fraction, 0.04, gives -230, about 14
            // degrees.
            painter.drawArc(circle, 90 * 16, -static_cast<int>(fraction * 360 * 16));
            break;
        }
        case Look::failed:
        case Look::uncheckedContent:
            symbol("exclamationmark.triangle.fill", Palette::systemOrange(colours));
            break;
        case Look::exported:
            disc(whole, background);
            symbol("checkmark.circle.fill", Palette::systemGreen(colours));
            break;
        case Look::unreviewed:
            disc(whole, background);
            // The inset of 3 leaves a background border, which sets the dot off from whatever lies
            // beneath.
            disc(whole.adjusted(3, 3, -3, -3), Palette::accent(colours));
            break;
        case Look::nothing:
            break;
    }
}

}  // namespace tarnwick
