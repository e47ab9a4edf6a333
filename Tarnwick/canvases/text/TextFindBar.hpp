#pragma once
// The text canvas's own find bar (Ctrl+F): searches the page as the user types, Return for the
// next match, Shift+Return for the previous one, Escape to close.

#include <QWidget>

class QLineEdit;
class QTextEdit;

namespace tarnwick {

class TextFindBar : public QWidget {
public:
    TextFindBar(QTextEdit& view, QWidget* parent = nullptr);

    // Shows the bar with its field focused and its text selected.
    void open();
    void close();
    // Selects the next (or previous) match, wrapping around the page; false when there is none.
    bool find(bool backward);
    QLineEdit& field() { return *field_; }

private:
    // Searches again from the start of the current match, so typing more keeps the match in place.
    void refine();
    bool search(int from, bool backward);
    void showFound(bool found);

    QTextEdit& view_;
    QLineEdit* field_;
};

}  // namespace tarnwick
