/*
 * Turns a scanned original or a masked copy into the content the canvas shows. The file extension
 * picks the route: PDFs and images are passed on by path, and other files are built from their
 * text segments into tables, laid-out text or a short message. Word and OpenDocument text then
 * takes its page width from the file's own bytes, and a Word page may replace the text while
 * carrying it along as a fallback. For an original, the input is collected from the file item
 * first, under the document's lock, and the content is built from that input afterwards.
 */
#include "app/CanvasBuilder.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>

#include "app/AppModel.hpp"
#include "core/document/Unicode.hpp"
#include "core/document/ZipPackage.hpp"
#include "core/preview/WordPagePolicy.hpp"

namespace tarnwick::CanvasBuilder {

namespace {

// Drops the dot and lowercases, since the comparisons below use bare lowercase names:
// "Report.DOCX" gives "docx", and a name without an extension gives an empty string.
std::u16string extensionOf(const std::filesystem::path& file) {
    std::string extension = file.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    return unicode::lowercased(unicode::fromUtf8(extension));
}

// Decides only whether a page width is looked up; whether a Word page is offered is asked
// separately of WordPagePolicy::handles.
bool isWordText(std::u16string_view extension) {
    for (std::u16string_view known : {u"docx", u"docm", u"dotx", u"dotm", u"odt", u"ott"})
        if (extension == known) return true;
    return false;
}

// Keeps just the spans, grouped by segment and in the order of the marks. Callers must run it
// before they move the marks into the content.
std::map<std::int64_t, std::vector<Span>> requiredSpans(const std::vector<HighlightMark>& marks) {
    std::map<std::int64_t, std::vector<Span>> required;
    for (const auto& [segment, list] : marksBySegment(marks)) {
        std::vector<Span>& spans = required[segment];
        spans.reserve(list.size());
        for (const HighlightMark& mark : list) spans.push_back(mark.span);
    }
    return required;
}

// `noText` goes with the message body. Callers then leave out marks and placeholders, because
// their segments are not on screen.
struct Built {
    CanvasContent::Body body;
    bool noText = false;
};

// The order of the cases matters. A grid with sheets is tried before the check for empty segments,
// so a spreadsheet without text still shows its tables. The views built here borrow from
// `segments`, which must stay unchanged until the call returns.
Built buildFromOutline(const std::vector<Segment>& segments, const ContextLayout* layout, const SheetGrid* grid,
                       std::u16string_view extension) {
    const std::vector<DocumentOutline::SegmentInfo> infos = DocumentOutline::SegmentInfo::of(segments);
    // The first segment with an id gives its text.
    std::map<std::int64_t, std::u16string_view> views;
    for (const Segment& segment : segments) views.try_emplace(segment.id, segment.text);
    const SegmentTextLookup lookup = [&views](std::int64_t id) -> std::optional<std::u16string_view> {
        const auto found = views.find(id);
        if (found == views.end()) return std::nullopt;
        return found->second;
    };
    // The table body outlives the borrowed views, so the texts are copied into owned strings. The
    // views are already sorted by id, so hinting at the end makes each insertion cheap.
    const auto textsOf = [&views] {
        std::map<std::int64_t, std::u16string> texts;
        for (const auto& [id, text] : views) texts.emplace_hint(texts.end(), id, text);
        return texts;
    };
    const auto widthsOf = [&lookup](const std::vector<CanvasTable>& tables) {
        std::vector<std::vector<double>> widths;
        widths.reserve(tables.size());
        for (const CanvasTable& table : tables) widths.push_back(CanvasTable::columnWidths(table, widthSampleRows, lookup));
        return widths;
    };
    if (grid && !grid->sheets.empty()) {
        std::vector<CanvasTable> tables = CanvasTable::sheetTables(*grid, infos);
        // Widths are computed while `tables` still holds the tables; the next line moves them
        // away.
        std::vector<std::vector<double>> widths = widthsOf(tables);
        return {CanvasContent::Table{std::move(tables), textsOf(), std::move(widths)}};
    }
    if (segments.empty()) return {CanvasContent::Message{std::string(noTextMessage)}, true};
    const DocumentOutline outline = DocumentOutline::build(infos, layout);
    // The outline is passed too, so the choice can rest on the structure found and not on the
    // extension alone.
    if (canvasKind(extension, &outline) == CanvasKind::table) {
        std::vector<CanvasTable> tables{CanvasTable::outlineTable(outline)};
        std::vector<std::vector<double>> widths = widthsOf(tables);
        return {CanvasContent::Table{std::move(tables), textsOf(), std::move(widths)}};
    }
    return {CanvasContent::Text{CanvasText::make(outline, lookup)}};
}

// The bytes of a Word or OpenDocument file, read once for its page width and its Word page: at
// most one byte over the Word page's limit, so the decision rests on what was actually read.
std::optional<Bytes> wordBytes(const std::filesystem::path& file, std::u16string_view extension) {
    if (!isWordText(extension)) return std::nullopt;
    return readPrefix(file, static_cast<std::size_t>(WordPagePolicy::maximumBytes) + 1);
}

// Relies on wordBytes reading one byte past the limit. With a limit of N, a file of exactly N
// bytes passes, while a longer one arrives as N + 1 bytes and is refused.
bool overLimit(const Bytes& bytes) { return bytes.size() > static_cast<std::size_t>(WordPagePolicy::maximumBytes); }

// Word and OpenDocument text is laid out at the width its own pages ask for.
std::optional<double> documentPageWidth(const std::optional<Bytes>& bytes, std::u16string_view extension,
                                        const CanvasContent::Body& body) {
    if (!isWordText(extension) || !std::holds_alternative<CanvasContent::Text>(body)) return std::nullopt;
    std::optional<PageAttributes> attributes;
    // A ZIP package keeps its directory at the end, so a cut-off prefix is not parsed; the
    // attributes stay empty and pageWidth falls back to 468. Among the accepted extensions only
    // "odt" and "ott" start with "o".
    if (bytes && !overLimit(*bytes)) attributes = pageAttributes(*bytes, extension.starts_with(u"o"));
    return pageWidth(attributes);
}

// The Word page for `content`, or `content` itself when the page does not apply; `stamp`, when
// given, is what the file looked like when it was opened: a file changed since is shown as text.
CanvasContent withWordPage(CanvasContent content, const std::filesystem::path& file, std::u16string_view extension,
                           std::optional<Bytes> bytes, const SharedSegments& segments,
                           std::map<std::int64_t, std::vector<Span>> required, const std::optional<FileStamp>& stamp) {
    // In these cases the content goes back without a reason. A reason is set only where a page
    // would otherwise have been tried.
    if (!WordPagePolicy::handles(extension) || segments.empty() ||
        !std::holds_alternative<CanvasContent::Text>(content.body) || !bytes)
        return content;
    if (overLimit(*bytes)) {
        content.wordPageReason = std::string(WordPagePolicy::tooLargeReason);
        return content;
    }
    if (stamp) {
        // The stamp is read after the bytes, so a change made before or during that read shows up
        // here. Comparing sizes also catches a read that returned more or less than the whole
        // file.
        const std::optional<FileStamp> now = FileStamp::read(file);
        if (!now || *now != *stamp || now->size != bytes->size()) {
            content.wordPageReason = std::string(fileChangedReason);
            return content;
        }
    }
    auto source = std::make_shared<WordPageSource>(
        WordPageSource{std::move(*bytes), segments, std::move(required), CanvasContent{}});
    CanvasContent page;
    // Copied, not moved: `content` becomes the fallback below and needs its own marks,
    // placeholders and key if the text is shown after all.
    page.marks = content.marks;
    page.placeholders = content.placeholders;
    page.key = content.key;
    source->fallback = std::move(content);
    page.body = CanvasContent::WordPage{std::move(source)};
    return page;
}

// Works byte by byte. The cast to unsigned char is needed because std::toupper is undefined for
// negative values.
std::string upperCased(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The value of `name="..."` inside the start tag at `tagStart`; nothing when the tag lacks it.
std::optional<std::string_view> attribute(std::string_view xml, std::size_t tagStart, std::string_view name) {
    const std::size_t tagEnd = xml.find('>', tagStart);
    const std::string_view tag = xml.substr(tagStart, tagEnd == std::string_view::npos ? xml.npos : tagEnd - tagStart);
    for (std::size_t at = tag.find(name); at != std::string_view::npos; at = tag.find(name, at + 1)) {
        // A hit counts only as a whole name, with white space before it and "=" after it. A search
        // for "w:w" thus passes over "w:wide" and goes on to the next hit.
        if (at == 0 || !std::isspace(static_cast<unsigned char>(tag[at - 1]))) continue;
        std::size_t i = at + name.size();
        while (i < tag.size() && std::isspace(static_cast<unsigned char>(tag[i]))) ++i;
        if (i >= tag.size() || tag[i] != '=') continue;
        ++i;
        while (i < tag.size() && std::isspace(static_cast<unsigned char>(tag[i]))) ++i;
        if (i >= tag.size() || (tag[i] != '"' && tag[i] != '\'')) continue;
        const std::size_t close = tag.find(tag[i], i + 1);
        // An unclosed quote gives nothing rather than the rest of the tag.
        if (close == std::string_view::npos) return std::nullopt;
        // The result is a view into `xml`, so it is valid only as long as that text is.
        return tag.substr(i + 1, close - i - 1);
    }
    return std::nullopt;
}

// A start tag `<name` followed by a space, "/" or ">", searched from the end when `last`.
std::size_t findTag(std::string_view xml, std::string_view name, bool last) {
    const std::string open = "<" + std::string(name);
    std::size_t at = last ? xml.rfind(open) : xml.find(open);
    while (at != std::string_view::npos) {
        const std::size_t after = at + open.size();
        // Rejects longer names with the same beginning: "w:pgSz" does not match "<w:pgSzX". A name
        // cut off by the end of the text is no match either.
        if (after < xml.size() && (std::isspace(static_cast<unsigned char>(xml[after])) || xml[after] == '/' ||
                                   xml[after] == '>'))
            return at;
        if (last) {
            // Without this stop, `at - 1` would wrap round to the largest value, rfind would start
            // again from the end, and the loop could run forever.
            if (at == 0) break;
            at = xml.rfind(open, at - 1);
        } else {
            at = xml.find(open, at + 1);
        }
    }
    return std::string_view::npos;
}

// Parses the leading number and, on success only, hands back what follows it: "21.001cm" gives
// 21.001 with "cm" in `rest`. Text that doesn't start with a number, or a number out of range,
// gives nothing.
std::optional<double> number(std::string_view text, std::string_view* rest = nullptr) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data()) return std::nullopt;
    if (rest) *rest = std::string_view(end, static_cast<std::size_t>(text.data() + text.size() - end));
    return value;
}

// A twip is a twentieth of a point, so "12240" gives 612 points, the width of a US Letter page.
std::optional<double> twips(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    const auto value = number(*text);
    if (!value) return std::nullopt;
    return *value / 20.0;
}

// An ODF length ("21.001cm", "1in", "72pt") in points.
std::optional<double> odfLength(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    std::string_view unit;
    const auto value = number(*text, &unit);
    // The unit must match exactly. "21.001cm" gives 21.001 * 72 / 2.54, about 595.3 points, while
    // a bare number or an unlisted unit such as "%" gives nothing.
    if (!value) return std::nullopt;
    if (unit == "pt") return *value;
    if (unit == "in") return *value * 72.0;
    if (unit == "cm") return *value * 72.0 / 2.54;
    if (unit == "mm") return *value * 72.0 / 25.4;
    if (unit == "pc") return *value * 12.0;
    if (unit == "px") return *value * 0.75;
    return std::nullopt;
}

}  // namespace

