/*
 * Parses RTF in one pass over the bytes and collects text segments, links, picture and object
 * locations, and the edits that would remove metadata. A stack of group states decides where text
 * goes: a new group copies its parent's state, and closing it brings the parent's back. Characters
 * gather in one open run, which endRun turns into a piece with its byte range; finishParagraph
 * joins the pieces of a paragraph into a segment. The run must be ended before a group boundary or
 * a change of state, since endRun files the piece by the state on top at that moment. A field's
 * instruction must be closed before its result for the two to be linked.
 */
#include "platform/richtext/RtfReader.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>

#include "core/document/Document.hpp"
#include "core/document/TextDecoding.hpp"
#include "core/document/Unicode.hpp"

namespace tarnwick {

namespace {

// The opening of each error this reader throws; the nesting and \bin errors add their reason to
// it.
constexpr std::string_view notRtf = "not a valid RTF document";

// Where a paragraph belongs. Only body paragraphs are numbered; the other places give a bare name
// as location.
enum class Place : std::uint8_t { body, header, footer, footnote, comment };

std::u16string placeName(Place place) {
    switch (place) {
        case Place::header: return u"Header";
        case Place::footer: return u"Footer";
        case Place::footnote: return u"Footnote";
        case Place::comment: return u"Comment";
        case Place::body: break;
    }
    return u"Paragraph";
}

// What happens to characters in a group: text goes to the current paragraph, instruction to the
// current field, and skip drops them.
enum class Destination : std::uint8_t { text, skip, instruction };
// What closing a metadata group leaves behind: nothing, an empty group with the same word, or a
// revision table with neutral names.
enum class Metadata : std::uint8_t { none, remove, blank, revisionTable };

// What a control word does; looked up once per word.
enum class Word : std::uint8_t {
    other,
    skip,         // a destination whose text is never shown
    picture,
    object,       // embedded objects and drawn shapes
    header,
    footer,
    footnote,
    annotation,
    field,
    instruction,
    result,
    unicodeGroup,      // \upr: an ANSI text followed by its Unicode twin
    unicodeTwin,       // \ud
    container,         // \shppict: known, holds a picture
    paragraphEnd,
    character,         // inserts one character
    unicodeCharacter,  // \uN
    unicodeSkip,       // \ucN
    binary,
    codePage,          // \ansicpg
    ansi, mac, pc, pca,
    font,              // \fN
    fontCharset,       // \fcharsetN
    defaultFont,       // \deffN
    plain,             // \plain: back to the default font
    removedMetadata,
    blankedMetadata,
    revisionTable,
};

// The default value stands for an unknown word. The character is used with Word::character alone.
struct WordInfo {
    Word word = Word::other;
    char16_t character = 0;
};

// A binary search by exact, case-sensitive name. An unknown word gives Word::other, which later
// ends the run and otherwise does nothing, unless \* stands before it.
WordInfo lookUp(std::string_view name) {
    struct Entry {
        std::string_view name;
        WordInfo info;
    };
    // Built at the first call and shared by later ones. The names are views of string literals, so
    // they stay valid.
    static const auto table = [] {
        std::vector<Entry> entries = {
            {"fonttbl", {Word::skip}}, {"colortbl", {Word::skip}}, {"stylesheet", {Word::skip}},
            {"listtable", {Word::skip}}, {"listoverridetable", {Word::skip}}, {"info", {Word::skip}},
            {"pntext", {Word::skip}}, {"listtext", {Word::skip}}, {"pntxta", {Word::skip}}, {"pntxtb", {Word::skip}},
            {"xe", {Word::skip}}, {"tc", {Word::skip}}, {"txe", {Word::skip}}, {"rxe", {Word::skip}},
            {"template", {Word::skip}}, {"filetbl", {Word::skip}}, {"nonshppict", {Word::skip}},
            {"shprslt", {Word::skip}}, {"bkmkstart", {Word::skip}}, {"bkmkend", {Word::skip}},
            {"atntime", {Word::skip}}, {"atnref", {Word::skip}}, {"atndate", {Word::skip}}, {"atnicn", {Word::skip}},
            {"pict", {Word::picture}}, {"object", {Word::object}}, {"shp", {Word::object}},
            {"header", {Word::header}}, {"headerl", {Word::header}}, {"headerr", {Word::header}},
            {"headerf", {Word::header}}, {"footer", {Word::footer}}, {"footerl", {Word::footer}},
            {"footerr", {Word::footer}}, {"footerf", {Word::footer}}, {"footnote", {Word::footnote}},
            {"annotation", {Word::annotation}}, {"field", {Word::field}}, {"fldinst", {Word::instruction}},
            {"fldrslt", {Word::result}}, {"upr", {Word::unicodeGroup}}, {"ud", {Word::unicodeTwin}},
            {"shppict", {Word::container}},
            {"par", {Word::paragraphEnd}}, {"sect", {Word::paragraphEnd}}, {"page", {Word::paragraphEnd}},
            {"cell", {Word::paragraphEnd}}, {"row", {Word::paragraphEnd}}, {"nestcell", {Word::paragraphEnd}},
            {"nestrow", {Word::paragraphEnd}},
            {"tab", {Word::character, u'\t'}}, {"line", {Word::character, u'\n'}},
            {"emdash", {Word::character, u'\u2014'}}, {"endash", {Word::character, u'\u2013'}},
            {"emspace", {Word::character, u'\u2003'}}, {"enspace", {Word::character, u'\u2002'}},
            {"qmspace", {Word::character, u'\u2005'}}, {"bullet", {Word::character, u'\u2022'}},
            {"lquote", {Word::character, u'\u2018'}}, {"rquote", {Word::character, u'\u2019'}},
            {"ldblquote", {Word::character, u'\u201C'}}, {"rdblquote", {Word::character, u'\u201D'}},
            {"zwj", {Word::character, u'\u200D'}}, {"zwnj", {Word::character, u'\u200C'}},
            {"u", {Word::unicodeCharacter}}, {"uc", {Word::unicodeSkip}}, {"bin", {Word::binary}},
            {"ansicpg", {Word::codePage}}, {"ansi", {Word::ansi}}, {"mac", {Word::mac}}, {"pc", {Word::pc}},
            {"pca", {Word::pca}}, {"f", {Word::font}}, {"fcharset", {Word::fontCharset}},
            {"deff", {Word::defaultFont}}, {"plain", {Word::plain}},
            {"author", {Word::removedMetadata}}, {"company", {Word::removedMetadata}},
            {"title", {Word::removedMetadata}}, {"subject", {Word::removedMetadata}},
            {"keywords", {Word::removedMetadata}}, {"doccomm", {Word::removedMetadata}},
            {"comment", {Word::removedMetadata}}, {"operator", {Word::removedMetadata}},
            {"copyright", {Word::removedMetadata}}, {"creatim", {Word::removedMetadata}},
            {"revtim", {Word::removedMetadata}}, {"manager", {Word::removedMetadata}},
            {"hlinkbase", {Word::removedMetadata}}, {"userprops", {Word::removedMetadata}},
            {"atnauthor", {Word::blankedMetadata}}, {"atnid", {Word::blankedMetadata}},
            {"revtbl", {Word::revisionTable}},
        };
        // Sorted here for the binary search, so entries can be listed in any order. A name must
        // appear once, because the order of equal names would be undefined.
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
        return entries;
    }();
    const auto at = std::lower_bound(table.begin(), table.end(), name,
                                     [](const Entry& e, std::string_view n) { return e.name < n; });
    if (at == table.end() || at->name != name) return {};
    return at->info;
}

// Words that stay in force behind \*. A new word that opens a destination must be added here too,
// or its group is skipped whenever \* stands before it.
bool isDestination(Word word) {
    switch (word) {
        case Word::skip: case Word::picture: case Word::object: case Word::header: case Word::footer:
        case Word::footnote: case Word::annotation: case Word::field: case Word::instruction: case Word::result:
        case Word::unicodeGroup: case Word::unicodeTwin: case Word::container: case Word::removedMetadata:
        case Word::blankedMetadata: case Word::revisionTable:
            return true;
        default:
            return false;
    }
}

bool isLetter(std::uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }

// Returns -1 for a byte that is no hex digit, which escape uses to tell a broken \'hh.
int hexValue(std::uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Bytes of the document's ANSI code page as text, through ICU's converters.
class CodePage {
public:
    // Only marks the table as out of date; it is built when the first bytes are decoded. The
    // caller must have ended the run first, because an open run points at this object and its
    // bytes would be read in the new page.
    void select(std::int64_t number) {
        number_ = number;
        name_ = "windows-" + std::to_string(number);
        // In these pages a character can take two bytes, so a table by single byte can't serve
        // them.
        doubleByte_ = number == 932 || number == 936 || number == 949 || number == 950 || number == 1361;
        tableReady_ = false;
    }

    void decodeInto(std::string_view bytes, std::u16string& out) {
        if (doubleByte_) {
            // The run is decoded as a whole, so that a lead byte stays with the byte after it.
            if (auto text = decodeSingleByte(bytes, name_.c_str())) {
                out += *text;
                return;
            }
            // A broken run: what stands alone is still read, the rest is marked unreadable.
            for (const char c : bytes) {
                const auto byte = static_cast<std::uint8_t>(c);
                out.push_back(byte < 0x80 ? static_cast<char16_t>(byte) : u'\uFFFD');
            }
            return;
        }
        if (!tableReady_) buildTable();
        for (const char c : bytes) {
            const auto byte = static_cast<std::uint8_t>(c);
            // The table covers 0x80 to 0xFF: byte 0xE9 is entry 0x69, or 105. Lower bytes are
            // taken as ASCII in any page.
            out.push_back(byte < 0x80 ? static_cast<char16_t>(byte) : table_[byte - 0x80]);
        }
    }

private:
    void buildTable() {
        for (int b = 0x80; b <= 0xFF; ++b) {
            const char byte = static_cast<char>(b);
            auto text = decodeSingleByte(std::string_view(&byte, 1), name_.c_str());
            // A byte that its own page can't decode is tried in windows-1252, unless that is the
            // page already.
            if (!text && number_ != 1252) text = decodeSingleByte(std::string_view(&byte, 1), "windows-1252");
            // One byte must give exactly one code unit; anything else is marked as unreadable.
            table_[b - 0x80] = text && text->size() == 1 ? (*text)[0] : u'\uFFFD';
        }
        tableReady_ = true;
    }

    std::int64_t number_ = 1252;
    std::string name_ = "windows-1252";
    bool doubleByte_ = false;
    bool tableReady_ = false;
    std::array<char16_t, 128> table_{};
};

// The code page of a font's \fcharset; nothing for ANSI, default and unknown sets, which
// follow the document's code page.
std::optional<std::int64_t> charsetCodePage(std::int64_t charset) {
    switch (charset) {
        case 77: return 10000;
        case 128: return 932;
        case 129: return 949;
        case 130: return 1361;
        case 134: return 936;
        case 136: return 950;
        case 161: return 1253;
        case 162: return 1254;
        case 163: return 1258;
        case 177: return 1255;
        case 178: return 1256;
        case 186: return 1257;
        case 204: return 1251;
        case 222: return 874;
        case 238: return 1250;
        case 254: return 437;
        case 255: return 850;
        default: return std::nullopt;
    }
}

// The parser's settings for one group. openGroup copies the parent's and resets those that
// describe the group itself, such as the star, the metadata and the ownership marks. The
// destination, font, field and accumulator are inherited.
struct State {
    Destination destination = Destination::text;
    Destination beforeUnicodeGroup = Destination::text;
    std::uint8_t unicodeSkip = 1;
    bool star = false;
    // Tells whether a control word is the first in its group. The symbol \* doesn't count as one.
    bool sawWord = false;
    bool inPicture = false;  // pictures inside a counted picture or object are not counted again
    // Inherited, because each font is usually described in a group of its own within the table.
    bool fontTable = false;
    bool ownsAccumulator = false;
    bool instructionGroup = false;
    bool resultGroup = false;
    Metadata metadata = Metadata::none;
    std::string_view metadataWord;
    // An index into the parser's accumulators, 0 being the body. Indexes are kept because the
    // vectors can move their elements as they grow.
    std::int32_t accumulator = 0;
    std::int32_t field = -1;
    // Groups closed directly inside this one, which gives the number of entries in a revision
    // table.
    std::int32_t children = 0;
    std::int64_t font = -1;
    // The offset of the group's opening brace, where a metadata edit starts.
    std::int64_t open = 0;
};

// A link in a paragraph that isn't finished. The start and end count code units from the start of
// the paragraph's text; the target is named by its byte offset.
struct PendingLink {
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::int64_t targetOrder = 0;
};

// The paragraph being read in one place; notes and headers nest inside the body's paragraph.
struct Accumulator {
    Place place = Place::body;
    std::vector<Piece> pieces;
    // The code units in the pieces so far, which makes it the position of the next character in
    // the future segment.
    std::int64_t length = 0;
    // Grows with each finished paragraph, so that a field can tell whether its result crossed a
    // paragraph end.
    std::int64_t paragraph = 0;
    std::vector<PendingLink> links;
};

// Links an instruction to its result. The target is set when the instruction's group closes, and
// the result fields when \fldrslt is read.
struct Field {
    std::vector<Piece> instruction;
    std::optional<std::int64_t> targetOrder;
    std::int32_t resultAccumulator = -1;
    std::int64_t resultParagraph = -1;
    std::int64_t resultStart = 0;
};

// Text from neighbouring bytes that can be replaced as one stretch. The range covers escapes, line
// breaks and fallback characters inside it, not only the characters shown.
struct Run {
    bool open = false;
    std::int64_t start = 0;
    std::int64_t end = 0;
    // True when the run starts right behind a control word without a space. In \b\'e9, a plain x
    // put in place of the escape would otherwise be read as the word \bx, so the encoder is told.
    bool afterControlWord = false;
    std::uint8_t unicodeSkip = 1;
    CodePage* codePage = nullptr;
    std::u16string text;
    std::string bytes;  // code-page bytes not yet decoded
};

// Only spaces and tabs count as blank. A no-break space or the line feed from \line makes a
// paragraph worth keeping. No pieces at all is blank as well.
bool blank(const std::vector<Piece>& pieces) {
    for (const Piece& piece : pieces)
        for (const char16_t c : piece.text)
            if (c != u' ' && c != u'\t') return false;
    return true;
}

// Only the text is raised to capitals, so the word must be given in ASCII capitals.
bool startsWithIgnoringCase(std::u16string_view text, std::string_view word) {
    if (text.size() < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        char16_t c = text[i];
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
        if (c != static_cast<char16_t>(word[i])) return false;
    }
    return true;
}

class Parser {
public:
    // The parser keeps a view of the bytes, which must outlive it. It is meant for one parse,
    // since parse moves the content out.
    explicit Parser(std::string_view bytes) : b_(bytes), n_(static_cast<std::int64_t>(bytes.size())) {}

    RtfContent parse() {
        // Ensures that the first byte opens a group, so there is a state on the stack from the
        // first step on.
        if (!b_.starts_with("{\\rtf")) throw DocumentError::unreadable(std::string(notRtf));
        stack_.reserve(64);
        // Accumulator 0 is the body's and stays until the end; the ones for notes and headers are
        // pushed above it.
        accumulators_.push_back(Accumulator{});
        while (pos_ < n_) {
            const auto c = byteAt(pos_);
            if (c == '{') {
                openGroup();
            } else if (c == '}') {
                // Ended while the group's state is still on top, and before closeGroup measures
                // the paragraph for a link.
                endRun();
                closeGroup(true);
                ++pos_;
                // The end of the outermost group ends the document; bytes behind it are not read.
                if (stack_.empty()) break;
            } else if (c == '\\') {
                escape();
            } else if (c == '\r' || c == '\n') {
                // A bare line break is not text in RTF. Including it in the open run's range lets
                // a replacement span a wrapped line.
                if (run_.open) run_.end = pos_ + 1;
                ++pos_;
            } else {
                literal();
            }
        }
        // In a file that stops early, the remaining groups are closed as unfinished: their text
        // and links are kept, but no metadata edit is made, since the group's end is unknown. The
        // last body paragraph may have no \par and is finished afterwards.
        endRun();
        while (!stack_.empty()) closeGroup(false);
        finishParagraph(0);
        return std::move(content_);
    }

private:
    std::uint8_t byteAt(std::int64_t at) const { return static_cast<std::uint8_t>(b_[static_cast<std::size_t>(at)]); }
    State& top() { return stack_.back(); }

    void openGroup() {
        endRun();
        // Bounds the stack for a file made of endless opening braces. The outermost group counts
        // as one level.
        if (stack_.size() >= RtfReader::maximumNesting)
            throw DocumentError::unreadable(std::string(notRtf) + ": its groups nest more than " +
                                            std::to_string(RtfReader::maximumNesting) + " levels deep");
        State state = stack_.empty() ? State{} : top();
        state.star = false;
        state.sawWord = false;
        state.ownsAccumulator = false;
        state.instructionGroup = false;
        state.resultGroup = false;
        state.metadata = Metadata::none;
        state.children = 0;
        state.open = pos_;
        stack_.push_back(state);
        ++pos_;
    }

    void closeGroup(bool closed) {
        State state = stack_.back();
        // The order matters. A finished result adds its link to the accumulator, which
        // finishParagraph then empties into a segment and which is removed last.
        if (state.instructionGroup) finishInstruction(state.field);
        if (state.resultGroup) finishResult(state);
        if (state.ownsAccumulator) {
            finishParagraph(state.accumulator);
            accumulators_.pop_back();
        }
        if (closed && state.metadata != Metadata::none) {
            // pos_ is still on the closing brace, so adding one takes the whole group, both braces
            // included.
            const ByteRange range{state.open, pos_ + 1};
            std::string replacement;
            if (state.metadata == Metadata::blank) {
                // Keeps an empty group with its word, for example {\*\atnid }, so the annotation's
                // structure stays while its content goes.
                replacement = "{\\*\\" + std::string(state.metadataWord) + " }";
            } else if (state.metadata == Metadata::revisionTable) {
                replacement = "{\\*\\revtbl ";
                // Revision marks name their author by position in this table, so it keeps its
                // number of entries: three authors become three times {Unknown;}.
                for (std::int32_t i = 0; i < state.children; ++i) replacement += "{Unknown;}";
                replacement += "}";
            }
            content_.metadataRemoval.push_back(ByteEdit{range, std::move(replacement)});
        }
        stack_.pop_back();
        if (!stack_.empty()) ++top().children;
    }

    // ---- text runs ----

    void startRun(std::int64_t at, std::int64_t bareWordEnd) {
        if (run_.open) return;
        run_.open = true;
        run_.start = at;
        run_.end = at;
        // Compares offsets, so it is true only if nothing at all, not even a line break, stands
        // between the word and the text.
        run_.afterControlWord = at == bareWordEnd;
        run_.unicodeSkip = top().unicodeSkip;
        run_.codePage = codePageOf(top().font);
        run_.text.clear();
        run_.bytes.clear();
    }

    // Code-page bytes wait in run_.bytes until another kind of character or the run's end. This
    // keeps the two bytes of a character together: in page 932, \'83\'41 is decoded as one
    // character.
    void decodeBytes() {
        if (run_.bytes.empty()) return;
        run_.codePage->decodeInto(run_.bytes, run_.text);
        run_.bytes.clear();
    }

    // Moves the open run to where the top state sends it: the field's instruction or the
    // paragraph. Calling it without an open run is harmless, so callers don't test for one.
    void endRun() {
        if (!run_.open) return;
        run_.open = false;
        decodeBytes();
        Piece piece{ByteRange{run_.start, run_.end}, std::move(run_.text),
                    PieceEncoding::rtfText(run_.unicodeSkip, run_.afterControlWord), std::nullopt};
        run_.text = std::u16string();
        if (stack_.empty()) return;
        const State& state = top();
        if (state.destination == Destination::instruction) {
            if (state.field >= 0) fields_[static_cast<std::size_t>(state.field)].instruction.push_back(std::move(piece));
            return;
        }
        // The length must grow with the pieces, because link positions are read from it.
        Accumulator& accumulator = accumulators_[static_cast<std::size_t>(state.accumulator)];
        accumulator.length += static_cast<std::int64_t>(piece.text.size());
        accumulator.pieces.push_back(std::move(piece));
    }

    // Falls back to the document's page when the font is unknown or its charset names no page. The
    // pointer goes into the run, which is why the pages live in a std::map: adding one doesn't
    // move the others.
    CodePage* codePageOf(std::int64_t font) {
        const auto charset = fontCharsets_.find(font);
        if (charset == fontCharsets_.end()) return &codePage_;
        const auto number = charsetCodePage(charset->second);
        if (!number) return &codePage_;
        auto [at, added] = fontCodePages_.try_emplace(*number);
        if (added) at->second.select(*number);
        return &at->second;
    }

    // Instructions are read as well as shown text, since link targets are found in them.
    bool readsText() const { return !stack_.empty() && stack_.back().destination != Destination::skip; }

    // Takes the bytes up to the next backslash, brace or line break. In a skipped group the
    // position still moves on, but no run is started.
    void literal() {
        const std::int64_t start = pos_;
        while (pos_ < n_) {
            const auto c = byteAt(pos_);
            if (c == '\\' || c == '{' || c == '}' || c == '\r' || c == '\n') break;
            ++pos_;
        }
        if (!readsText()) return;
        startRun(start, bareWordEnd_);
        for (std::int64_t i = start; i < pos_; ++i) {
            const auto c = byteAt(i);
            if (c >= 0x80) {
                run_.bytes.push_back(static_cast<char>(c));
            } else if (c >= 0x20 || c == '\t') {
                // Pending code-page bytes come before this character, so they are decoded first.
                // Control characters other than the tab give no text but stay inside the range.
                decodeBytes();
                run_.text.push_back(static_cast<char16_t>(c));
            }
        }
        run_.end = pos_;
    }

    // Call it with pos_ already behind the source of the character, because the run's end is taken
    // from there.
    void appendUnit(std::int64_t start, char16_t unit, std::int64_t bareWordEnd) {
        startRun(start, bareWordEnd);
        decodeBytes();
        run_.text.push_back(unit);
        run_.end = pos_;
    }

    // ---- control words and symbols ----

    struct ParsedWord {
        std::string_view name;
        std::optional<std::int64_t> parameter;
    };

    // At a backslash followed by a letter; leaves pos_ after the word and its delimiter.
    ParsedWord parseWord() {
        const std::int64_t nameStart = pos_ + 1;
        std::int64_t at = nameStart;
        while (at < n_ && isLetter(byteAt(at))) ++at;
        ParsedWord word{b_.substr(static_cast<std::size_t>(nameStart), static_cast<std::size_t>(at - nameStart)),
                        std::nullopt};
        bool negative = false;
        // A minus belongs to the number only when a digit follows. In \b-x the word is b and the
        // hyphen is text.
        if (at + 1 < n_ && byteAt(at) == '-' && isDigit(byteAt(at + 1))) {
            negative = true;
            ++at;
        }
        if (at < n_ && isDigit(byteAt(at))) {
            std::int64_t value = 0;
            while (at < n_ && isDigit(byteAt(at))) {
                // The value stops growing once it reaches the 32-bit maximum, so a long row of
                // digits can't overflow. The digits are still consumed, and the result is capped
                // at 2147483647.
                if (value < std::numeric_limits<std::int32_t>::max()) value = value * 10 + (byteAt(at) - '0');
                ++at;
            }
            value = std::min<std::int64_t>(value, std::numeric_limits<std::int32_t>::max());
            word.parameter = negative ? -value : value;
        }
        // One space after a word is its delimiter and not text. Without it, the end is remembered
        // so that startRun can see text standing directly against the word.
        if (at < n_ && byteAt(at) == ' ') {
            ++at;
            bareWordEnd_ = -1;
        } else {
            bareWordEnd_ = at;
        }
        pos_ = at;
        return word;
    }

    // Binary data can hold braces and backslashes, so it is jumped over by length and not scanned.
    // The length is compared with what remains, so pos_ can't pass the end.
    void skipBinary(std::int64_t length) {
        if (length < 0) length = 0;
        if (length > n_ - pos_)
            throw DocumentError::unreadable(std::string(notRtf) + ": a \\bin run is longer than the rest of the file");
        pos_ += length;
    }

    // The characters a reader without Unicode shows after \uN; a group boundary ends them.
    void skipFallback(int count) {
        while (count > 0 && pos_ < n_) {
            const auto c = byteAt(pos_);
            if (c == '{' || c == '}') break;
            if (c == '\r' || c == '\n') {
                ++pos_;
                continue;
            }
            if (c == '\\' && pos_ + 1 < n_) {
                const auto next = byteAt(pos_ + 1);
                if (next == '\'') {
                    // The minimum covers an escape cut off by the end of the file.
                    pos_ = std::min(pos_ + 4, n_);
                } else if (isLetter(next)) {
                    const ParsedWord word = parseWord();
                    // A \bin with its data counts as one character, so the data is jumped over
                    // too.
                    if (word.name == "bin") skipBinary(word.parameter.value_or(0));
                } else {
                    pos_ += 2;
                }
            } else {
                ++pos_;
            }
            --count;
        }
    }

    void escape() {
        const std::int64_t start = pos_;
        // A lone backslash at the very end is dropped.
        if (pos_ + 1 >= n_) {
            ++pos_;
            return;
        }
        const auto next = byteAt(pos_ + 1);
        if (isLetter(next)) {
            controlWord(start);
            return;
        }
        switch (next) {
            case '\'': {
                const int high = pos_ + 2 < n_ ? hexValue(byteAt(pos_ + 2)) : -1;
                const int low = pos_ + 3 < n_ ? hexValue(byteAt(pos_ + 3)) : -1;
                if (high < 0 || low < 0) {
                    // A broken escape gives no character. It is skipped up to the byte that isn't
                    // a hex digit, which is then read as usual.
                    pos_ += high < 0 ? 2 : 3;
                    return;
                }
                pos_ += 4;
                if (readsText()) {
                    startRun(start, bareWordEnd_);
                    // \'e9 gives 14 * 16 + 9 = 233. The byte is kept undecoded, since it may be
                    // half of a character.
                    run_.bytes.push_back(static_cast<char>(high * 16 + low));
                    run_.end = pos_;
                }
                return;
            }
            case '\\': case '{': case '}':
                pos_ += 2;
                // The escaped character stands for itself and stays in the run, so text around it
                // isn't split.
                if (readsText()) appendUnit(start, next, bareWordEnd_);
                return;
            case '~':
                pos_ += 2;
                if (readsText()) appendUnit(start, u'\u00A0', bareWordEnd_);
                return;
            case '_':
                pos_ += 2;
                if (readsText()) appendUnit(start, u'\u2011', bareWordEnd_);
                return;
            case '-':
                // An optional hyphen: no text, but it stays inside the run around it.
                pos_ += 2;
                if (readsText() && run_.open) run_.end = pos_;
                return;
            case '*':
                endRun();
                pos_ += 2;
                // The star applies to the next control word, which clears it again.
                if (!stack_.empty()) top().star = true;
                return;
            case '\r': case '\n':
                // A backslash before a line break means the same as \par. With CR LF, the LF is
                // left for parse to ignore.
                endRun();
                pos_ += 2;
                if (!stack_.empty() && top().destination == Destination::text) paragraphEnd();
                return;
            default:
                endRun();
                pos_ += 2;
                return;
        }
    }

    void controlWord(std::int64_t start) {
        // Saved first, because parseWord, here and within skipFallback, overwrites the member,
        // while the text to come may stand directly behind the previous word.
        const std::int64_t bareWordEnd = bareWordEnd_;
        const ParsedWord word = parseWord();
        const WordInfo info = lookUp(word.name);
        if (stack_.empty()) return;
        // The reference holds for the whole method, as nothing below opens or closes a group.
        State& state = top();
        const bool first = !state.sawWord;
        state.sawWord = true;
        const bool star = state.star;
        state.star = false;

        // In the font table, \f names the font being described instead of choosing one, and
        // \fcharset belongs to the last \f. From \f1\fcharset204, font 1 gets charset 204 and its
        // text is later read in page 1251.
        if (state.fontTable && (info.word == Word::font || info.word == Word::fontCharset)) {
            if (info.word == Word::font) tableFont_ = word.parameter.value_or(-1);
            else if (word.parameter) fontCharsets_[tableFont_] = *word.parameter;
            return;
        }
        // Handled ahead of the skip checks, since pictures are skipped groups and are where binary
        // data is usual.
        if (info.word == Word::binary) {
            endRun();
            skipBinary(word.parameter.value_or(0));
            return;
        }
        // These words yield characters, so they don't end the run: in a\emdash b the text is one
        // piece.
        if (info.word == Word::character || info.word == Word::unicodeCharacter) {
            if (state.destination == Destination::skip) {
                // The fallback is passed over even in skipped groups, which keeps the reading
                // position right.
                if (info.word == Word::unicodeCharacter) skipFallback(state.unicodeSkip);
                return;
            }
            if (info.word == Word::character) {
                appendUnit(start, info.character, bareWordEnd);
                return;
            }
            std::int64_t value = word.parameter.value_or(0);
            if (value < 0) value += 65536;
            // Done before the character is added, so that the run's range includes the fallback
            // and a replacement overwrites both.
            skipFallback(state.unicodeSkip);
            appendUnit(start, static_cast<char16_t>(value & 0xFFFF), bareWordEnd);
            return;
        }
        endRun();
        // RTF marks destinations that a reader may ignore with \*. An unknown one is skipped
        // whole, so its content isn't taken for document text.
        if (star && !isDestination(info.word)) {
            state.destination = Destination::skip;
            return;
        }
        // False in the outermost group. There, a destination word would otherwise skip or remove
        // the whole document.
        const bool nested = stack_.size() > 1;
        // These words are handled even in skipped groups. That is needed for metadata, because
        // \author and the like stand inside \info, which is skipped.
        switch (info.word) {
            case Word::removedMetadata:
            case Word::blankedMetadata:
            case Word::revisionTable:
                // The edit covers the whole group, so the word must be the first one in it. A
                // later one still hides the text behind it but leads to no edit.
                if (first && nested) {
                    state.metadata = info.word == Word::removedMetadata ? Metadata::remove
                                     : info.word == Word::blankedMetadata ? Metadata::blank
                                                                          : Metadata::revisionTable;
                    state.metadataWord = word.name;
                }
                if (nested) state.destination = Destination::skip;
                return;
            case Word::unicodeGroup:
                state.beforeUnicodeGroup = state.destination;
                state.destination = Destination::skip;
                return;
            case Word::unicodeTwin:
                state.destination = state.beforeUnicodeGroup;
                return;
            case Word::unicodeSkip:
                state.unicodeSkip = static_cast<std::uint8_t>(std::clamp<std::int64_t>(word.parameter.value_or(1), 0, 255));
                return;
            case Word::codePage:
                if (word.parameter) codePage_.select(*word.parameter);
                return;
            case Word::ansi: codePage_.select(1252); return;
            case Word::mac: codePage_.select(10000); return;
            case Word::pc: codePage_.select(437); return;
            case Word::pca: codePage_.select(850); return;
            case Word::font: state.font = word.parameter.value_or(-1); return;
            case Word::defaultFont:
                defaultFont_ = word.parameter.value_or(-1);
                // Text before the first \f uses the default font, so the outermost group takes it
                // at once and later groups inherit it.
                if (!nested) state.font = defaultFont_;
                return;
            case Word::plain: state.font = defaultFont_; return;
            case Word::paragraphEnd:
                if (state.destination == Destination::text) paragraphEnd();
                return;
            default:
                break;
        }
        // A skipped group stays skipped whatever destination is opened inside it.
        if (state.destination == Destination::skip || !nested) return;
        switch (info.word) {
            case Word::skip:
                state.destination = Destination::skip;
                state.fontTable = word.name == "fonttbl";
                return;
            case Word::picture:
            case Word::object:
                // The location is that of the paragraph being read. What lies inside the picture
                // or object inherits the skip and is not read.
                if (!state.inPicture && state.destination == Destination::text)
                    (info.word == Word::picture ? content_.pictureLocations : content_.objectLocations)
                        .push_back(unicode::toUtf8(locationHere(state.accumulator)));
                state.inPicture = true;
                state.destination = Destination::skip;
                return;
            case Word::header:
            case Word::footer:
            case Word::footnote:
            case Word::annotation:
                // A group can own only one accumulator, because closeGroup removes just one.
                if (state.destination != Destination::text || state.ownsAccumulator) return;
                // The note gets a paragraph of its own while the surrounding one waits. In
                // "word{\footnote note} goes on", the body text before and after the note ends up
                // in one segment. Accumulators close in the reverse order of opening, so the new
                // one is the last.
                accumulators_.push_back(Accumulator{info.word == Word::header   ? Place::header
                                                    : info.word == Word::footer ? Place::footer
                                                    : info.word == Word::footnote ? Place::footnote
                                                                                  : Place::comment,
                                                    {}, 0, 0, {}});
                state.accumulator = static_cast<std::int32_t>(accumulators_.size() - 1);
                state.ownsAccumulator = true;
                return;
            case Word::field:
                fields_.emplace_back();
                state.field = static_cast<std::int32_t>(fields_.size() - 1);
                return;
            case Word::instruction:
                // An instruction outside a field has nowhere to go.
                if (state.field < 0) {
                    state.destination = Destination::skip;
                    return;
                }
                state.destination = Destination::instruction;
                state.instructionGroup = true;
                return;
            case Word::result:
                if (state.field >= 0 && state.destination == Destination::text) {
                    Field& field = fields_[static_cast<std::size_t>(state.field)];
                    const Accumulator& accumulator = accumulators_[static_cast<std::size_t>(state.accumulator)];
                    // Remembers where the shown text begins. With "See " already in the paragraph,
                    // resultStart is 4; a result "site" then gives a link from 4 to 8.
                    field.resultAccumulator = state.accumulator;
                    field.resultParagraph = accumulator.paragraph;
                    field.resultStart = accumulator.length;
                    state.resultGroup = true;
                }
                return;
            default:
                return;
        }
    }

    std::u16string locationHere(std::int32_t accumulator) const {
        const Place place = accumulators_[static_cast<std::size_t>(accumulator)].place;
        if (place != Place::body) return placeName(place);
        // The counter holds finished paragraphs, so the current one is one more: after two, a
        // picture is in "Paragraph 3".
        return u"Paragraph " + unicode::decimal(bodyParagraphs_ + 1);
    }

    // ---- paragraphs and fields ----

    void paragraphEnd() { finishParagraph(top().accumulator); }

    void finishParagraph(std::int32_t index) {
        Accumulator& accumulator = accumulators_[static_cast<std::size_t>(index)];
        std::u16string location = placeName(accumulator.place);
        // Blank paragraphs are counted too, and so are table cells, rows and page breaks, because
        // those words also end a paragraph.
        if (accumulator.place == Place::body) location += u" " + unicode::decimal(++bodyParagraphs_);
        if (!accumulator.pieces.empty() && !blank(accumulator.pieces)) {
            PieceSegment segment;
            // The byte offset of the first piece serves as sort key and as the name by which links
            // find the segment.
            segment.order = accumulator.pieces.front().raw->start;
            for (const PendingLink& link : accumulator.links)
                content_.links.push_back(RtfContent::Link{segment.order, link.start, link.end, link.targetOrder});
            segment.pieces = std::move(accumulator.pieces);
            segment.location = std::move(location);
            content_.segments.push_back(std::move(segment));
        }
        // Resets the accumulator for the next paragraph, also when nothing was kept; the links of
        // a blank paragraph are dropped with it.
        accumulator.pieces.clear();
        accumulator.links.clear();
        accumulator.length = 0;
        ++accumulator.paragraph;
    }

    void finishResult(const State& state) {
        Field& field = fields_[static_cast<std::size_t>(state.field)];
        Accumulator& accumulator = accumulators_[static_cast<std::size_t>(state.accumulator)];
        // No link is made without a target, for an empty result, or when a paragraph ended inside
        // the result. In the last case resultStart belongs to a text that is already gone.
        if (!field.targetOrder || field.resultAccumulator != state.accumulator ||
            field.resultParagraph != accumulator.paragraph || accumulator.length <= field.resultStart)
            return;
        accumulator.links.push_back(PendingLink{field.resultStart, accumulator.length, *field.targetOrder});
    }

    // A HYPERLINK instruction's target becomes a segment of its own.
    void finishInstruction(std::int32_t index) {
        if (index < 0) return;
        Field& field = fields_[static_cast<std::size_t>(index)];
        std::u16string text;
        for (const Piece& piece : field.instruction) text += piece.text;
        std::size_t at = text.find_first_not_of(u" \t");
        if (at == std::u16string::npos || !startsWithIgnoringCase(std::u16string_view(text).substr(at), "HYPERLINK"))
            return;
        // Moves past the nine letters of HYPERLINK.
        at += 9;
        std::size_t start = std::u16string::npos, end = std::u16string::npos;
        while (at < text.size()) {
            if (text[at] == u' ' || text[at] == u'\t') {
                ++at;
            } else if (text[at] == u'\\') {
                // A switch such as \l or \o; its argument is not the target.
                at = text.find_first_of(u" \t", at);
                // The argument's closing quote is sought and passed. In HYPERLINK \o "tip" "page"
                // the target is page, and HYPERLINK \l "top" leaves no target, so no segment is
                // made.
                if (at == std::u16string::npos) break;
                while (at < text.size() && (text[at] == u' ' || text[at] == u'\t')) ++at;
                if (at < text.size() && text[at] == u'"') at = text.find(u'"', at + 1);
                if (at == std::u16string::npos) break;
                ++at;
            } else if (text[at] == u'"') {
                start = at + 1;
                end = text.find(u'"', start);
                // A missing closing quote lets the target run to the end of the instruction.
                if (end == std::u16string::npos) end = text.size();
                break;
            } else {
                start = at;
                end = text.find_first_of(u" \t", at);
                if (end == std::u16string::npos) end = text.size();
                break;
            }
        }
        // Also leaves when the quotes are empty, as there would be nothing to mask.
        if (start == std::u16string::npos || end <= start) return;

        // The target's bytes: inside one piece whose bytes are its text, or one whole piece.
        std::size_t pieceStart = 0;
        for (const Piece& piece : field.instruction) {
            const std::size_t pieceEnd = pieceStart + piece.text.size();
            if (start >= pieceStart && start < pieceEnd) {
                // A target spread over several pieces has formatting or group bytes in between and
                // can't be replaced as one range, so it gets no segment.
                if (end > pieceEnd) return;
                const ByteRange raw = *piece.raw;
                const std::string_view bytes = b_.substr(static_cast<std::size_t>(raw.start),
                                                         static_cast<std::size_t>(raw.length()));
                // Up to the target's end, one byte per code unit and the same characters.
                const std::size_t through = end - pieceStart;
                // Compares from the start of the piece, because one escape before the target would
                // shift its bytes against its characters.
                const bool plain = bytes.size() >= through &&
                                   std::equal(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(through),
                                              piece.text.begin(),
                                              [](char c, char16_t u) { return static_cast<std::uint8_t>(c) == u; });
                Piece target;
                if (plain) {
                    // With HYPERLINK "abc" in a piece that starts at byte 100, the target is
                    // characters 11 to 14 and bytes 111 to 114. The quotes stay outside and
                    // survive a replacement.
                    target.raw = ByteRange{raw.start + static_cast<std::int64_t>(start - pieceStart),
                                           raw.start + static_cast<std::int64_t>(end - pieceStart)};
                    target.encoding = PieceEncoding::rtfText(piece.encoding.unicodeSkip(), false);
                } else if (start == pieceStart && end == pieceEnd) {
                    target.raw = raw;
                    target.encoding = piece.encoding;
                } else {
                    return;
                }
                target.text = text.substr(start, end - start);
                PieceSegment segment;
                segment.order = target.raw->start;
                segment.location = u"Link";
                segment.pieces.push_back(std::move(target));
                // Names the target for finishResult, which ties the shown text to it.
                field.targetOrder = segment.order;
                content_.segments.push_back(std::move(segment));
                return;
            }
            pieceStart = pieceEnd;
        }
    }

    std::string_view b_;
    std::int64_t n_;
    std::int64_t pos_ = 0;
    // Where the last control word ended when no space delimited it.
    std::int64_t bareWordEnd_ = -1;
    std::vector<State> stack_;
    std::vector<Accumulator> accumulators_;
    std::vector<Field> fields_;
    // Body paragraphs finished so far, blank ones included.
    std::int64_t bodyParagraphs_ = 0;
    CodePage codePage_;
    std::map<std::int64_t, CodePage> fontCodePages_;  // by code page number
    std::unordered_map<std::int64_t, std::int64_t> fontCharsets_;
    // The font whose description is being read in the font table, as opposed to the font of the
    // text, which is kept in the state.
    std::int64_t tableFont_ = -1;
    std::int64_t defaultFont_ = -1;
    Run run_;
    RtfContent content_;
};

}  // namespace

// The result holds its own text, and its ranges are offsets, not views. They have meaning only
// together with the bytes passed in.
RtfContent RtfReader::read(std::string_view bytes) { return Parser(bytes).parse(); }

}  // namespace tarnwick
