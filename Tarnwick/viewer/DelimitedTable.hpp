#pragma once
// Delimited text as a grid: a row-number column, then one column per field titled from the
// header row (column letters where the header has nothing). Cells are single lines.

#include <string>
#include <vector>

#include <QAbstractTableModel>

class QTableView;

namespace tarnwick {

class DelimitedTable : public QAbstractTableModel {
public:
    // Column widths are measured on the title and this many data rows.
    static constexpr std::size_t measuredRows = 50;
    // Cells this long or longer show their whole text as a tooltip.
    static constexpr std::size_t tooltipLength = 31;

    using Row = std::vector<std::u16string>;

    explicit DelimitedTable(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

    // The first parsed row is the header. Sets the table's column widths.
    void fill(std::vector<Row> parsed, QTableView& view);
    // Width in pixels of a column whose longest measured text has `characters` characters.
    static int columnWidth(std::size_t characters);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    static QTableView* makeView(QWidget* parent);

private:
    std::vector<Row> rows_;
    std::vector<std::u16string> titles_;
};

}  // namespace tarnwick
