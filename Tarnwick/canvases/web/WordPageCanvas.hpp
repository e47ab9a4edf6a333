#pragma once
// A Word document as laid-out pages, drawn by the renderer page in a locked-down web view, with
// every finding highlighted; the text canvas stands in whenever the page can't be shown.

#include <memory>

#include "Tarnwick/canvases/DocumentCanvas.hpp"

namespace tarnwick {

class WordPageCoordinator;

class WordPageCanvas : public DocumentCanvas {
public:
    WordPageCanvas(Desktop& desktop, QWidget* parent = nullptr);
    ~WordPageCanvas() override;

    void setInputs(const CanvasInputs& inputs) override;
    void dismantle() override;

    WordPageCoordinator& coordinator() { return *coordinator_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    std::unique_ptr<WordPageCoordinator> coordinator_;
};

}  // namespace tarnwick
