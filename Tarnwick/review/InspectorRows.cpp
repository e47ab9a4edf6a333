/*
 * Builds the widgets of the detections list and turns clicks and keys into requests. Whether an
 * item is masked is read from the file's excluded ids, and the boxes write back through
 * setMasked(), so the widgets keep no decision of their own. refresh() brings a header or row in
 * line with the file after a change. recolor() redoes what was tinted from the palette, so it has
 * to run after the child widgets exist. Choosing a row and arrow-key moves leave it as signals,
 * while hover and jumps into the document go through the file's ReviewFocus.
 */
#include "Tarnwick/review/InspectorRows.hpp"

#include <QContextMenuEvent>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include "Tarnwick/review/PopoverStyle.hpp"
#include "Tarnwick/shell/Palette.hpp"
#include "Tarnwick/shell/PlainText.hpp"
#include "app/SettingsStore.hpp"
#include "core/document/Unicode.hpp"

namespace tarnwick {

using PopoverStyle::TextStyle;

namespace {
// The file records exclusions, so an id it has no entry for counts as masked.
bool isMasked(const FileItem& item, const std::u16string& entityID) { return !item.excludedEntityIDs().contains(entityID); }
}  // namespace

// ---- Group header

InspectorGroupHeader::InspectorGroupHeader(std::shared_ptr<FileItem> item, DetectionGroup group,
                                           std::vector<Entity> entities, QWidget* parent)
    : QWidget(parent), item_(std::move(item)), group_(std::move(group)), entities_(std::move(entities)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 8, 4, 2);
    row->setSpacing(6);
    const QString title = PopoverStyle::fromView(group_.kind.title());
    box_ = new InspectorGroupBox(this);
    box_->setTristate(true);
    box_->setAccessibleName(title);
    row->addWidget(box_);
    symbol_ = new QLabel(this);
    row->addWidget(symbol_);
    auto* label = PlainText::label(title, this);
    label->setFont(PopoverStyle::font(TextStyle::headline, font()));
    row->addWidget(label);
    row->addSpacing(4);
    row->addStretch(1);
    count_ = new QLabel(this);
    count_->setFont(PopoverStyle::font(TextStyle::callout, font()));
    row->addWidget(count_);

    // An unsure group gets the caution text. Otherwise the first entity's category speaks for the
    // whole group, and an empty group is left without a tooltip because front() needs an element.
    if (group_.kind.isUnsure())
        setToolTip(QStringLiteral("Tarnwick is less sure these are personal data. Check each one."));
    else if (!entities_.empty())
        setToolTip(PopoverStyle::fromView(summary(entities_.front().category)));

    connect(box_, &QCheckBox::clicked, this, [this] {
        // The box doesn't change itself on a click, so checkState() is still the state the user
        // saw. A full tick means unmask the group; a partial or missing tick means mask all of it.
        const bool mask = box_->checkState() != Qt::Checked;
        // The model's answer redraws the box.
        const std::shared_ptr<FileItem> item = item_;
        // Local copies keep the file and the list alive through the loop, even if a setMasked()
        // call leads to this header being destroyed.
        const std::vector<Entity> entities = entities_;
        for (const Entity& entity : entities) item->setMasked(mask, entity.id.string());
    });
    recolor();
    refresh();
}

// Counts the masked entities and derives box, tooltip and count from that. With three entities and
// one excluded, masked is 2 and total is 3: the box is partial and the count reads 2/3. With none
// excluded the box is ticked and the count is just 3. setCheckState() doesn't emit clicked, so a
// refresh is not taken for a user's request.
void InspectorGroupHeader::refresh() {
    const auto total = static_cast<qsizetype>(entities_.size());
    qsizetype masked = 0;
    for (const Entity& entity : entities_) masked += isMasked(*item_, entity.id.string());
    // The comparison with total comes first, so an empty group (0 of 0) shows as ticked rather
    // than unticked.
    box_->setCheckState(masked == total ? Qt::Checked : masked == 0 ? Qt::Unchecked : Qt::PartiallyChecked);
    box_->setToolTip(masked == total ? QStringLiteral("Untick to keep every item in this group")
                                     : QStringLiteral("Tick to mask every item in this group"));
    count_->setText(masked == total ? QString::number(total) : QStringLiteral("%1/%2").arg(masked).arg(total));
}

