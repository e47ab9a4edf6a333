#pragma once
// Rich text: RTF files read and rewritten in place by our own reader, and Word 97-2003 files
// taken through LibreOffice to .docx and back, masked in between like any Word package.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/document/Document.hpp"
#include "core/document/SegmentModel.hpp"

namespace tarnwick {

class RichTextFormat : public BasicFormat {
public:
    RichTextFormat();
    // "doc" opens a Word 97-2003 file (not yet supported), anything else an RTF file.
    std::shared_ptr<MaskableDocument> open(Bytes data, std::string_view extension) const override;
};

class RtfDocument : public MaskableDocument {
public:
    // Throws DocumentError::unreadable when the bytes are not RTF.
    explicit RtfDocument(Bytes data);

    const std::vector<Segment>& segments() const override { return table_.segments(); }
    std::vector<std::string> warnings() const override { return {}; }
    // Only the replaced runs, the targets of masked links and (when asked) the personal
    // metadata are rewritten; every other byte is copied.
    Bytes render(const ReplacementMap& replacements, const RenderOptions& options) const override;
    // Pictures and embedded objects, which are copied unread.
    std::optional<UncheckedContent> uncheckedContent() const override { return unchecked_; }
    // The segment texts of the copy, one per line; metadata is left out.
    std::optional<std::u16string> outputText(const Bytes& rendered) const override;

private:
    struct Link {
        std::int64_t shown = 0;
        std::int64_t shownStart = 0;
        std::int64_t shownEnd = 0;
        std::int64_t target = 0;
    };

    std::string bytes_;
    SegmentTable table_;
    std::vector<Link> links_;
    std::vector<ByteEdit> metadataRemoval_;
    std::optional<UncheckedContent> unchecked_;
};

}  // namespace tarnwick
