/*
 * Shows a PDF with a box for each finding region, reports clicks and hovering, and offers selected
 * text as a term. load builds the boxes, marks and byFinding together, and an index means the same
 * box in all three; the mouse handlers and the flash rely on that. setInputs loads on a new key,
 * then apply sets the looks and answers a reveal request once. Activation is called straight from
 * the mouse press, while hover reports and selection offers are posted to the main queue.
 */
#include "Tarnwick/canvases/pdf/PdfCanvas.hpp"

#include <algorithm>

#include <QMouseEvent>
#include <QPointer>
#include <QVBoxLayout>

#include "Tarnwick/shell/PlainText.hpp"
#include "core/document/Unicode.hpp"

namespace tarnwick {

namespace {

Rect rectOf(const QRectF& rect) { return Rect{rect.x(), rect.y(), rect.width(), rect.height()}; }

// Longer selections are not offered as a term.
constexpr std::size_t longestOffer = 300;

}  // namespace

// The pages with the canvas's clicks, hovers and selection offers; positions are reported in the
// viewport's coordinates, with the viewport as the view.
class CanvasPdfView final : public PdfPagesView {
public:
    // The flashing flag sits beside the mark so that an apply in the middle of a flash keeps the
    // emphasis.
    struct Mark {
        HighlightMark mark;
        bool isFlashing = false;
    };

    CanvasPdfView(Desktop& desktop, QWidget* parent) : PdfPagesView(desktop, parent), queue_(desktop.queue) {
        viewport()->setMouseTracking(true);
    }

    CanvasCallbacks callbacks;
    bool allowsMaskingSelection = true;
    // The state last applied, from which flashStep rebuilds looks between two calls of setInputs.
    std::optional<HighlightState> currentState;
    std::optional<std::u16string> hoveredEntityID;
    // The text last offered, with its line breaks, so that one selection isn't offered twice.
    std::optional<std::u16string> offeredSelection;
    // Parallel to the boxes.
    std::vector<Mark> marks;
    // For each finding, the indexes of its boxes in page-region order as load met them.
    std::map<std::int64_t, std::vector<std::size_t>> byFinding;

    // Boxes go together with the marks: boxAt returns a box index that the mouse handlers use on
    // marks without a range check.
    void clearMarks() {
        marks.clear();
        byFinding.clear();
        setBoxes({});
    }

    void setHovered(std::optional<std::u16string> entityID) {
        if (entityID == hoveredEntityID) return;
        hoveredEntityID = entityID;
        // The callback is looked up when the task runs, so a report still queued when dismantle
        // clears the callbacks does nothing.
        queue_.post([self = QPointer<CanvasPdfView>(this), entityID] {
            if (self && self->callbacks.hover) self->callbacks.hover(entityID);
        });
    }

    void flashStep(std::int64_t findingID, bool on) {
        const auto found = byFinding.find(findingID);
        if (found == byFinding.end()) return;
        for (std::size_t index : found->second) {
            marks[index].isFlashing = on;
            if (!currentState) continue;
            HighlightLook look = HighlightLook::of(marks[index].mark, *currentState);
            look.emphasized = look.emphasized || on;
            setLook(index, look);
        }
        viewport()->update();
    }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        // A press with Shift held skips the box test and goes to the page view even when it lands
        // on a box.
        if (event->button() == Qt::LeftButton && !(event->modifiers() & Qt::ShiftModifier))
            if (const auto hit = boxAt(event->position())) {
                clearSelection();
                if (callbacks.activate) callbacks.activate(marks[*hit].mark.findingID, viewport(), rectOf(boxRect(boxes()[*hit])));
                return;
            }
        // A new press forgets the last offer, so selecting the same text again offers it again.
        offeredSelection.reset();
        PdfPagesView::mousePressEvent(event);
    }

    void mouseReleaseEvent(QMouseEvent* event) override {
        PdfPagesView::mouseReleaseEvent(event);
        queueOffer();
    }

    void mouseDoubleClickEvent(QMouseEvent* event) override {
        offeredSelection.reset();
        PdfPagesView::mouseDoubleClickEvent(event);
        // The release that ends a double click queues a second offer, which offerSelection drops
        // if the text is still the same.
        queueOffer();
    }

    void mouseMoveEvent(QMouseEvent* event) override {
        PdfPagesView::mouseMoveEvent(event);
        const auto hit = boxAt(event->position());
        viewport()->setCursor(hit ? Qt::PointingHandCursor : Qt::IBeamCursor);
        setHovered(hit ? std::optional(marks[*hit].mark.entityID) : std::nullopt);
    }

    bool viewportEvent(QEvent* event) override {
        // The pointer leaves the viewport, not this widget, so the event has to be caught here.
        if (event->type() == QEvent::Leave) setHovered(std::nullopt);
        return PdfPagesView::viewportEvent(event);
    }

private:
    void queueOffer() {
        queue_.post([self = QPointer<CanvasPdfView>(this)] {
            if (self) self->offerSelection();
        });
    }

