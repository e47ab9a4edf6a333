/*
 * Lists a file's detections in sections above a fixed footer and keeps them in step with the item
 * and its focus. A new scan makes rebuild() replace the list; other relevant changes only run
 * refresh() over the existing rows. Row signals go to choose() and step(), which change the focus,
 * and the focus watch leads to follow(), which marks the row. The stored row and header pointers
 * belong to the current list area and are reset together before it is replaced.
 */
#include "Tarnwick/review/InspectorDetections.hpp"

#include <algorithm>
#include <set>

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "Tarnwick/review/AddTermPopover.hpp"
#include "Tarnwick/review/InspectorRows.hpp"
#include "Tarnwick/review/PopoverPresenter.hpp"
#include "Tarnwick/review/PopoverStyle.hpp"
#include "Tarnwick/shell/PlainText.hpp"
#include "Tarnwick/shell/Symbols.hpp"
#include "core/preview/InspectorGroups.hpp"

namespace tarnwick {

using PopoverStyle::TextStyle;

DetectionsInspector::DetectionsInspector(AppModel& model, std::shared_ptr<FileItem> item, QWidget* parent)
    : QWidget(parent), model_(model), item_(std::move(item)) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    // A layout of its own lets rebuild() swap the list area without touching the footer.
    listHost_ = new QVBoxLayout;
    listHost_->setContentsMargins(0, 0, 0, 0);
    listHost_->setSpacing(0);
    stack->addLayout(listHost_, 1);

    auto* footer = new QVBoxLayout;
    footer->setContentsMargins(0, 0, 0, 12);
    footer->setSpacing(8);
    footer->addWidget(PopoverStyle::divider(this));
    auto* summaryRow = new QHBoxLayout;
    summaryRow->setContentsMargins(14, 0, 14, 0);
    summary_ = new QLabel(this);
    summary_->setTextFormat(Qt::PlainText);
    summary_->setFont(PopoverStyle::font(TextStyle::headline, font()));
    summaryRow->addWidget(summary_);
    summaryRow->addSpacing(8);
    summaryRow->addStretch(1);
    add_ = new QToolButton(this);
    add_->setAutoRaise(true);
    add_->setText(QStringLiteral("Add"));
    add_->setAccessibleName(QStringLiteral("Add"));
    add_->setToolButtonStyle(Qt::ToolButtonIconOnly);
    add_->setToolTip(QStringLiteral("Mask a word or phrase Tarnwick missed"));
    add_->setFocusPolicy(Qt::StrongFocus);
    connect(add_, &QToolButton::clicked, this, &DetectionsInspector::openAddTerm);
    summaryRow->addWidget(add_);
    footer->addLayout(summaryRow);
    auto* cautionRow = new QHBoxLayout;
    cautionRow->setContentsMargins(14, 0, 14, 0);
    cautionRow->setSpacing(6);
    cautionSymbol_ = new QLabel(this);
    cautionRow->addWidget(cautionSymbol_, 0, Qt::AlignTop);
    caution_ = new PopoverStyle::ElidedLabel(2, this);
    caution_->setFont(PopoverStyle::font(TextStyle::caption, font()));
    caution_->setFullText(QStringLiteral("Detection can miss things. Read the document before you share it."));
    cautionRow->addWidget(caution_, 1);
    const QString cautionTip = QStringLiteral(
        "No automatic tool finds everything. Unusual names, handwriting and context that identifies someone "
        "indirectly can slip through.");
    caution_->setToolTip(cautionTip);
    cautionSymbol_->setToolTip(cautionTip);
    footer->addLayout(cautionRow);
    stack->addLayout(footer);

    if (item_) {
        itemWatch_ = ModelWatch<FileItem::Field>(item_->observers(), [this](FileItem::Field field) {
            if (field != FileItem::Field::scan && field != FileItem::Field::revision &&
                field != FileItem::Field::excludedEntityIDs)
                return;
            // Comparing pointers is enough to spot a new scan: builtFrom_ keeps the old result
            // alive, so a new one cannot take its address. built_ tells "not built yet" from
            // "built without a scan", as builtFrom_ is null in both cases.
            if (!built_ || item_->scan() != builtFrom_)
                rebuild();
            else
                refresh();
        });
        focusWatch_ = ModelWatch<ReviewFocus::Field>(item_->focus().observers(),
                                                     [this](ReviewFocus::Field field) { follow(field); });
    }
    // Needs the footer widgets made above. This and the rebuild also run without an item, which
    // gives the empty list.
    recolor();
    rebuild();
}

DetectionsInspector::~DetectionsInspector() { closeAddTerm(); }

