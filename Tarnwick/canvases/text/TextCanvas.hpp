#pragma once
// The canvas for running text and for messages: one read-only page with every finding
// highlighted in place. A new content key lays the page out again; any other change restyles only
// the highlights whose look changed and serves a new scroll request once.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Tarnwick/canvases/DocumentCanvas.hpp"
#include "Tarnwick/canvases/text/CanvasTextView.hpp"

namespace tarnwick {

class TextFindBar;

class TextCanvas : public DocumentCanvas {
public:
    TextCanvas(Desktop& desktop, QWidget* parent = nullptr);
    ~TextCanvas() override;

    void setInputs(const CanvasInputs& inputs) override;
    void dismantle() override;

    CanvasTextView& textView() { return *view_; }
    TextFindBar& findBar() { return *findBar_; }
    // The page range of each placed mark, in the content's mark order.
    const std::vector<std::pair<HighlightMark, Span>>& ranges() const { return ranges_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void layOut(const std::shared_ptr<const CanvasContent>& content);
    void fillText(const CanvasContent& content, const CanvasText& text);
    void fillMessage(const QString& message);
    void applyLooks(const HighlightState& state, const EntityLookup& entities, const PlaceholderLookup& placeholders);
    void serve(const ReviewFocus::Request& request);

    CanvasTextView* view_;
    TextFindBar* findBar_;
    std::unique_ptr<Flasher> flasher_;

    // What was laid out last; the content is kept for its page text.
    std::optional<std::string> contentKey_;
    std::shared_ptr<const CanvasContent> content_;
    std::vector<std::pair<HighlightMark, Span>> ranges_;
    std::map<std::int64_t, HighlightLook> shown_;
    std::optional<std::int64_t> requestToken_;
    std::optional<std::set<std::u16string>> lastExcluded_;
    // The last inputs, to draw them again in a new palette.
    CanvasInputs inputs_;
};

}  // namespace tarnwick
