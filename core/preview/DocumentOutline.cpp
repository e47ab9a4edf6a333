/*
 * Turns a document's segments into display blocks in two passes. The first follows the context
 * layout, if there is one: a layout with a line of several fields is built as tables, any other
 * becomes labelled fields and paragraphs. The second takes the segments the layout did not place
 * and sorts them by location label into sections, which open with a heading or a divider when the
 * section key changes. Comments and hidden text are collected on the way and appended last, so
 * they never interrupt the body.
 */
#include "core/preview/DocumentOutline.hpp"

#include <algorithm>
#include <charconv>
#include <unordered_map>
#include <unordered_set>

#include "core/document/Unicode.hpp"

namespace tarnwick {
namespace {

using Cells = std::vector<std::optional<std::int64_t>>;
// Each id's first segment.
using Segments = std::unordered_map<std::int64_t, const DocumentOutline::SegmentInfo*>;

bool startsWith(std::u16string_view text, std::u16string_view prefix) {
    return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

// Optional sign, then digits only, within the signed 64-bit range.
bool isWholeNumber(std::u16string_view word) {
    std::string narrow;
    for (char16_t c : word) {
        if (c > 0x7F) return false;
        narrow.push_back(static_cast<char>(c));
    }
    // An empty word and a lone sign both leave no digits after this offset and are refused by the
    // next line.
    std::size_t digitsFrom = !narrow.empty() && (narrow[0] == '+' || narrow[0] == '-') ? 1 : 0;
    if (digitsFrom == narrow.size()) return false;
    if (!std::all_of(narrow.begin() + digitsFrom, narrow.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    // from_chars takes a minus sign but no plus sign.
    const char* first = narrow.data() + (narrow[0] == '+' ? 1 : 0);
    const char* last = narrow.data() + narrow.size();
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(first, last, value);
    // Digits beyond the 64-bit range give an error here, so "9223372036854775808" is not a whole
    // number and stays part of its label.
    return error == std::errc() && end == last;
}

std::u16string_view trimSpacesAndTabs(std::u16string_view text) { return unicode::trimmedView(text, u" \t"); }

// The part before the first ", ", or nothing when there is none.
std::optional<std::u16string_view> beforeCommaSpace(std::u16string_view text) {
    const auto at = text.find(u", ");
    if (at == std::u16string_view::npos) return std::nullopt;
    return text.substr(0, at);
}

// Gathers consecutive layout lines into one table. A line without labels closes the open table and
// becomes the header of the next; a line with at least one label is a row. Cells hold segment ids,
// and an empty optional marks a gap. After the last line the caller must call close(), or the
// final table is never emitted.
class TableBuilder {
public:
    explicit TableBuilder(const Segments& segments) : segments_(segments) {}

    void line(const std::vector<const ContextLayout::Field*>& fields, std::vector<DocumentOutline::Block>& out) {
        const bool labelled = std::any_of(fields.begin(), fields.end(), [](const auto* f) { return f->label.has_value(); });
        if (!labelled) {
            close(out);
            open_ = true;
            for (const auto* f : fields) {
                table_.header.push_back(f->segmentID);
                // at() throws for an unknown id, so the caller has to drop fields without a
                // segment first, as build() does.
                keys_.push_back(unicode::lowercased(unicode::trimmedView(segments_.at(f->segmentID)->text)));
                // Headers may repeat, so a key keeps all of its columns, from left to right.
                columnsByKey_[*keys_.back()].push_back(keys_.size() - 1);
            }
            return;
        }
        // A row may come before any header. The table then starts with an empty header, which
        // close() fills with gaps.
        if (!open_) open_ = true;
        Cells row(keys_.size());
        std::size_t cursor = 0;
        for (const auto* f : fields) {
            std::optional<std::size_t> target;
            if (f->label) {
                // A label takes the first free column of that name. With "Name" heading columns 0
                // and 2, the first "Name" in a row goes to 0 and the second to 2.
                const auto columns = columnsByKey_.find(key(*f->label));
                if (columns != columnsByKey_.end())
                    for (std::size_t c : columns->second)
                        if (c >= row.size() || !row[c]) {
                            target = c;
                            break;
                        }
            }
            if (!target) {
                // Without a free matching column, the field goes to the first free one after the
                // field placed before it. Under headers A, B, C, a field labelled C lands in
                // column 2, and an unlabelled one after it opens column 3.
                std::size_t c = cursor;
                while (c < row.size() && row[c]) ++c;
                target = c;
            }
            if (*target >= row.size()) row.resize(*target + 1);
            // Widening keys_ makes later rows start at the new width. The added columns have no
            // key, so they are filled by position only.
            if (keys_.size() < row.size()) keys_.resize(row.size());
            row[*target] = f->segmentID;
            cursor = *target + 1;
        }
        table_.rows.push_back(std::move(row));
    }

    void close(std::vector<DocumentOutline::Block>& out) {
        if (!open_) return;
        // Rows can be wider than the header and than each other, so all are padded with gaps to
        // the widest, which leaves the table rectangular.
        std::size_t columns = table_.header.size();
        for (const Cells& row : table_.rows) columns = std::max(columns, row.size());
        table_.header.resize(columns);
        for (Cells& row : table_.rows) row.resize(columns);
        out.push_back(DocumentOutline::Block::makeTable(std::move(table_)));
        // The table was moved from, so it is reset before reuse. labelKeys_ stays, as a label's
        // lower-case form is the same in every table.
        table_ = {};
        keys_.clear();
        columnsByKey_.clear();
        open_ = false;
    }

private:
    // Labels repeat on every row; lower-case each distinct one once.
    const std::u16string& key(const SharedText& label) {
        auto found = labelKeys_.find(label);
        if (found == labelKeys_.end())
            found = labelKeys_.emplace(label, unicode::lowercased(unicode::trimmedView(label))).first;
        return found->second;
    }

    const Segments& segments_;
    bool open_ = false;
    DocumentOutline::Table table_;
    std::vector<std::optional<std::u16string>> keys_;
    std::unordered_map<std::u16string, std::vector<std::size_t>> columnsByKey_;
    std::unordered_map<SharedText, std::u16string> labelKeys_;
};

}  // namespace

DocumentOutline::SegmentInfo DocumentOutline::SegmentInfo::of(const Segment& segment) {
    SegmentInfo info;
    info.id = segment.id;
    info.location = segment.location.optional();
    info.text = segment.text;
    return info;
}

std::vector<DocumentOutline::SegmentInfo> DocumentOutline::SegmentInfo::of(const std::vector<Segment>& segments) {
    std::vector<SegmentInfo> out;
    out.reserve(segments.size());
    for (const Segment& s : segments) out.push_back(of(s));
    return out;
}

// Splits at spaces and joins the words again with single ones, so "Page  4" gives "Page". At most
// one number is dropped, and never the only word: "Table 2 5" gives "Table 2", and "12" stays
// "12".
std::u16string DocumentOutline::locationKind(std::u16string_view label) {
    std::vector<std::u16string_view> words;
    std::size_t i = 0;
    while (i < label.size()) {
        while (i < label.size() && label[i] == u' ') ++i;
        const std::size_t start = i;
        while (i < label.size() && label[i] != u' ') ++i;
        if (i > start) words.push_back(label.substr(start, i - start));
    }
    if (words.size() >= 2 && isWholeNumber(words.back())) words.pop_back();
    std::u16string out;
    for (std::size_t w = 0; w < words.size(); ++w) {
        if (w > 0) out.push_back(u' ');
        out.append(words[w]);
    }
    return out;
}

// Maps a location label to its section. Neighbouring segments with equal keys share a section, and
// the heading, if any, is shown when the section opens. The tests run from specific to general, so
// the order matters: the split at ", " near the end would also catch labels that have their own
// case above.
DocumentOutline::Placement DocumentOutline::placement(std::optional<std::u16string_view> label) {
    const auto paragraph = [](std::u16string key, std::optional<std::u16string> heading) {
        return Placement{Role::paragraph, std::move(key), std::move(heading), std::nullopt};
    };
    if (!label) return paragraph({}, std::nullopt);
    const std::u16string_view trimmed = trimSpacesAndTabs(*label);
    if (trimmed.empty()) return paragraph({}, std::nullopt);
    if (startsWith(trimmed, u"Header: "))
        return Placement{Role::field, u"headers", std::nullopt, std::u16string(trimmed.substr(8))};
    const std::u16string kind = locationKind(trimmed);
    if (kind == u"Paragraph" || kind == u"Line" || kind == u"Block" || kind == u"Cell text" || kind == u"Image text" ||
        kind == u"Text")
        return paragraph({}, std::nullopt);
    // The key is the whole label, so "Page 3" and "Page 4" get a heading each, while numbered
    // headers, footers and notes share one section per kind.
    if (kind == u"Page") return paragraph(std::u16string(trimmed), std::u16string(trimmed));
    if (kind == u"Header") return paragraph(kind, u"Page header");
    if (kind == u"Footer") return paragraph(kind, u"Page footer");
    if (kind == u"Footnote" || kind == u"Endnote") return paragraph(kind, kind + u"s");
    const auto comma = trimmed.find(u',');
    if (startsWith(trimmed, u"Slide ") && comma != std::u16string_view::npos &&
        trimmed.substr(comma).find(u"text") != std::u16string_view::npos) {
        // "Slide 2, text box 1" gives the key and heading "Slide 2", so all text of one slide
        // falls under one heading.
        const std::u16string key(trimmed.substr(0, comma));
        return paragraph(key, key);
    }
    if (startsWith(trimmed, u"Speaker notes ")) {
        std::u16string_view key = unicode::trimmedView(trimmed, u", ");
        key = key.substr(0, std::min(key.find(u','), key.size()));
        // The key can be shorter than the prefix ("Speaker notes ," trims to 13 units): clamp.
        return paragraph(std::u16string(key), u"Speaker notes " + std::u16string(key.substr(std::min<std::size_t>(14, key.size()))));
    }
    const auto head = beforeCommaSpace(trimmed);
    // A label with no ", " that matched nothing above is not part of the running text and goes to
    // one of the two trailing groups.
    if (!head) {
        if (startsWith(kind, u"Comment")) return Placement{Role::trailing, u"Comments", u"Comments", std::nullopt};
        return Placement{Role::trailing, u"hidden", std::u16string(hiddenTextHeading), std::nullopt};
    }
    if (*head == u"Body") return paragraph(u"Body", std::nullopt);
    if (*head == u"HTML body") return paragraph(u"HTML body", u"HTML version");
    // The part before the comma names the section: "Sheet1, B2" is filed under "Sheet1".
    return paragraph(std::u16string(*head), std::u16string(*head));
}

DocumentOutline DocumentOutline::build(const std::vector<SegmentInfo>& segments, const ContextLayout* layout) {
    Segments byID;
    byID.reserve(segments.size());
    for (const SegmentInfo& s : segments) byID.emplace(s.id, &s);

    DocumentOutline outline;
    std::unordered_set<std::int64_t> placed;
    if (layout) {
        bool tables = false;
        std::vector<std::vector<const ContextLayout::Field*>> lines;
        for (const auto& line : layout->lines) {
            // Counted before unknown fields are dropped, so a layout with a multi-field line is
            // still built as tables when only one field of that line has a segment.
            if (line.size() > 1) tables = true;
            std::vector<const ContextLayout::Field*> kept;
            for (const auto& field : line)
                if (byID.count(field.segmentID)) kept.push_back(&field);
            if (!kept.empty()) lines.push_back(std::move(kept));
        }
        if (tables) {
            TableBuilder builder(byID);
            for (const auto& line : lines) builder.line(line, outline.blocks);
            builder.close(outline.blocks);
        } else {
            for (const auto& line : lines)
                for (const auto* field : line) {
                    std::optional<std::u16string> label = field->label;
                    const auto& location = byID.at(field->segmentID)->location;
                    // A location starting with "$." replaces the layout's label: "$.user.name" is
                    // shown as "user.name".
                    if (location && startsWith(*location, u"$.")) label = std::u16string(location->substr(2));
                    if (label && !label->empty())
                        outline.blocks.push_back(Block::field(std::move(*label), field->segmentID));
                    else
                        outline.blocks.push_back(Block::paragraph(field->segmentID));
                }
        }
        // Records what the layout has placed, so that the second pass does not show it again.
        placed.reserve(segments.size());
        for (const auto& line : lines)
            for (const auto* field : line) placed.insert(field->segmentID);
    }

    // A vector rather than a map, so that the groups come out in the order they were first met.
    std::vector<std::pair<std::u16string, std::vector<std::int64_t>>> trailing;
    std::optional<std::u16string> previousKey;
    for (const SegmentInfo& s : segments) {
        if (placed.count(s.id)) continue;
        Placement p = placement(s.location);
        if (p.role == Role::trailing) {
            const std::u16string& name = *p.heading;
            auto group = std::find_if(trailing.begin(), trailing.end(), [&](const auto& g) { return g.first == name; });
            if (group == trailing.end()) group = trailing.insert(trailing.end(), {name, {}});
            group->second.push_back(s.id);
            // Leaves previousKey alone, so a comment between two body paragraphs does not split
            // their section.
            continue;
        }
        if (!previousKey || *previousKey != p.key) {
            if (p.heading)
                outline.blocks.push_back(Block::heading(*p.heading));
            else if (previousKey)
                outline.blocks.push_back(Block::divider());
        }
        previousKey = p.key;
        if (p.role == Role::field && p.label)
            outline.blocks.push_back(Block::field(std::move(*p.label), s.id));
        else
            outline.blocks.push_back(Block::paragraph(s.id));
    }
    for (auto& [name, ids] : trailing) {
        outline.blocks.push_back(Block::heading(name));
        for (std::int64_t id : ids) outline.blocks.push_back(Block::paragraph(id));
    }
    return outline;
}

bool DocumentOutline::containsTable() const {
    return std::any_of(blocks.begin(), blocks.end(), [](const Block& b) { return b.kind == Block::Kind::table; });
}

// Lists the ids in reading order, with a table's header before its rows and gaps skipped. An id
// that stands in several blocks is listed as often.
std::vector<std::int64_t> DocumentOutline::segmentIDs() const {
    std::vector<std::int64_t> ids;
    const auto addCells = [&](const Cells& cells) {
        for (const auto& c : cells)
            if (c) ids.push_back(*c);
    };
    for (const Block& b : blocks) {
        switch (b.kind) {
            case Block::Kind::paragraph:
            case Block::Kind::field: ids.push_back(b.segmentID); break;
            case Block::Kind::table:
                addCells(b.table.header);
                for (const Cells& row : b.table.rows) addCells(row);
                break;
            default: break;
        }
    }
    return ids;
}

}  // namespace tarnwick
