/*
 * Edits the two term lists: what is always masked, with a category, and what is never masked.
 * Adding and removing only change the settings store; the store's announcement leads to refresh,
 * which rebuilds the keys and lets the keyed rows create, keep or drop widgets. Each section has
 * one entry row that stays below its listed terms. The keyed rows have to exist before the first
 * refresh.
 */
#include "Tarnwick/settings/TermsSettingsView.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "Tarnwick/settings/TextStyle.hpp"
#include "Tarnwick/shell/PlainText.hpp"
#include "Tarnwick/shell/Symbols.hpp"

namespace tarnwick {

namespace {

// A listed entry: its text, a flexible space, an optional secondary note, and a remove button.
QWidget* entryRow(const QString& text, const QString& note, std::function<void()> remove, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    QLabel* shown = PlainText::label(text, row);
    shown->setObjectName(QStringLiteral("text"));
    layout->addWidget(shown, 1);
    if (!note.isEmpty()) {
        QLabel* secondary = PlainText::label(note, row);
        secondary->setObjectName(QStringLiteral("category"));
        TextStyle::secondary(*secondary);
        layout->addWidget(secondary);
    }
    auto* button = new QToolButton(row);
    button->setAutoRaise(true);
    button->setIcon(Symbols::icon("minus.circle", row->palette().color(QPalette::WindowText)));
    button->setToolTip(QStringLiteral("Remove"));
    button->setAccessibleName(QStringLiteral("Remove ") + text);
    // Removing an entry can retire this very row while its click is still being handled. The keyed
    // rows delete it later, so the button and the stored callback outlive the call.
    QObject::connect(button, &QToolButton::clicked, row, std::move(remove));
    layout->addWidget(button);
    return row;
}

}  // namespace

// Tabs and Unicode space separators, including the no-break space, count as blank. An empty text
// or a space followed by a tab gives false, while one letter among spaces gives true.
bool TermsSettingsView::hasContent(const QString& text) {
    for (QChar c : text)
        if (c != u'\t' && c.category() != QChar::Separator_Space) return true;
    return false;
}

// The custom category is labelled differently here, as the choice for terms that fit no other
// category.
QString TermsSettingsView::categoryName(EntityCategory category) {
    return category == EntityCategory::custom ? QStringLiteral("Other") : PlainText::fromUtf8(title(category));
}

TermsSettingsView::TermsSettingsView(SettingsStore& settings, QWidget* parent) : FormPage(parent), settings_(settings) {
    alwaysSection_ = addSection(QStringLiteral("Always mask"), QStringLiteral("Matched without regard to case, as whole words."));
    neverSection_ =
        addSection(QStringLiteral("Never mask"), QStringLiteral("Detections that match one of these exactly are left in the file."));

    auto* alwaysEntry = new QWidget(alwaysSection_);
    auto* alwaysLayout = new QHBoxLayout(alwaysEntry);
    alwaysLayout->setContentsMargins(0, 0, 0, 0);
    newAlways_ = new QLineEdit(alwaysEntry);
    newAlways_->setPlaceholderText(QStringLiteral("Add a name, client number, project code…"));
    newAlways_->setAccessibleName(QStringLiteral("Always mask"));
    newAlwaysCategory_ = new QComboBox(alwaysEntry);
    newAlwaysCategory_->setAccessibleName(QStringLiteral("Category"));
    newAlwaysCategory_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    newAlwaysCategory_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The enum value travels as an integer in the item's data, and submitAlways casts it back, so
    // the wording and order of the labels can change freely.
    for (EntityCategory category : termCategories)
        newAlwaysCategory_->addItem(categoryName(category), static_cast<int>(category));
    addAlways_ = new QPushButton(QStringLiteral("Add"), alwaysEntry);
    addAlways_->setAccessibleName(QStringLiteral("Add to Always mask"));
    alwaysLayout->addWidget(newAlways_, 1);
    alwaysLayout->addWidget(newAlwaysCategory_);
    alwaysLayout->addWidget(addAlways_);
    alwaysSection_->addRow(alwaysEntry);

    auto* neverEntry = new QWidget(neverSection_);
    auto* neverLayout = new QHBoxLayout(neverEntry);
    neverLayout->setContentsMargins(0, 0, 0, 0);
    newNever_ = new QLineEdit(neverEntry);
    newNever_->setPlaceholderText(QStringLiteral("e.g. your own firm's name"));
    newNever_->setAccessibleName(QStringLiteral("Never mask"));
    addNever_ = new QPushButton(QStringLiteral("Add"), neverEntry);
    addNever_->setAccessibleName(QStringLiteral("Add to Never mask"));
    neverLayout->addWidget(newNever_, 1);
    neverLayout->addWidget(addNever_);
    neverSection_->addRow(neverEntry);

    // Listed rows start at index 0, ahead of the entry row already in the layout. With two terms
    // they take places 0 and 1, and the entry row moves down to 2.
    alwaysRows_.emplace(alwaysSection_->rows(), 0);
    neverRows_.emplace(neverSection_->rows(), 0);

    // The button starts disabled because an untouched field sends no textChanged. From then on
    // each edit, including the clearing after a submit, decides its state.
    const auto follow = [](QLineEdit* field, QPushButton* add) {
        add->setEnabled(false);
        connect(field, &QLineEdit::textChanged, add, [add](const QString& text) { add->setEnabled(hasContent(text)); });
    };
    follow(newAlways_, addAlways_);
    follow(newNever_, addNever_);
    connect(newAlways_, &QLineEdit::returnPressed, this, &TermsSettingsView::submitAlways);
    connect(addAlways_, &QPushButton::clicked, this, &TermsSettingsView::submitAlways);
    connect(newNever_, &QLineEdit::returnPressed, this, &TermsSettingsView::submitNever);
    connect(addNever_, &QPushButton::clicked, this, &TermsSettingsView::submitNever);

    // Terms are part of the options, so this field covers both lists. A category switched on
    // another page also lands here, but the keys are then unchanged and the rows stay.
    watch_ = ModelWatch<SettingsStore::Field>(settings_.observers(), [this](SettingsStore::Field field) {
        if (field == SettingsStore::Field::options) refresh();
    });
    refresh();
}

// Clearing the field also disables the Add button through textChanged. The chosen category stays,
// so several terms of one kind can be entered in a row.
void TermsSettingsView::submitAlways() {
    const auto category = static_cast<EntityCategory>(newAlwaysCategory_->currentData().toInt());
    settings_.addAlways(PlainText::toUtf16(newAlways_->text()), category);
    newAlways_->clear();
}

void TermsSettingsView::submitNever() {
    settings_.addNever(PlainText::toUtf16(newNever_->text()));
    newNever_->clear();
}

void TermsSettingsView::removeAlways(const CustomTerm& term) {
    // The id is computed once, before the list is edited, and every entry with an equal id is
    // removed, not just the one whose button was clicked.
    const std::u16string key = term.id();
    settings_.editOptions([&](MaskingOptions& options) {
        std::erase_if(options.alwaysMask, [&](const CustomTerm& entry) { return entry.id() == key; });
    });
}

void TermsSettingsView::removeNever(const std::u16string& word) {
    // Takes out every equal entry, so repeated words disappear together. The reference points into
    // the clicked row's callback, which lives until the row's deferred deletion.
    settings_.editOptions([&](MaskingOptions& options) { std::erase(options.neverMask, word); });
}

void TermsSettingsView::refresh() {
    // Rows are kept by their term; a repeated entry gets its own row.
    const auto keysOf = [](auto& entries, auto keyOf) {
        // The first occurrence keeps its plain key and later ones get a number: Acme, Acme, Beta
        // becomes Acme, Acme#1, Beta. Without this the keyed rows would show a repeated entry only
        // once.
        std::vector<QString> keys;
        std::map<QString, int> seen;
        for (const auto& entry : entries) {
            QString key = keyOf(entry);
            if (const int repeat = seen[key]++; repeat > 0) key += QStringLiteral("#%1").arg(repeat);
            keys.push_back(std::move(key));
        }
        return keys;
    };
    // The keys and the row builder both read this one copy, so an index always refers to the entry
    // its key came from.
    const std::vector<CustomTerm> always = settings_.options().alwaysMask;
    alwaysRows_->update(keysOf(always,
                               [](const CustomTerm& term) {
                                   // The category is part of the key because the row shows it. The
                                   // same text under another category gets a new row with the
                                   // right note, and both can be listed side by side.
                                   return PlainText::fromUtf8(rawValue(term.category)) + u':' +
                                          PlainText::fromUtf16(term.text);
                               }),
                        [&](std::size_t index) {
                            // Copied for the remove callback, which runs long after the local list
                            // is gone.
                            const CustomTerm term = always[index];
                            return entryRow(PlainText::fromUtf16(term.text), categoryName(term.category),
                                            [this, term] { removeAlways(term); }, alwaysSection_);
                        });
    const std::vector<std::u16string> never = settings_.options().neverMask;
    neverRows_->update(keysOf(never, [](const std::u16string& word) { return PlainText::fromUtf16(word); }),
                       [&](std::size_t index) {
                           // Never-mask words have no category, so the row gets an empty note and
                           // no second label. The word is copied because the callback outlives
                           // this list.
                           const std::u16string word = never[index];
                           return entryRow(PlainText::fromUtf16(word), {}, [this, word] { removeNever(word); },
                                           neverSection_);
                       });
}

}  // namespace tarnwick
