/*
 * Reads RTF into a table of text segments and writes masked copies by editing the original bytes
 * at known offsets. RtfDocument parses its bytes once, and render turns replacements, link targets
 * and metadata removals into byte edits that are applied together to those bytes.
 * WordBinaryDocument has no reader of its own: LibreOffice turns the file into a .docx, a package
 * document answers for it, and render converts that package's masked output back. Both document
 * types check a copy by reading it again from its bytes, not from what they hold in memory.
 * RichTextFormat picks the type from the extension and hands its converter to the Word type.
 */
#include "platform/richtext/RichTextDocument.hpp"

#include <algorithm>
#include <numeric>
#include <set>
#include <utility>

#include "core/document/Unicode.hpp"
#include "core/office/OfficeFormats.hpp"
#include "platform/richtext/RtfReader.hpp"

namespace tarnwick {

namespace {

// Shared by the signature check and by a failed conversion, so a reader of the message sees the
// same reason in both cases.
constexpr std::string_view notWord = "not a Word 97\u20132003 document";
constexpr std::string_view missingLibreOffice =
    "Word 97\u20132003 (.doc) files are opened with LibreOffice, which isn\u2019t installed. Install LibreOffice, "
    "or save the file as .docx.";

// The singular is used for exactly 1: a count of 1 gives "1 picture", 0 or 2 would take the
// plural. uncheckedParts leaves out zero counts before it calls this.
std::string countOf(std::size_t count, std::string_view one, std::string_view many) {
    return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

// Returns nothing when neither pictures nor objects were found. With 2 pictures and 1 object the
// items are "2 pictures" and "1 embedded object", and the verb is plural because the total is 3. A
// location that holds several of them is listed once, at its first place, pictures before objects.
std::optional<UncheckedContent> uncheckedParts(const RtfContent& content) {
    const std::size_t pictures = content.pictureLocations.size();
    const std::size_t objects = content.objectLocations.size();
    if (pictures + objects == 0) return std::nullopt;
    std::vector<std::string> items;
    if (pictures) items.push_back(countOf(pictures, "picture", "pictures"));
    if (objects) items.push_back(countOf(objects, "embedded object", "embedded objects"));
    std::vector<std::string> locations;
    std::set<std::string> seen;
    for (const auto* list : {&content.pictureLocations, &content.objectLocations})
        for (const std::string& location : *list)
            if (seen.insert(location).second) locations.push_back(location);
    return UncheckedContent{
        joinedList(items) + (pictures + objects == 1 ? " wasn\u2019t checked" : " weren\u2019t checked"),
        "Tarnwick doesn\u2019t read the text in pictures and embedded objects, so they are copied unchanged. Look "
        "through them yourself before you share the copy.",
        std::move(locations), "pictures and embedded objects are not read"};
}

// Expects the list sorted by location, which render tests first. Spans that only touch don't
// overlap: 0 to 5 followed by 5 to 7 passes, while 0 to 5 followed by 4 to 7 fails.
bool overlaps(ReplacementMap::List list) {
    std::int64_t end = INT64_MIN;
    for (const Replacement& r : list) {
        if (r.span.location < end) return true;
        // The maximum keeps a long early span in force after a shorter one that lies inside it.
        end = std::max(end, r.span.location + r.span.length);
    }
    return false;
}

// The replacements with every one that overlaps an earlier kept one left out, so that no
// placeholder is cut or doubled.
ReplacementMap withoutOverlaps(const ReplacementMap& replacements) {
    ReplacementLists out;
    for (const auto& [id, list] : replacements) {
        // The given map is const and may be unsorted, so each list is sorted in a copy. The stable
        // sort lets the replacement listed first win when two start at the same place.
        std::vector<Replacement> sorted(list.begin(), list.end());
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const Replacement& a, const Replacement& b) { return a.span.location < b.span.location; });
        std::vector<Replacement>& kept = out[id];
        std::int64_t end = INT64_MIN;
        for (Replacement& r : sorted) {
            // A dropped span doesn't move the end. Of 0 to 5, 3 to 8 and 5 to 9, the second is
            // dropped and the third is kept, because the end is still 5.
            if (r.span.location < end) continue;
            end = r.span.location + r.span.length;
            kept.push_back(std::move(r));
        }
    }
    return out;
}

// The size is tested first, so fewer than eight bytes give false and std::equal doesn't read past
// the end.
bool isCompoundFile(const Bytes& data) {
    static constexpr std::uint8_t signature[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    return data.size() >= sizeof signature && std::equal(std::begin(signature), std::end(signature), data.begin());
}

}  // namespace

// ---- RichTextFormat -----------------------------------------------------------------

RichTextFormat::RichTextFormat() : RichTextFormat(LibreOfficeConverter()) {}

RichTextFormat::RichTextFormat(LibreOfficeConverter converter)
    : BasicFormat("rtf", "Rich Text (RTF) and Word 97\u20132003 (.doc)", {"rtf", "doc"}),
      converter_(std::move(converter)) {}

std::shared_ptr<MaskableDocument> RichTextFormat::open(Bytes data, std::string_view extension) const {
    // The extension is lowercased first, so "DOC" is taken for Word too. The choice rests on the
    // extension alone; the constructors then check the content and throw when it doesn't fit.
    if (unicode::toUtf8(unicode::lowercased(unicode::fromUtf8(extension))) == "doc")
        return std::make_shared<WordBinaryDocument>(data, converter_);
    return std::make_shared<RtfDocument>(std::move(data));
}

// ---- RtfDocument --------------------------------------------------------------------

RtfDocument::RtfDocument(Bytes data) : bytes_(data.begin(), data.end()) {
    // Frees the incoming buffer before parsing, so that the file isn't held twice while the
    // segments are built.
    data = Bytes();
    // The offsets in the content refer to bytes_, which therefore must not change for the life of
    // the document.
    RtfContent content = RtfReader::read(bytes_);
    // Added in text order through an index, so that each segment's pieces are freed as soon as
    // the table holds it and no sorted copy of them is ever made.
    std::vector<std::size_t> order(content.segments.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // The reader hands over a footnote or a link target before the paragraph around it, because
    // that paragraph ends later. Sorting by the byte offset of the first piece restores the order
    // in the file.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return content.segments[a].order < content.segments[b].order;
    });
    table_.reserve(content.segments.size());
    for (const std::size_t i : order) table_.add(std::move(content.segments[i]), "");
    // The reader names both ends of a link by byte offset. They become segment ids here, after the
    // table is filled, and a link with an end that isn't in the table is dropped.
    for (const RtfContent::Link& link : content.links) {
        const auto shown = table_.idByOrder("", link.shownOrder);
        const auto target = table_.idByOrder("", link.targetOrder);
        if (shown && target) links_.push_back(Link{*shown, link.shownStart, link.shownEnd, *target});
    }
    metadataRemoval_ = std::move(content.metadataRemoval);
    unchecked_ = uncheckedParts(content);
}

