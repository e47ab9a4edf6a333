/*
 * Gives scan records their equality and hashing, and answers questions about a finished scan by
 * searching its lists. Equality and hashing are built from the same file-local helpers, so a field
 * added to one has to be added to the other for unordered containers to keep working. Questions
 * about a finding's surroundings start at segmentOf, which turns a segment id into a segment;
 * context and location then read from it. Pointers returned by the lookups point into the result's
 * own lists and last only as long as those stay unchanged.
 */
#include "core/scanning/ScanResult.hpp"

#include <algorithm>

#include "core/document/Unicode.hpp"

namespace tarnwick {

const std::vector<Segment>& SharedSegments::list() const {
    // One static empty list stands in when no list is held. begin() and end() each call list()
    // separately, so both must get iterators of the same vector.
    static const std::vector<Segment> none;
    return list_ ? *list_ : none;
}

namespace {

bool same(std::u16string_view a, std::u16string_view b) { return unicode::canonicallyEqual(a, b); }

template <typename Text>
bool sameList(const std::vector<Text>& a, const std::vector<Text>& b) {
    // The four-iterator form also compares lengths, so a list that is a prefix of the other is not
    // equal. Order counts: {a, b} differs from {b, a}.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const Text& x, const Text& y) { return same(x, y); });
}

bool sameDetection(const Detection& a, const Detection& b) {
    // The has_value() comparison comes before the details are read: once it holds, a present
    // a.detail means b.detail can be dereferenced too.
    return a.span == b.span && same(a.text, b.text) && a.category == b.category &&
           a.confidence == b.confidence && a.strength == b.strength && same(a.source.view(), b.source.view()) &&
           a.detail.has_value() == b.detail.has_value() && (!a.detail || same(a.detail->view(), b.detail->view()));
}

// Normalizing first keeps the hash in step with same(): "é" as U+00E9 and as U+0065 U+0301 are
// equal, so they must hash alike.
std::size_t textHash(std::u16string_view text) { return std::hash<std::u16string>{}(unicode::nfc(text)); }

void hashText(std::size_t& h, std::u16string_view text) { hashCombine(h, textHash(text)); }

void hashOptional(std::size_t& h, const std::optional<std::u16string>& text) {
    // An absent text still mixes in a fixed number, and a present one is altered by XOR, so having
    // a detail or not affects the hash.
    hashCombine(h, text ? textHash(*text) ^ 0x5bd1e995ULL : 0x27d4eb2dULL);
}

template <typename Text>
void hashTexts(std::size_t& h, const std::vector<Text>& texts) {
    // The length goes in first to mark where a list ends. Without it, details {x} with sources {y,
    // z} would feed the same sequence as details {x, y} with sources {z}.
    hashCombine(h, texts.size());
    for (const auto& t : texts) hashText(h, t);
}

std::size_t detectionHash(const Detection& d) {
    std::size_t h = std::hash<Span>{}(d.span);
    hashText(h, d.text);
    hashCombine(h, static_cast<std::size_t>(d.category));
    hashCombine(h, hashDouble(d.confidence));
    hashCombine(h, static_cast<std::size_t>(rawValue(d.strength)));
    hashText(h, d.source.view());
    hashOptional(h, d.detail ? std::optional<std::u16string>(d.detail->str()) : std::nullopt);
    return h;
}

}  // namespace

bool operator==(const Finding& a, const Finding& b) {
    return a.id == b.id && a.segmentID == b.segmentID && sameDetection(a.detection, b.detection) &&
           same(a.entityID, b.entityID);
}

bool operator==(const Entity& a, const Entity& b) {
    return same(a.id, b.id) && a.category == b.category && same(a.text, b.text) && sameList(a.variants, b.variants) &&
           a.occurrenceCount == b.occurrenceCount && a.confidence == b.confidence && sameList(a.details, b.details) &&
           sameList(a.sources, b.sources) && a.findingIDs == b.findingIDs && a.firstPosition == b.firstPosition;
}

bool Entity::isUserTerm() const {
    // One matching source is enough, whatever other sources the entity has. The comparison is
    // exact, not by canonical equivalence.
    return std::any_of(sources.begin(), sources.end(), [](const std::u16string& s) { return s == userTermsSource; });
}

std::pair<std::u16string, std::u16string> Finding::contextSnippet(Span span, std::u16string_view text,
                                                                  std::int64_t radius) {
    // Span and text need not agree, so positions are clipped to the text. For a span at 50 of
    // length 10, radius 40 and 200 units of text, start is 10, spanEnd 60 and end 100: the result
    // is "…" with [10, 50), and [60, 100) with "…".
    const auto size = static_cast<std::int64_t>(text.size());
    const std::int64_t location = std::clamp<std::int64_t>(span.location, 0, size);
    const std::int64_t spanEnd = std::min(saturatedEnd(span), size);
    const std::int64_t start = std::max<std::int64_t>(span.location - radius, 0);
    const std::int64_t end = std::min(saturatedEnd(Span{spanEnd, radius}), size);

    // Appends text[from, to) on one line; the strings are sized once, as there are many of them.
    auto appendOneLine = [&](std::u16string& out, std::int64_t from, std::int64_t to) {
        for (std::int64_t i = from; i < to; ++i) {
            const char16_t c = text[static_cast<std::size_t>(i)];
            // A CR LF pair becomes one space. The test against `to` keeps the look-ahead inside
            // the range, so a pair split by the cut gives a space for the half that is in.
            if (c == u'\r' && i + 1 < to && text[static_cast<std::size_t>(i) + 1] == u'\n') {
                out.push_back(u' ');
                ++i;
            } else if (c == u'\n' || c == u'\r' || c == u'\t') {
                out.push_back(u' ');
            } else {
                out.push_back(c);
            }
        }
    };

    // These two matter for spans outside the text. At location 500 in 200 units, start is 460 but
    // location is 200, so the range before is empty. A span ending below zero has a negative
    // spanEnd, and the text after then starts at 0.
    const std::int64_t beforeFrom = std::min(start, location);
    const std::int64_t afterFrom = std::max(spanEnd, location);
    std::u16string before;
    // The extra unit is room for the "…".
    before.reserve(static_cast<std::size_t>(std::max<std::int64_t>(location - beforeFrom, 0)) + 1);
    if (span.location - radius > 0) before += u"…";
    appendOneLine(before, beforeFrom, location);
    std::u16string after;
    after.reserve(static_cast<std::size_t>(std::max<std::int64_t>(end - afterFrom, 0)) + 1);
    appendOneLine(after, afterFrom, end);
    if (end < size) after += u"…";
    return {std::move(before), std::move(after)};
}

const Finding* ScanResult::finding(std::int64_t id) const {
    // Tries the id as an index first, which answers at once where findings are numbered by
    // position; otherwise the whole list is searched.
    if (id >= 0 && id < static_cast<std::int64_t>(findings.size()) && findings[static_cast<std::size_t>(id)].id == id)
        return &findings[static_cast<std::size_t>(id)];
    for (const auto& f : findings)
        if (f.id == id) return &f;
    return nullptr;
}

const Segment* ScanResult::segmentOf(const Finding& f) const {
    const auto& list = segments.list();
    // Segments are mostly numbered by position, and otherwise mostly in ascending order.
    if (f.segmentID >= 0 && f.segmentID < static_cast<std::int64_t>(list.size()) &&
        list[static_cast<std::size_t>(f.segmentID)].id == f.segmentID)
        return &list[static_cast<std::size_t>(f.segmentID)];
    const auto byID = [](const Segment& s, std::int64_t id) { return s.id < id; };
    // Serves ascending ids with gaps or another start: with ids 5, 6, 9, id 9 is no valid index
    // but is found here at index 2.
    if (const auto it = std::lower_bound(list.begin(), list.end(), f.segmentID, byID);
        it != list.end() && it->id == f.segmentID)
        return &*it;
    // A miss above does not prove the id absent when the list is out of order, so this pass
    // decides.
    const auto it = std::find_if(list.begin(), list.end(), [&](const Segment& s) { return s.id == f.segmentID; });
    return it == list.end() ? nullptr : &*it;
}

std::pair<std::u16string, std::u16string> ScanResult::context(const Finding& f) const {
    const Segment* segment = segmentOf(f);
    if (!segment) return {};
    return Finding::contextSnippet(f.detection.span, segment->text);
}

std::optional<std::u16string> ScanResult::location(const Finding& f) const {
    const Segment* segment = segmentOf(f);
    // A missing segment and a segment without a label both give nullopt; callers cannot tell them
    // apart.
    return segment ? segment->location : std::nullopt;
}

std::vector<Entity> ScanResult::entitiesIn(EntityCategory category) const {
    std::vector<Entity> out;
    for (const auto& e : entities)
        if (e.category == category) out.push_back(e);
    return out;
}

std::vector<EntityCategory> ScanResult::categories() const {
    // The set drops repeats and sets the order of the result, whatever the order of the entities.
    CategorySet present;
    for (const auto& e : entities) present.insert(e.category);
    std::vector<EntityCategory> out;
    present.forEach([&](EntityCategory c) { out.push_back(c); });
    return out;
}

std::set<std::int64_t> ScanResult::findingIDs(const ColumnDecision& decision) const {
    // Copied into a set so that each finding costs one lookup rather than a walk through the
    // decision's list.
    const std::set<std::int64_t> segmentIDs(decision.segmentIDs.begin(), decision.segmentIDs.end());
    std::set<std::int64_t> out;
    for (const auto& f : findings)
        if (segmentIDs.count(f.segmentID)) out.insert(f.id);
    return out;
}

const ColumnDecision* ScanResult::columnDecision(std::int64_t segmentID) const {
    for (const auto& d : columnDecisions)
        if (std::find(d.segmentIDs.begin(), d.segmentIDs.end(), segmentID) != d.segmentIDs.end()) return &d;
    return nullptr;
}

}  // namespace tarnwick

