/*
 * Lays out what there is to say about one file: its name, its notes or a line saying there are
 * none, and three actions. An action first closes the surrounding popup through the callback it
 * was given and then does its work, either by changing the model or by revealing the file.
 * notesOf() supplies the notes and can be used without a view. showInFolder() is a way to reveal
 * the file that asks the desktop's file manager and falls back to opening the folder.
 */
#include "Tarnwick/review/FileNotesView.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "Tarnwick/settings/TextStyle.hpp"
#include "Tarnwick/shell/Palette.hpp"
#include "Tarnwick/shell/PlainText.hpp"
#include "Tarnwick/shell/Symbols.hpp"

namespace tarnwick {

namespace {

constexpr int notesWidth = 340;
constexpr int padding = 16;

// The label is 18 wide around a 14 pixel symbol and does not stretch, so the note texts line up in
// one column.
QLabel* symbolLabel(std::string_view symbol, const QColor& colour, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(Symbols::pixmap(symbol, colour, 14, parent->devicePixelRatioF()));
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setFixedWidth(18);
    return label;
}

// A borderless row whose label fills the width, leading-aligned.
QPushButton* actionRow(const QString& title, std::string_view symbol, QWidget* parent) {
    auto* button = new QPushButton(Symbols::icon(symbol, Palette::accent(parent->palette())), title, parent);
    button->setFlat(true);
    button->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 4px 6px; border: none; }"
                                         "QPushButton:hover, QPushButton:focus { background: palette(midlight);"
                                         " border-radius: 4px; }"));
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

}  // namespace

FileNotesView::FileNotesView(AppModel& model, std::shared_ptr<FileItem> item, std::vector<std::string> notes,
                             std::function<void()> close, Reveal reveal, QWidget* parent)
    : QFrame(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(12);
    const QColor secondary = Palette::color(ColorToken::secondaryLabel, palette());

    auto* name = new QLabel(this);
    name->setTextFormat(Qt::PlainText);
    // The font has to be set before the name is shortened, since the elision below measures with
    // the label's own font metrics.
    TextStyle::apply(*name, TextStyle::Style::headline);
    const QString fileName = PlainText::fromPath(item->url().filename());
    // The room for the name is 340 less 16 on both sides, so 308 pixels. A longer one loses its
    // middle, which keeps the extension visible; the tool tip and accessible name carry it in
    // full.
    name->setText(name->fontMetrics().elidedText(fileName, Qt::ElideMiddle, notesWidth - 2 * padding));
    name->setToolTip(PlainText::toolTip(fileName));
    name->setAccessibleName(fileName);
    layout->addWidget(name);

    const auto wrapped = [&](const QString& text) {
        auto* label = PlainText::label(text, this);
        label->setWordWrap(true);
        TextStyle::apply(*label, TextStyle::Style::callout);
        TextStyle::secondary(*label);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        return label;
    };
    if (notes.empty()) {
        layout->addWidget(wrapped(QStringLiteral(
            "Nothing special about this file. Read it before you share the masked copy.")));
    } else {
        for (const std::string& note : notes) {
            auto* row = new QHBoxLayout;
            row->setSpacing(6);
            row->addWidget(symbolLabel("info.circle", secondary, this), 0, Qt::AlignTop);
            QLabel* text = wrapped(PlainText::fromUtf8(note));
            text->setObjectName(QStringLiteral("note"));
            row->addWidget(text, 1);
            layout->addLayout(row);
        }
    }

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    layout->addWidget(divider);

    auto* actions = new QVBoxLayout;
    actions->setSpacing(2);
    // The handlers below capture this copy of the path, so they do not need the file item to still
    // exist when they run.
    const std::filesystem::path url = item->url();
    const auto add = [&](const QString& title, std::string_view symbol, std::function<void()> act) {
        QPushButton* button = actionRow(title, symbol, this);
        TextStyle::apply(*button, TextStyle::Style::callout);
        // Both functions are captured by value because this constructor has returned by the time
        // of a click. Closing the popup deletes it through the event loop, not on the spot, so the
        // button and this handler still exist when act() runs.
        connect(button, &QPushButton::clicked, this, [close, act] {
            close();
            act();
        });
        actions->addWidget(button);
    };
    // The model is captured by reference and has to outlive the view. The new id makes two
    // requests for the same file distinct.
    add(QStringLiteral("View Original File…"), "eye", [&model, url] {
        model.setFileSheet(AppModel::FileSheet{makeUUID(), url, url.filename().string()});
    });
    add(QStringLiteral("Show in Folder"), "folder", [reveal = std::move(reveal), url] { reveal(url); });
    add(QStringLiteral("How Tarnwick Works"), "questionmark.circle", [&model] { model.setShowingHelp(true); });
    layout->addLayout(actions);

    setFixedWidth(notesWidth);
    // Wrapped labels need more height the narrower they are, so the height is worked out for the
    // fixed width of 340, margins included.
    setFixedHeight(layout->totalHeightForWidth(notesWidth));
}

// Lists the scan's notices first and its warnings after them. A null item and a file without a
// scan give an empty list, which looks the same to the caller as a scan that found nothing to
// report.
std::vector<std::string> FileNotesView::notesOf(const FileItem* item) {
    if (!item || !item->scan()) return {};
    std::vector<std::string> notes = item->scan()->notices;
    notes.insert(notes.end(), item->scan()->warnings.begin(), item->scan()->warnings.end());
    return notes;
}

void FileNotesView::showInFolder(const std::filesystem::path& file) {
    const QUrl folder = QUrl::fromLocalFile(PlainText::fromPath(file.parent_path()));
    QDBusConnection bus = QDBusConnection::sessionBus();
    // With no session bus there is no file manager to ask, so the folder is opened straight away.
    if (!bus.isConnected()) {
        QDesktopServices::openUrl(folder);
        return;
    }
    // The freedesktop file-manager interface selects the file; without one, open its folder.
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("/org/freedesktop/FileManager1"),
                                                       QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("ShowItems"));
    // The interface takes a list of file URLs, here with one entry, and a startup id, which is
    // left empty.
    call << QStringList{QUrl::fromLocalFile(PlainText::fromPath(file)).toString()} << QString();
    // The call is asynchronous so that a slow file manager does not block the window. The watcher
    // has no parent, so it outlives the view that started it and deletes itself once the reply or
    // error is in.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [folder](QDBusPendingCallWatcher* done) {
        // An error reply, for example when nothing provides the interface, leads to the same
        // fallback as a missing bus. The folder was captured by value, as the function has long
        // returned.
        if (done->isError()) QDesktopServices::openUrl(folder);
        done->deleteLater();
    });
}

}  // namespace tarnwick