// The symbol is drawn in a fixed tint, so it has to be set again when the palette changes; unsure
// groups take their own colour.
void InspectorGroupHeader::recolor() {
    const QColor tint = group_.kind.isUnsure() ? Palette::color(ColorToken::unsureFill, palette())
                                               : PopoverStyle::color(*this, ColorToken::secondaryLabel);
    PopoverStyle::setSymbol(*symbol_, group_.kind.symbolName(), tint, 14);
    PopoverStyle::setTextColor(*count_, PopoverStyle::color(*this, ColorToken::tertiaryLabel));
}

void InspectorGroupHeader::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) recolor();
}

// ---- Entity row

InspectorEntityRow::InspectorEntityRow(std::shared_ptr<FileItem> item, SettingsStore& settings, Entity entity,
                                       bool showsCategory, QWidget* parent)
    : QWidget(parent), item_(std::move(item)), settings_(settings), entity_(std::move(entity)),
      showsCategory_(showsCategory) {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    const QString text = PlainText::fromUtf16(entity_.text);
    // The row and its box both take focus, and the box has no text of its own, so each carries the
    // item's text as its accessible name.
    setAccessibleName(text);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 2, 4, 2);
    row->setSpacing(8);
    box_ = new QCheckBox(this);
    box_->setAccessibleName(text);
    row->addWidget(box_);

    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    text_ = new PopoverStyle::ElidedLabel(1, this);
    text_->setFullText(text);
    column->addWidget(text_);
    auto* details = new QHBoxLayout;
    details->setSpacing(4);
    // symbol_ stays null when the category isn't shown; recolor() tests for that.
    if (showsCategory_) {
        symbol_ = new QLabel(this);
        details->addWidget(symbol_);
    }
    detail_ = new QLabel(this);
    // By default QLabel guesses whether its text is markup. A placeholder with angle brackets must
    // appear literally.
    detail_->setTextFormat(Qt::PlainText);
    details->addWidget(detail_);
    details->addStretch(1);
    column->addLayout(details);
    row->addLayout(column, 1);
    row->addSpacing(4);

    // An item found once gets no button, and occurrences_ stays null. With a count of 3 the button
    // reads ×3.
    if (entity_.occurrenceCount >= 2) {
        occurrences_ = new QToolButton(this);
        occurrences_->setAutoRaise(true);
        occurrences_->setText(QStringLiteral("\u00d7%1").arg(entity_.occurrenceCount));
        occurrences_->setFont(PopoverStyle::font(TextStyle::caption, font()));
        occurrences_->setToolTip(
            QStringLiteral("Appears %1 times; every one gets the same placeholder. Click to go to the next one.")
                .arg(entity_.occurrenceCount));
        occurrences_->setFocusPolicy(Qt::StrongFocus);
        connect(occurrences_, &QToolButton::clicked, this, [this] { item_->focus().select(entity_); });
        row->addWidget(occurrences_);
    }

    // Unlike the group's box, this one toggles itself on a click, so checked is already the state
    // the user wants. refresh() uses setChecked(), which doesn't emit clicked and so writes
    // nothing back.
    connect(box_, &QCheckBox::clicked, this, [this](bool checked) { item_->setMasked(checked, entity_.id.string()); });
    // shown_ is still empty here, so this first call passes the comparison in refresh() and styles
    // the row.
    refresh(std::nullopt);
}

bool InspectorEntityRow::masked() const { return isMasked(*item_, entity_.id.string()); }

void InspectorEntityRow::refresh(const std::optional<std::u16string>& placeholder) {
    const bool isMasked = masked();
    // Set before the early return below: a click toggles the box on its own, so it must be put
    // back to the file's state even when shown_ already matches.
    box_->setChecked(isMasked);
    // Every decision refreshes every row: only a row whose state changed is restyled.
    const Shown shown{isMasked, placeholder};
    if (shown_ == shown) return;
    shown_ = shown;
    box_->setToolTip(isMasked ? QStringLiteral("Will be masked. Untick to keep it.")
                              : QStringLiteral("Will be kept as is. Tick to mask it."));
    // Both parts are needed: a kept item reads Kept even if a placeholder was passed, and an
    // absent placeholder must not be dereferenced on the next line.
    showsPlaceholder_ = isMasked && placeholder;
    detail_->setText(showsPlaceholder_ ? PlainText::fromUtf16(*placeholder) : QStringLiteral("Kept"));
    detail_->setFont(showsPlaceholder_ ? PopoverStyle::monospaced(TextStyle::caption)
                                      : PopoverStyle::font(TextStyle::caption, font()));
    // Comes after showsPlaceholder_ is set, because recolor() picks the detail line's colour from
    // it.
    recolor();
}