    void offerSelection() {
        if (!allowsMaskingSelection) return;
        const std::u16string selected = PlainText::toUtf16(selectedText());
        std::u16string text = unicode::trimmed(selected);
        // The limit counts graphemes, not UTF-16 units, so an emoji made of a surrogate pair
        // counts once. A selection of white space alone is empty after trimming.
        if (text.empty() || unicode::graphemeCount(text) > longestOffer || text == offeredSelection) return;
        const auto bounds = selectionBounds();
        if (!bounds) return;
        // Stored before line breaks become spaces, because the comparison above uses the text with
        // its breaks. The other way round, a selection over two lines would never match its
        // earlier offer.
        offeredSelection = text;
        std::replace(text.begin(), text.end(), u'\n', u' ');
        if (callbacks.selectText) callbacks.selectText(text, viewport(), rectOf(*bounds));
    }

    MainQueue& queue_;
};

PdfCanvas::PdfCanvas(Desktop& desktop, QWidget* parent)
    : DocumentCanvas(desktop, parent), view_(new CanvasPdfView(desktop, this)),
      flasher_(std::make_unique<Flasher>(desktop.queue)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
}

PdfCanvas::~PdfCanvas() = default;

PdfPagesView& PdfCanvas::pages() { return *view_; }

void PdfCanvas::setInputs(const CanvasInputs& inputs) {
    view_->callbacks = inputs.callbacks;
    // Without content the pages and boxes stay as they are and only the callbacks change.
    if (!inputs.content) return;
    if (!contentKey_ || *contentKey_ != inputs.content->key) load(*inputs.content);
    apply(inputs.state);
}

void PdfCanvas::dismantle() {
    view_->callbacks = CanvasCallbacks{};
    reset();
}

// Drops the boxes, the key and any running flash but leaves the document open, so load can keep
// using it.
void PdfCanvas::reset() {
    // A new flasher silences the steps of the old one.
    flasher_ = std::make_unique<Flasher>(desktop_.queue);
    view_->clearMarks();
    contentKey_.reset();
}

void PdfCanvas::load(const CanvasContent& content) {
    const auto* pdf = std::get_if<CanvasContent::Pdf>(&content.body);
    if (!pdf) {
        reset();
        view_->close();
        return;
    }
    // A rescan of the same file keeps its document, and with it the place the user scrolled to.
    const bool reusable = view_->file() && view_->file()->lexically_normal() == pdf->file.lexically_normal();
    reset();
    // Set after reset, which clears it, and before opening, so a file that fails to open isn't
    // tried again until the key changes.
    contentKey_ = content.key;
    if (!reusable && !view_->open(pdf->file)) return;
    // Only content whose key begins with "original" lets a selection be offered.
    view_->allowsMaskingSelection = content.key.starts_with("original");
    std::vector<PdfPagesView::Box> boxes;
    for (const HighlightMark& mark : content.marks) {
        const auto regions = content.regions.find(mark.findingID);
        if (regions == content.regions.end()) continue;
        for (const PageRegion& region : regions->second) {
            // A region on a page the document doesn't have gets neither box nor mark, which keeps
            // the indexes aligned.
            if (region.page < 0 || region.page >= view_->pageCount()) continue;
            // The size before the push is the index the new box will get, and marks grows in step
            // with it.
            view_->byFinding[mark.findingID].push_back(boxes.size());
            view_->marks.push_back({mark, false});
            boxes.push_back({static_cast<int>(region.page), region, HighlightLook{}});
        }
    }
    view_->setBoxes(std::move(boxes));
    // Forgetting the token lets apply answer the current request again for the new boxes.
    requestToken_.reset();
}

void PdfCanvas::apply(const HighlightState& state) {
    for (std::size_t index = 0; index < view_->marks.size(); ++index) {
        HighlightLook look = HighlightLook::of(view_->marks[index].mark, state);
        // The look comes from the state alone, so a flash in progress is added back here.
        look.emphasized = look.emphasized || view_->marks[index].isFlashing;
        view_->setLook(index, look);
    }
    view_->currentState = state;
    if (!state.request || state.request->token == requestToken_) return;
    requestToken_ = state.request->token;
    const std::int64_t findingID = state.request->findingID;
    const auto found = view_->byFinding.find(findingID);
    if (found == view_->byFinding.end() || found->second.empty()) return;
    const double zoom = view_->zoom();
    // Goes to the finding's first box, with a surround that grows with the zoom: at 1.5 it is 90
    // points sideways and 180 up and down.
    view_->reveal(view_->boxRect(view_->boxes()[found->second.front()]).adjusted(-60 * zoom, -120 * zoom, 60 * zoom,
                                                                                 120 * zoom));
    flasher_->flash([view = QPointer<CanvasPdfView>(view_), findingID](bool on) {
        if (view) view->flashStep(findingID, on);
    });
}

}  // namespace tarnwick
