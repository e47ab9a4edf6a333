#pragma once
// A PDF file, original or masked copy, with a box over every region of every finding: a click on
// a box activates its finding, the entity under the pointer is reported, and in the original a
// text selection is offered for masking.

#include <memory>
#include <optional>
#include <string>

#include "Tarnwick/canvases/DocumentCanvas.hpp"
#include "Tarnwick/canvases/pdf/PdfPagesView.hpp"

namespace tarnwick {

class CanvasPdfView;

class PdfCanvas : public DocumentCanvas {
public:
    explicit PdfCanvas(Desktop& desktop, QWidget* parent = nullptr);
    ~PdfCanvas() override;
    void setInputs(const CanvasInputs& inputs) override;
    void dismantle() override;

    PdfPagesView& pages();

private:
    void load(const CanvasContent& content);
    void reset();
    void apply(const HighlightState& state);

    CanvasPdfView* view_;
    std::optional<std::string> contentKey_;
    std::optional<std::int64_t> requestToken_;
    std::unique_ptr<Flasher> flasher_;
};

}  // namespace tarnwick
