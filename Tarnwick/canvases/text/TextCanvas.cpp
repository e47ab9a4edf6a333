/*
 * Lays one content out as a page of styled text or a plain message, then keeps its highlights in
 * step with the state. setInputs swaps the callbacks, calls layOut when the content's key is new,
 * and calls applyLooks each time. layOut fills the document and collects ranges_, the page range
 * of each placed mark; applyLooks compares looks with those in shown_, rewrites what differs and
 * passes a new request to serve. layOut clears shown_ and lastExcluded_, so it has to come before
 * applyLooks, or the fresh text would stay without highlights.
 */
#include "Tarnwick/canvases/text/TextCanvas.hpp"

#include <algorithm>
#include <cmath>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QScrollBar>
#include <QShortcut>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

#include "Tarnwick/canvases/text/TextFindBar.hpp"
#include "Tarnwick/shell/Palette.hpp"
#include "Tarnwick/shell/PlainText.hpp"
#include "app/CanvasBuilder.hpp"

namespace tarnwick {

namespace {

QFont::Weight qtWeight(FontWeight weight) {
    switch (weight) {
        case FontWeight::medium:
            return QFont::Medium;
        case FontWeight::semibold:
            return QFont::DemiBold;
        case FontWeight::regular:
            break;
    }
    return QFont::Normal;
}

QFont systemFont(double size, FontWeight weight = FontWeight::regular) {
    QFont font = QApplication::font();
    // Pixel sizes are whole and must be above zero: 12.5 becomes 13, and 0.3 is raised from 0 to
    // 1.
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
    font.setWeight(qtWeight(weight));
    return font;
}

QTextCharFormat charFormat(CanvasText::Role role, const QPalette& palette) {
    const RoleStyle style = roleStyle(role);
    QFont font = systemFont(style.fontSize, style.weight);
    if (style.kerning) font.setLetterSpacing(QFont::AbsoluteSpacing, *style.kerning);
    QTextCharFormat format;
    format.setFont(font);
    // Body text takes the view's text colour, so it follows the palette.
    if (style.color != ColorToken::text) format.setForeground(Palette::color(style.color, palette));
    return format;
}

QTextBlockFormat blockFormat(CanvasText::Role role) {
    const RoleStyle style = roleStyle(role);
    QTextBlockFormat format;
    format.setLineHeight(style.lineHeightMultiple * 100, QTextBlockFormat::ProportionalHeight);
    format.setTopMargin(style.spacingBefore);
    format.setBottomMargin(style.spacingAfter);
    QList<QTextOption::Tab> tabs;
    for (double stop : style.tabStops) tabs.append(QTextOption::Tab(stop, QTextOption::LeftTab));
    format.setTabPositions(tabs);
    // A hanging indent: lines after the first start at the head indent.
    format.setLeftMargin(style.headIndent);
    // With a head indent of 24 the margin moves every line to 24, and the text indent takes the
    // first one back to 0.
    format.setTextIndent(-style.headIndent);
    return format;
}

QTextCharFormat lookFormat(const HighlightLook& look, const QPalette& palette) {
    // Setting every highlight key, empty where the look has none, replaces the previous look.
    return Palette::textFormat(look.textAttributes(), palette, true);
}

void select(QTextCursor& cursor, std::int64_t location, std::int64_t length) {
    cursor.setPosition(static_cast<int>(location));
    cursor.setPosition(static_cast<int>(location + length), QTextCursor::KeepAnchor);
}

QPalette lightPalette(const QPalette& from) {
    QPalette palette = from;
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Window, QColor(236, 236, 236));
        palette.setColor(group, QPalette::Base, Qt::white);
        palette.setColor(group, QPalette::Text, group == QPalette::Disabled ? QColor(140, 140, 140) : QColor(Qt::black));
        palette.setColor(group, QPalette::WindowText, group == QPalette::Disabled ? QColor(140, 140, 140) : QColor(Qt::black));
    }
    return palette;
}

}  // namespace

