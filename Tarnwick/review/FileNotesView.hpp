#pragma once
// What the scan reported about the selected file itself (notices, then warnings) with the ways
// onward: its untouched source, its folder, and the help sheet.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QFrame>

#include "app/AppModel.hpp"

namespace tarnwick {

class FileNotesView : public QFrame {
    Q_OBJECT
public:
    using Reveal = std::function<void(const std::filesystem::path&)>;

    FileNotesView(AppModel& model, std::shared_ptr<FileItem> item, std::vector<std::string> notes,
                  std::function<void()> close, Reveal reveal, QWidget* parent = nullptr);

    // The scan's notices followed by its warnings; empty without a file or a scan.
    static std::vector<std::string> notesOf(const FileItem* item);
    // Opens the file manager on the file's folder with the file selected where it can.
    static void showInFolder(const std::filesystem::path& file);
};

}  // namespace tarnwick
