/*
 * A table model over parsed records: the first record supplies the titles, the others become rows,
 * and column 0 is a generated line number. Model column n therefore shows field n - 1. Filling
 * replaces the contents and then sizes the columns of the given view, which must already show this
 * model for those sections to exist.
 */
#include "Tarnwick/viewer/DelimitedTable.hpp"

#include <algorithm>

#include <QGuiApplication>
#include <QHeaderView>
#include <QTableView>

#include "Tarnwick/shell/Palette.hpp"
#include "Tarnwick/shell/PlainText.hpp"
#include "core/document/SheetGrid.hpp"
#include "core/document/Unicode.hpp"

namespace tarnwick {

namespace {

// Counts a surrogate pair once by skipping its low half, so widths and the tooltip limit follow
// code points rather than UTF-16 units.
std::size_t characters(std::u16string_view text) {
    std::size_t count = 0;
    for (char16_t c : text)
        if (!unicode::isLowSurrogate(c)) ++count;
    return count;
}

}  // namespace

int DelimitedTable::columnWidth(std::size_t characters) {
    // Ten characters give 86 pixels. Six or fewer land on the minimum of 60, and 44 or more on the
    // maximum of 320.
    return std::clamp(static_cast<int>(characters) * 7 + 16, 60, 320);
}

void DelimitedTable::fill(std::vector<Row> parsed, QTableView& view) {
    beginResetModel();
    std::size_t count = 0;
    // The widest record sets the column count, so uneven records lose no field: lengths 2, 4 and 3
    // give four columns.
    for (const Row& row : parsed) count = std::max(count, row.size());
    titles_.assign(count, std::u16string());
    for (std::size_t m = 0; m < count; ++m) {
        // A title that is empty or lies past the end of the first record is replaced by letters
        // derived from the column's index.
        const bool titled = !parsed.empty() && m < parsed.front().size() && !parsed.front()[m].empty();
        titles_[m] = titled ? parsed.front()[m] : CellAddress::columnLetters(static_cast<std::int64_t>(m));
    }
    // Skips the title record. With no records the offset must be 0, since begin plus one would run
    // past the end.
    rows_.assign(std::make_move_iterator(parsed.begin() + (parsed.empty() ? 0 : 1)), std::make_move_iterator(parsed.end()));
    endResetModel();

    // Sizing waits until the reset has ended, because the header takes its section count from the
    // model then.
    QHeaderView& header = *view.horizontalHeader();
    header.setMinimumSectionSize(40);
    header.resizeSection(0, 44);
    // Measuring only the leading rows bounds the work; longer text further down is elided instead
    // of widening its column.
    const std::size_t measured = std::min(rows_.size(), measuredRows);
    for (std::size_t m = 0; m < count; ++m) {
        std::size_t longest = characters(titles_[m]);
        for (std::size_t r = 0; r < measured; ++r)
            if (m < rows_[r].size()) longest = std::max(longest, characters(rows_[r][m]));
        // The added 1 steps over the line number column.
        header.resizeSection(static_cast<int>(m) + 1, columnWidth(longest));
    }
}

int DelimitedTable::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int DelimitedTable::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(titles_.size()) + 1;
}

QVariant DelimitedTable::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const auto row = static_cast<std::size_t>(index.row());
    if (index.column() == 0) {
        // The line in the file when every record is one line: the header is line 1.
        if (role == Qt::DisplayRole) return QString::number(index.row() + 2);
        if (role == Qt::ForegroundRole) return Palette::color(ColorToken::secondaryLabel, QGuiApplication::palette());
        if (role == Qt::TextAlignmentRole) return static_cast<int>(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    }
    const auto column = static_cast<std::size_t>(index.column() - 1);
    // A record shorter than the widest one shows empty cells for its missing fields.
    const std::u16string_view text = column < rows_[row].size() ? std::u16string_view(rows_[row][column]) : u"";
    // Rows are one line high, so a line break inside a field is shown as a visible mark. The
    // tooltip keeps the real breaks.
    if (role == Qt::DisplayRole) return PlainText::fromUtf16(text).replace(QLatin1Char('\n'), QStringLiteral(" \u23CE "));
    if (role == Qt::ToolTipRole && characters(text) >= tooltipLength) return PlainText::toolTip(PlainText::fromUtf16(text));
    return {};
}

QVariant DelimitedTable::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0) return {};
    if (section == 0) return QString();
    const auto column = static_cast<std::size_t>(section - 1);
    // Without a title the result is an invalid variant, not an empty string.
    return column < titles_.size() ? PlainText::fromUtf16(titles_[column]) : QVariant();
}

QTableView* DelimitedTable::makeView(QWidget* parent) {
    auto* view = new QTableView(parent);
    view->setFrameShape(QFrame::NoFrame);
    view->setAlternatingRowColors(true);
    view->setShowGrid(true);
    view->setGridStyle(Qt::SolidLine);
    view->setWordWrap(false);
    view->setTextElideMode(Qt::ElideRight);
    view->setSelectionMode(QAbstractItemView::NoSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->verticalHeader()->hide();
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // One fixed height serves every row, taken from the view's font at this moment; a later font
    // change does not adjust it.
    view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 6);
    view->horizontalHeader()->setSectionsMovable(false);
    view->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    view->horizontalHeader()->setHighlightSections(false);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    return view;
}

}  // namespace tarnwick