// Gives each code unit a role, then joins equal neighbours, so the result covers the whole text
// without gaps or overlaps. Units outside the listed runs are paragraphs, and a later run wins
// where two overlap. In a text of 10 units with one heading at 2 of length 3, the runs cover 0-1,
// 2-4 and 5-9.
std::vector<StyledRun> styledRuns(const CanvasText& text) {
    const auto length = static_cast<std::int64_t>(text.string.size());
    std::vector<CanvasText::Role> roles(static_cast<std::size_t>(length), CanvasText::Role::paragraph);
    for (const CanvasText::Run& run : text.runs) {
        const std::int64_t start = std::clamp<std::int64_t>(run.location, 0, length);
        // Clamping from `start` makes a run that lies outside the text, or has a negative length,
        // empty instead of reversed.
        const std::int64_t end = std::clamp<std::int64_t>(run.location + run.length, start, length);
        std::fill(roles.begin() + start, roles.begin() + end, run.role);
    }
    std::vector<StyledRun> runs;
    for (std::int64_t at = 0; at < length;) {
        std::int64_t end = at + 1;
        while (end < length && roles[static_cast<std::size_t>(end)] == roles[static_cast<std::size_t>(at)]) ++end;
        runs.push_back(StyledRun{at, end - at, roles[static_cast<std::size_t>(at)]});
        at = end;
    }
    return runs;
}

