/*
 * Decides from an archive path alone how a package part is treated, for both office families. Two
 * factories fill a rule set with lambdas that test the path; the profile lambda picks among the
 * text profiles built above them and returns null where none applies. Tests run from top to bottom
 * and the first match returns, so their order matters. Text profiles and scrub rules complement
 * each other: author names are left out of the profiles and replaced through scrub.
 */
#include "core/office/OfficePackageRules.hpp"

#include <array>

#include "core/document/Unicode.hpp"
#include "core/office/OfficeTextCodes.hpp"

namespace tarnwick {

namespace {

// substr shortens its count to what is there, so a text shorter than the prefix compares unequal
// instead of throwing.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
bool endsWith(std::string_view text, std::string_view suffix) {
    // The size test has to come first: with a suffix longer than the text the subtraction would
    // wrap round and substr would throw.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}
bool contains(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

std::string_view lastComponent(std::string_view path) {
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view stem(std::string_view path) {
    // Folders are cut off before the dot is searched, so a dot in a folder name is not taken for
    // the extension. Only the last dot counts: "ppt/slides/slide3.xml" gives "slide3",
    // "sheet1.xml.rels" gives "sheet1.xml".
    auto name = lastComponent(path);
    auto dot = name.rfind('.');
    return dot == std::string_view::npos ? name : name.substr(0, dot);
}

// Archive paths are UTF-8.
std::u16string decoded(std::string_view text) { return unicode::fromUtf8(text); }

// Makes a new, still writable profile on each call, so a builder can fill it in without touching
// another one; the builders hand it out as const.
std::shared_ptr<XMLTextProfile> labelled() {
    auto profile = std::make_shared<XMLTextProfile>();
    profile->locationLabel = u"Paragraph";
    return profile;
}

// The descriptions and titles of pictures and shapes: Word's drawing properties, and the shape
// properties of DrawingML (Word pictures, slides, sheet drawings).
std::vector<XMLTextProfile::AttributeSegment> altTexts() {
    return {{"docPr", "descr"}, {"docPr", "title"}, {"cNvPr", "descr"}, {"cNvPr", "title"}};
}

}  // namespace

std::shared_ptr<const XMLTextProfile> OfficePackageRules::wordRunProfile() {
    // The lambda runs once, in the initialiser. Every part that asks for this profile then gets
    // the same const object, so nothing that belongs to a single part may be stored in it.
    static const std::shared_ptr<const XMLTextProfile> shared = [] {
        auto p = labelled();
        p->paragraphs = {"p"};
        p->textElements = Names{"t", "delText", "instrText"};
        // A soft hyphen maps to empty text, so it adds nothing inside a word, while a non-breaking
        // hyphen reads as a plain "-".
        p->breaks = {{"tab", u"\t"}, {"br", u"\n"}, {"cr", u"\n"}, {"noBreakHyphen", u"-"}, {"softHyphen", u""}};
        // Paragraph properties list tab stops as "tab" elements, the same name that stands for a
        // tab character in a run. Excluding pPr keeps the two apart.
        p->excluded = {"pPr", "rPr", "sectPr", "tblPr", "tcPr", "trPr"};
        // Word drops spaces at the ends of these elements unless xml:space="preserve" is set, so a
        // replaced text that begins or ends with a space depends on it.
        p->preserveSpace = {"t", "delText", "instrText"};
        // Deleted text may end one paragraph and the text after it begin the next: a writer can
        // keep both in one paragraph element, and read together they would run into each other.
        p->separated = {"del", "moveFrom"};
        p->attributeSegments = altTexts();
        // A simple field keeps its instruction in an attribute; its arguments (a link target, a
        // screen tip) are text, the field's name and switches are not.
        p->attributeSegments.push_back({"fldSimple", "instr"});
        p->refine = [](std::string_view bytes, std::string_view element, std::string_view attribute,
                       std::vector<Piece> pieces) {
            // Both names are tested because the callback also receives other texts of the part;
            // those pass through unchanged.
            if (element == "fldSimple" && attribute == "instr") return office::fieldArgumentPieces(bytes, pieces);
            return pieces;
        };
        return std::shared_ptr<const XMLTextProfile>(std::move(p));
    }();
    return shared;
}

std::shared_ptr<const XMLTextProfile> OfficePackageRules::drawingMLProfile() {
    static const std::shared_ptr<const XMLTextProfile> shared = [] {
        auto p = labelled();
        // Slide text sits in "t" runs below "p", but a comment's "text" element holds its
        // characters directly, so that name is listed as paragraph and as text element.
        p->paragraphs = {"p", "text"};
        p->textElements = Names{"t", "text"};
        p->breaks = {{"br", u"\n"}, {"tab", u"\t"}};
        // DrawingML also keeps tab stops as "tab" elements inside pPr, which must not be read as
        // tab characters.
        p->excluded = {"pPr", "rPr", "endParaRPr"};
        p->attributeSegments = altTexts();
        return std::shared_ptr<const XMLTextProfile>(std::move(p));
    }();
    return shared;
}

std::shared_ptr<const XMLTextProfile> OfficePackageRules::openDocumentTextProfile() {
    static const std::shared_ptr<const XMLTextProfile> shared = [] {
        // textElements stays unset here, since an OpenDocument paragraph holds its characters
        // directly or in spans and has no element reserved for text.
        auto p = labelled();
        // A frame's title and description are texts of their own, also inside a paragraph.
        p->paragraphs = {"p", "h", "title", "desc"};
        p->breaks = {{"tab", u"\t"}, {"line-break", u"\n"}, {"s", u" "}};
        // An annotation stores its author and date as elements among the text. The author is not
        // offered as text here; the scrub rule of openDocument replaces it.
        p->excluded = {"creator", "date", "initials", "note-citation", "bookmark-ref", "sequence-ref"};
        // A link's target (a mailto: address, a web page) is as readable as its text.
        p->attributeSegments = {{"a", "href"}};
        return std::shared_ptr<const XMLTextProfile>(std::move(p));
    }();
    return shared;
}

std::shared_ptr<const XMLTextProfile> OfficePackageRules::chartProfile() {
    auto p = labelled();
    p->paragraphs = {"p", "pt"};
    p->textElements = Names{"t", "v"};
    p->breaks = {{"br", u"\n"}};
    // Charts cache names and numbers alike as "pt" with a "v" inside, names below strCache and
    // numbers below numCache. With numCache excluded, a category "North" becomes a text and a
    // plotted 12.5 does not.
    p->excluded = {"pPr", "rPr", "numCache", "endParaRPr"};
    p->attributeSegments = altTexts();
    return p;
}

std::shared_ptr<const XMLTextProfile> OfficePackageRules::sharedStringsProfile() {
    auto p = labelled();
    // One "si" is one entry of the string table. Taking it as the paragraph joins its formatted
    // runs: "Tarn" and "wick" in two "t" elements read as "Tarnwick".
    p->paragraphs = {"si"};
    p->textElements = Names{"t"};
    p->excluded = {"rPr"};
    return p;
}

std::shared_ptr<const XMLTextProfile> OfficePackageRules::sheetCommentsProfile() {
    auto p = labelled();
    // Only the comment body counts as a paragraph, so the author list of the same part stays out;
    // the scrub rule for "xl/comments" covers that list.
    p->paragraphs = {"text"};
    p->textElements = Names{"t"};
    p->excluded = {"rPr"};
    return p;
}

std::shared_ptr<const XMLTextProfile> OfficePackageRules::relationshipsProfile() {
    auto p = labelled();
    // The set is given but empty: only attributes are wanted here. Profiles that take text
    // straight from their paragraph elements leave the field unset instead.
    p->textElements = Names{};
    p->attributeSegments = {{"Relationship", "Target"}};
    // An internal target is the path of another part, such as "media/image1.png", and changing it
    // would break the package. A missing TargetMode means internal, so the attribute must be
    // present and say External.
    p->attributeFilter = [](const XMLTextProfile::AttributeValues& attributes) {
        auto mode = attributes.find("TargetMode");
        return mode != attributes.end() && mode->second == u"External";
    };
    return p;
}

std::shared_ptr<const XMLTextProfile> OfficePackageRules::worksheetProfile() {
    auto p = labelled();
    p->paragraphs = {"oddHeader", "oddFooter", "evenHeader", "evenFooter", "firstHeader", "firstFooter"};
    p->attributeSegments = {{"hyperlink", "display"}, {"hyperlink", "tooltip"}};
    p->refine = [](std::string_view bytes, std::string_view, std::string_view attribute, std::vector<Piece> pieces) {
        // An empty attribute name marks element text, which is where the "&" codes occur. Link
        // texts are plain: cut the same way, a tooltip "R&D" would lose its "D" as a date code.
        return attribute.empty() ? office::headerFooterPieces(bytes, pieces) : pieces;
    };
    return p;
}

std::shared_ptr<const XMLTextProfile> OfficePackageRules::settingsProfile() {
    auto p = labelled();
    p->textElements = Names{};
    // Only the value is text. The variable's name is left alone because DOCVARIABLE fields look
    // the value up by it.
    p->attributeSegments = {{"docVar", "val"}};
    return p;
}

std::shared_ptr<const XMLTextProfile> OfficePackageRules::elementProfile(Names names) {
    auto p = labelled();
    p->paragraphs = std::move(names);
    return p;
}

OfficePackageRules OfficePackageRules::officeOpenXML() {
    OfficePackageRules rules;
    rules.profile = [](std::string_view path) -> std::shared_ptr<const XMLTextProfile> {
        // Has to precede the other tests: "word/_rels/document.xml.rels" does not end in ".xml"
        // and would get no profile from them.
        if (endsWith(path, ".rels")) return relationshipsProfile();
        if (!endsWith(path, ".xml")) return nullptr;
        if (startsWith(path, "word/")) {
            if (startsWith(path, "word/charts/") || startsWith(path, "word/diagrams/")) return chartProfile();
            static constexpr std::array<std::string_view, 7> names = {
                "document", "header", "footer", "footnotes", "endnotes", "comments", "glossary/document"};
            // The names are prefixes, so "header2.xml" matches "header". Comparing the last
            // component also finds parts in subfolders, such as "word/glossary/footnotes.xml".
            auto last = lastComponent(path);
            for (auto name : names)
                if (startsWith(last, name) || startsWith(path.substr(5), name)) return wordRunProfile();
            // Document variables, which fields show in the text.
            if (path == "word/settings.xml") return settingsProfile();
            return nullptr;
        }
        if (startsWith(path, "xl/")) {
            if (path == "xl/sharedStrings.xml") return sharedStringsProfile();
            if (startsWith(path, "xl/comments")) return sheetCommentsProfile();
            if (startsWith(path, "xl/threadedComments/")) return elementProfile({"text"});
            if (startsWith(path, "xl/charts/") || startsWith(path, "xl/drawings/")) return chartProfile();
            // Besides their cells: page headers and footers, and the texts of links.
            if (startsWith(path, "xl/worksheets/") || startsWith(path, "xl/chartsheets/")) return worksheetProfile();
            return nullptr;
        }
        if (!startsWith(path, "ppt/")) {
            // Core properties leave out creator and lastModifiedBy, which the scrub rule below
            // blanks.
            if (path == "docProps/core.xml")
                return elementProfile({"title", "subject", "description", "keywords", "category"});
            if (path == "docProps/custom.xml") return elementProfile({"property"});
            return nullptr;
        }
        // Charts need the cached "v" texts, which drawingMLProfile does not read, so they are
        // handled before the list of drawing folders.
        if (startsWith(path, "ppt/charts/")) return chartProfile();
        static constexpr std::array<std::string_view, 8> drawing = {
            "ppt/slides/", "ppt/notesSlides/", "ppt/slideLayouts/", "ppt/slideMasters/",
            "ppt/notesMasters/", "ppt/handoutMasters/", "ppt/comments/", "ppt/diagrams/"};
        for (auto prefix : drawing)
            if (startsWith(path, prefix)) return drawingMLProfile();
        return nullptr;
    };
    // The three members of a rule are the elements to replace, the attributes to replace, and the
    // elements to which the attributes are limited. Named parts come first; the last return serves
    // every other ".xml" part.
    rules.scrub = [](std::string_view path) -> std::optional<ScrubRule> {
        if (!endsWith(path, ".xml")) return std::nullopt;
        if (path == "docProps/core.xml") return ScrubRule{{{"creator", u""}, {"lastModifiedBy", u""}}, {}, std::nullopt};
        if (path == "docProps/app.xml") return ScrubRule{{{"Company", u""}, {"Manager", u""}}, {}, std::nullopt};
        if (path == "ppt/commentAuthors.xml")
            return ScrubRule{{}, {{"name", u"Author"}, {"initials", u"A"}}, Names{"cmAuthor"}};
        if (path == "ppt/authors.xml")
            return ScrubRule{{}, {{"name", u"Author"}, {"initials", u"A"}, {"userId", u""}, {"providerId", u""}},
                             Names{"author"}};
        // Here the author is an element, and comments refer to it by its position in the list, so
        // its text is replaced and the entry itself has to remain.
        if (startsWith(path, "xl/comments")) return ScrubRule{{{"author", u"Author"}}, {}, std::nullopt};
        if (startsWith(path, "xl/persons/"))
            return ScrubRule{{}, {{"displayName", u"Author"}, {"userId", u""}, {"providerId", u""}}, Names{"person"}};
        // No element limit: in Word, insertions, deletions, comments and formatting changes all
        // carry an author attribute.
        return ScrubRule{{}, {{"author", u"Author"}, {"initials", u"A"}, {"userId", u""}}, std::nullopt};
    };
    rules.isThumbnail = [](std::string_view path) { return startsWith(path, "docProps/thumbnail"); };
    // One test covers "word/media/", "xl/media/" and "ppt/media/". The leading slash means that a
    // top-level "media/" folder does not match.
    rules.isMedia = [](std::string_view path) { return contains(path, "/media/"); };
    rules.isEmbeddedObject = [](std::string_view path) { return contains(path, "/embeddings/"); };
    rules.describe = [](std::string_view path) -> std::u16string {
        if (path == "word/document.xml") return u"Paragraph";
        if (startsWith(path, "word/header")) return u"Header";
        if (startsWith(path, "word/footer")) return u"Footer";
        if (startsWith(path, "word/footnotes")) return u"Footnote";
        if (startsWith(path, "word/endnotes")) return u"Endnote";
        if (startsWith(path, "word/comments") || startsWith(path, "xl/comments") || startsWith(path, "ppt/comments") ||
            startsWith(path, "xl/threadedComments"))
            return u"Comment";
        if (path == "xl/sharedStrings.xml") return u"Cell text";
        // The ".xml" test keeps out relationship parts in the same folder:
        // "xl/worksheets/_rels/sheet1.xml.rels" falls through to its stem, "sheet1.xml".
        if ((startsWith(path, "xl/worksheets/") || startsWith(path, "xl/chartsheets/")) && endsWith(path, ".xml"))
            return u"Page header/footer";
        auto name = stem(path);
        // Removes the fixed word before the part number: "slide12" without 5 characters gives
        // "12", "notesSlide3" without 10 gives "3". A name no longer than the word gives an empty
        // text, where substr could throw.
        auto drop = [&](std::size_t count) {
            auto text = decoded(name);
            return text.size() > count ? text.substr(count) : std::u16string();
        };
        if (startsWith(path, "ppt/slides/")) return u"Slide " + drop(5) + u", text";
        if (startsWith(path, "ppt/notesSlides/")) return u"Speaker notes " + drop(10) + u",";
        if (startsWith(path, "ppt/slideMasters/") || startsWith(path, "ppt/slideLayouts/")) return u"Slide template";
        if (contains(path, "/charts/")) return u"Chart";
        if (startsWith(path, "docProps/")) return u"Document properties";
        return decoded(name);
    };
    return rules;
}

OfficePackageRules OfficePackageRules::openDocument() {
    OfficePackageRules rules;
    rules.profile = [](std::string_view path) -> std::shared_ptr<const XMLTextProfile> {
        if (path == "content.xml" || path == "styles.xml") return openDocumentTextProfile();
        if (path == "meta.xml") return elementProfile({"title", "subject", "description", "keyword", "user-defined"});
        // An embedded object lies in a folder of its own, as in "Object 1/content.xml", and is
        // read like the main content.
        if (endsWith(path, "/content.xml") && startsWith(path, "Object")) return openDocumentTextProfile();
        return nullptr;
    };
    rules.scrub = [](std::string_view path) -> std::optional<ScrubRule> {
        if (path == "meta.xml")
            return ScrubRule{{{"creator", u""}, {"initial-creator", u""}, {"printed-by", u""}}, {}, std::nullopt};
        // Annotation authors become a neutral word, while the document's own creator in "meta.xml"
        // becomes empty.
        if (path == "content.xml" || path == "styles.xml") return ScrubRule{{{"creator", u"Author"}}, {}, std::nullopt};
        return std::nullopt;
    };
    rules.isThumbnail = [](std::string_view path) { return startsWith(path, "Thumbnails/"); };
    rules.isMedia = [](std::string_view path) {
        return startsWith(path, "Pictures/") || startsWith(path, "media/") || startsWith(path, "ObjectReplacements/");
    };
    rules.isEmbeddedObject = [](std::string_view) { return false; };
    rules.describe = [](std::string_view path) -> std::u16string {
        if (path == "content.xml") return u"Paragraph";
        if (path == "styles.xml") return u"Header/footer";
        if (path == "meta.xml") return u"Document properties";
        // Of the paths that profile accepts, only the content of an embedded object gets this far.
        return u"Embedded object";
    };
    return rules;
}

}  // namespace tarnwick
