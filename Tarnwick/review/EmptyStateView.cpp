/*
 * Stacks a symbol, a title and a description in the middle of the pane, with equal stretches above
 * and below. The constructor builds all of this, and addAction() can then put a button under the
 * description. That insertion counts back from the end of the layout, so the bottom stretch has to
 * stay the last item.
 */
#include "Tarnwick/review/EmptyStateView.hpp"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "Tarnwick/shell/Palette.hpp"
#include "Tarnwick/shell/PlainText.hpp"
#include "Tarnwick/shell/Symbols.hpp"

namespace tarnwick {

EmptyStateView::EmptyStateView(const std::string& symbol, const QString& title, const QString& description,
                               QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->addStretch(1);
    auto* image = new QLabel(this);
    image->setPixmap(Symbols::pixmap(symbol, Palette::color(ColorToken::secondaryLabel, palette()), 44,
                                     devicePixelRatioF()));
    image->setAlignment(Qt::AlignCenter);
    title_ = PlainText::label(title, this);
    QFont big = title_->font();
    big.setPixelSize(20);
    big.setBold(true);
    title_->setFont(big);
    title_->setAlignment(Qt::AlignCenter);
    title_->setWordWrap(true);
    description_ = PlainText::label(description, this);
    description_->setAlignment(Qt::AlignCenter);
    description_->setWordWrap(true);
    description_->setMaximumWidth(420);
    QPalette secondary = description_->palette();
    secondary.setColor(QPalette::WindowText, Palette::color(ColorToken::secondaryLabel, palette()));
    description_->setPalette(secondary);
    // A hidden label takes no room in the layout, so an empty description leaves no gap below the
    // title.
    description_->setVisible(!description.isEmpty());
    layout->addWidget(image, 0, Qt::AlignHCenter);
    layout->addSpacing(6);
    layout->addWidget(title_, 0, Qt::AlignHCenter);
    layout->addWidget(description_, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    setAccessibleName(title);
    setAccessibleDescription(description);
}

void EmptyStateView::addAction(const QString& title, std::function<void()> action) {
    button_ = new QPushButton(title, this);
    connect(button_, &QPushButton::clicked, this, [action = std::move(action)] { action(); });
    auto* layout = static_cast<QVBoxLayout*>(this->layout());
    // The last index is that of the bottom stretch. The constructor leaves six items, so the
    // spacing goes in at 5 and, with seven items then, the button at 6, which pushes the stretch
    // to 7.
    layout->insertSpacing(layout->count() - 1, 10);
    layout->insertWidget(layout->count() - 1, button_, 0, Qt::AlignHCenter);
}

}  // namespace tarnwick
