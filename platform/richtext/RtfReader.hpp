#pragma once
// A reader of RTF that keeps the byte origin of every run of text: paragraphs of the body,
// headers, footers, footnotes and comments become segments whose pieces rewrite exactly the
// bytes they came from, so a masked copy keeps every other byte (and the formatting around a
// replaced run). The parser is a loop over the bytes with an explicit group stack.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/document/SegmentModel.hpp"

namespace tarnwick {

struct RtfContent {
    // A hyperlink field: its shown text (a span of one segment) and its target (a segment of
    // its own), both named by segment order.
    struct Link {
        std::int64_t shownOrder = 0;
        std::int64_t shownStart = 0;
        std::int64_t shownEnd = 0;
        std::int64_t targetOrder = 0;
    };

    // In no particular order; SegmentTable::addAll numbers them by their first byte.
    std::vector<PieceSegment> segments;
    std::vector<Link> links;
    // Edits that drop the personal metadata: document properties, revision and comment
    // authors, comment ids, user properties and the hyperlink base.
    std::vector<ByteEdit> metadataRemoval;
    // Where pictures and embedded objects sit ("Paragraph 3", "Header").
    std::vector<std::string> pictureLocations;
    std::vector<std::string> objectLocations;
};

struct RtfReader {
    // Groups may nest this deep; a deeper file is refused rather than read.
    static constexpr std::size_t maximumNesting = 1024;

    // Throws DocumentError::unreadable for bytes that are not RTF, nest too deep or hold a
    // \bin run longer than the rest of the file.
    static RtfContent read(std::string_view bytes);
};

}  // namespace tarnwick
