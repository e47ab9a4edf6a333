/*
 * Lays out a header naming the term, one row per offered category and a box for remembering the
 * term. Clicking a row calls chooseCategory(), which hands the term, the category and the state of
 * the box to the model and then runs the close callback. The view changes no file itself.
 */
#include "Tarnwick/review/MaskSelectionView.hpp"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "Tarnwick/review/PopoverAction.hpp"
#include "Tarnwick/review/PopoverStyle.hpp"
#include "Tarnwick/review/PopoverTermCategories.hpp"
#include "Tarnwick/shell/PlainText.hpp"

namespace tarnwick {

using PopoverStyle::TextStyle;

MaskSelectionView::MaskSelectionView(AppModel& model, std::u16string term, std::function<void()> close,
                                     QWidget* parent)
    : QWidget(parent), model_(model), term_(std::move(term)), close_(std::move(close)) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(14, 14, 14, 14);
    stack->setSpacing(10);

    const PopoverStyle::Header header = PopoverStyle::header(*this, 2);
    symbol_ = header.symbol;
    header.title->setFullText(QStringLiteral("Mask \u201c") + PlainText::fromUtf16(term_) + QStringLiteral("\u201d"));
    explanation_ = PlainText::label(QStringLiteral("Every occurrence in your files gets a placeholder."), this);
    explanation_->setFont(PopoverStyle::font(TextStyle::caption, font()));
    explanation_->setWordWrap(true);
    header.titles->addWidget(explanation_);
    stack->addLayout(header.row);

    stack->addWidget(PopoverStyle::divider(this));

    auto* rows = new QVBoxLayout;
    rows->setSpacing(2);
    // The rows follow the offered list, so a category added there appears here too. Each handler
    // captures its category by value, as the loop variable is gone by the time of a click.
    for (const EntityCategory category : PopoverTermCategories::offered)
        rows->addWidget(new PopoverAction(QStringLiteral("As ") + PopoverTermCategories::title(category),
                                          std::string(symbolName(category)), [this, category] { chooseCategory(category); },
                                          this));
    stack->addLayout(rows);

    stack->addWidget(PopoverStyle::divider(this));

    remember_ = new QCheckBox(QStringLiteral("Always mask in future files"), this);
    remember_->setFont(PopoverStyle::font(TextStyle::callout, font()));
    remember_->setToolTip(QStringLiteral(
        "Saves the term in Settings on this computer. Otherwise it applies to the files in this window only."));
    stack->addWidget(remember_);
    // Needs symbol_ and explanation_, so it comes after both are set.
    recolor();
}

// The box is read at the moment of the click, so it has to be ticked before a category is picked.
// The term goes to the model before close_ runs, because term_ and remember_ may be gone
// afterwards. An empty close_ is accepted and leaves the view open.
void MaskSelectionView::chooseCategory(EntityCategory category) {
    model_.addTerm(term_, category, remember_->isChecked());
    // May delete this view: last.
    if (close_) close_();
}

void MaskSelectionView::recolor() {
    const QColor secondary = PopoverStyle::color(*this, ColorToken::secondaryLabel);
    PopoverStyle::setSymbol(*symbol_, "text.badge.plus", secondary, 16);
    PopoverStyle::setTextColor(*explanation_, secondary);
}

// The symbol and the explanation hold colours taken from the earlier palette, so they are set
// again.
void MaskSelectionView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) recolor();
}

}  // namespace tarnwick
