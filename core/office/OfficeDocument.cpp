/*
 * Turns an office package into a table of text segments, writes it back with replacements, and
 * reads a finished output again as plain text. Construction unpacks the ZIP, adds the segments of
 * the parts, then the sheet names, and last derives the layouts, which refer to segment ids.
 * Rendering works on a copy of the package: byte edits are collected per part and applied at once,
 * and sheet renames follow in a second pass over the result. Both directions depend on the same
 * segment table, so the order in which segments are added decides which id a replacement reaches.
 */
#include "core/office/OfficeDocument.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <map>
#include <set>
#include <unordered_set>

#include "core/document/MarkupTokenizer.hpp"
#include "core/document/TextDecoding.hpp"
#include "core/document/Unicode.hpp"
#include "core/document/XmlTextExtractor.hpp"
#include "core/office/SheetNames.hpp"
#include "core/office/WorkbookRecalculation.hpp"

namespace tarnwick {

namespace {

// Compared with the start of the data before any ZIP reading. A password-protected Office Open XML
// document is stored in a compound file, not in a ZIP, so this start is reported as encrypted.
constexpr std::array<std::uint8_t, 8> compoundFileSignature = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

// substr clamps to the text's length, so a text shorter than the prefix compares unequal and needs
// no size check.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
// The size is tested first because the subtraction is unsigned and would wrap for a text shorter
// than the suffix.
bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// "xl/worksheets/sheet1.xml" passes; "xl/worksheets/_rels/sheet1.xml.rels" does not, since it
// holds relationships and no cells.
bool isWorksheetPath(std::string_view path) {
    return startsWith(path, "xl/worksheets/") && endsWith(path, ".xml") && path.find("/_rels/") == std::string_view::npos;
}

// The view owns nothing: it is valid only while the bytes are neither reassigned nor destroyed,
// which matters in render, where an entry's data is replaced.
std::string_view view(const Bytes& bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

// An attribute value as stored (references left as written), UTF-8 repaired.
std::u16string rawValue(std::string_view data, ByteRange range) {
    return unicode::fromUtf8(data.substr(static_cast<std::size_t>(range.start), static_cast<std::size_t>(range.length())));
}

std::string_view localName(std::string_view name) { return MarkupTokenizer::localName(name); }

// Removes whole start tags named `element` whose `attribute` (after one leading "/") passes `test`.
template <typename Test>
std::vector<ByteEdit> removeTags(std::string_view data, std::string_view element, std::string_view attribute, Test&& test) {
    // Each match becomes an edit that replaces the tag's byte range with nothing. Only the start
    // tag is covered, so this suits elements written as a single self-closing tag, as manifest
    // entries are.
    std::vector<ByteEdit> edits;
    MarkupTokenizer tokenizer(data, false);
    MarkupTokenizer::Token token;
    while (tokenizer.next(token)) {
        if (token.kind != MarkupTokenizer::Token::Kind::startTag || localName(token.name) != element) continue;
        for (const auto& attr : token.attributes) {
            if (localName(attr.name) != attribute) continue;
            std::string value = unicode::toUtf8(rawValue(data, attr.valueRange));
            std::string_view target = value;
            // Part names in "[Content_Types].xml" begin with "/", while package entries do not:
            // "/docProps/thumbnail.jpeg" is tested as "docProps/thumbnail.jpeg".
            if (startsWith(target, "/")) target.remove_prefix(1);
            if (test(target)) edits.push_back({token.range, std::string()});
            // The first attribute with the wanted name decides, so a tag yields at most one edit.
            break;
        }
    }
    return edits;
}

// Whether `range` lies inside one of `pieces` (sorted by start, not overlapping).
bool insideAny(const std::vector<ByteRange>& pieces, ByteRange range) {
    // Finds the first piece that starts after the range; only the piece before it can contain the
    // range. With pieces 10-20 and 30-40, the range 12-18 lands on 10-20 and is inside, 15-25 ends
    // too late, and 5-8 has no piece before it.
    auto after = std::upper_bound(pieces.begin(), pieces.end(), range.start,
                                  [](std::int64_t start, const ByteRange& piece) { return start < piece.start; });
    return after != pieces.begin() && std::prev(after)->end >= range.end;
}

// What a reader of a part sees besides its segments: character data of the elements named (or
// all of it), and the values of the attributes named, each on a line of its own. Character data
// inside `segmentPieces` is already in the read-back as segment text and is not taken twice; a
// worksheet cell's piece spans the whole cell, whose formula ("f") is not part of the segment.
// What metadata removal blanks (`metadata`) is left out: removed, it is empty; kept, it stays by
// the user's choice.
void collectTexts(std::string_view data, bool allText, const std::set<std::string, std::less<>>& elements,
                  const std::set<std::string, std::less<>>& attributes, const std::vector<ByteRange>& segmentPieces,
                  const std::optional<OfficePackageRules::ScrubRule>& metadata, std::u16string& out) {
    MarkupTokenizer tokenizer(data, false);
    MarkupTokenizer::Token token;
    std::string open;  // local name of the innermost open element
    while (tokenizer.next(token)) {
        using Kind = MarkupTokenizer::Token::Kind;
        if (token.kind == Kind::startTag) {
            open = std::string(localName(token.name));
            // A rule without a list of elements applies its attributes to every element; with a
            // list, only to the elements in it.
            const bool metadataElement =
                metadata && (!metadata->attributeElements || metadata->attributeElements->contains(open));
            for (const auto& attr : token.attributes) {
                const auto name = localName(attr.name);
                if (attr.valueRange.empty() || !attributes.contains(name) ||
                    (metadataElement && metadata->attributes.contains(name)))
                    continue;
                out += decodeMarkupText(data, attr.valueRange, false);
                out += u'\n';
            }
        } else if (token.kind == Kind::endTag) {
            // The name is cleared, not set back to the parent's. Text that follows a child's end
            // tag therefore belongs to no named element and is taken only when all text is wanted.
            open.clear();
        } else if ((token.kind == Kind::text || token.kind == Kind::cdata) && (allText || elements.contains(open)) &&
                   !(metadata && metadata->elements.contains(open)) &&
                   (open == "f" || !insideAny(segmentPieces, token.range))) {
            // CDATA holds no character references, so its bytes are only converted from UTF-8;
            // decoding them like ordinary text would alter a literal "&amp;".
            auto text = token.kind == Kind::cdata
                            ? unicode::fromUtf8(data.substr(static_cast<std::size_t>(token.range.start),
                                                            static_cast<std::size_t>(token.range.length())))
                            : decodeMarkupText(data, token.range, false);
            // Drops the indentation between elements, which would otherwise add blank lines. An
            // empty text also passes this test and is dropped.
            if (std::all_of(text.begin(), text.end(), [](char16_t c) { return c == u' ' || c == u'\n' || c == u'\r' || c == u'\t'; }))
                continue;
            out += text;
            out += u'\n';
        }
    }
}

}  // namespace

// A plain byte search without parsing, cheap enough to run before the sheets are read. A hit is
// not the final word: the constructor also requires that the sheets read from the part have cells.
bool OfficeDocument::isSpreadsheetContent(std::string_view bytes) {
    return bytes.find("office:spreadsheet") != std::string_view::npos;
}

// The public way in builds segments and layouts alike; outputText picks the shorter reading
// through the other constructor.
OfficeDocument::OfficeDocument(const Bytes& data, OfficePackageRules rules, bool readBack)
    : OfficeDocument(data, std::move(rules), Reading::everything, readBack) {}

OfficeDocument::OfficeDocument(const Bytes& data, OfficePackageRules rules, Reading reading, bool readBack)
    : rules_(std::move(rules)) {
    // The size test keeps std::equal from reading past the end of data shorter than the signature.
    if (data.size() >= compoundFileSignature.size() &&
        std::equal(compoundFileSignature.begin(), compoundFileSignature.end(), data.begin()))
        throw DocumentError::encrypted();
    package_ = ZipPackage(data, !readBack);
    // The workbook is built from the package, so the package must be in place first. Whether
    // workbook_ is set later separates Office Open XML spreadsheets from everything else.
    if (package_.dataAtPath("xl/workbook.xml")) workbook_.emplace(package_);

    std::int64_t images = 0;
    std::int64_t objects = 0;
    for (const auto& entry : package_.entries) {
        if (entry.isDirectory) continue;
        if (rules_.isMedia(entry.path)) ++images;
        if (rules_.isEmbeddedObject(entry.path)) ++objects;
        // A worksheet's cells come from the workbook; what else it holds, from its profile.
        if (workbook_ && isWorksheetPath(entry.path)) {
            // Listing the part here makes render ask the table for its edits, even if the rules
            // give this worksheet no profile.
            textParts_.insert(entry.path);
            workbook_->readSheet(entry.path, view(entry.data), table_);
        }
        auto profile = rules_.profile(entry.path);
        if (!profile) continue;
        textParts_.insert(entry.path);
        // The label differs from part to part, so it is set on a copy of the profile.
        XMLTextProfile labelled = *profile;
        labelled.locationLabel = rules_.describe(entry.path);
        auto pieces = XMLTextExtractor::extract(view(entry.data), labelled);
        // Ids follow the order of adding, so the pieces are sorted before they enter the table.
        SegmentTable::sortByOrder(pieces);
        for (auto& segment : pieces) table_.add(std::move(segment), entry.path);
    }
    if (images == 1)
        warnings_.push_back("This file contains 1 embedded image. Text inside images is not scanned and is kept as is.");
    else if (images > 1)
        warnings_.push_back("This file contains " + std::to_string(images) +
                            " embedded images. Text inside images is not scanned and is kept as is.");
    if (objects > 0)
        warnings_.push_back("This file contains " + std::to_string(objects) +
                            " embedded object(s), such as another document or spreadsheet. They are not scanned and are kept as is.");

    // Sheet names come after every other segment, which keeps the ids of the cells and texts.
    if (workbook_) {
        // The part is certain to exist here, because workbook_ is set only when it was found.
        addSheetNames(view(*package_.dataAtPath("xl/workbook.xml")), "sheet");
        // Every segment is in the table by now; what follows only derives hints, grid and layouts
        // from them.
        if (reading == Reading::textOnly) return;
        auto layouts = workbook_->layouts(table_);
        for (auto& [id, hint] : layouts.hints) table_.addHint(id, std::move(hint));
        sheetGrid_ = std::move(layouts.grid);
        contextLayout_ = std::move(layouts.context);
        tableLayout_ = std::move(layouts.table);
        return;
    }
    // The part counts only if a profile made it a text part above; otherwise the pointer stays
    // null and the OpenDocument branch is skipped.
    const Bytes* content = textParts_.contains("content.xml") ? package_.dataAtPath("content.xml") : nullptr;
    if (package_.dataAtPath("xl/workbook.xml") == nullptr && content && isSpreadsheetContent(view(*content))) {
        auto sheets = OpenDocumentSheets::read(*content);
        if (!sheets.hasNoCells()) {
            addSheetNames(view(*content), "table");
            if (reading == Reading::textOnly) return;
            // The sheets know their texts by order within content.xml, not by segment id, so the
            // lookup translates one into the other.
            auto layouts = sheets.layouts(table_.segments(), [this](std::int64_t order) {
                return table_.idByOrder("content.xml", order);
            });
            for (auto& [id, hint] : layouts.hints) table_.addHint(id, std::move(hint));
            contextLayout_ = std::move(layouts.context);
            tableLayout_ = std::move(layouts.table);
            // Moved last, since the layouts above still read from it. Once set, it turns on the
            // cell edits in render and the grid made on demand in sheetGrid.
            odfSheets_ = std::move(sheets);
        }
    }
}

namespace {
// The source key of the sheet-name segments. It names no part, so render never writes their
// replacements as they are: a placeholder is no valid sheet name.
constexpr std::string_view sheetNameSource = "#sheet names";
}  // namespace

void OfficeDocument::addSheetNames(std::string_view part, std::string_view element) {
    // The table may decline a segment and return no id; only ids it did return are remembered for
    // sheetRenames.
    for (auto& segment : SheetNames::segments(part, element))
        if (auto id = table_.add(std::move(segment), sheetNameSource)) sheetNameIDs_.push_back(*id);
}

// Collects the old and new name of each sheet to be masked, along with the names of all sheets.
// For sheets "Anna" and "Data" with a replacement on the first only, `masked` holds one pair and
// `all` holds both names.
FormulaReferences::SheetRenames OfficeDocument::sheetRenames(const ReplacementMap& replacements) const {
    std::vector<std::pair<std::u16string, std::u16string>> masked;
    std::vector<std::u16string> all;
    const auto& segments = table_.segments();
    for (const auto id : sheetNameIDs_) {
        // A segment's id is also its position in the table, so it serves as the index.
        const std::u16string name = segments[static_cast<std::size_t>(id)].text.str();
        all.push_back(name);
        // A missing id and an empty replacement list mean the same: the sheet keeps its name.
        if (auto found = replacements.find(id); found != replacements.end() && !found->second.empty())
            masked.emplace_back(name, Replacement::apply(found->second, name));
    }
    // An empty result lets render skip the renaming pass for every part.
    if (masked.empty()) return {};
    return SheetNames::renames(masked, all);
}

std::vector<ByteEdit> OfficeDocument::pruneManifests(std::string_view path, std::string_view data,
                                                     const OfficePackageRules& rules) {
    // The same test picks the entries that render erases, so the manifests lose exactly the
    // references to parts that go. A reference left behind would name a part the package no longer
    // has.
    auto thumbnail = [&](std::string_view target) { return rules.isThumbnail(target); };
    if (path == "_rels/.rels") return removeTags(data, "Relationship", "Target", thumbnail);
    if (path == "[Content_Types].xml") return removeTags(data, "Override", "PartName", thumbnail);
    if (path == "META-INF/manifest.xml") return removeTags(data, "file-entry", "full-path", thumbnail);
    return {};
}

std::vector<ByteEdit> OfficeDocument::pruneRelationships(std::string_view path, std::string_view data,
                                                         std::string_view removedPath) {
    // removeTags does not fit here, because it strips the leading "/" that tells an absolute
    // target from a relative one. "calcChain.xml" is relative to "xl/", while "/xl/calcChain.xml"
    // starts at the package root; both name the same part.
    if (path == "xl/_rels/workbook.xml.rels") {
        // The target is resolved from its stored form, a leading "/" included.
        std::vector<ByteEdit> edits;
        MarkupTokenizer tokenizer(data, false);
        MarkupTokenizer::Token token;
        while (tokenizer.next(token)) {
            if (token.kind != MarkupTokenizer::Token::Kind::startTag || localName(token.name) != "Relationship") continue;
            for (const auto& attr : token.attributes) {
                if (localName(attr.name) != "Target") continue;
                if (XLSXWorkbook::resolveTarget(unicode::toUtf8(rawValue(data, attr.valueRange))) == removedPath)
                    edits.push_back({token.range, std::string()});
                break;
            }
        }
        return edits;
    }
    // Part names in this file are absolute, so dropping the leading "/" is enough to compare them
    // with the removed path.
    if (path == "[Content_Types].xml")
        return removeTags(data, "Override", "PartName", [&](std::string_view name) { return name == removedPath; });
    return {};
}

Bytes OfficeDocument::render(const ReplacementMap& replacements, const RenderOptions& options) const {
    // All changes go into a copy, so the document stays as read and can be rendered again with
    // other replacements.
    ZipPackage copy = package_;
    // Filled only for OpenDocument sheets, the one place that reads it. Ids with an empty list are
    // left out, as their text does not change.
    std::optional<std::unordered_set<std::int64_t>> masked;
    if (odfSheets_) {
        masked.emplace();
        for (const auto& [id, list] : replacements)
            if (!list.empty()) masked->insert(id);
    }
    // Formulas over masked cells lose their stored results, and the workbook is recomputed
    // when it is next opened.
    XLSXWorkbook::RenderEdits cells;
    if (workbook_) cells = workbook_->renderEdits(replacements, table_, package_);
    const bool recalculate = cells.recalculate;
    const auto renames = sheetRenames(replacements);
    // The calculation chain lists the formula cells and can be rebuilt by the spreadsheet program,
    // so it is dropped when a recalculation is due. Without a recalculation, or without such a
    // part, `chain` stays empty and nothing is pruned.
    std::optional<std::string> chain = recalculate ? XLSXWorkbook::relationshipTarget(package_, "calcChain") : std::nullopt;

    for (auto& entry : copy.entries) {
        if (entry.isDirectory) continue;
        // Every edit gathered below refers to byte offsets in the entry's data as it stands now.
        // They must be applied together: applying one group first would shift the offsets of the
        // next.
        std::vector<ByteEdit> edits;
        std::string_view bytes = view(entry.data);
        if (textParts_.contains(entry.path)) edits = table_.byteEdits(replacements, entry.path);
        if (odfSheets_ && entry.path == "content.xml") {
            // This `cells` hides the outer one within the block only; the loop over worksheets and
            // charts below uses the outer one again.
            auto cells = odfSheets_->renderEdits(*masked, [this](std::int64_t order) {
                return table_.idByOrder("content.xml", order);
            });
            edits.insert(edits.end(), cells.begin(), cells.end());
        }
        for (const auto* map : {&cells.worksheets, &cells.charts})
            if (auto found = map->find(entry.path); found != map->end())
                edits.insert(edits.end(), found->second.begin(), found->second.end());
        if (recalculate && entry.path == "xl/workbook.xml") {
            auto mark = WorkbookRecalculation::fullCalcEdits(bytes);
            edits.insert(edits.end(), mark.begin(), mark.end());
        }
        // Removes the references to the chain from the workbook's relationships and the content
        // types; the part itself is erased after the loop.
        if (chain) {
            auto pruned = pruneRelationships(entry.path, bytes, *chain);
            edits.insert(edits.end(), pruned.begin(), pruned.end());
        }
        if (options.removeMetadata) {
            if (auto rule = rules_.scrub(entry.path)) {
                auto scrubbed = XMLTextExtractor::scrubEdits(bytes, rule->elements, rule->attributes, rule->attributeElements);
                edits.insert(edits.end(), scrubbed.begin(), scrubbed.end());
            }
            auto pruned = pruneManifests(entry.path, bytes, rules_);
            edits.insert(edits.end(), pruned.begin(), pruned.end());
        }
        // `bytes` looks into the data replaced here, so it must not be used past this line. The
        // renaming below takes a fresh view for that reason.
        if (!edits.empty()) entry.data = ByteEdit::apply(edits, bytes);
        // Renamed sheets are followed on the edited part, where rewritten formulas keep their
        // old references.
        if (!renames.empty()) {
            auto renaming = workbook_ ? SheetNames::officeOpenXMLEdits(entry.path, view(entry.data), renames)
                                      : SheetNames::openDocumentEdits(entry.path, view(entry.data), renames);
            if (!renaming.empty()) entry.data = ByteEdit::apply(renaming, view(entry.data));
        }
    }
    // Entries are erased only after the loop, since erasing inside it would invalidate the
    // iteration.
    if (options.removeMetadata)
        std::erase_if(copy.entries, [&](const ZipPackage::Entry& entry) { return rules_.isThumbnail(entry.path); });
    if (chain) {
        auto found = std::find_if(copy.entries.begin(), copy.entries.end(),
                                  [&](const ZipPackage::Entry& entry) { return entry.path == *chain; });
        // The relationship may name a part the package does not contain; then there is nothing to
        // erase.
        if (found != copy.entries.end()) copy.entries.erase(found);
    }
    return copy.write();
}

// Gathers the text of a package that is not in any segment, so that outputText can show it too.
// The path decides how much of a part is read: all character data, named elements only, or just
// descriptive attributes.
std::u16string OfficeDocument::keptTexts() const {
    using Names = std::set<std::string, std::less<>>;
    // The sets use a transparent comparison, so names can be looked up as string views without
    // building a string each time.
    static const Names none;
    static const Names altTexts = {"descr", "title"};
    static const Names workbookNames = {"name", "descr", "title"};
    static const Names tableNames = {"name", "displayName", "descr", "title"};
    static const Names openDocumentAttributes = {"name", "formula", "string-value", "descr", "title"};
    static const Names openDocumentElements = {"title", "desc"};
    // The byte ranges of each part's segment pieces, so that the segments' own text is not read twice.
    std::map<std::string, std::vector<ByteRange>, std::less<>> pieceRanges;
    for (const auto& segment : table_.segments()) {
        auto source = table_.sourceOf(segment.id);
        auto pieces = table_.pieces(segment.id);
        // Segments without a source or without pieces have no bytes to exclude. Sheet names are
        // stored under a key that is no part path, so any ranges they have are never matched to a
        // part below.
        if (!source || !pieces) continue;
        auto& ranges = pieceRanges[std::string(*source)];
        for (const auto& piece : *pieces)
            if (piece.raw) ranges.push_back(*piece.raw);
    }
    // insideAny searches by bisection and needs the ranges sorted by start, which the order of
    // segments in the table does not promise.
    for (auto& [path, ranges] : pieceRanges)
        std::sort(ranges.begin(), ranges.end(), [](const ByteRange& a, const ByteRange& b) { return a.start < b.start; });
    static const std::vector<ByteRange> noPieces;

    std::u16string out;
    for (const auto& entry : package_.entries) {
        const auto& path = entry.path;
        // Relationship parts end in ".rels" and are passed over along with media and other binary
        // entries.
        if (entry.isDirectory || !endsWith(path, ".xml")) continue;
        std::string_view data = view(entry.data);
        auto found = pieceRanges.find(path);
        const auto& pieces = found != pieceRanges.end() ? found->second : noPieces;
        const auto metadata = rules_.scrub(path);
        // In these parts all character data counts, so a worksheet's formulas and any text outside
        // the segments are read. The workbook also gives its "name" attributes, which hold the
        // sheet names and defined names.
        if (startsWith(path, "docProps/") || path == "meta.xml" || startsWith(path, "customXml/") ||
            isWorksheetPath(path) || path == "xl/workbook.xml") {
            collectTexts(data, true, none, path == "xl/workbook.xml" ? workbookNames : altTexts, pieces, metadata, out);
        } else if (startsWith(path, "xl/tables/")) {
            collectTexts(data, true, none, tableNames, pieces, metadata, out);
        } else if (path == "content.xml" || path == "styles.xml" || endsWith(path, "/content.xml")) {
            // Paragraph text is not collected here, only titles, descriptions and the listed
            // attributes, among them cell formulas and stored string values. The "/content.xml"
            // ending covers documents embedded in a folder of their own.
            collectTexts(data, false, openDocumentElements, openDocumentAttributes, pieces, metadata, out);
        } else {
            // Any other XML part gives only its "descr" and "title" attributes, where drawings
            // keep their alternative text.
            collectTexts(data, false, none, altTexts, pieces, metadata, out);
        }
    }
    return out;
}

// Returns null when the document has no grid, as for a text document or a text-only reading. The
// pointer refers to a member, so it must not outlive the document.
const SheetGrid* OfficeDocument::sheetGrid() const {
    if (odfSheets_)
        std::call_once(sheetGridMade_, [this] {
            sheetGrid_ = odfSheets_->grid([this](std::int64_t order) { return table_.idByOrder("content.xml", order); });
        });
    return sheetGrid_ ? &*sheetGrid_ : nullptr;
}

std::optional<std::u16string> OfficeDocument::outputText(const Bytes& rendered) const {
    // The layouts of a repeated block grow with its positions, and the text needs none of them.
    OfficeDocument copy(rendered, rules_, Reading::textOnly, true);
    std::u16string text;
    const auto& segments = copy.segments();
    // Segments are joined by line breaks in table order, which puts the sheet names after the
    // texts and cells.
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (i > 0) text += u'\n';
        text += segments[i].text;
    }
    // Taken from the copy, not from this document, so the text shows what the rendered package
    // really holds.
    auto kept = copy.keptTexts();
    if (!kept.empty()) {
        text += u'\n';
        text += kept;
    }
    return text;
}

}  // namespace tarnwick
