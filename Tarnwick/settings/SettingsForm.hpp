#pragma once
// The grouped forms of the settings tabs: a scrolling page of sections, each a group of rows with
// an optional header above it and an optional footer below it, and rows kept by key.

#include <functional>
#include <map>
#include <vector>

#include <QPointer>
#include <QString>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace tarnwick {

class FormSection : public QWidget {
    Q_OBJECT
public:
    FormSection(const QString& header, const QString& footer, QWidget* parent = nullptr);

    void addRow(QWidget* row);
    QVBoxLayout& rows() { return *rows_; }

private:
    QVBoxLayout* rows_;
};

// A scrolling page whose sections are stacked from the top.
class FormPage : public QWidget {
    Q_OBJECT
public:
    explicit FormPage(QWidget* parent = nullptr);

    FormSection* addSection(const QString& header, const QString& footer);
    void addWidget(QWidget* widget);

private:
    QVBoxLayout* sections_;
};

// The rows of a list inside a layout, one per key: a row is made once for its key, kept while the
// key is listed and placed in list order; rows of keys no longer listed go.
class KeyedRows {
public:
    KeyedRows(QVBoxLayout& layout, int first) : layout_(layout), first_(first) {}

    void update(const std::vector<QString>& keys, const std::function<QWidget*(std::size_t index)>& make);
    QWidget* row(const QString& key) const;
    std::size_t size() const { return rows_.size(); }

private:
    QVBoxLayout& layout_;
    int first_;
    std::map<QString, QPointer<QWidget>> rows_;
};

// A caption in the secondary colour that wraps onto as many lines as it needs.
QLabel* captionLabel(const QString& text, QWidget* parent);

}  // namespace tarnwick
