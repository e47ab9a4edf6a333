/*
 * Shows a file that is waiting or being read as a centred column with its icon, name, progress, a
 * note and a stop button. The constructor builds the widgets, and from then on changes of status
 * or progress lead to refresh(), which sets the bar, the text and the button from the item.
 */
#include "Tarnwick/review/ScanningView.hpp"

#include <QFileIconProvider>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "Tarnwick/shell/Palette.hpp"
#include "Tarnwick/shell/PlainText.hpp"
#include "app/LayoutMetrics.hpp"

namespace tarnwick {

namespace {
// Up to and including 1% the progress counts as not yet known, so the bar runs as a busy indicator
// and the text has no number.
constexpr double shownProgress = 0.01;
constexpr int nameWidth = static_cast<int>(LayoutMetrics::messageWidth);
constexpr int barWidth = static_cast<int>(LayoutMetrics::progressWidth);

void setColor(QWidget& widget, const QColor& color) {
    QPalette palette = widget.palette();
    palette.setColor(QPalette::WindowText, color);
    widget.setPalette(palette);
}
}  // namespace

QString ScanningView::statusLine(const FileItem& item) {
    if (item.status().kind == FileItem::Status::Kind::queued) return QStringLiteral("Waiting…");
    if (item.progress() > shownProgress)
        return QStringLiteral("Reading… %1%").arg(ProgressSteps::percent(item.progress()));
    return QStringLiteral("Reading…");
}

ScanningView::ScanningView(Desktop&, std::shared_ptr<FileItem> item, QWidget* parent)
    : QWidget(parent), item_(std::move(item)) {
    auto* outer = new QVBoxLayout(this);
    // Equal stretches above and below keep the column in the middle.
    outer->addStretch(1);
    auto* stack = new QVBoxLayout();
    stack->setSpacing(14);
    outer->addLayout(stack);
    outer->addStretch(1);

    auto* icon = new QLabel(this);
    const QFileInfo file(PlainText::fromPath(item_->url()));
    icon->setPixmap(QFileIconProvider().icon(file).pixmap(64, 64));
    icon->setScaledContents(true);
    icon->setFixedSize(64, 64);

    const QString fileName = PlainText::fromPath(item_->url().filename());
    auto* name = new QLabel(this);
    QFont headline = name->font();
    headline.setBold(true);
    name->setFont(headline);
    name->setAlignment(Qt::AlignCenter);
    name->setFixedWidth(nameWidth);
    // The cut is measured in the same bold font the label uses, or a wide name could overrun it;
    // the accessible name below stays whole.
    PlainText::setLabel(*name, QFontMetrics(headline).elidedText(fileName, Qt::ElideMiddle, nameWidth));
    name->setAccessibleName(fileName);

    progress_ = new QProgressBar(this);
    progress_->setFixedWidth(barWidth);
    progress_->setTextVisible(false);

    status_ = PlainText::label(QString(), this);
    QFont callout = status_->font();
    callout.setPixelSize(12);
    status_->setFont(callout);
    status_->setFixedWidth(barWidth);
    status_->setAlignment(Qt::AlignCenter);
    setColor(*status_, Palette::color(ColorToken::secondaryLabel, palette()));

    auto* noteLabel = PlainText::label(note, this);
    QFont caption = noteLabel->font();
    caption.setPixelSize(11);
    noteLabel->setFont(caption);
    noteLabel->setWordWrap(true);
    noteLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    noteLabel->setFixedSize(nameWidth, 48);
    setColor(*noteLabel, Palette::color(ColorToken::tertiaryLabel, palette()));

    stop_ = new QPushButton(QStringLiteral("Stop"), this);
    stop_->setAttribute(Qt::WA_MacSmallSize);
    QPointer<ScanningView> self(this);
    connect(stop_, &QPushButton::clicked, this, [self] {
        if (!self) return;
        // The function is copied first, so it stays alive during the call even if cancelling
        // clears the item's own; an empty one is skipped, because calling it would throw.
        if (const std::function<void()> cancel = self->item_->cancelScan()) cancel();
    });

    for (QWidget* widget : std::initializer_list<QWidget*>{icon, name, progress_, status_, noteLabel, stop_})
        stack->addWidget(widget, 0, Qt::AlignHCenter);

    watch_ = ModelWatch<FileItem::Field>(item_->observers(), [self](FileItem::Field field) {
        if (self && (field == FileItem::Field::status || field == FileItem::Field::progress)) self->refresh();
    });
    // The watch reports later changes, so the first state has to be set here.
    refresh();
}

void ScanningView::refresh() {
    const bool scanning = item_->status().kind == FileItem::Status::Kind::scanning;
    if (item_->progress() > shownProgress) {
        progress_->setRange(0, 1000);
        // The bar counts in thousandths: 0.5 gives 500, and a progress of 1.2 is held at 1000.
        progress_->setValue(static_cast<int>(std::min(1.0, item_->progress()) * 1000));
    } else {
        // An equal minimum and maximum of zero put the bar in its busy state.
        progress_->setRange(0, 0);
    }
    PlainText::setLabel(*status_, statusLine(*item_));
    stop_->setEnabled(scanning);
}

}  // namespace tarnwick
