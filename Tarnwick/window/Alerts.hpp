#pragma once
// The main window's two alerts: the outcome of an export, and the confirmation asked before
// exporting files that could not be fully checked. Each is made for one model record; the window
// shows it and clears the record when it goes.

#include <QMessageBox>

#include "app/AppModel.hpp"

namespace tarnwick::Alerts {

// "Show in Folder" (default) and "Done" when copies were written, else a single dismiss button.
// The caller owns the box.
QMessageBox* exportResult(const AppModel::ExportMessage& message, QWidget* parent);
// The "Show in Folder" button of an export alert, or none.
QAbstractButton* showInFolderButton(const QMessageBox& box);

// "Export Anyway" and "Cancel" (the cancel role).
QMessageBox* manualReview(const AppModel::ManualReviewRequest& request, QWidget* parent);
QAbstractButton* exportAnywayButton(const QMessageBox& box);

}  // namespace tarnwick::Alerts