Bytes RtfDocument::render(const ReplacementMap& given, const RenderOptions& options) const {
    ReplacementMap filtered;
    // Unsorted lists are sorted in the filtered copy before they are checked.
    const bool overlapping = std::any_of(given.begin(), given.end(), [](const auto& entry) {
        // The overlap check works on sorted lists only, so an unsorted list counts as overlapping
        // and takes the filtered path.
        const auto byLocation = [](const Replacement& a, const Replacement& b) { return a.span.location < b.span.location; };
        return !std::is_sorted(entry.second.begin(), entry.second.end(), byLocation) || overlaps(entry.second);
    });
    if (overlapping) filtered = withoutOverlaps(given);
    // The given map is used without copying when it is already in order. Both branches are named
    // objects, so the reference stays valid to the end of the function.
    const ReplacementMap& replacements = overlapping ? filtered : given;
    std::vector<ByteEdit> edits = table_.byteEdits(replacements, "");
    // A link whose shown text is masked would still name its target: the target gets the
    // shown text's placeholder, unless it is masked on its own.
    for (const Link& link : links_) {
        const auto shown = replacements.find(link.shown);
        if (shown == replacements.end()) continue;
        const auto own = replacements.find(link.target);
        // An entry with an empty list doesn't count as masked, since the target would then be
        // copied as it is.
        if (own != replacements.end() && !own->second.empty()) continue;
        // Finds the first replacement that shares at least one character with the shown text. With
        // shown text from 10 to 20, a span from 15 to 25 counts and one from 20 to 25 doesn't.
        // Zero-length spans are passed over.
        const auto masked = std::find_if(shown->second.begin(), shown->second.end(), [&](const Replacement& r) {
            return r.span.length > 0 && r.span.location < link.shownEnd && r.span.location + r.span.length > link.shownStart;
        });
        if (masked == shown->second.end()) continue;
        const auto pieces = table_.pieces(link.target);
        // The edit overwrites one byte range, so it needs a target held in a single piece with
        // known bytes.
        if (!pieces || pieces->size() != 1 || !pieces->front().raw) continue;
        edits.push_back(ByteEdit{*pieces->front().raw, unicode::toUtf8(pieces->front().encoding.encode(masked->text))});
    }
    // The removal edits were worked out while parsing and use offsets into the same original bytes
    // as the other edits, so they go into the same apply.
    if (options.removeMetadata) edits.insert(edits.end(), metadataRemoval_.begin(), metadataRemoval_.end());
    return ByteEdit::apply(edits, bytes_);
}

