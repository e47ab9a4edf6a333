#pragma once
// The detections of one ready file: the unchecked-content banner, one section per group with a
// tri-state header and a row per item, and the footer with the summary and the add button.
// Decisions redraw in place; only a new scan rebuilds the sections.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "Tarnwick/review/AddTermPopover.hpp"
#include "Tarnwick/shell/ModelWatch.hpp"
#include "app/AppModel.hpp"

class QLabel;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace tarnwick {

class InspectorEntityRow;
class InspectorGroupHeader;
namespace PopoverStyle {
class ElidedLabel;
}

class DetectionsInspector : public QWidget {
    Q_OBJECT
public:
    DetectionsInspector(AppModel& model, std::shared_ptr<FileItem> item, QWidget* parent = nullptr);
    // Discards the add-term popover with the view.
    ~DetectionsInspector() override;

    const std::shared_ptr<FileItem>& item() const { return item_; }
    QLabel* summary() const { return summary_; }
    QToolButton* addButton() const { return add_; }
    InspectorEntityRow* row(const std::u16string& entityID) const;
    InspectorGroupHeader* header(std::string_view kindID) const;
    // In list order.
    const std::vector<InspectorEntityRow*>& rows() const { return rows_; }
    const std::vector<InspectorGroupHeader*>& headers() const { return headers_; }
    void closeAddTerm();
    // The add-term popover while it is open.
    AddTermView* addingTerm() const { return adding_; }

private:
    void rebuild();
    void refresh();
    void follow(ReviewFocus::Field field);
    void choose(const std::u16string& entityID);
    void step(InspectorEntityRow* from, int direction);
    void openAddTerm();

    AppModel& model_;
    std::shared_ptr<FileItem> item_;
    ModelWatch<FileItem::Field> itemWatch_;
    ModelWatch<ReviewFocus::Field> focusWatch_;
    std::shared_ptr<const ScanResult> builtFrom_;
    bool built_ = false;

    QVBoxLayout* listHost_ = nullptr;
    QWidget* listArea_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    std::vector<InspectorGroupHeader*> headers_;
    std::vector<InspectorEntityRow*> rows_;
    std::map<std::u16string, InspectorEntityRow*> rowsByID_;
    std::map<std::u16string, Entity> index_;
    InspectorEntityRow* lit_ = nullptr;
    InspectorEntityRow* selected_ = nullptr;

    QLabel* summary_ = nullptr;
    QToolButton* add_ = nullptr;
    QLabel* cautionSymbol_ = nullptr;
    PopoverStyle::ElidedLabel* caution_ = nullptr;
    QPointer<AddTermView> adding_;

protected:
    void changeEvent(QEvent* event) override;

private:
    void recolor();
};

}  // namespace tarnwick
