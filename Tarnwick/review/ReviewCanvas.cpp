/*
 * Keeps the review of a file in step with its model. Watches on the file, its focus, the preview
 * mode and the render options lead to evaluate(), which starts the builds whose key changed and
 * then refreshes the canvas, the loading view and the capsule. Finished builds store their content
 * and call evaluate() again. Clicks and hovers change the shared focus, which comes back through
 * the same path. After retire(), evaluate() does nothing.
 */
#include "Tarnwick/review/ReviewCanvas.hpp"

#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

#include "Tarnwick/review/HighlightPopoverView.hpp"
#include "Tarnwick/review/MaskSelectionView.hpp"
#include "Tarnwick/review/PopoverPresenter.hpp"
#include "Tarnwick/review/StatusCapsule.hpp"
#include "Tarnwick/shell/Palette.hpp"
#include "Tarnwick/shell/PlainText.hpp"
#include "app/CanvasBuilder.hpp"

namespace tarnwick {

namespace {

const std::string warningSymbol = "exclamationmark.triangle";
const std::string preparingSymbol = "arrow.triangle.2.circlepath";

QRect toQRect(const Rect& rect) { return QRectF(rect.x, rect.y, rect.width, rect.height).toAlignedRect(); }

// Whether `text` has more than `limit` user-perceived characters; stops counting past the limit.
bool longerThan(const QString& text, int limit) {
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    // The finder returns -1 past the last boundary, which ends the loop; counting graphemes makes
    // an emoji of several code points one character.
    while (graphemes.toNextBoundary() > 0)
        if (++count > limit) return true;
    return false;
}

}  // namespace

ReviewCanvas::ReviewCanvas(Desktop& desktop, std::shared_ptr<FileItem> item, QWidget* parent)
    : QWidget(parent), desktop_(desktop), model_(desktop.model), item_(std::move(item)),
      originalTask_(desktop.queue, desktop.jobs), maskedTask_(desktop.queue, desktop.jobs) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    loading_ = new QWidget(this);
    auto* loadingLayout = new QVBoxLayout(loading_);
    auto* spinner = new QProgressBar(loading_);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedWidth(80);
    spinner->setAccessibleName(QStringLiteral("Loading"));
    loadingLayout->addWidget(spinner, 0, Qt::AlignCenter);
    capsule_ = new StatusCapsule(this);
    capsule_->hide();

    // The callbacks and watches hold a guarded pointer, so a call that arrives after the widget is
    // destroyed does nothing.
    QPointer<ReviewCanvas> self(this);
    callbacks_.activate = [self](std::int64_t findingID, void* view, Rect rect) {
        if (self) self->activate(findingID, static_cast<QWidget*>(view), toQRect(rect));
    };
    callbacks_.selectText = [self](const std::u16string& text, void* view, Rect rect) {
        if (self) self->selectText(text, static_cast<QWidget*>(view), toQRect(rect));
    };
    callbacks_.hover = [self](const std::optional<std::u16string>& entityID) {
        if (self) self->hover(entityID);
    };

    itemWatch_ = ModelWatch<FileItem::Field>(item_->observers(), [self](FileItem::Field) {
        if (self) self->evaluate();
    });
    focusWatch_ = ModelWatch<ReviewFocus::Field>(item_->focus().observers(), [self](ReviewFocus::Field) {
        if (self) self->evaluate();
    });
    modelWatch_ = ModelWatch<AppModel::Field>(model_.observers(), [self](AppModel::Field field) {
        if (self && field == AppModel::Field::previewMode) self->evaluate();
    });
    settingsWatch_ = ModelWatch<SettingsStore::Field>(model_.settings().observers(), [self](SettingsStore::Field field) {
        if (self && field == SettingsStore::Field::renderOptions) self->evaluate();
    });

    // The watches are in place before this, so a notification from it already runs evaluate(); the
    // call below makes the first pass happen without one too.
    item_->setHasBeenReviewed(true);
    evaluate();
}

ReviewCanvas::~ReviewCanvas() { retire(); }

// Takes effect once, whether called directly or by the destructor. The flag is set and the watches
// go first, because closing the popover and forgetting the preview can change the model, and those
// changes must not start new builds here.
void ReviewCanvas::retire() {
    if (std::exchange(retired_, true)) return;
    itemWatch_.reset();
    focusWatch_.reset();
    modelWatch_.reset();
    settingsWatch_.reset();
    originalTask_.cancel();
    maskedTask_.cancel();
    if (canvas_) canvas_->dismantle();
    model_.popovers().close();
    model_.maskedPreviews().forget(*item_);
}

