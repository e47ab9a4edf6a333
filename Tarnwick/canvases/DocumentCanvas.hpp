#pragma once
// What the review pane hands every document canvas, and the calls every canvas answers. A canvas
// reloads only when the content's key changes and otherwise restyles what changed.

#include <map>
#include <memory>
#include <string>

#include <QWidget>

#include "Tarnwick/shell/Desktop.hpp"
#include "app/CanvasLooks.hpp"

namespace tarnwick {

using EntityLookup = std::map<std::u16string, Entity>;
using PlaceholderLookup = std::map<std::u16string, std::u16string>;

struct CanvasInputs {
    std::shared_ptr<const CanvasContent> content;
    HighlightState state;
    std::shared_ptr<const EntityLookup> entities = std::make_shared<const EntityLookup>();
    std::shared_ptr<const PlaceholderLookup> placeholders = std::make_shared<const PlaceholderLookup>();
    CanvasCallbacks callbacks;
};

class DocumentCanvas : public QWidget {
public:
    DocumentCanvas(Desktop& desktop, QWidget* parent) : QWidget(parent), desktop_(desktop) {}

    // Made once, then given new inputs on every change.
    virtual void setInputs(const CanvasInputs& inputs) = 0;
    // The canvas is going: its callbacks become calls that do nothing.
    virtual void dismantle() = 0;

    QSize sizeHint() const override { return {640, 480}; }
    QSize minimumSizeHint() const override { return {0, 0}; }

protected:
    Desktop& desktop_;
};

}  // namespace tarnwick
