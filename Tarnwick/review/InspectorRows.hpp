#pragma once
// The pieces of the detections inspector's list: a group's header with its tri-state box, one
// row per detected item, the banner for content that could not be checked, and the centred
// placeholder shown when a column has nothing to list.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCheckBox>
#include <QWidget>

#include "app/FileItem.hpp"
#include "core/preview/InspectorGroups.hpp"

class QAction;
class QLabel;
class QToolButton;

namespace tarnwick {

namespace PopoverStyle {
class ElidedLabel;
}
class SettingsStore;

// A box whose state only the model sets: a click asks for a change and the model's answer shows.
class InspectorGroupBox : public QCheckBox {
    Q_OBJECT
public:
    using QCheckBox::QCheckBox;

protected:
    void nextCheckState() override {}
};

class InspectorGroupHeader : public QWidget {
    Q_OBJECT
public:
    InspectorGroupHeader(std::shared_ptr<FileItem> item, DetectionGroup group, std::vector<Entity> entities,
                         QWidget* parent = nullptr);

    // Box, tooltip and count from the file's current exclusions.
    void refresh();
    const DetectionGroup& group() const { return group_; }
    InspectorGroupBox* box() const { return box_; }
    QLabel* count() const { return count_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void recolor();

    std::shared_ptr<FileItem> item_;
    DetectionGroup group_;
    std::vector<Entity> entities_;
    InspectorGroupBox* box_ = nullptr;
    QLabel* symbol_ = nullptr;
    QLabel* count_ = nullptr;
};

class InspectorEntityRow : public QWidget {
    Q_OBJECT
public:
    InspectorEntityRow(std::shared_ptr<FileItem> item, SettingsStore& settings, Entity entity, bool showsCategory,
                       QWidget* parent = nullptr);

    const Entity& entity() const { return entity_; }
    // From the file's exclusions, the placeholder it receives, and the focus.
    void refresh(const std::optional<std::u16string>& placeholder);
    void setLit(bool lit);
    void setSelected(bool selected);
    bool isLit() const { return lit_; }
    bool isSelected() const { return selected_; }

    QCheckBox* box() const { return box_; }
    QToolButton* occurrences() const { return occurrences_; }
    QLabel* detail() const { return detail_; }
    // The context menu's actions, in order, for the item's current state.
    QList<QAction*> menuActions(QObject* owner);

signals:
    // The user picked this row (click, Space or Return).
    void chosen(const std::u16string& entityID);
    // Arrow keys: the row above (-1) or below (+1).
    void step(InspectorEntityRow* from, int direction);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    bool masked() const;
    void recolor();

    std::shared_ptr<FileItem> item_;
    SettingsStore& settings_;
    Entity entity_;
    bool showsCategory_;
    bool lit_ = false;
    bool selected_ = false;
    bool showsPlaceholder_ = false;
    struct Shown {
        bool masked = false;
        std::optional<std::u16string> placeholder;
        friend bool operator==(const Shown&, const Shown&) = default;
    };
    std::optional<Shown> shown_;
    QCheckBox* box_ = nullptr;
    PopoverStyle::ElidedLabel* text_ = nullptr;
    QLabel* symbol_ = nullptr;
    QLabel* detail_ = nullptr;
    QToolButton* occurrences_ = nullptr;
};

class InspectorUncheckedBanner : public QWidget {
    Q_OBJECT
public:
    explicit InspectorUncheckedBanner(const UncheckedContent& unchecked, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void recolor();
    QLabel* symbol_ = nullptr;
};

class InspectorEmptyState : public QWidget {
    Q_OBJECT
public:
    InspectorEmptyState(const QString& title, std::string symbol, const QString& description,
                        QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;

private:
    void recolor();
    std::string symbolName_;
    QLabel* symbol_ = nullptr;
    QLabel* description_ = nullptr;
};

}  // namespace tarnwick
