#pragma once
// The detections inspector column: what it shows follows the selected file and its status.

#include <cstdint>
#include <memory>

#include <QWidget>

#include "Tarnwick/shell/Desktop.hpp"
#include "Tarnwick/shell/ModelWatch.hpp"

class QVBoxLayout;

namespace tarnwick {

class InspectorPane : public QWidget {
    Q_OBJECT
public:
    InspectorPane(Desktop& desktop, QWidget* parent = nullptr);

    // The column's current content: a placeholder, the detections of a ready file, or nothing.
    QWidget* content() const { return content_; }

private:
    enum class Shown : std::uint8_t { noFile, scanning, ready, failed };
    void choose();

    Desktop& desktop_;
    ModelWatch<AppModel::Field> modelWatch_;
    ModelWatch<FileItem::Field> itemWatch_;
    std::shared_ptr<FileItem> item_;
    Shown shown_ = Shown::noFile;
    bool chosen_ = false;
    QVBoxLayout* layout_ = nullptr;
    QWidget* content_ = nullptr;
};

}  // namespace tarnwick
