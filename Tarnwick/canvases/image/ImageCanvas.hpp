#pragma once
// Shows one image file scaled to the pane's width and centred on the page background, with a box
// over the image for every region of every finding. Reports clicks on boxes and the entity under
// the pointer; never offers text for masking. The image is decoded off the main thread.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QImage>
#include <QPixmap>
#include <QScrollArea>

#include "Tarnwick/canvases/DocumentCanvas.hpp"
#include "Tarnwick/shell/KeyedTask.hpp"

namespace tarnwick {

// Draws the image and its boxes; flipped like every Qt widget, so y grows downwards.
class ImageCanvasView : public QWidget {
public:
    static constexpr double margin = 40;
    static constexpr double largestScale = 0.5;
    static inline const QString failureText = QStringLiteral("This image can't be shown.");

    ImageCanvasView(MainQueue& queue, QWidget* anchor, QWidget* parent);

    using Highlight = std::pair<HighlightMark, PageRegion>;

    std::optional<QImage> image;
    std::optional<std::filesystem::path> imageURL;
    // The last finished decode gave no image.
    bool failed = false;
    std::vector<Highlight> highlights;
    std::map<std::int64_t, HighlightLook> looks;
    std::optional<std::int64_t> flashingFindingID;
    CanvasCallbacks callbacks;
    std::optional<std::u16string> hoveredEntityID;

    // Half a point per pixel at most, with 40 points either side but never under 40 for the image.
    static double scale(double viewWidth, double pixelWidth);
    QRectF imageRect() const;
    double contentHeight(double viewWidth) const;
    static QRectF box(const PageRegion& region, const QRectF& imageRect);
    // The topmost box whose clickable area holds `point`, with that area.
    std::optional<std::pair<const Highlight*, QRectF>> highlightAt(QPointF point) const;
    // The box of a finding's first region; empty at the origin while no image is shown.
    std::optional<QRectF> rectForFinding(std::int64_t findingID) const;
    // A decode ended.
    void setImage(std::optional<QImage> decoded);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void setHovered(const std::optional<std::u16string>& entityID);
    const QPixmap& scaledImage(QSize size) const;

    MainQueue& queue_;
    QWidget* anchor_;
    // The image at its drawn size, made again when the size changes.
    mutable QPixmap scaled_;
};

// Keeps the document as wide as the view and at least as tall as the view.
class ImageScrollView : public QScrollArea {
public:
    explicit ImageScrollView(QWidget* parent);
    void tile();
    QSize sizeHint() const override { return {640, 480}; }
    QSize minimumSizeHint() const override { return {0, 0}; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void paintBackground();
    bool tiling_ = false;
};

class ImageCanvas : public DocumentCanvas {
public:
    ImageCanvas(Desktop& desktop, QWidget* parent = nullptr);

    void setInputs(const CanvasInputs& inputs) override;
    void dismantle() override;

    ImageScrollView& scrollView() { return *scroll_; }
    ImageCanvasView& view() { return *view_; }

    static constexpr int largestPixelSize = 4096;
    // Upright, at most 4096 pixels on the long side; nothing when the file gives no image.
    static std::optional<QImage> decode(const std::filesystem::path& file);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void load(const CanvasContent& content);
    void cancelLoading();
    void apply(const HighlightState& state);

    ImageScrollView* scroll_;
    ImageCanvasView* view_;
    std::optional<std::string> contentKey_;
    KeyedTask<std::optional<QImage>> loading_;
    std::optional<std::int64_t> requestToken_;
    std::unique_ptr<Flasher> flasher_;
};

}  // namespace tarnwick
