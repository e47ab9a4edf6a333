#pragma once
// What the review pane shows while the selected file waits for its scan or is being scanned: its
// icon and name, the progress, a status line and a button that stops the scan.

#include <memory>

#include <QWidget>

#include "Tarnwick/shell/Desktop.hpp"
#include "Tarnwick/shell/ModelWatch.hpp"

class QLabel;
class QProgressBar;
class QPushButton;

namespace tarnwick {

class ScanningView : public QWidget {
public:
    inline static const QString note = QStringLiteral(
        "Everything happens on this computer, including the detection model. The first file takes a few seconds "
        "longer while the model loads.");

    ScanningView(Desktop& desktop, std::shared_ptr<FileItem> item, QWidget* parent = nullptr);

    // "Waiting…", "Reading…" or "Reading… 42%".
    static QString statusLine(const FileItem& item);

    QLabel& status() { return *status_; }
    QProgressBar& progress() { return *progress_; }
    QPushButton& stop() { return *stop_; }

private:
    void refresh();

    std::shared_ptr<FileItem> item_;
    QLabel* status_;
    QProgressBar* progress_;
    QPushButton* stop_;
    ModelWatch<FileItem::Field> watch_;
};

}  // namespace tarnwick
