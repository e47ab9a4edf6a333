/*
 * Sorts content into a Kind by the alternative its body holds, then builds the canvas widget for a
 * Kind. Text and messages share one Kind, so the same sort of canvas serves both.
 */
#include "Tarnwick/canvases/CanvasFactory.hpp"

#include "Tarnwick/canvases/image/ImageCanvas.hpp"
#include "Tarnwick/canvases/pdf/PdfCanvas.hpp"
#include "Tarnwick/canvases/table/TableCanvas.hpp"
#include "Tarnwick/canvases/text/TextCanvas.hpp"
#include "Tarnwick/canvases/web/WordPageCanvas.hpp"

namespace tarnwick::CanvasFactory {

Kind kindOf(const CanvasContent& content) {
    // std::visit needs a match for every alternative, so a body type that none of these overloads
    // accepts stops the build here.
    struct Visitor {
        Kind operator()(const CanvasContent::Text&) const { return Kind::text; }
        Kind operator()(const CanvasContent::Message&) const { return Kind::text; }
        Kind operator()(const CanvasContent::Table&) const { return Kind::table; }
        Kind operator()(const CanvasContent::Pdf&) const { return Kind::pdf; }
        Kind operator()(const CanvasContent::Image&) const { return Kind::image; }
        Kind operator()(const CanvasContent::WordPage&) const { return Kind::wordPage; }
    };
    return std::visit(Visitor{}, content.body);
}

bool extendsUnderToolbar(Kind kind) { return kind != Kind::wordPage; }

// The result is a raw pointer: a parent deletes it through Qt's object tree, and without one the
// caller must.
DocumentCanvas* make(Kind kind, Desktop& desktop, QWidget* parent) {
    switch (kind) {
        case Kind::text:
            return new TextCanvas(desktop, parent);
        case Kind::table:
            return new TableCanvas(desktop, parent);
        case Kind::pdf:
            return new PdfCanvas(desktop, parent);
        case Kind::image:
            return new ImageCanvas(desktop, parent);
        case Kind::wordPage:
            return new WordPageCanvas(desktop, parent);
    }
    // Reached only when kind holds a value outside the enumerators.
    return new TextCanvas(desktop, parent);
}

}  // namespace tarnwick::CanvasFactory
