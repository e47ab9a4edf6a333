#pragma once
// The sheets of an OpenDocument spreadsheet's "content.xml": every cell that holds something,
// with its start tag, value type, formula, paragraphs, text and the positions it is repeated to.
// From it come the sheet grid, context and table layouts of the document, and at render time
// the edits that leave no stored value or formula result showing masked data.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/document/DetectorContracts.hpp"
#include "core/document/Records.hpp"
#include "core/document/SegmentModel.hpp"
#include "core/document/SheetGrid.hpp"
#include "core/document/TableLayout.hpp"
#include "core/document/TextDecoding.hpp"

namespace tarnwick {

class OpenDocumentSheets {
public:
    // One cell element stands for at most this many columns and this many rows.
    static constexpr std::int64_t repeatLimit = 1000;
    // All cells of a document together stand for at most this many positions, and for at most
    // one position per byte of the part beyond the first million: a few bytes of markup must
    // not expand to a grid that fills the memory.
    static constexpr std::int64_t positionLimit = 10'000'000;
    static constexpr std::int64_t positionAllowance = 1'000'000;

    struct Cell {
        CellAddress address;  // its first position
        ByteRange startTag;
        std::optional<std::u16string> valueType;  // decoded
        std::optional<std::u16string> formula;    // decoded
        std::vector<std::int64_t> paragraphs;     // offsets of the "<" of its paragraphs' start tags
        std::vector<ByteRange> textRanges;        // character data inside elements, outside annotations
        // The cell stands for the block of this many rows and columns from its address; the
        // positions besides the address are its repeats.
        std::int64_t repeatedRows = 1;
        std::int64_t repeatedColumns = 1;

        std::int64_t positionCount() const { return repeatedRows * repeatedColumns; }
        // The further positions, row by row.
        std::vector<CellAddress> repeats() const;
        // Calls `visit` with the address and then every repeat.
        template <typename Visit>
        void forEachPosition(Visit&& visit) const {
            for (std::int64_t r = 0; r < repeatedRows; ++r)
                for (std::int64_t c = 0; c < repeatedColumns; ++c) visit(CellAddress{address.row + r, address.column + c});
        }
        friend bool operator==(const Cell&, const Cell&) = default;
    };

    struct Sheet {
        std::u16string name;
        std::vector<Cell> cells;  // in document order
        friend bool operator==(const Sheet&, const Sheet&) = default;
    };

    // An attribute of a cell's start tag, read from the stored bytes.
    struct Attribute {
        std::string name;        // qualified, as written
        std::string_view value;  // exactly as stored, references not resolved; into `bytes`
        std::optional<std::uint8_t> quote;  // none for an unquoted value
    };

    // The segment id filed under the offset of a paragraph's start tag in "content.xml".
    using OrderIndex = std::function<std::optional<std::int64_t>(std::int64_t)>;

    struct Layouts {
        std::optional<ContextLayout> context;
        std::optional<TableLayout> table;
        // Field hints for cells under a header that names the kind of data (segment id, hint).
        std::vector<std::pair<std::int64_t, Detection>> hints;
    };

    std::vector<Sheet> sheets;
    Bytes bytes;  // "content.xml" as read

    // Markup it does not know is skipped. Throws DocumentError::unreadable only for a damaged
    // file whose repeated rows and columns would overflow the counters or expand beyond the
    // position limits.
    static OpenDocumentSheets read(Bytes contentXML);

    bool hasNoCells() const;

    Layouts layouts(const std::vector<Segment>& segments, const OrderIndex& orderIndex) const;
    // Every position of every cell with a segment, repeats included.
    SheetGrid grid(const OrderIndex& orderIndex) const;
    // Edits on "content.xml" for the cells whose paragraphs hold masked segments and for every
    // formula cell that reads them, directly or through other formulas.
    std::vector<ByteEdit> renderEdits(const std::unordered_set<std::int64_t>& maskedSegments,
                                      const OrderIndex& orderIndex) const;

    using Names = std::set<std::string, std::less<>>;
    // The cell's start tag without the dropped attributes (local names); with `markAsString`, it
    // declares a string value. UTF-8.
    std::string rewrittenStartTag(const Cell& cell, const Names& dropping, bool markAsString) const;
    // The value attributes a rewritten cell loses.
    static const Names& droppedValueAttributes();

    // The qualified name and the attributes of a cell's start tag, read again from `bytes`.
    std::string elementName(const Cell& cell) const;
    std::vector<Attribute> attributes(const Cell& cell) const;
};

}  // namespace tarnwick
