#pragma once
// One file shown read-only as it is on disk, without any highlight: the mode comes from the
// extension, and everything but a PDF's pages is read and decoded in the background. A new file
// cancels the old one's loading, whose late result is then dropped.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <QImage>
#include <QWidget>

#include "Tarnwick/shell/Desktop.hpp"
#include "Tarnwick/shell/KeyedTask.hpp"
#include "core/preview/CanvasText.hpp"
#include "core/preview/ViewerChoice.hpp"

class QPlainTextEdit;
class QTextEdit;

namespace tarnwick {

class PreviewContainer;

class FileViewer : public QWidget {
public:
    // What the user sees when a mode can't show the file.
    static constexpr const char* pdfUnreadable = "This PDF can't be shown.";
    static constexpr const char* imageUnreadable = "This image can't be shown.";
    static constexpr const char* noReader = "Quick Look isn't available.";
    static constexpr const char* openFailedPrefix = "This file can't be shown: ";
    // Rows parsed for the table, its header among them.
    static constexpr std::int64_t tableRowLimit = 200'000;

    explicit FileViewer(Desktop& desktop, QWidget* parent = nullptr);
    ~FileViewer() override;

    // Shows `url`, read through `tarnwick` where a format must read it; the same URL again
    // changes nothing.
    void showFile(const std::filesystem::path& url, const Tarnwick& tarnwick);
    // Stops everything that belongs to the shown file; what is on screen stays.
    void reset();
    // The viewer is going: it is reset and emptied.
    void dismantle();

    QWidget* content() const;
    std::optional<PreviewViewer> viewer() const { return viewer_; }

    QSize sizeHint() const override { return {480, 320}; }
    QSize minimumSizeHint() const override { return {0, 0}; }

    // What the structured-text mode lays out, built in the background.
    struct BuiltText {
        std::optional<CanvasText> text;
        // Shown instead when the file can't be opened.
        std::u16string message;
    };
    struct Table {
        std::vector<std::vector<std::u16string>> rows;
    };

private:
    void showMessage(const QString& text);
    void showPdf(const std::filesystem::path& url);
    void showImage(const std::filesystem::path& url);
    void showText(const std::filesystem::path& url, PreviewViewer mode);
    void showStructuredText(const std::filesystem::path& url, const Tarnwick& tarnwick);
    void showTable(const std::filesystem::path& url);
    void showHtml(const std::filesystem::path& url, const Tarnwick& tarnwick);
    void showWithoutQuickLook(const std::filesystem::path& url, const Tarnwick& tarnwick);
    QPlainTextEdit* makePlainTextView();
    QTextEdit* makeTextView();
    std::string taskKey(std::string_view mode) const;

    Desktop& desktop_;
    PreviewContainer* container_;
    std::optional<std::filesystem::path> currentURL_;
    std::optional<PreviewViewer> viewer_;
    std::optional<Tarnwick> webTarnwick_;
    KeyedTask<std::u16string> textTask_;
    KeyedTask<BuiltText> structuredTask_;
    KeyedTask<QImage> imageTask_;
    KeyedTask<Table> tableTask_;
};

}  // namespace tarnwick