TextCanvas::TextCanvas(Desktop& desktop, QWidget* parent)
    : DocumentCanvas(desktop, parent), flasher_(std::make_unique<Flasher>(desktop.queue)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    view_ = new CanvasTextView(desktop.queue, this);
    findBar_ = new TextFindBar(*view_, this);
    layout->addWidget(findBar_);
    layout->addWidget(view_, 1);
    auto* find = new QShortcut(QKeySequence::Find, this);
    find->setContext(Qt::WidgetWithChildrenShortcut);
    connect(find, &QShortcut::activated, findBar_, [this] { findBar_->open(); });
}

TextCanvas::~TextCanvas() = default;

void TextCanvas::setInputs(const CanvasInputs& inputs) {
    const CanvasCallbacks silent = CanvasTextView::silentCallbacks();
    view_->callbacks = CanvasCallbacks{inputs.callbacks.activate ? inputs.callbacks.activate : silent.activate,
                                       inputs.callbacks.selectText ? inputs.callbacks.selectText : silent.selectText,
                                       inputs.callbacks.hover ? inputs.callbacks.hover : silent.hover};
    inputs_ = inputs;
    // An equal key counts as the same page even if the pointer differs, so the text and the scroll
    // position stay. Inputs without content leave the present page up.
    if (inputs.content && (!contentKey_ || *contentKey_ != inputs.content->key)) layOut(inputs.content);
    applyLooks(inputs.state, *inputs.entities, *inputs.placeholders);
}

void TextCanvas::changeEvent(QEvent* event) {
    DocumentCanvas::changeEvent(event);
    // Colours are set into the page when it is laid out: a new palette (dark mode) lays it out again.
    if (event->type() == QEvent::PaletteChange && content_) {
        // contentKey_ is already set on this path, so layOut keeps the scroll position. A content_
        // that is set also means that setInputs has filled inputs_ before, lookups included.
        layOut(content_);
        applyLooks(inputs_.state, *inputs_.entities, *inputs_.placeholders);
    }
}

void TextCanvas::dismantle() {
    view_->callbacks = CanvasTextView::silentCallbacks();
    // A new flasher silences the steps of any blink still on its way.
    flasher_ = std::make_unique<Flasher>(desktop_.queue);
    // A blink stopped while it is on would otherwise leave its mark on the page.
    view_->setExtraSelections({});
}

void TextCanvas::layOut(const std::shared_ptr<const CanvasContent>& content) {
    const bool hadKey = contentKey_.has_value();
    contentKey_ = content->key;
    content_ = content;
    shown_.clear();
    ranges_.clear();
    view_->tooltips.clear();

    if (view_->pageWidth != content->pageWidth) {
        view_->pageWidth = content->pageWidth;
        view_->updateInsets();
        view_->viewport()->update();
    }
    // A paged document is a sheet of paper: light whatever the desktop's appearance.
    if (content->pageWidth)
        view_->setPalette(lightPalette(palette()));
    else if (view_->testAttribute(Qt::WA_SetPalette))
        view_->setPalette(QPalette());

    // The view's palette has to be settled by now, because fillText and fillMessage take their
    // colours from it. A body that is neither text nor message gets an empty page.
    if (const auto* text = std::get_if<CanvasContent::Text>(&content->body)) {
        QScrollBar& bar = *view_->verticalScrollBar();
        // Read before the text is replaced: emptying the document shrinks the bar's range and can
        // pull its value down.
        const int origin = bar.value();
        fillText(*content, text->text);
        // The size itself is not used. Asking for it finishes the layout, so the bar knows its
        // full range; with a shorter range setValue would cut the old position down.
        view_->document()->documentLayout()->documentSize();
        // The same canvas showing a new content (the masked view after the original) keeps the
        // reader's place; the first content starts at the top.
        bar.setValue(hadKey ? origin : 0);
    } else if (const auto* message = std::get_if<CanvasContent::Message>(&content->body)) {
        fillMessage(PlainText::fromUtf8(message->text));
    } else {
        fillMessage(QString());
    }

    std::vector<RangeIndex<HighlightMark>::Item> items;
    items.reserve(ranges_.size());
    for (const auto& [mark, range] : ranges_) items.push_back({range.location, range.length, mark});
    view_->marks = RangeIndex<HighlightMark>(std::move(items));
    view_->allowsMaskingSelection = content->key.starts_with("original");
    // With no remembered set, the next applyLooks takes the excluded set as changed and does not
    // skip marks by comparing looks.
    lastExcluded_.reset();
}

