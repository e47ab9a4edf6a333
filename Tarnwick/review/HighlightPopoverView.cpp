/*
 * Shows one entity of a file and turns clicks into changes on the file, the model or the settings.
 * build() creates the widgets once; refresh() fills them from the item when the watch reports a
 * relevant field, and recolor() repeats just the colour work on a palette change. The two mask
 * buttons leave the popover open, while the category menu and the term actions end by calling
 * close_.
 */
#include "Tarnwick/review/HighlightPopoverView.hpp"

#include <QButtonGroup>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "Tarnwick/review/PlaceholderChip.hpp"
#include "Tarnwick/review/PopoverAction.hpp"
#include "Tarnwick/review/PopoverStyle.hpp"
#include "Tarnwick/shell/PlainText.hpp"
#include "Tarnwick/shell/Symbols.hpp"
#include "core/document/Unicode.hpp"

namespace tarnwick {

using PopoverStyle::TextStyle;

HighlightPopoverView::HighlightPopoverView(AppModel& model, std::shared_ptr<FileItem> item, std::u16string entityID,
                                           std::function<void()> close, QWidget* parent)
    : QWidget(parent), model_(model), item_(std::move(item)), entityID_(std::move(entityID)), close_(std::move(close)) {
    // The widgets must exist before the first refresh, which uses them unchecked. Without an item
    // there is nothing to watch, and refresh() only hides the body.
    build();
    if (item_) {
        watch_ = ModelWatch<FileItem::Field>(item_->observers(), [this](FileItem::Field field) {
            if (field == FileItem::Field::scan || field == FileItem::Field::excludedEntityIDs ||
                field == FileItem::Field::revision)
                refresh();
        });
    }
    refresh();
}

QString HighlightPopoverView::caption(const Entity& entity) {
    QStringList parts;
    parts << (entity.occurrenceCount == 1 ? QStringLiteral("Appears once")
                                          : QStringLiteral("Appears %1 times").arg(entity.occurrenceCount));
    if (entity.confidence < 0.75) {
        // Truncated, never rounded: 0.57 reads 56.
        const auto percent = static_cast<long long>(entity.confidence * 100.0);
        parts << QStringLiteral("Tarnwick is less sure (%1%)").arg(percent);
    }
    for (const std::u16string& detail : entity.details) parts << PlainText::fromUtf16(detail);
    return parts.join(QStringLiteral(" \u00b7 "));
}

void HighlightPopoverView::build() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // All content sits in body_, so refresh() can hide it in one call when the entity is gone.
    body_ = new QWidget(this);
    outer->addWidget(body_);
    outer->addStretch();

    auto* stack = new QVBoxLayout(body_);
    stack->setContentsMargins(14, 14, 14, 14);
    stack->setSpacing(12);

    const PopoverStyle::Header header = PopoverStyle::header(*body_, 3);
    symbol_ = header.symbol;
    text_ = header.title;
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* placeholderRow = new QHBoxLayout;
    placeholderRow->setSpacing(6);
    arrow_ = new QLabel(body_);
    placeholderRow->addWidget(arrow_, 0, Qt::AlignVCenter);
    chip_ = new PlaceholderChip(QString(), body_);
    placeholderRow->addWidget(chip_, 0, Qt::AlignVCenter);
    kept_ = PlainText::label(QStringLiteral("Kept as is"), body_);
    kept_->setFont(PopoverStyle::font(TextStyle::callout, font()));
    placeholderRow->addWidget(kept_, 0, Qt::AlignVCenter);
    placeholderRow->addStretch();
    header.titles->addLayout(placeholderRow);
    stack->addLayout(header.row);

    auto* segments = new QHBoxLayout;
    segments->setSpacing(0);
    mask_ = new QPushButton(QStringLiteral("Mask"), body_);
    keep_ = new QPushButton(QStringLiteral("Don\u2019t Mask"), body_);
    auto* group = new QButtonGroup(body_);
    group->setExclusive(true);
    for (QPushButton* button : {mask_, keep_}) {
        button->setCheckable(true);
        button->setAutoDefault(false);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        group->addButton(button);
        segments->addWidget(button);
    }
    // Listens to clicked, not toggled: setChecked() in refresh() does not emit clicked, so showing
    // the state never writes it back to the item.
    connect(mask_, &QPushButton::clicked, this, [this] {
        if (item_) item_->setMasked(true, entityID_);
    });
    connect(keep_, &QPushButton::clicked, this, [this] {
        if (item_) item_->setMasked(false, entityID_);
    });
    stack->addLayout(segments);

    caption_ = new PopoverStyle::ElidedLabel(2, body_);
    caption_->setFont(PopoverStyle::font(TextStyle::caption, font()));
    stack->addWidget(caption_);

    stack->addWidget(PopoverStyle::divider(body_));

    auto* actions = new QVBoxLayout;
    actions->setSpacing(2);
    category_ = new QToolButton(body_);
    category_->setAutoRaise(true);
    category_->setPopupMode(QToolButton::InstantPopup);
    category_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    categoryMenu_ = new QMenu(category_);
    category_->setMenu(categoryMenu_);
    actions->addWidget(category_, 0, Qt::AlignLeft);
    always_ = new PopoverAction(QStringLiteral("Always Mask This Term"), "checkmark.shield", [this] { alwaysMask(); },
                                body_);
    never_ = new PopoverAction(QStringLiteral("Never Mask This Term"), "nosign", [this] { neverMask(); }, body_);
    actions->addWidget(always_);
    actions->addWidget(never_);
    stack->addLayout(actions);
}

