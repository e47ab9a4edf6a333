/*
 * Collects one term, its category and a remember choice, and passes them to the model. The Mask
 * button and a Return or Enter key that reaches the form both lead to submit(), which trims the
 * text, calls the model and then done_. Cancel and the cancel key call done_ without touching the
 * model. The Mask button is enabled by the same trimmed-text test that submit() applies.
 */
#include "Tarnwick/review/AddTermPopover.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "Tarnwick/review/PopoverStyle.hpp"
#include "Tarnwick/review/PopoverTermCategories.hpp"
#include "Tarnwick/shell/PlainText.hpp"
#include "core/document/Unicode.hpp"

namespace tarnwick {

AddTermView::AddTermView(AppModel& model, std::function<void()> done, QWidget* parent)
    : QWidget(parent), model_(model), done_(std::move(done)) {
    setFixedWidth(300);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(16, 16, 16, 16);
    stack->setSpacing(10);

    auto* title = PlainText::label(QStringLiteral("Mask a Word or Phrase"), this);
    title->setFont(PopoverStyle::font(PopoverStyle::TextStyle::headline, font()));
    stack->addWidget(title);

    term_ = new QLineEdit(this);
    term_->setPlaceholderText(QStringLiteral("Name, number or phrase"));
    term_->setAccessibleName(QStringLiteral("Name, number or phrase"));
    stack->addWidget(term_);

    auto* categoryRow = new QHBoxLayout;
    auto* as = PlainText::label(QStringLiteral("As"), this);
    category_ = new QComboBox(this);
    // The category travels as an integer in the item's data and submit() casts it back, so the
    // choice does not depend on the titles or on their order.
    for (const EntityCategory category : PopoverTermCategories::offered)
        category_->addItem(PopoverTermCategories::title(category), static_cast<int>(category));
    category_->setAccessibleName(QStringLiteral("As"));
    as->setBuddy(category_);
    categoryRow->addWidget(as);
    categoryRow->addWidget(category_, 1);
    stack->addLayout(categoryRow);

    remember_ = new QCheckBox(QStringLiteral("Always mask in future files"), this);
    stack->addWidget(remember_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    mask_ = new QPushButton(QStringLiteral("Mask"), this);
    cancel_->setAutoDefault(false);
    mask_->setDefault(true);
    buttons->addWidget(cancel_);
    buttons->addWidget(mask_);
    stack->addLayout(buttons);

    connect(cancel_, &QPushButton::clicked, this, [this] {
        if (done_) done_();
    });
    connect(mask_, &QPushButton::clicked, this, &AddTermView::submit);
    connect(term_, &QLineEdit::textChanged, this, &AddTermView::updateMaskButton);
    // Setting up the field emits no textChanged, so this first call is what makes Mask start
    // disabled.
    updateMaskButton();
    setFocusProxy(term_);
}

void AddTermView::submit() {
    const std::u16string term = unicode::trimmed(PlainText::toUtf16(term_->text()));
    // Return and Enter get here through keyPressEvent() even while Mask is disabled, so the blank
    // test is needed here too: three spaces trim to nothing and the form stays open.
    if (term.empty()) return;
    model_.addTerm(term, static_cast<EntityCategory>(category_->currentData().toInt()), remember_->isChecked());
    // May delete this view: last.
    if (done_) done_();
}

void AddTermView::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Cancel)) {
        if (done_) done_();
        // Nothing may touch the view after done_, which may have deleted it.
        return;
    }
    // The text field passes Return on, as do the other controls: "Mask" is the default button.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        submit();
        return;
    }
    QWidget::keyPressEvent(event);
}

void AddTermView::updateMaskButton() {
    mask_->setEnabled(!unicode::trimmed(PlainText::toUtf16(term_->text())).empty());
}

}  // namespace tarnwick
