#pragma once
// The contracts of formats and opened documents, the format registry and whole-file errors.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/document/DetectorContracts.hpp"
#include "core/document/Options.hpp"
#include "core/document/Records.hpp"
#include "core/document/ReplacementMap.hpp"
#include "core/document/SheetGrid.hpp"
#include "core/document/TableLayout.hpp"
#include "core/document/UncheckedContent.hpp"

namespace tarnwick {

using Bytes = std::vector<std::uint8_t>;

// A failure that concerns a file as a whole, with the message the user sees.
class DocumentError : public std::exception {
public:
    enum class Kind : std::uint8_t { unsupportedFormat, unreadable, renderFailed, encrypted, tooLarge };

    static DocumentError unsupportedFormat(std::string extension) { return {Kind::unsupportedFormat, std::move(extension)}; }
    static DocumentError unreadable(std::string detail) { return {Kind::unreadable, std::move(detail)}; }
    static DocumentError renderFailed(std::string detail) { return {Kind::renderFailed, std::move(detail)}; }
    static DocumentError encrypted() { return {Kind::encrypted, std::string()}; }
    // More than this computer's memory can mask (MemoryBudget).
    static DocumentError tooLarge(std::string detail) { return {Kind::tooLarge, std::move(detail)}; }

    Kind kind() const { return kind_; }
    // The extension or detail text.
    const std::string& payload() const { return payload_; }
    const std::string& errorDescription() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

    friend bool operator==(const DocumentError& a, const DocumentError& b) {
        return a.kind_ == b.kind_ && a.payload_ == b.payload_;
    }

private:
    DocumentError(Kind kind, std::string payload);
    Kind kind_;
    std::string payload_;
    std::string message_;
};

// An opened document. Shared between a scan, previews and export; render and outputText
// never change it, so reading segments while another thread renders is safe.
class MaskableDocument {
public:
    virtual ~MaskableDocument() = default;

    virtual const std::vector<Segment>& segments() const = 0;
    // The same list, for scan results to keep without copying it; a copy unless the document
    // keeps its segments shareable.
    virtual std::shared_ptr<const std::vector<Segment>> sharedSegments() const {
        return std::make_shared<const std::vector<Segment>>(segments());
    }
    virtual std::vector<std::string> warnings() const = 0;
    // Throws DocumentError (or another error) when the copy cannot be written.
    virtual Bytes render(const ReplacementMap& replacements, const RenderOptions& options) const = 0;

    // Absent unless the format provides them; owned by the document.
    virtual const ContextLayout* contextLayout() const { return nullptr; }
    virtual const TableLayout* tableLayout() const { return nullptr; }
    virtual const SheetGrid* sheetGrid() const { return nullptr; }
    virtual std::optional<UncheckedContent> uncheckedContent() const { return std::nullopt; }
    // The text a reader of a rendered copy would see; nothing when the format cannot read it back.
    virtual std::optional<std::u16string> outputText(const Bytes& rendered) const {
        (void)rendered;
        return std::nullopt;
    }
    // Appends the next stretch of a read-back text, about `units` code units, to `out`; false
    // once the text has ended and nothing was appended.
    using TextPieces = std::function<bool(std::u16string& out, std::size_t units)>;
    // The text of outputText handed out piece by piece, so that a large copy need not be held
    // decoded all at once; borrows `rendered`. By default the whole text is decoded first.
    virtual std::optional<TextPieces> outputTextPieces(const Bytes& rendered) const;
};

// Documents drawn as page images (PDF and images).
class PagedDocument {
public:
    virtual ~PagedDocument() = default;
    virtual std::vector<PageRegion> pageRegions(std::int64_t segmentID, Span span) const = 0;
};

class DocumentFormat {
public:
    virtual ~DocumentFormat() = default;
    virtual std::string_view identifier() const = 0;
    virtual std::string_view displayName() const = 0;
    virtual const std::set<std::string>& fileExtensions() const = 0;
    // `extension` arrives lower-cased. Throws DocumentError (or another error).
    virtual std::shared_ptr<MaskableDocument> open(Bytes data, std::string_view extension) const = 0;
};

// The ordered formats; later registrations win shared extensions.
class FormatRegistry {
public:
    FormatRegistry() = default;
    explicit FormatRegistry(std::vector<std::shared_ptr<const DocumentFormat>> formats);

    const std::vector<std::shared_ptr<const DocumentFormat>>& formats() const { return formats_; }
    void registerFormat(std::shared_ptr<const DocumentFormat> format);
    void registerContentsOf(const std::vector<std::shared_ptr<const DocumentFormat>>& formats);
    std::set<std::string> allFileExtensions() const;
    const DocumentFormat* formatForExtension(std::string_view extension) const;
    const DocumentFormat* formatFor(const std::filesystem::path& file) const;
    // Throws DocumentError::unsupportedFormat before reading; file-system errors pass unchanged.
    std::shared_ptr<MaskableDocument> open(const std::filesystem::path& file) const;

private:
    std::vector<std::shared_ptr<const DocumentFormat>> formats_;
};

// Lower-cased path extension (text after the last dot of the file name; empty when none).
std::string lowercasedExtension(const std::filesystem::path& file);
// Throws DocumentError::unreadable when something exists at the path that is not a regular file
// (a folder, pipe, device or socket); anything else, a missing file too, passes.
void checkRegularFile(const std::filesystem::path& file);
// Reads a whole regular file; throws DocumentError::unreadable for anything else, and
// std::system_error with the system's message (not naming the file) when it cannot be read.
Bytes readFile(const std::filesystem::path& file);

// A format value with fixed identifier, name and extensions; subclasses supply open.
class BasicFormat : public DocumentFormat {
public:
    BasicFormat(std::string identifier, std::string displayName, std::set<std::string> extensions)
        : identifier_(std::move(identifier)), displayName_(std::move(displayName)), extensions_(std::move(extensions)) {}
    std::string_view identifier() const override { return identifier_; }
    std::string_view displayName() const override { return displayName_; }
    const std::set<std::string>& fileExtensions() const override { return extensions_; }

private:
    std::string identifier_;
    std::string displayName_;
    std::set<std::string> extensions_;
};

}  // namespace tarnwick
