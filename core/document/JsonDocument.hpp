#pragma once
// JSON, JSON Lines and GeoJSON: a one-pass byte scanner that keeps every byte of the file; string
// values, data-like keys and long integers become segments located by their path.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/document/Document.hpp"
#include "core/document/SegmentModel.hpp"
#include "core/document/TextBackedDocument.hpp"

namespace tarnwick {

class JSONFormat : public BasicFormat {
public:
    JSONFormat();
    // Never fails; the extension plays no part.
    std::shared_ptr<MaskableDocument> open(Bytes data, std::string_view extension) const override;
    // Input the scanner does not accept opens as plain text.
    static std::shared_ptr<TextBackedDocument> openDocument(const Bytes& data);
};

class JSONScanner {
public:
    // A key or an array index.
    using PathComponent = std::variant<std::u16string, std::int64_t>;

    // One open container of the scan.
    struct Container {
        bool isObject = false;
        std::optional<std::u16string> key;  // object: the current member's key
        bool expectsKey = false;            // object: the next string is a key
        std::int64_t index = 0;             // array: the current element
    };

    explicit JSONScanner(std::string_view bytes) : bytes_(bytes) {}

    // The segments in document order; nothing when the input is not JSON by the scanner's
    // rules; an empty list for input without any value.
    std::optional<std::vector<PieceSegment>> scan() const;
    // The same segments filed in a table under the source key "", without a second copy of them.
    std::optional<SegmentTable> scanTable() const;

    // The decoded string starting at the quote at `quote`, and the position after its closing
    // quote; nothing for an unterminated string or a bad escape.
    static std::optional<std::pair<std::u16string, std::size_t>> readString(std::string_view bytes, std::size_t quote);

    static std::vector<PathComponent> path(const std::vector<Container>& stack);
    // "$", then "[i]" per array and ".key" per object that has a key (e.g. "$.users[0].email").
    static std::u16string pathString(const std::vector<Container>& stack);

private:
    std::string_view bytes_;
};

}  // namespace tarnwick