std::optional<std::u16string> RtfDocument::outputText(const Bytes& rendered) const {
    RtfContent copy = RtfReader::read(byteView(rendered));
    // The same order as in the constructor, so that the text of the copy lines up with the
    // segments of the source.
    SegmentTable::sortByOrder(copy.segments);
    std::u16string text;
    for (const PieceSegment& segment : copy.segments) {
        if (!text.empty()) text += u'\n';
        for (const Piece& piece : segment.pieces) text += piece.text;
    }
    return text;
}

// ---- WordBinaryDocument -------------------------------------------------------------

namespace {

// The same outcome becomes a render error when a copy is being written and an unreadable error
// when a file is being read. A failed read is reported as not being a Word document. Call it only
// for outcomes other than converted, since that one would also end in the last message.
DocumentError conversionError(LibreOfficeConverter::Outcome outcome, bool writing) {
    using Outcome = LibreOfficeConverter::Outcome;
    if (outcome == Outcome::notInstalled)
        return writing ? DocumentError::renderFailed(std::string(missingLibreOffice))
                       : DocumentError::unreadable(std::string(missingLibreOffice));
    if (outcome == Outcome::timedOut)
        return writing ? DocumentError::renderFailed("LibreOffice took too long to write the Word 97\u20132003 copy")
                       : DocumentError::unreadable("LibreOffice took too long to read this Word 97\u20132003 document");
    return writing ? DocumentError::renderFailed("LibreOffice couldn\u2019t write the Word 97\u20132003 copy")
                   : DocumentError::unreadable(std::string(notWord));
}

std::shared_ptr<MaskableDocument> openAsPackage(const Bytes& doc, const LibreOfficeConverter& converter) {
    // Checked before the conversion, because LibreOffice opens many other formats and would turn a
    // misnamed file into a .docx without complaint.
    if (!isCompoundFile(doc)) throw DocumentError::unreadable(std::string(notWord));
    auto converted = converter.convert(doc, "doc", "docx", "MS Word 2007 XML");
    if (converted.outcome != LibreOfficeConverter::Outcome::converted) throw conversionError(converted.outcome, false);
    return OfficeOpenXMLFormat().open(std::move(converted.bytes), "docx");
}

}  // namespace

// converter_ is declared before package_ and so is initialised first. The order matters: the
// package is made with the member, after the parameter has been moved from.
WordBinaryDocument::WordBinaryDocument(const Bytes& data, LibreOfficeConverter converter)
    : converter_(std::move(converter)), package_(openAsPackage(data, converter_)) {}

std::vector<std::string> WordBinaryDocument::warnings() const {
    std::vector<std::string> out = {
        "Word 97\u20132003 files are rewritten by LibreOffice; complex layout, fields and embedded objects may be "
        "simplified. Save as .docx for best results."};
    // The package's own warnings follow the one about LibreOffice.
    for (std::string& warning : package_->warnings()) out.push_back(std::move(warning));
    return out;
}

Bytes WordBinaryDocument::render(const ReplacementMap& replacements, const RenderOptions& options) const {
    // Masking happens in the .docx, so the replacements' segment ids and spans are those of the
    // package. The original .doc bytes are not used again.
    const Bytes docx = package_->render(replacements, options);
    auto converted = converter_.convert(docx, "docx", "doc", "MS Word 97");
    if (converted.outcome != LibreOfficeConverter::Outcome::converted) throw conversionError(converted.outcome, true);
    return std::move(converted.bytes);
}

std::optional<std::u16string> WordBinaryDocument::outputText(const Bytes& rendered) const {
    if (!isCompoundFile(rendered)) throw DocumentError::unreadable(std::string(notWord));
    auto converted = converter_.convert(rendered, "doc", "docx", "MS Word 2007 XML");
    if (converted.outcome != LibreOfficeConverter::Outcome::converted) throw conversionError(converted.outcome, false);
    // The package serves here as the reader for another file's bytes: the text comes from the
    // converted copy, not from the package's own content.
    return package_->outputText(converted.bytes);
}

}  // namespace tarnwick