// Formats go on in layers: the paragraph look for the whole text, the other roles run by run, the
// block formats, then the placeholder chips. setCharFormat replaces a format outright, so chips
// merged before the role runs would be wiped out wherever the two overlap.
void TextCanvas::fillText(const CanvasContent& content, const CanvasText& text) {
    QTextDocument& document = *view_->document();
    const QPalette palette = view_->palette();
    QTextCursor cursor(&document);
    // One edit block, plain characters only: document positions stay the page text's offsets.
    cursor.beginEditBlock();
    // Removing the text through the cursor leaves the root frame alone, and with it the margins
    // that updateInsets has set.
    cursor.select(QTextCursor::Document);
    cursor.removeSelectedText();
    cursor.setBlockFormat(blockFormat(CanvasText::Role::paragraph));
    const QTextCharFormat paragraph = charFormat(CanvasText::Role::paragraph, palette);
    cursor.setBlockCharFormat(paragraph);
    cursor.insertText(PlainText::fromUtf16(text.string), paragraph);

    const std::vector<CanvasBuilder::StyledRun> runs = CanvasBuilder::styledRuns(text);
    for (const CanvasBuilder::StyledRun& run : runs) {
        if (run.role == CanvasText::Role::paragraph) continue;
        select(cursor, run.location, run.length);
        cursor.setCharFormat(charFormat(run.role, palette));
    }
    // A paragraph's spacing and line height follow the role of its first character.
    auto run = runs.begin();
    // Blocks and runs are walked together and `run` never steps back, so the runs must be ordered
    // by location. With runs from 0 to 10 and from 10 to 50, a block at 12 passes the first, as 10
    // <= 12, and takes the role of the second. A block that starts in no run counts as a
    // paragraph.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        while (run != runs.end() && run->location + run->length <= block.position()) ++run;
        const CanvasText::Role role =
            run != runs.end() && run->location <= block.position() ? run->role : CanvasText::Role::paragraph;
        if (role == CanvasText::Role::paragraph) continue;
        cursor.setPosition(block.position());
        cursor.setBlockFormat(blockFormat(role));
    }

    QTextCharFormat chip;
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(13);
    mono.setWeight(QFont::Medium);
    chip.setFont(mono);
    chip.setBackground(Palette::color(ColorToken::placeholderChip, palette));
    chip.setForeground(Palette::color(ColorToken::placeholder, palette));
    for (const auto& [segmentID, spans] : content.placeholders)
        for (const Span& span : spans)
            for (const Span& range : text.ranges(segmentID, span)) {
                select(cursor, range.location, range.length);
                cursor.mergeCharFormat(chip);
            }
    cursor.endEditBlock();

    // A mark whose span has no place on this page gets no range, and so no look, no click target
    // and no scrolling to it.
    for (const HighlightMark& mark : content.marks)
        if (const std::optional<Span> range = text.firstRange(mark.segmentID, mark.span)) ranges_.emplace_back(mark, *range);
}

