#pragma once
// The review of one ready file: builds the original's content after every scan and the masked
// copy's content after every published preview (both off the main thread), asks for a fresh
// masked preview whenever a decision or a render setting changes, shows the content in the canvas
// that draws it with a status capsule on top, and turns the canvas's clicks, selections and
// hovers into review actions.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <QWidget>

#include "Tarnwick/canvases/CanvasFactory.hpp"
#include "Tarnwick/canvases/DocumentCanvas.hpp"
#include "Tarnwick/shell/KeyedTask.hpp"
#include "Tarnwick/shell/ModelWatch.hpp"

namespace tarnwick {

class StatusCapsule;

class ReviewCanvas : public QWidget {
public:
    using Content = std::shared_ptr<const CanvasContent>;

    // Appears at once: the file counts as reviewed from here on.
    ReviewCanvas(Desktop& desktop, std::shared_ptr<FileItem> item, QWidget* parent = nullptr);
    ~ReviewCanvas() override;

    // The review canvas goes: its tasks stop, its popover closes and the file's masked preview is
    // forgotten. Later model changes reach it no more.
    void retire();

    // A click on a highlight: selects its entity and opens the highlight popover.
    void activate(std::int64_t findingID, QWidget* view, QRect rect);
    // A selection in the original: opens the selection popover for the trimmed text.
    void selectText(const std::u16string& text, QWidget* view, QRect rect);
    void hover(const std::optional<std::u16string>& entityID);

    struct Capsule {
        QString text;
        std::string systemImage;
        friend bool operator==(const Capsule&, const Capsule&) = default;
    };
    // The notice over the canvas in the current mode, if any.
    std::optional<Capsule> capsule() const;

    const std::shared_ptr<FileItem>& item() const { return item_; }
    const Content& original() const { return original_; }
    const Content& masked() const { return masked_; }
    // The canvas drawing the current mode's content; null while that content is being built.
    DocumentCanvas* canvas() const;
    StatusCapsule& capsuleView() { return *capsule_; }

    // Longest selection, in user-perceived characters, offered for masking.
    static constexpr int selectionLimit = 300;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void evaluate();
    void runTasks();
    void buildOriginal();
    void buildMasked(const std::filesystem::path& preview);
    void refreshView();
    HighlightState reviewState() const;
    void refreshLookups();
    void placeChildren();

    Desktop& desktop_;
    AppModel& model_;
    std::shared_ptr<FileItem> item_;
    Content original_;
    Content masked_;

    KeyedTask<Content> originalTask_;
    KeyedTask<Content> maskedTask_;
    // The keys the tasks last ran for.
    std::optional<std::string> originalKey_;
    std::optional<std::string> requestKey_;
    std::optional<std::string> maskedKey_;

    // Made again only when the scan or the decisions change.
    std::shared_ptr<const EntityLookup> entities_ = std::make_shared<const EntityLookup>();
    std::shared_ptr<const ScanResult> entitiesScan_;
    std::shared_ptr<const PlaceholderLookup> placeholders_ = std::make_shared<const PlaceholderLookup>();
    std::optional<std::int64_t> placeholdersRevision_;

    CanvasCallbacks callbacks_;
    DocumentCanvas* canvas_ = nullptr;
    std::optional<CanvasFactory::Kind> canvasKind_;
    QWidget* loading_;
    StatusCapsule* capsule_;

    bool retired_ = false;
    bool evaluating_ = false;
    bool evaluateAgain_ = false;
    ModelWatch<FileItem::Field> itemWatch_;
    ModelWatch<ReviewFocus::Field> focusWatch_;
    ModelWatch<AppModel::Field> modelWatch_;
    ModelWatch<SettingsStore::Field> settingsWatch_;
};

}  // namespace tarnwick
