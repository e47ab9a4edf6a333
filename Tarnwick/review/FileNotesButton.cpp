/*
 * Opens and closes a popup with the selected file's notes, and keeps both the icon and an open
 * popup current. A click goes through toggle() to open() or close(), and the watch runs refresh(),
 * which calls fill() while a popup is up. fill() rebuilds the content when the file or its notes
 * differ from shown_. When the popup hides, its callback clears popover_ and shown_, so the next
 * open starts afresh.
 */
#include "Tarnwick/review/FileNotesButton.hpp"

#include <algorithm>
#include <utility>

#include <QEvent>
#include <QScreen>
#include <QVBoxLayout>

#include "Tarnwick/shell/Palette.hpp"
#include "Tarnwick/shell/Symbols.hpp"

namespace tarnwick {

namespace {

// A popup that reports when it goes, however it was closed.
class NotesPopover final : public QFrame {
public:
    NotesPopover(QWidget* anchor, std::function<void()> hidden)
        : QFrame(anchor, Qt::Popup), hidden_(std::move(hidden)) {
        setAttribute(Qt::WA_DeleteOnClose);
        // A click on the button that opened it only closes it.
        setAttribute(Qt::WA_NoMouseReplay);
        setFrameShape(QFrame::StyledPanel);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        setAccessibleName(QStringLiteral("About This File"));
    }

protected:
    void hideEvent(QHideEvent* event) override {
        QFrame::hideEvent(event);
        // The callback is taken out of the member before it runs, so a second hide cannot report
        // again.
        if (hidden_) std::exchange(hidden_, nullptr)();
        // A popup may be hidden without being closed, and WA_DeleteOnClose acts on close, so this
        // makes sure it is deleted as well.
        close();
    }

private:
    std::function<void()> hidden_;
};

}  // namespace

FileNotesButton::FileNotesButton(Desktop& desktop, QWidget* parent)
    : QToolButton(parent), model_(desktop.model), watch_(model_, [this] { refresh(); }) {
    setText(QStringLiteral("About This File"));
    setAccessibleName(QStringLiteral("About This File"));
    setToolTip(QStringLiteral("Notes about this file and how it is masked"));
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    setFocusPolicy(Qt::StrongFocus);
    connect(this, &QToolButton::clicked, this, [this] { toggle(); });
    refresh();
}

FileNotesButton::~FileNotesButton() {
    // The popup's callback uses members of this button. As a child it would otherwise be deleted
    // by the base class, after those members are gone.
    if (popover_) delete popover_.data();
}

void FileNotesButton::refresh() {
    const auto item = model_.selectedFile();
    const std::vector<std::string> notes = FileNotesView::notesOf(item.get());
    const std::string_view symbol = notes.empty() ? "info.circle" : "info.circle.fill";
    setIcon(Symbols::icon(symbol, palette().color(QPalette::ButtonText)));
    setProperty("symbol", QString::fromLatin1(symbol.data(), static_cast<qsizetype>(symbol.size())));
    setEnabled(selectedReadyFile(model_) != nullptr);
    if (popover_) fill();
}

void FileNotesButton::toggle() {
    if (popover_)
        close();
    else
        open();
}

void FileNotesButton::open() {
    popover_ = new NotesPopover(this, [this] {
        popover_ = nullptr;
        // Without this reset, opening again for the same file and notes would make fill() return
        // early and leave the new popup empty.
        shown_.reset();
        setDown(false);
    });
    fill();
    if (!popover_) return;
    popover_->adjustSize();
    // Below the button, centred on it, kept on the screen.
    QPoint at = mapToGlobal(QPoint(width() / 2 - popover_->width() / 2, height()));
    if (const QScreen* screen = this->screen()) {
        const QRect area = screen->availableGeometry();
        // On an area from 0 to 1919 a popup 340 wide gets an x of at most 1579. The inner max
        // keeps the upper bound from falling below the lower one, which std::clamp does not allow;
        // a popup wider than the screen then starts at its left edge.
        at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - popover_->width())));
    }
    popover_->move(at);
    popover_->show();
}

void FileNotesButton::close() {
    if (popover_) popover_->close();
}

void FileNotesButton::fill() {
    const auto item = model_.selectedFile();
    if (!item) {
        close();
        return;
    }
    std::vector<std::string> notes = FileNotesView::notesOf(item.get());
    if (shown_ && shown_->first == item->id() && shown_->second == notes) return;
    // The notes are copied here because the list itself is moved into the view below.
    shown_.emplace(item->id(), notes);
    if (view_) {
        // Deletion is deferred, but a hidden view takes no room in the layout, so adjustSize()
        // measures the new view alone.
        view_->hide();
        view_->deleteLater();
    }
    view_ = new FileNotesView(model_, item, std::move(notes), [this] { close(); }, reveal_, popover_);
    popover_->layout()->addWidget(view_);
    popover_->adjustSize();
}

}  // namespace tarnwick
