#pragma once
// The model's file panels as the toolkit's file dialogs, modal over the main window.

#include <QPointer>
#include <QWidget>

#include "app/SystemServices.hpp"

namespace tarnwick {

class QtFilePanels final : public FilePanels {
public:
    void setParent(QWidget* parent) { parent_ = parent; }

    std::vector<std::filesystem::path> chooseFiles(const PanelRequest& request) override;
    std::optional<std::filesystem::path> chooseSaveLocation(const PanelRequest& request) override;
    std::optional<std::filesystem::path> chooseFolder(const PanelRequest& request) override;

    // "Supported files (*.a *.b)" for the extensions, in both letter cases; empty without extensions.
    static QString nameFilter(const std::vector<std::string>& extensions);

private:
    QPointer<QWidget> parent_;
};

}  // namespace tarnwick