void HighlightPopoverView::refresh() {
    // Looks the entity up anew by ID and works on a local copy. If the lookup fails, the body is
    // hidden and the widgets keep their old content unseen.
    const std::optional<Entity> entity = item_ ? item_->entity(entityID_) : std::nullopt;
    body_->setVisible(entity.has_value());
    if (!entity) return;

    const bool masked = !item_->excludedEntityIDs().contains(entityID_);
    // A placeholder needs three things: the entity is not excluded, the item has a plan, and the
    // plan lists this ID. If one is missing, the kept label shows in place of the chip.
    std::optional<std::u16string> placeholder;
    if (masked) {
        if (const auto plan = item_->maskPlan()) {
            const auto found = plan->placeholders.find(entityID_);
            if (found != plan->placeholders.end()) placeholder = found->second;
        }
    }

    const QString text = PlainText::fromUtf16(entity->text);
    text_->setFullText(text);
    chip_->setText(placeholder ? PlainText::fromUtf16(*placeholder) : QString());
    chip_->setVisible(placeholder.has_value());
    kept_->setVisible(!placeholder);
    // Both calls are needed, as an exclusive group ignores unchecking its checked button. Going
    // from masked to kept, the first call does nothing and the second checks keep_, which unchecks
    // mask_.
    mask_->setChecked(masked);
    keep_->setChecked(!masked);
    caption_->setFullText(caption(*entity));

    const QString categoryTitle = PopoverStyle::fromView(title(entity->category));
    category_->setText(PopoverStyle::literalMnemonic(QStringLiteral("Category: ") + categoryTitle));
    category_->setAccessibleName(QStringLiteral("Category: ") + categoryTitle);
    // menuCategory_ starts empty, so the first refresh fills the menu. Later ones rebuild it only
    // for a changed category, because the menu leaves out the current one.
    if (menuCategory_ != entity->category) {
        menuCategory_ = entity->category;
        buildCategoryMenu(entity->category);
    }

    always_->setToolTip(PlainText::toolTip(QStringLiteral("Saves \u201c") + text +
                                           QStringLiteral("\u201d in Settings, so it is masked in every file from now on.")));
    never_->setToolTip(PlainText::toolTip(QStringLiteral("Saves \u201c") + text +
                                          QStringLiteral("\u201d in Settings, so it is never masked again.")));
    recolor();
}

void HighlightPopoverView::buildCategoryMenu(EntityCategory own) {
    categoryMenu_->clear();
    for (const EntityCategory other : allEntityCategories()) {
        if (other == own) continue;
        QAction* action = categoryMenu_->addAction(PopoverStyle::literalMnemonic(PopoverStyle::fromView(title(other))));
        action->setIcon(Symbols::icon(symbolName(other), palette().color(QPalette::WindowText)));
        // The entity is read again on the click, so the model gets its present state; if it is
        // gone, the popover just closes. item_ needs no check, as the menu is filled only after a
        // refresh that found the entity.
        connect(action, &QAction::triggered, this, [this, other] {
            if (const auto current = item_->entity(entityID_)) model_.setSessionTermCategory(*current, other);
            // May delete this view: last.
            if (close_) close_();
        });
    }
}

// Fetches the entity itself, since a palette change calls this without a refresh and the symbol
// depends on the category. With no entity the body is hidden and nothing needs colour.
void HighlightPopoverView::recolor() {
    const std::optional<Entity> entity = item_ ? item_->entity(entityID_) : std::nullopt;
    if (!entity) return;
    const QColor secondary = PopoverStyle::color(*this, ColorToken::secondaryLabel);
    PopoverStyle::setSymbol(*symbol_, symbolName(entity->category), secondary, 16);
    PopoverStyle::setSymbol(*arrow_, "arrow.turn.down.right", PopoverStyle::color(*this, ColorToken::tertiaryLabel), 10);
    PopoverStyle::setTextColor(*kept_, secondary);
    PopoverStyle::setTextColor(*caption_, secondary);
    category_->setIcon(Symbols::icon("tag", palette().color(QPalette::WindowText)));
}

void HighlightPopoverView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) recolor();
}

// Saves the trimmed text under the entity's present category: " Ridge " is stored as "Ridge". Text
// of white space alone is not saved, yet the popover closes all the same.
void HighlightPopoverView::alwaysMask() {
    if (const auto entity = item_ ? item_->entity(entityID_) : std::nullopt) {
        const std::u16string term = unicode::trimmed(entity->text);
        if (!term.empty()) model_.settings().addAlways(term, entity->category);
    }
    // May delete this view: last.
    if (close_) close_();
}

// Saves each variant of the entity, untrimmed, and not just the text shown: "Ridge" and "RIDGE"
// make two addNever() calls. The loop runs over a local copy, so a refresh during a call cannot
// disturb it. close_ stays last, as it may delete the view.
void HighlightPopoverView::neverMask() {
    if (const auto entity = item_ ? item_->entity(entityID_) : std::nullopt)
        for (const SharedText& variant : entity->variants) model_.settings().addNever(variant);
    if (close_) close_();
}

}  // namespace tarnwick
