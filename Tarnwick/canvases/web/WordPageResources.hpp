#pragma once
// The renderer page's files, served to the Word-page views through the program's own scheme.

#include <filesystem>
#include <optional>

#include <QWebEngineUrlSchemeHandler>

namespace tarnwick {

namespace WordPageResources {

// "DocxRenderer" in the program's resources, else in the source tree it was built from.
std::filesystem::path folder();
// Replaces the folder for the rest of the run (tests serve a page of their own).
void setFolder(std::optional<std::filesystem::path> folder);

}  // namespace WordPageResources

// Answers only the policy's resource names, whole or not at all. The engine can't send response
// headers here, so the page carries its content security policy in a meta element.
class WordPageSchemeHandler : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob* job) override;
};

}  // namespace tarnwick
