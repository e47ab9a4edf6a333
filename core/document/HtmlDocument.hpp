#pragma once
// HTML files: each run of text between block boundaries is one segment, so a sentence with bold
// or linked words in it is scanned whole; text-bearing attribute values, comments, scripts and
// style sheets are segments of their own.

#include <memory>
#include <string_view>
#include <vector>

#include "core/document/Document.hpp"
#include "core/document/SegmentModel.hpp"
#include "core/document/TextBackedDocument.hpp"

namespace tarnwick {

class HTMLFormat : public BasicFormat {
public:
    HTMLFormat();
    // Never fails; a character set declared inside the document is not consulted.
    std::shared_ptr<MaskableDocument> open(Bytes data, std::string_view extension) const override;

    // The segments of HTML given as UTF-8 bytes, sorted stably by their start offsets.
    static std::vector<PieceSegment> scan(std::string_view utf8);
};

}  // namespace tarnwick