// isHidden() reads the canvas's own flag, so a canvas in a window that is not on screen yet still
// counts; isVisible() would be false there.
DocumentCanvas* ReviewCanvas::canvas() const { return canvas_ && !canvas_->isHidden() ? canvas_ : nullptr; }

void ReviewCanvas::evaluate() {
    if (retired_) return;
    // A change made while evaluating (a preview request marks the file as preparing) comes back
    // here; it is folded into one more pass instead of running nested.
    if (evaluating_) {
        evaluateAgain_ = true;
        return;
    }
    evaluating_ = true;
    do {
        evaluateAgain_ = false;
        // Tasks run before the view, so the capsule drawn in this pass already reflects a preview
        // request made in it.
        runTasks();
        refreshView();
    } while (evaluateAgain_ && !retired_);
    evaluating_ = false;
}

// Turns the model's state into three keys and acts on those that changed since the last pass, so
// repeated notifications cost no rebuild. If the scan revision goes from 3 to 4, the original key
// changes from "3" to "4" and buildOriginal() runs once.
void ReviewCanvas::runTasks() {
    const bool maskedMode = model_.previewMode() == PreviewMode::masked;

    const std::string originalKey = std::to_string(item_->scanRevision());
    if (originalKey_ != originalKey) {
        originalKey_ = originalKey;
        buildOriginal();
    }

    // Leaving masked mode sets the key to "off", so coming back requests the preview again even
    // with the same revision and options.
    const std::string requestKey =
        maskedMode ? MaskedPreviews::key(item_->revision(), model_.settings().renderOptions()) : "off";
    if (requestKey_ != requestKey) {
        requestKey_ = requestKey;
        if (maskedMode) model_.maskedPreviews().request(item_, model_.settings().renderOptions());
    }

    const std::optional<std::filesystem::path>& preview = item_->maskedPreviewURL();
    const std::string maskedKey = maskedMode && preview ? "preview:" + preview->string() : "none";
    if (maskedKey_ != maskedKey) {
        maskedKey_ = maskedKey;
        // Cancelling happens even without a preview to build, so a switch to the original stops a
        // masked build; masked_ keeps the earlier copy meanwhile.
        maskedTask_.cancel();
        if (maskedMode && preview) buildMasked(*preview);
    }
}

void ReviewCanvas::buildOriginal() {
    // Stops the build for the earlier scan even if the file has no input now; original_ then keeps
    // what it held.
    originalTask_.cancel();
    std::optional<CanvasBuilder::OriginalInput> input = CanvasBuilder::originalInput(*item_);
    if (!input) return;
    QPointer<ReviewCanvas> self(this);
    originalTask_.start(
        *originalKey_,
        [input = std::move(*input)](std::stop_token) {
            return std::make_shared<const CanvasContent>(CanvasBuilder::makeOriginal(input));
        },
        [self](Content content) {
            if (!self || self->retired_) return;
            self->original_ = std::move(content);
            self->evaluate();
        });
}

void ReviewCanvas::buildMasked(const std::filesystem::path& preview) {
    // Copied out here so that the background work does not read the file item.
    std::vector<std::u16string> placeholders;
    if (const std::optional<MaskPlan> plan = item_->maskPlan())
        for (const auto& [entityID, text] : plan->placeholders) placeholders.push_back(text);
    QPointer<ReviewCanvas> self(this);
    maskedTask_.start(
        *maskedKey_,
        [preview, tarnwick = model_.tarnwick(), placeholders = std::move(placeholders)](std::stop_token) {
            return std::make_shared<const CanvasContent>(
                CanvasBuilder::makeMasked(preview, tarnwick, placeholders, "masked-" + preview.string()));
        },
        [self](Content content) {
            if (!self || self->retired_) return;
            self->masked_ = std::move(content);
            self->evaluate();
        });
}

HighlightState ReviewCanvas::reviewState() const {
    if (model_.previewMode() == PreviewMode::masked) return {};
    const ReviewFocus& focus = item_->focus();
    return HighlightState{item_->excludedEntityIDs(), focus.hoveredEntityID(), focus.selectedEntityID(), focus.request()};
}

void ReviewCanvas::refreshLookups() {
    // The scan is compared by pointer, and the kept pointer holds the old scan alive, so a new
    // scan cannot reuse its address. A new map is made instead of changing the one the canvas may
    // still share.
    if (item_->scan() != entitiesScan_) {
        entitiesScan_ = item_->scan();
        auto entities = std::make_shared<EntityLookup>();
        if (entitiesScan_)
            for (const Entity& entity : entitiesScan_->entities) entities->emplace(entity.id, entity);
        entities_ = std::move(entities);
    }
    if (placeholdersRevision_ != item_->revision()) {
        placeholdersRevision_ = item_->revision();
        const std::optional<MaskPlan> plan = item_->maskPlan();
        placeholders_ = plan ? std::make_shared<const PlaceholderLookup>(plan->placeholders)
                             : std::make_shared<const PlaceholderLookup>();
    }
}