// Returns the whole file or its first `limit` bytes; an empty file gives empty bytes, not nothing.
// The buffer grows by at most 1 MiB a turn, so a small file does not cost memory for the full
// limit.
std::optional<Bytes> readPrefix(const std::filesystem::path& file, std::size_t limit) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    Bytes bytes;
    constexpr std::size_t chunk = 1 << 20;
    while (bytes.size() < limit) {
        const std::size_t want = std::min(chunk, limit - bytes.size());
        const std::size_t had = bytes.size();
        bytes.resize(had + want);
        in.read(reinterpret_cast<char*>(bytes.data() + had), static_cast<std::streamsize>(want));
        const auto got = static_cast<std::size_t>(in.gcount());
        bytes.resize(had + got);
        // A short read normally means the end of the file; bad() tells a real read error apart,
        // and then the partial bytes are dropped.
        if (got < want) {
            if (in.bad()) return std::nullopt;
            break;
        }
    }
    return bytes;
}

// Needs both a scan and an opened document, and gives nothing until the item has them.
std::optional<OriginalInput> originalInput(const FileItem& item) {
    if (!item.scan() || !item.box()) return std::nullopt;
    OriginalInput input{item.url(), item.scan(), nullptr, nullptr, *item.box(), {}};
    {
        std::lock_guard guard(*input.box.lock);
        input.layout = input.box.document->contextLayout();
    }
    {
        // The lock is taken afresh for each call, so another user of the document can get in
        // between the two.
        std::lock_guard guard(*input.box.lock);
        input.grid = input.box.document->sheetGrid();
    }
    // The revision is part of the key, so a new revision gives a new key: id "ab12" at revision 3
    // becomes "original-AB12-3".
    input.key = "original-" + upperCased(item.id()) + "-" + std::to_string(item.scanRevision());
    return input;
}

