#pragma once
// The toolbar's "About This File" button and the popover of file notes it opens below itself.

#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QToolButton>

#include "Tarnwick/review/FileNotesView.hpp"
#include "Tarnwick/review/ToolbarWatch.hpp"
#include "Tarnwick/shell/Desktop.hpp"

namespace tarnwick {

class FileNotesButton : public QToolButton {
    Q_OBJECT
public:
    explicit FileNotesButton(Desktop& desktop, QWidget* parent = nullptr);
    ~FileNotesButton() override;

    bool showing() const { return popover_ != nullptr; }
    // The open popover's content, if any.
    FileNotesView* notesView() const { return view_; }
    // Replaces opening the file manager (tests).
    void setReveal(FileNotesView::Reveal reveal) { reveal_ = std::move(reveal); }

private:
    void refresh();
    void toggle();
    void open();
    void close();
    void fill();

    AppModel& model_;
    FileNotesView::Reveal reveal_ = &FileNotesView::showInFolder;
    QPointer<QFrame> popover_;
    QPointer<FileNotesView> view_;
    // What the popover shows, so an unrelated change does not rebuild it.
    std::optional<std::pair<std::string, std::vector<std::string>>> shown_;
    ToolbarWatch watch_;
};

}  // namespace tarnwick
