/*
 * Shows one file and follows it: a watch on the item calls refresh, which re-reads the status text
 * and its colour. Name and icon are set once in the constructor. The badge lies over the icon
 * outside the layout, so an event filter on the icon moves it along whenever the layout moves or
 * resizes the icon.
 */
#include "Tarnwick/window/FileRow.hpp"

#include <QEvent>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "Tarnwick/shell/Palette.hpp"
#include "Tarnwick/shell/PlainText.hpp"
#include "Tarnwick/window/StatusBadge.hpp"

namespace tarnwick {

namespace {

constexpr int iconSide = 32;

// The file's icon from the desktop's file types, or the toolkit's plain file icon.
class FileIconView : public QWidget {
public:
    explicit FileIconView(const std::filesystem::path& file, QWidget* parent) : QWidget(parent) {
        // Shared by the icons of all rows and created with the first one.
        static const QFileIconProvider provider;
        icon_ = provider.icon(QFileInfo(PlainText::fromPath(file)));
        setFixedSize(iconSide, iconSide);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        icon_.paint(&painter, rect());
    }

private:
    QIcon icon_;
};

}  // namespace

FileRow::FileRow(std::shared_ptr<FileItem> item, QWidget* parent) : QWidget(parent), item_(std::move(item)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 3, 0, 3);
    row->setSpacing(10);
    icon_ = new FileIconView(item_->url(), this);
    row->addWidget(icon_, 0, Qt::AlignVCenter);

    auto* lines = new QVBoxLayout();
    lines->setSpacing(2);
    lines->setContentsMargins(0, 0, 0, 0);
    // Eliding in the middle keeps both the start of the name and its extension readable.
    name_ = new ElidedLabel(Qt::ElideMiddle, this);
    name_->setText(PlainText::fromPath(item_->url().filename()));
    status_ = new ElidedLabel(Qt::ElideRight, this);
    QFont caption = status_->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    status_->setFont(caption);
    lines->addWidget(name_);
    lines->addWidget(status_);
    row->addLayout(lines, 1);

    // Over the icon's corner, a little outside it; drawn above the icon.
    badge_ = new StatusBadge(item_, this);
    badge_->raise();
    // The icon gets its place only when the layout runs, so the badge waits for that event.
    icon_->installEventFilter(this);

    watch_ = ModelWatch<FileItem::Field>(item_->observers(), [this](FileItem::Field field) {
        switch (field) {
            case FileItem::Field::status:
            case FileItem::Field::progress:
            case FileItem::Field::scan:
            case FileItem::Field::exportedURL:
            case FileItem::Field::hasBeenReviewed:
                refresh();
                break;
            default:
                break;
        }
    });
    refresh();
}

FileRow::~FileRow() = default;

void FileRow::refresh() {
    const QString status = PlainText::fromUtf8(item_->statusText());
    status_->setText(status);
    status_->setToolTip(PlainText::toolTip(status));
    // The colour is resolved from the palette at this moment, which is why changeEvent calls
    // refresh again.
    status_->setColor(Palette::color(ColorToken::secondaryLabel, palette()));
    setAccessibleName(name_->text());
    setAccessibleDescription(status);
}

void FileRow::placeBadge() {
    // QRect's bottomRight is the last pixel inside, so one is added to reach the edge. A 32-pixel
    // icon at (0, 3) has its edge at (32, 35); the badge then ends at (36, 38), 4 to the right and
    // 3 below.
    const QPoint corner = icon_->geometry().bottomRight() + QPoint(1, 1);
    badge_->move(corner - QPoint(StatusBadge::side, StatusBadge::side) + QPoint(4, 3));
}

bool FileRow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == icon_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) placeBadge();
    return QWidget::eventFilter(watched, event);
}

void FileRow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) refresh();
    QWidget::changeEvent(event);
}

}  // namespace tarnwick