// adding_ turns null once its view is deleted, so nothing is closed when the add-term popover has
// already gone. It is cleared here without waiting for that deletion.
void DetectionsInspector::closeAddTerm() {
    if (adding_) model_.popovers().close();
    adding_.clear();
}

InspectorEntityRow* DetectionsInspector::row(const std::u16string& entityID) const {
    const auto found = rowsByID_.find(entityID);
    return found == rowsByID_.end() ? nullptr : found->second;
}

InspectorGroupHeader* DetectionsInspector::header(std::string_view kindID) const {
    for (InspectorGroupHeader* header : headers_)
        if (header->group().id() == kindID) return header;
    return nullptr;
}

void DetectionsInspector::rebuild() {
    built_ = true;
    builtFrom_ = item_ ? item_->scan() : nullptr;
    // Pointers into the old list are dropped first: its widgets go only when deleteLater() takes
    // effect, and follow() would otherwise later touch a deleted row.
    headers_.clear();
    rows_.clear();
    rowsByID_.clear();
    index_.clear();
    lit_ = nullptr;
    selected_ = nullptr;
    scroll_ = nullptr;
    if (listArea_) {
        // Not at once: the rebuild may run inside a handler of one of its rows.
        listArea_->hide();
        listArea_->deleteLater();
    }
    listArea_ = new QWidget(this);
    auto* area = new QVBoxLayout(listArea_);
    area->setContentsMargins(0, 0, 0, 0);
    area->setSpacing(0);
    listHost_->addWidget(listArea_);

    static const std::vector<Entity> none;
    const std::vector<Entity>& entities = builtFrom_ ? builtFrom_->entities : none;
    // For a repeated ID the first entity is kept.
    for (const Entity& entity : entities) index_.try_emplace(entity.id.string(), entity);

    std::vector<std::pair<DetectionGroup, std::vector<Entity>>> sections;
    std::set<std::u16string> shown;
    for (DetectionGroup& group : DetectionGroup::groups(entities)) {
        std::vector<Entity> members;
        for (const std::u16string& id : group.entityIDs) {
            const auto found = index_.find(id);
            // An ID is listed once, in the first group that names it: with groups [1, 2] and [2,
            // 3] the second shows only 3. IDs missing from the scan are skipped. A group left
            // without members still gets its header.
            if (found == index_.end() || !shown.insert(id).second) continue;
            members.push_back(found->second);
        }
        sections.emplace_back(std::move(group), std::move(members));
    }

    if (sections.empty()) {
        // Tested first, so that a file with unchecked content does not read as one where nothing
        // was detected.
        if (builtFrom_ && builtFrom_->uncheckedContent)
            area->addWidget(new InspectorEmptyState(QStringLiteral("Not Checked"), "exclamationmark.triangle",
                                                    PlainText::fromUtf8(builtFrom_->uncheckedContent->summary),
                                                    listArea_));
        else
            area->addWidget(new InspectorEmptyState(
                QStringLiteral("Nothing Detected"), "checkmark.shield",
                QStringLiteral("Read the document to make sure. Select anything Tarnwick missed to mask it."), listArea_));
    } else {
        // builtFrom_ is used unchecked: this branch relies on groups() returning no group for the
        // empty list that stands in for a missing scan.
        if (builtFrom_->uncheckedContent)
            area->addWidget(new InspectorUncheckedBanner(*builtFrom_->uncheckedContent, listArea_));
        scroll_ = new QScrollArea(listArea_);
        scroll_->setWidgetResizable(true);
        scroll_->setFrameShape(QFrame::NoFrame);
        scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Has no parent until setWidget() hands it to the scroll area. That call comes after the
        // layout is set, as QScrollArea requires.
        auto* column = new QWidget;
        column->setAutoFillBackground(false);
        auto* list = new QVBoxLayout(column);
        list->setContentsMargins(8, 0, 8, 8);
        list->setSpacing(0);
        for (auto& [group, members] : sections) {
            const bool unsure = group.kind.isUnsure();
            auto* header = new InspectorGroupHeader(item_, group, members, column);
            headers_.push_back(header);
            list->addWidget(header);
            for (const Entity& entity : members) {
                auto* row = new InspectorEntityRow(item_, model_.settings(), entity, unsure, column);
                connect(row, &InspectorEntityRow::chosen, this, &DetectionsInspector::choose);
                connect(row, &InspectorEntityRow::step, this, &DetectionsInspector::step);
                // Kept in screen order across group borders, which step() relies on.
                rows_.push_back(row);
                rowsByID_.emplace(entity.id, row);
                list->addWidget(row);
            }
        }
        list->addStretch(1);
        scroll_->setWidget(column);
        scroll_->viewport()->setAutoFillBackground(false);
        area->addWidget(scroll_, 1);
    }
    // New rows carry no state yet and the focus sends no notice for what it already holds, so all
    // of it is applied here. A selected row is also scrolled into view.
    refresh();
    follow(ReviewFocus::Field::hoveredEntityID);
    follow(ReviewFocus::Field::selectedEntityID);
}

