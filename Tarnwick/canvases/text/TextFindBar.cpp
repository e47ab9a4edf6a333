/*
 * Searches a QTextEdit and keeps no position of its own: the view's selection is both the last
 * match and the place to go on from. Typing, the buttons and Return all end in search(), which
 * moves that selection and colours the field by the outcome. The view is held by reference, so it
 * must stay alive while the bar is in use.
 */
#include "Tarnwick/canvases/text/TextFindBar.hpp"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTextDocument>
#include <QTextEdit>

#include "Tarnwick/shell/Palette.hpp"

namespace tarnwick {

namespace {
// Return and Shift+Return in the field step through the matches.
class FindField : public QLineEdit {
public:
    FindField(TextFindBar& bar, QWidget* parent) : QLineEdit(parent), bar_(bar) {}

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            bar_.find(event->modifiers() & Qt::ShiftModifier);
            return;
        }
        QLineEdit::keyPressEvent(event);
    }

private:
    TextFindBar& bar_;
};
}  // namespace

TextFindBar::TextFindBar(QTextEdit& view, QWidget* parent) : QWidget(parent), view_(view) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->setSpacing(6);
    field_ = new FindField(*this, this);
    field_->setPlaceholderText(tr("Find"));
    field_->setAccessibleName(tr("Find"));
    field_->setClearButtonEnabled(true);
    auto* previous = new QPushButton(tr("Previous"), this);
    auto* next = new QPushButton(tr("Next"), this);
    auto* done = new QPushButton(tr("Done"), this);
    // In a dialog an auto-default button would take Return for itself, which here belongs to the
    // field.
    for (QPushButton* button : {previous, next, done}) button->setAutoDefault(false);
    layout->addWidget(field_, 1);
    layout->addWidget(previous);
    layout->addWidget(next);
    layout->addWidget(done);
    // textEdited reports only the user's edits, so text set by code starts no search.
    connect(field_, &QLineEdit::textEdited, this, [this] { refine(); });
    connect(previous, &QPushButton::clicked, this, [this] { find(true); });
    connect(next, &QPushButton::clicked, this, [this] { find(false); });
    connect(done, &QPushButton::clicked, this, [this] { close(); });
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Escape closes the bar only while the focus is inside it; elsewhere in the window the key
    // keeps its meaning.
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, [this] { close(); });
    hide();
}

void TextFindBar::open() {
    show();
    field_->setFocus(Qt::ShortcutFocusReason);
    field_->selectAll();
}

void TextFindBar::close() {
    hide();
    view_.setFocus(Qt::OtherFocusReason);
}

bool TextFindBar::find(bool backward) {
    const QTextCursor cursor = view_.textCursor();
    // With a match selected from 10 to 14, the next search starts at 14 and the previous one at
    // 10, so neither finds the current match again.
    return search(backward ? cursor.selectionStart() : cursor.selectionEnd(), backward);
}

void TextFindBar::refine() { search(view_.textCursor().selectionStart(), false); }

bool TextFindBar::search(int from, bool backward) {
    const QString text = field_->text();
    if (text.isEmpty()) {
        // An empty field counts as no failure, so the red of an earlier miss is taken back.
        showFound(true);
        return false;
    }
    QTextDocument& document = *view_.document();
    const QTextDocument::FindFlags flags = backward ? QTextDocument::FindBackward : QTextDocument::FindFlags();
    QTextCursor found = document.find(text, from, flags);
    // Wraps once, from the far end of the page. The character count includes the closing paragraph
    // separator, so the last cursor position is one less.
    if (found.isNull()) found = document.find(text, backward ? document.characterCount() - 1 : 0, flags);
    showFound(!found.isNull());
    if (found.isNull()) return false;
    view_.setTextCursor(found);
    view_.ensureCursorVisible();
    return true;
}

void TextFindBar::showFound(bool found) {
    QPalette palette = field_->palette();
    palette.setColor(QPalette::Text, found ? this->palette().color(QPalette::Text) : Palette::systemRed(this->palette()));
    field_->setPalette(palette);
}

}  // namespace tarnwick
