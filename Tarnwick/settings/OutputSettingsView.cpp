/*
 * Presents the rendering options as two checkboxes and a pair of radio buttons, with a privacy
 * note and a reset button below. Each control passes a small edit to one shared method, which
 * applies it to a copy of the stored options and writes the whole copy back. The controls are then
 * set from the store, which stays the only source of what they show. Changes made outside this
 * page arrive through the watch and take the same refresh.
 */
#include "Tarnwick/settings/OutputSettingsView.hpp"

#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "Tarnwick/settings/CategorySettingsView.hpp"
#include "Tarnwick/settings/TextStyle.hpp"
#include "Tarnwick/shell/Palette.hpp"
#include "Tarnwick/shell/PlainText.hpp"
#include "Tarnwick/shell/Symbols.hpp"

namespace tarnwick {

OutputSettingsView::OutputSettingsView(SettingsStore& settings, QWidget* parent)
    : FormPage(parent), settings_(settings) {
    FormSection* documents = addSection(QStringLiteral("Documents"), {});
    // The row builder fills in the checkbox pointer passed to it, so the connections below have to
    // come after both rows are made.
    documents->addRow(toggleRow(
        QStringLiteral("Remove document metadata"), {},
        QStringLiteral("Clears author and company fields, comment authors and embedded thumbnails."), removeMetadata_,
        documents));
    documents->addRow(toggleRow(QStringLiteral("Remove email attachments Tarnwick can't read"), {},
                                QStringLiteral("They are replaced with a short note. Mask attachments separately by "
                                               "dropping them onto Tarnwick."),
                                removeAttachments_, documents));
    // The clicked signal is used because refresh calls setChecked, which would emit toggled and
    // start another write.
    connect(removeMetadata_, &QCheckBox::clicked, this,
            [this](bool on) { change([on](RenderOptions& options) { options.removeMetadata = on; }); });
    connect(removeAttachments_, &QCheckBox::clicked, this,
            [this](bool on) { change([on](RenderOptions& options) { options.removeUnreadableAttachments = on; }); });

    FormSection* images = addSection(QStringLiteral("Images and scanned pages"), {});
    auto* picker = new QWidget(images);
    auto* pickerLayout = new QHBoxLayout(picker);
    pickerLayout->setContentsMargins(0, 0, 0, 0);
    QLabel* pickerTitle = PlainText::label(QStringLiteral("Hide text with"), picker);
    pickerLayout->addWidget(pickerTitle, 0, Qt::AlignTop);
    auto* choices = new QVBoxLayout;
    blackBox_ = new QRadioButton(QStringLiteral("Black boxes (recommended)"), picker);
    blur_ = new QRadioButton(QStringLiteral("Blur"), picker);
    choices->addWidget(blackBox_);
    choices->addWidget(blur_);
    pickerLayout->addLayout(choices, 1);
    // The group makes the two buttons exclusive: checking one unchecks the other, which refresh
    // relies on when it checks just one of them.
    auto* group = new QButtonGroup(picker);
    group->addButton(blackBox_);
    group->addButton(blur_);
    images->addRow(picker);
    // The helper is copied into both slots below, since this local is gone by the time a button is
    // clicked. The inner lambda likewise carries its own copy of the style.
    const auto choose = [this](RenderOptions::ImageRedactionStyle style) {
        change([style](RenderOptions& options) { options.imageRedactionStyle = style; });
    };
    connect(blackBox_, &QRadioButton::clicked, this, [choose] { choose(RenderOptions::ImageRedactionStyle::blackBox); });
    connect(blur_, &QRadioButton::clicked, this, [choose] { choose(RenderOptions::ImageRedactionStyle::blur); });

    auto* privacy = new QWidget(this);
    auto* privacyLayout = new QVBoxLayout(privacy);
    privacyLayout->setContentsMargins(4, 0, 4, 0);
    auto* note = new QHBoxLayout;
    note->setSpacing(6);
    auto* lock = new QLabel(privacy);
    // The lock and the text beside it both use a secondary colour, so the note stays quieter than
    // the settings above it.
    const QColor secondary = Palette::color(ColorToken::secondaryLabel, palette());
    lock->setPixmap(Symbols::pixmap("lock.shield", secondary, 16, devicePixelRatioF()));
    note->addWidget(lock, 0, Qt::AlignTop);
    QLabel* noteText = PlainText::label(QStringLiteral("Settings are stored on this computer only. What Tarnwick finds "
                                                       "in your files, and which placeholder stands for what, is never "
                                                       "saved."),
                                        privacy);
    noteText->setWordWrap(true);
    TextStyle::apply(*noteText, TextStyle::Style::callout);
    TextStyle::secondary(*noteText);
    note->addWidget(noteText, 1);
    privacyLayout->addLayout(note);
    restore_ = new QPushButton(QStringLiteral("Restore Defaults"), privacy);
    privacyLayout->addWidget(restore_, 0, Qt::AlignLeft);
    connect(restore_, &QPushButton::clicked, this, &OutputSettingsView::restoreDefaults);
    // Added to the page itself and not to a section, so the note and the button stand below the
    // groups without a frame.
    addWidget(privacy);

    // Render options are the only field shown here; the category and term changes of a reset are
    // left to the pages that show them.
    watch_ = ModelWatch<SettingsStore::Field>(settings_.observers(), [this](SettingsStore::Field field) {
        if (field == SettingsStore::Field::renderOptions) refresh();
    });
    refresh();
}

// Starting from a full copy keeps the other options as they are. If metadata removal is on and the
// style is changed to blur, the copy written back has blur and still has metadata removal on.
void OutputSettingsView::change(const std::function<void(RenderOptions&)>& edit) {
    RenderOptions options = settings_.renderOptions();
    edit(options);
    settings_.setRenderOptions(options);
    // The store announces only real changes; show what it holds either way.
    refresh();
}

// The two halves of the settings are stored by separate calls, and each is followed by the pages
// that show it. Nothing is refreshed directly here: the watch updates this page when the render
// options change.
void OutputSettingsView::restoreDefaults() {
    settings_.setOptions(MaskingOptions::defaultOptions());
    settings_.setRenderOptions(RenderOptions{});
}

// Any style other than blur checks the black box button, so one of the two is always selected
// after a refresh.
void OutputSettingsView::refresh() {
    const RenderOptions& options = settings_.renderOptions();
    removeMetadata_->setChecked(options.removeMetadata);
    removeAttachments_->setChecked(options.removeUnreadableAttachments);
    (options.imageRedactionStyle == RenderOptions::ImageRedactionStyle::blur ? blur_ : blackBox_)->setChecked(true);
}

}  // namespace tarnwick