// Mixes the fields that operator== compares. The using directive makes the file-local helpers
// visible, as this specialization lies outside their namespace.
std::size_t std::hash<tarnwick::Finding>::operator()(const tarnwick::Finding& f) const noexcept {
    using namespace tarnwick;
    std::size_t h = std::hash<std::int64_t>{}(f.id);
    hashCombine(h, std::hash<std::int64_t>{}(f.segmentID));
    hashCombine(h, detectionHash(f.detection));
    hashText(h, f.entityID);
    return h;
}

std::size_t std::hash<tarnwick::Entity>::operator()(const tarnwick::Entity& e) const noexcept {
    using namespace tarnwick;
    std::size_t h = textHash(e.id);
    hashCombine(h, static_cast<std::size_t>(e.category));
    hashText(h, e.text);
    hashTexts(h, e.variants);
    hashCombine(h, std::hash<std::int64_t>{}(e.occurrenceCount));
    hashCombine(h, hashDouble(e.confidence));
    hashTexts(h, e.details);
    hashTexts(h, e.sources);
    hashCombine(h, e.findingIDs.size());
    for (auto id : e.findingIDs) hashCombine(h, std::hash<std::int64_t>{}(id));
    hashCombine(h, std::hash<std::int64_t>{}(e.firstPosition));
    return h;
}
