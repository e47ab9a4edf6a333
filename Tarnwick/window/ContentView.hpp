#pragma once
// The main window's content: the drop zone while no file is listed, then the review layout of
// file list, review pane and, while it is shown, the detections inspector.

#include <QWidget>

#include "Tarnwick/shell/Desktop.hpp"
#include "Tarnwick/shell/ModelWatch.hpp"
#include "Tarnwick/window/ShowInFolder.hpp"

class QSplitter;
class QStackedLayout;

namespace tarnwick {

class DetailView;
class DropZoneView;
class FileListView;
class InspectorPane;
class StableFrame;

class ContentView : public QWidget {
public:
    ContentView(Desktop& desktop, RevealFiles reveal, QWidget* parent = nullptr);
    ~ContentView() override;

    bool isReviewing() const;
    DropZoneView& dropZone() { return *dropZone_; }
    QSplitter& split() { return *split_; }
    FileListView& fileList() { return *fileList_; }
    DetailView& detail() { return *detail_; }
    // The inspector's column; hidden while the detections are.
    StableFrame& inspectorColumn() { return *inspectorColumn_; }
    StableFrame& sidebarColumn() { return *sidebarColumn_; }

private:
    void refresh();

    Desktop& desktop_;
    QStackedLayout* stack_;
    DropZoneView* dropZone_;
    QSplitter* split_;
    FileListView* fileList_;
    DetailView* detail_;
    InspectorPane* inspector_;
    StableFrame* sidebarColumn_;
    StableFrame* inspectorColumn_;
    ModelWatch<AppModel::Field> watch_;
};

}  // namespace tarnwick