CanvasContent makeOriginal(const OriginalInput& input) {
    const ScanResult& scan = *input.scan;
    std::vector<HighlightMark> marks = HighlightMark::marks(scan.findings);
    const std::u16string extension = extensionOf(input.url);
    const CanvasKind kind = canvasKind(extension);
    if (kind == CanvasKind::pdf || kind == CanvasKind::image) {
        CanvasContent content;
        if (kind == CanvasKind::pdf)
            content.body = CanvasContent::Pdf{input.url};
        else
            content.body = CanvasContent::Image{input.url};
        // The regions are worked out from the marks, so this comes before the marks are moved into
        // the content.
        content.regions = input.box.pageRegions(marks);
        content.marks = std::move(marks);
        content.key = input.key;
        return content;
    }
    std::map<std::int64_t, std::vector<Span>> required = requiredSpans(marks);
    Built built = buildFromOutline(scan.segments.list(), input.layout, input.grid, extension);
    std::optional<Bytes> bytes = wordBytes(input.url, extension);
    CanvasContent content;
    // Looks at the kind of body, so it must run before the next line moves the body away.
    content.pageWidth = documentPageWidth(bytes, extension, built.body);
    content.body = std::move(built.body);
    if (!built.noText) content.marks = std::move(marks);
    content.key = input.key;
    return withWordPage(std::move(content), input.url, extension, std::move(bytes), scan.segments,
                        std::move(required), input.box.source);
}