// Text of a masked item has the normal window colour and that of a kept one the secondary colour,
// so kept items recede.
void InspectorEntityRow::recolor() {
    const bool isMasked = masked();
    const QColor secondary = PopoverStyle::color(*this, ColorToken::secondaryLabel);
    PopoverStyle::setTextColor(*text_, isMasked ? palette().color(QPalette::WindowText) : secondary);
    PopoverStyle::setTextColor(*detail_, showsPlaceholder_ ? Palette::color(ColorToken::placeholder, palette()) : secondary);
    if (symbol_)
        PopoverStyle::setSymbol(*symbol_, symbolName(entity_.category),
                                PopoverStyle::color(*this, ColorToken::tertiaryLabel), 11);
    if (occurrences_) PopoverStyle::setTextColor(*occurrences_, secondary);
}

// Repaints only on a real change, so a caller can set the flag on many rows cheaply.
void InspectorEntityRow::setLit(bool lit) {
    if (lit == lit_) return;
    lit_ = lit;
    update();
}

void InspectorEntityRow::setSelected(bool selected) {
    if (selected == selected_) return;
    selected_ = selected;
    update();
}

// Builds the actions as children of owner, which frees them. The handlers capture copies of the
// file pointer and the entity instead of this row, so they still work if the row is rebuilt first.
// The settings are captured by reference and must outlive owner.
QList<QAction*> InspectorEntityRow::menuActions(QObject* owner) {
    // An ampersand in an action's text marks a shortcut letter, so the item's own text is made
    // literal before it goes into the labels.
    const QString text = PopoverStyle::literalMnemonic(PlainText::fromUtf16(entity_.text));
    const std::shared_ptr<FileItem> item = item_;
    const Entity entity = entity_;
    SettingsStore& settings = settings_;
    QList<QAction*> actions;
    // Read once for both label and handler, so the action does what its label says even if the
    // state changes while the menu is open.
    const bool isMasked = masked();
    auto* toggle = new QAction(isMasked ? QStringLiteral("Keep in This File") : QStringLiteral("Mask in This File"), owner);
    connect(toggle, &QAction::triggered, owner, [item, entity, isMasked] { item->setMasked(!isMasked, entity.id.string()); });
    auto* show = new QAction(QStringLiteral("Show in Document"), owner);
    connect(show, &QAction::triggered, owner, [item, entity] { item->focus().select(entity); });
    auto* separator = new QAction(owner);
    separator->setSeparator(true);
    auto* always = new QAction(QStringLiteral("Always Mask \u201c") + text + QStringLiteral("\u201d"), owner);
    connect(always, &QAction::triggered, owner, [&settings, entity] {
        // Text that trims to nothing is not saved as a term.
        const std::u16string term = unicode::trimmed(entity.text);
        if (!term.empty()) settings.addAlways(term, entity.category);
    });
    auto* never = new QAction(QStringLiteral("Never Mask \u201c") + text + QStringLiteral("\u201d"), owner);
    connect(never, &QAction::triggered, owner, [&settings, entity] {
        // Adds each variant the entity holds, not just the text shown in the label.
        for (const SharedText& variant : entity.variants) settings.addNever(variant);
    });
    actions << toggle << show << separator << always << never;
    return actions;
}

void InspectorEntityRow::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    // The menu is the owner here, so the actions go with it when this handler returns.
    menu.addActions(menuActions(&menu));
    menu.exec(event->globalPos());
}

void InspectorEntityRow::paintEvent(QPaintEvent*) {
    // The child widgets draw themselves; this paints only the row's highlights.
    if (!lit_ && !selected_ && !hasFocus()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The order is the stacking: selection at the bottom, the lit tint over it and the focus ring
    // on top. A row that is both selected and lit shows both fills.
    if (selected_) PopoverStyle::fillRow(painter, rect(), Palette::accent(palette()), 0.22);
    if (lit_) PopoverStyle::fillRow(painter, rect(), Palette::color(ColorToken::maskedFill, palette()), 0.35);
    if (hasFocus()) PopoverStyle::drawFocusRing(painter, *this);
}

void InspectorEntityRow::enterEvent(QEnterEvent* event) {
    ReviewFocus& focus = item_->focus();
    // The hover is shared through the file's focus object, and an id that is already there is not
    // set again.
    if (focus.hoveredEntityID() != entity_.id) focus.setHoveredEntityID(entity_.id.string());
    QWidget::enterEvent(event);
}

void InspectorEntityRow::leaveEvent(QEvent* event) {
    // Only when no other row has taken the hover meanwhile.
    ReviewFocus& focus = item_->focus();
    if (focus.hoveredEntityID() == entity_.id) focus.setHoveredEntityID(std::nullopt);
    QWidget::leaveEvent(event);
}

// A left press is consumed here. Other buttons go to the base class, which ignores them so that
// the parent can have them.
void InspectorEntityRow::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        setFocus(Qt::MouseFocusReason);
        emit chosen(entity_.id.string());
        return;
    }
    QWidget::mousePressEvent(event);
}

