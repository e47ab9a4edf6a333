#pragma once
// The sheet that shows an added file exactly as it is on disk, with the promise that Tarnwick
// never changes it. Closing it ("Done", Return, Escape) clears the model's sheet request.

#include <QDialog>

#include "Tarnwick/shell/Desktop.hpp"

class QPushButton;

namespace tarnwick {

class FileViewer;

class FileSheetView : public QDialog {
public:
    static constexpr const char* promise = "Tarnwick never changes this file.";

    FileSheetView(Desktop& desktop, AppModel::FileSheet sheet, QWidget* parent = nullptr);
    ~FileSheetView() override;

    const AppModel::FileSheet& sheet() const { return sheet_; }
    FileViewer& viewer() const { return *viewer_; }
    QPushButton& doneButton() const { return *done_; }

protected:
    void done(int result) override;

private:
    Desktop& desktop_;
    AppModel::FileSheet sheet_;
    FileViewer* viewer_;
    QPushButton* done_;
};

}  // namespace tarnwick
