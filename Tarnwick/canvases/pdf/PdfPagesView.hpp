#pragma once
// PDF pages one under the other, fitted to the width, drawn by a worker with its own document at
// the screen's pixel ratio (only the pages in sight, each picture capped in size), with boxes over
// page regions and a text selection made from the text layer's character boxes.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QAbstractScrollArea>
#include <QImage>

#include "Tarnwick/canvases/pdf/PdfFile.hpp"
#include "Tarnwick/shell/Desktop.hpp"
#include "app/CanvasLooks.hpp"

namespace tarnwick {

class PdfPagesView : public QAbstractScrollArea {
public:
    // A highlight over one region of a page.
    struct Box {
        int page = 0;
        PageRegion region;
        HighlightLook look;
    };
    // Space around each page, in view pixels.
    static constexpr int marginTop = 16, marginLeft = 32, marginBottom = 16, marginRight = 32;
    // The most pixels one page's picture may have.
    static constexpr double pictureLimit = 24'000'000;

    explicit PdfPagesView(Desktop& desktop, QWidget* parent = nullptr);
    ~PdfPagesView() override;

    // Shows `file` from its top; false (and no pages) when it can't be opened.
    bool open(const std::filesystem::path& file);
    void close();
    const std::optional<std::filesystem::path>& file() const { return path_; }
    bool hasDocument() const { return file_ != nullptr; }
    int pageCount() const { return file_ ? file_->pageCount() : 0; }

    void setBoxes(std::vector<Box> boxes);
    const std::vector<Box>& boxes() const { return boxes_; }
    void setLook(std::size_t box, HighlightLook look);

    // In viewport coordinates.
    QRectF pageRect(int page) const;
    // The box's region grown by `grow` points on every side.
    QRectF boxRect(const Box& box, double grow = 1) const;
    // The last box under the point (the one drawn on top).
    std::optional<std::size_t> boxAt(QPointF point) const;
    // Scrolls so that `rect` (viewport coordinates) comes into sight, its top first.
    void reveal(const QRectF& rect);
    // Points to view pixels.
    double zoom() const { return zoom_; }

    QString selectedText() const;
    // The selection's bounds on its first page, in viewport coordinates.
    std::optional<QRectF> selectionBounds() const;
    void clearSelection();
    // The pages in sight are drawn at the current scale.
    bool isDrawn() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    struct Renderer;
    // A place between two characters of a page's text.
    struct TextPoint {
        int page = 0;
        std::size_t boundary = 0;
        friend auto operator<=>(const TextPoint&, const TextPoint&) = default;
    };

    void layOut();
    double pageTop(int page) const;
    double wantedScale(int page) const;
    std::vector<int> pagesInSight() const;
    void requestPictures();
    void accept(std::uint64_t generation, int page, double scale, QImage picture);
    const std::vector<PdfFile::Glyph>& glyphsOf(int page);
    std::optional<TextPoint> textPointAt(QPointF point, bool nearest);
    QRectF glyphRect(int page, const PdfFile::Glyph& glyph) const;
    void drawBox(QPainter& painter, const Box& box) const;

    Desktop& desktop_;
    std::optional<std::filesystem::path> path_;
    std::shared_ptr<PdfFile> file_;
    std::shared_ptr<Renderer> renderer_;
    BackgroundJobs::Handle job_;
    std::uint64_t generation_ = 0;
    double zoom_ = 1;
    std::vector<double> tops_;
    double contentHeight_ = 0;
    std::map<int, std::pair<double, QImage>> pictures_;
    std::map<int, std::vector<PdfFile::Glyph>> glyphs_;
    std::vector<Box> boxes_;
    std::optional<TextPoint> anchor_, focus_;
};

}  // namespace tarnwick
