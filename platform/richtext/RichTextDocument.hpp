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
#include "platform/richtext/LibreOfficeConverter.hpp"

namespace tarnwick {

class RichTextFormat : public BasicFormat {
public:
    RichTextFormat();
    explicit RichTextFormat(LibreOfficeConverter converter);
    // "doc" opens a Word 97-2003 file, anything else an RTF file.
    std::shared_ptr<MaskableDocument> open(Bytes data, std::string_view extension) const override;

private:
    LibreOfficeConverter converter_;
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

// A Word 97-2003 file held as the .docx that LibreOffice made of it.
class WordBinaryDocument : public MaskableDocument {
public:
    // Throws DocumentError::unreadable when the file is not a Word 97-2003 document or
    // LibreOffice is missing or cannot convert it.
    WordBinaryDocument(const Bytes& data, LibreOfficeConverter converter);

    const std::vector<Segment>& segments() const override { return package_->segments(); }
    std::vector<std::string> warnings() const override;
    // The masked .docx converted back to Word 97-2003.
    Bytes render(const ReplacementMap& replacements, const RenderOptions& options) const override;
    const ContextLayout* contextLayout() const override { return package_->contextLayout(); }
    const TableLayout* tableLayout() const override { return package_->tableLayout(); }
    const SheetGrid* sheetGrid() const override { return package_->sheetGrid(); }
    std::optional<UncheckedContent> uncheckedContent() const override { return package_->uncheckedContent(); }
    // The copy converted to .docx again and read like one.
    std::optional<std::u16string> outputText(const Bytes& rendered) const override;

private:
    LibreOfficeConverter converter_;
    std::shared_ptr<MaskableDocument> package_;
};

}  // namespace tarnwick