void TextCanvas::fillMessage(const QString& message) {
    QTextDocument& document = *view_->document();
    QTextCursor cursor(&document);
    cursor.beginEditBlock();
    cursor.select(QTextCursor::Document);
    cursor.removeSelectedText();
    // The remaining block can still carry the format of the page before, whose indent or spacing
    // would shift the message.
    cursor.setBlockFormat(QTextBlockFormat());
    QTextCharFormat format;
    format.setFont(systemFont(13));
    format.setForeground(Palette::color(ColorToken::secondaryLabel, view_->palette()));
    cursor.setBlockCharFormat(format);
    cursor.insertText(message, format);
    cursor.endEditBlock();
}

void TextCanvas::applyLooks(const HighlightState& state, const EntityLookup& entities,
                            const PlaceholderLookup& placeholders) {
    QTextDocument& document = *view_->document();
    const bool excludedChanged = !lastExcluded_ || *lastExcluded_ != state.excluded;
    lastExcluded_ = state.excluded;
    const std::int64_t textLength = document.characterCount() - 1;
    const QPalette palette = view_->palette();
    QTextCursor cursor(&document);
    bool editing = false;
    for (const auto& [mark, range] : ranges_) {
        const HighlightLook look = HighlightLook::of(mark, state);
        // After a change of the excluded set no mark is skipped here. Otherwise a mark whose look
        // is already on the page is passed over, so a small change of state touches few ranges.
        if (!excludedChanged) {
            const auto shown = shown_.find(mark.findingID);
            if (shown != shown_.end() && shown->second == look) continue;
        }
        // The cursor cannot select past the end: in a text of 100 characters a range at 95 with
        // length 10 ends at 105 and is skipped. shown_ is left as it was, so a later call tries
        // again.
        if (range.end() > textLength) continue;
        // Opened only for the first mark to be changed, so a call that finds nothing to do leaves
        // the document untouched and causes no new layout.
        if (!editing) {
            cursor.beginEditBlock();
            editing = true;
        }
        select(cursor, range.location, range.length);
        cursor.mergeCharFormat(lookFormat(look, palette));
        const auto entity = entities.find(mark.entityID);
        const auto placeholder = placeholders.find(mark.entityID);
        view_->tooltips[mark.findingID] = PlainText::fromUtf8(highlightTooltip(
            entity != entities.end() ? &entity->second : nullptr,
            placeholder != placeholders.end() ? std::optional(placeholder->second) : std::nullopt, look.style));
        shown_[mark.findingID] = look;
    }
    if (editing) cursor.endEditBlock();

    // The token tells a new request from one that comes along again with later inputs, which would
    // otherwise scroll and flash the page each time.
    if (state.request && requestToken_ != state.request->token) serve(*state.request);
}

void TextCanvas::serve(const ReviewFocus::Request& request) {
    // Noted before the search, so a request for a finding with no place on this page is used up
    // too.
    requestToken_ = request.token;
    const auto found = std::find_if(ranges_.begin(), ranges_.end(),
                                    [&](const auto& entry) { return entry.first.findingID == request.findingID; });
    if (found == ranges_.end()) return;
    const Span range = found->second;
    if (range.end() > view_->document()->characterCount() - 1) return;
    view_->scrollRangeIntoView(range.location, range.length);
    // Marked briefly, the way a find match is pointed out.
    QTextEdit::ExtraSelection mark;
    mark.cursor = QTextCursor(view_->document());
    select(mark.cursor, range.location, range.length);
    mark.format.setBackground(Palette::color(ColorToken::emphasisFill, view_->palette()));
    mark.format.setForeground(Palette::color(ColorToken::ink, view_->palette()));
    // An extra selection is painted over the text without changing its formats, so shown_ stays
    // right while the mark blinks. The lambda holds its own copy of the mark, since the steps run
    // after this method has returned.
    flasher_->flash([view = view_, mark](bool on) {
        view->setExtraSelections(on ? QList<QTextEdit::ExtraSelection>{mark} : QList<QTextEdit::ExtraSelection>{});
    });
}

}  // namespace tarnwick