// Takes no scan: it opens the copy and searches its text for the given placeholders. A copy that
// cannot be opened becomes a message on the canvas, not an exception for the caller.
CanvasContent makeMasked(const std::filesystem::path& preview, const Tarnwick& tarnwick,
                         const std::vector<std::u16string>& placeholders, const std::string& key) {
    CanvasContent content;
    content.key = key;
    const std::u16string extension = extensionOf(preview);
    const CanvasKind kind = canvasKind(extension);
    if (kind == CanvasKind::pdf) {
        content.body = CanvasContent::Pdf{preview};
        return content;
    }
    if (kind == CanvasKind::image) {
        content.body = CanvasContent::Image{preview};
        return content;
    }
    std::shared_ptr<MaskableDocument> document;
    try {
        document = tarnwick.open(preview);
    } catch (...) {
        content.body = CanvasContent::Message{std::string(maskedUnreadablePrefix) +
                                              AppModel::errorMessage(std::current_exception())};
        return content;
    }
    const SharedSegments segments(document->sharedSegments());
    std::map<std::int64_t, std::vector<Span>> found;
    for (const Segment& segment : segments) {
        std::vector<Span> spans = PlaceholderFinder::ranges(segment.text, placeholders);
        // Segments without a placeholder get no entry, so the map lists only those with something
        // to show.
        if (!spans.empty()) found[segment.id] = std::move(spans);
    }
    Built built = buildFromOutline(segments.list(), document->contextLayout(), document->sheetGrid(), extension);
    std::optional<Bytes> bytes = wordBytes(preview, extension);
    content.pageWidth = documentPageWidth(bytes, extension, built.body);
    content.body = std::move(built.body);
    // Copied because the same spans are moved into the Word page's required list just below.
    if (!built.noText) content.placeholders = found;
    // No stamp is passed, so the comparison with the file's earlier state is skipped here.
    return withWordPage(std::move(content), preview, extension, std::move(bytes), segments, std::move(found),
                        std::nullopt);
}

std::map<std::int64_t, std::vector<HighlightMark>> marksBySegment(const std::vector<HighlightMark>& marks) {
    std::map<std::int64_t, std::vector<HighlightMark>> bySegment;
    for (const HighlightMark& mark : marks) bySegment[mark.segmentID].push_back(mark);
    return bySegment;
}

// Gives the text width in points, held between 360 and 720; a missing margin counts as 72. Paper
// 612 wide gives 612 - 72 - 72 = 468, the same as the default, and paper 1000 wide gives 856, cut
// to 720.
double pageWidth(const std::optional<PageAttributes>& attributes) {
    // Written as a negated test so that a width that is not a number also takes the default.
    if (!attributes || !(attributes->paperWidth > 0)) return 468;
    const double width =
        attributes->paperWidth - attributes->leftMargin.value_or(72) - attributes->rightMargin.value_or(72);
    return std::clamp(width, 360.0, 720.0);
}

// Gives nothing when the part, the tag or a readable paper width is missing. Margins may be
// absent; they stay empty and pageWidth fills them in.
std::optional<PageAttributes> pageAttributes(std::span<const std::uint8_t> package, bool openDocument) {
    try {
        const ZipPackage zip(package);
        const Bytes* data = zip.dataAtPath(openDocument ? "styles.xml" : "word/document.xml");
        if (!data) return std::nullopt;
        const std::string_view xml(reinterpret_cast<const char*>(data->data()), data->size());
        PageAttributes attributes;
        if (openDocument) {
            // OpenDocument takes the first page layout in the styles, whereas the Word branch
            // below searches from the end.
            const std::size_t at = findTag(xml, "style:page-layout-properties", false);
            if (at == std::string_view::npos) return std::nullopt;
            const auto width = odfLength(attribute(xml, at, "fo:page-width"));
            if (!width) return std::nullopt;
            attributes.paperWidth = *width;
            attributes.leftMargin = odfLength(attribute(xml, at, "fo:margin-left"));
            attributes.rightMargin = odfLength(attribute(xml, at, "fo:margin-right"));
            return attributes;
        }
        // The body's own section properties come last in the document.
        const std::size_t size = findTag(xml, "w:pgSz", true);
        if (size == std::string_view::npos) return std::nullopt;
        const auto width = twips(attribute(xml, size, "w:w"));
        if (!width) return std::nullopt;
        attributes.paperWidth = *width;
        const std::size_t margins = findTag(xml, "w:pgMar", true);
        // A missing margin tag does not discard the paper width already found.
        if (margins != std::string_view::npos) {
            attributes.leftMargin = twips(attribute(xml, margins, "w:left"));
            attributes.rightMargin = twips(attribute(xml, margins, "w:right"));
        }
        return attributes;
    } catch (const std::exception&) {
        // A package that cannot be read costs only the exact width: the caller gets the default
        // and still shows the text.
        return std::nullopt;
    }
}

}  // namespace tarnwick::CanvasBuilder