// Updates in place without adding or removing rows. A row the plan does not list gets an empty
// placeholder, as do all rows when there is no plan. The summary sets the item's masked count
// against the scan's total: with 3 of 5 entities masked it receives 3 and 5.
void DetectionsInspector::refresh() {
    // One plan per refresh; every row takes its placeholder from it.
    const std::optional<MaskPlan> plan = item_ ? item_->maskPlan() : std::nullopt;
    for (InspectorEntityRow* row : rows_) {
        std::optional<std::u16string> placeholder;
        if (plan) {
            const auto found = plan->placeholders.find(row->entity().id.string());
            if (found != plan->placeholders.end()) placeholder = found->second;
        }
        row->refresh(placeholder);
    }
    for (InspectorGroupHeader* header : headers_) header->refresh();
    const auto total = builtFrom_ ? static_cast<std::int64_t>(builtFrom_->entities.size()) : 0;
    summary_->setText(PlainText::fromUtf8(ReviewSummary::text(item_ ? item_->maskedEntityCount() : 0, total)));
}

// Moves the mark from the old row to the new one. An ID without a row, or no ID, just clears it.
// An unchanged row ends early, which also avoids scrolling again. Only selection scrolls; hovering
// leaves the list where it is.
void DetectionsInspector::follow(ReviewFocus::Field field) {
    if (!item_) return;
    const ReviewFocus& focus = item_->focus();
    if (field == ReviewFocus::Field::hoveredEntityID) {
        InspectorEntityRow* now = focus.hoveredEntityID() ? row(*focus.hoveredEntityID()) : nullptr;
        if (now == lit_) return;
        if (lit_) lit_->setLit(false);
        lit_ = now;
        if (lit_) lit_->setLit(true);
    } else if (field == ReviewFocus::Field::selectedEntityID) {
        InspectorEntityRow* now = focus.selectedEntityID() ? row(*focus.selectedEntityID()) : nullptr;
        if (now == selected_) return;
        if (selected_) selected_->setSelected(false);
        selected_ = now;
        if (selected_) {
            selected_->setSelected(true);
            if (scroll_) scroll_->ensureWidgetVisible(selected_, 0, 8);
        }
    }
}

// Changes only the focus and leaves marking the row to follow(). item_ is used unchecked, since
// rows exist only for a scanned item.
void DetectionsInspector::choose(const std::u16string& entityID) {
    ReviewFocus& focus = item_->focus();
    // Picking the row that is already selected is no new selection.
    if (focus.selectedEntityID() == entityID) return;
    const auto found = index_.find(entityID);
    if (found != index_.end()) focus.select(found->second);
}

// Stops at both ends without wrapping: with 10 rows, 9 + 1 = 10 is dropped, and 0 - 1 = -1 is
// caught because the index is signed. A row left over from a replaced list is not found in rows_
// and is ignored.
void DetectionsInspector::step(InspectorEntityRow* from, int direction) {
    const auto at = std::find(rows_.begin(), rows_.end(), from);
    if (at == rows_.end()) return;
    const auto index = (at - rows_.begin()) + direction;
    if (index < 0 || index >= static_cast<std::ptrdiff_t>(rows_.size())) return;
    InspectorEntityRow* next = rows_[static_cast<std::size_t>(index)];
    next->setFocus(Qt::OtherFocusReason);
    choose(next->entity().id.string());
}

void DetectionsInspector::openAddTerm() {
    auto* view = new AddTermView(model_, model_.popovers().closeAction());
    // A QPointer that only observes: it is set before the view is shown and turns null when the
    // view is deleted.
    adding_ = view;
    PopoverPresenter::show(model_.popovers(), view, this, rect());
}

// Icons are made in a given colour, so a palette change needs new ones. Only footer widgets are
// handled here.
void DetectionsInspector::recolor() {
    const QColor secondary = PopoverStyle::color(*this, ColorToken::secondaryLabel);
    PopoverStyle::setSymbol(*cautionSymbol_, "exclamationmark.shield", secondary, 12);
    PopoverStyle::setTextColor(*caution_, secondary);
    add_->setIcon(Symbols::icon("plus", palette().color(QPalette::WindowText)));
}

void DetectionsInspector::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) recolor();
}

}  // namespace tarnwick