// The row doesn't know its neighbours, so Up and Down send the row itself and a direction for the
// receiver to resolve. Returning without the base class keeps handled keys from reaching the
// parent as well, where an arrow could scroll.
void InspectorEntityRow::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Space:
        case Qt::Key_Return:
        case Qt::Key_Enter:
            emit chosen(entity_.id.string());
            return;
        case Qt::Key_Up:
            emit step(this, -1);
            return;
        case Qt::Key_Down:
            emit step(this, 1);
            return;
        default:
            QWidget::keyPressEvent(event);
    }
}

void InspectorEntityRow::focusInEvent(QFocusEvent* event) {
    // paintEvent() draws the ring from hasFocus(), so a change of focus needs a repaint, here and
    // in focusOutEvent().
    update();
    QWidget::focusInEvent(event);
}

void InspectorEntityRow::focusOutEvent(QFocusEvent* event) {
    update();
    QWidget::focusOutEvent(event);
}

void InspectorEntityRow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) recolor();
}

// ---- Unchecked banner

InspectorUncheckedBanner::InspectorUncheckedBanner(const UncheckedContent& unchecked, QWidget* parent)
    : QWidget(parent) {
    // The summary is copied into the label and the tooltip; no reference to unchecked is kept.
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(6);
    symbol_ = new QLabel(this);
    row->addWidget(symbol_, 0, Qt::AlignTop);
    auto* text = new PopoverStyle::ElidedLabel(4, this);
    text->setFont(PopoverStyle::font(TextStyle::callout, font()));
    text->setFullText(PlainText::fromUtf8(unchecked.summary));
    row->addWidget(text, 1);
    // The label may cut a long summary short, so the tooltip carries it whole.
    setToolTip(PlainText::toolTip(PlainText::fromUtf8(unchecked.summary)));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    recolor();
}

void InspectorUncheckedBanner::paintEvent(QPaintEvent*) {
    // Worked out from the palette on each paint, so the fill follows a theme change without help
    // from recolor().
    QColor fill = Palette::systemOrange(palette());
    fill.setAlphaF(0.12);
    QPainter(this).fillRect(rect(), fill);
}

void InspectorUncheckedBanner::recolor() {
    PopoverStyle::setSymbol(*symbol_, "exclamationmark.triangle.fill", Palette::systemOrange(palette()), 14);
}

void InspectorUncheckedBanner::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) recolor();
}

// ---- Empty state

InspectorEmptyState::InspectorEmptyState(const QString& title, std::string symbol, const QString& description,
                                         QWidget* parent)
    : QWidget(parent), symbolName_(std::move(symbol)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);
    // This stretch and the equal one at the end keep the content vertically centred.
    column->addStretch(1);
    symbol_ = new QLabel(this);
    symbol_->setAlignment(Qt::AlignCenter);
    column->addWidget(symbol_);
    auto* heading = PlainText::label(title, this);
    QFont headingFont = PopoverStyle::font(TextStyle::headline, font());
    // Keeps the headline style but sets its own size of 17 pixels.
    headingFont.setPixelSize(17);
    heading->setFont(headingFont);
    heading->setAlignment(Qt::AlignCenter);
    heading->setWordWrap(true);
    column->addWidget(heading);
    // An empty description adds no label, so no gap is left under the heading. description_ then
    // stays null, which recolor() checks.
    if (!description.isEmpty()) {
        description_ = PlainText::label(description, this);
        description_->setFont(PopoverStyle::font(TextStyle::callout, font()));
        description_->setAlignment(Qt::AlignCenter);
        description_->setWordWrap(true);
        column->addWidget(description_);
    }
    column->addStretch(1);
    recolor();
}

void InspectorEmptyState::recolor() {
    const QColor secondary = PopoverStyle::color(*this, ColorToken::secondaryLabel);
    PopoverStyle::setSymbol(*symbol_, symbolName_, secondary, 40);
    if (description_) PopoverStyle::setTextColor(*description_, secondary);
}

void InspectorEmptyState::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) recolor();
}

}  // namespace tarnwick