void ReviewCanvas::refreshView() {
    const Content& content = model_.previewMode() == PreviewMode::masked ? masked_ : original_;
    if (content) {
        const CanvasFactory::Kind kind = CanvasFactory::kindOf(*content);
        if (!canvas_ || canvasKind_ != kind) {
            if (canvas_) {
                canvas_->dismantle();
                // hover() and activate() can lead here from within a canvas's own callback, so a
                // direct delete could destroy the canvas while it is still running.
                canvas_->deleteLater();
                canvas_->hide();
            }
            canvas_ = CanvasFactory::make(kind, desktop_, this);
            canvasKind_ = kind;
            // A new child is stacked on top, which would cover the capsule.
            capsule_->raise();
        }
        refreshLookups();
        canvas_->setInputs(CanvasInputs{content, reviewState(), entities_, placeholders_, callbacks_});
        canvas_->show();
        loading_->hide();
    } else {
        if (canvas_) canvas_->hide();
        loading_->show();
    }

    if (const std::optional<Capsule> shown = capsule()) {
        capsule_->set(shown->text, shown->systemImage);
        capsule_->show();
    } else {
        capsule_->hide();
    }
    placeChildren();
}

// In masked mode an error wins over the preparing notice. When a preview is published but its
// first content is not built yet, masked_ is still null and the text reads "Updating…"; without a
// preview it reads "Preparing the masked copy…".
std::optional<ReviewCanvas::Capsule> ReviewCanvas::capsule() const {
    if (model_.previewMode() == PreviewMode::original) {
        const auto& scan = item_->scan();
        if (!scan || !scan->uncheckedContent) return std::nullopt;
        return Capsule{PlainText::fromUtf8(scan->uncheckedContent->title) + QStringLiteral(" – check it yourself"),
                       warningSymbol};
    }
    if (const std::optional<std::string>& error = item_->maskedPreviewError())
        return Capsule{QStringLiteral("The masked copy couldn’t be prepared: ") + PlainText::fromUtf8(*error),
                       warningSymbol};
    if (item_->isPreparingMaskedPreview() || !masked_)
        return Capsule{item_->maskedPreviewURL() ? QStringLiteral("Updating…")
                                                 : QStringLiteral("Preparing the masked copy…"),
                       preparingSymbol};
    return std::nullopt;
}

void ReviewCanvas::activate(std::int64_t findingID, QWidget* view, QRect rect) {
    const auto& scan = item_->scan();
    // The highlight may come from content older than the current scan, so a finding or entity that
    // is gone ends the click quietly.
    if (!scan) return;
    const Finding* finding = scan->finding(findingID);
    if (!finding) return;
    const std::optional<Entity> entity = item_->entity(finding->entityID.string());
    if (!entity) return;
    if (item_->focus().selectedEntityID() != entity->id) item_->focus().setSelectedEntityID(entity->id.string());
    CanvasPopovers& popovers = model_.popovers();
    PopoverPresenter::show(popovers, new HighlightPopoverView(model_, item_, entity->id.string(), popovers.closeAction()), view,
                           rect);
}

void ReviewCanvas::selectText(const std::u16string& text, QWidget* view, QRect rect) {
    const QString trimmed = PlainText::fromUtf16(text).trimmed();
    // The limit is inclusive: 300 characters open the popover, 301 do not.
    if (trimmed.isEmpty() || longerThan(trimmed, selectionLimit)) return;
    CanvasPopovers& popovers = model_.popovers();
    PopoverPresenter::show(popovers, new MaskSelectionView(model_, PlainText::toUtf16(trimmed), popovers.closeAction()),
                           view, rect);
}

void ReviewCanvas::hover(const std::optional<std::u16string>& entityID) {
    if (item_->focus().hoveredEntityID() != entityID) item_->focus().setHoveredEntityID(entityID);
}

void ReviewCanvas::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Palette::underPageBackground(palette()));
}

void ReviewCanvas::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeChildren();
}

void ReviewCanvas::placeChildren() {
    if (canvas_) canvas_->setGeometry(rect());
    loading_->setGeometry(rect());
    // A hidden capsule is not placed; refreshView() shows it before calling this, so it gets its
    // position then.
    if (!capsule_->isHidden()) {
        capsule_->place(rect());
        capsule_->raise();
    }
}

}  // namespace tarnwick
