/*
 * Places segments on a target text and carries spans over to it. SegmentAlignment::align moves a
 * cursor through the target, trying an exact search for each segment and then a common-subsequence
 * table over a limited window. The fragments it returns pair segment offsets with target
 * locations; project, markCovered and isIncomplete work from them, and holdsText compares the two
 * original texts. Normalising replaces one unit by one unit, so offsets found in the normalised
 * copies also hold in the originals. A Budget passed to several align calls keeps its state
 * between them.
 */
#include "core/preview/SegmentAlignment.hpp"

#include <algorithm>
#include <cstring>

#include "core/document/DetectorContracts.hpp"

namespace tarnwick {
namespace {

constexpr std::int64_t fallbackWindow = 2000;
// With a full window, a core of 1236 units needs 1236 * 3236 = 3,999,696 cells and is still tried;
// one of 1237 units is skipped.
constexpr std::int64_t fallbackCellLimit = 4'000'000;
constexpr std::int64_t shortestRun = 3;

// First occurrence of `needle` at or after `from`, in time linear in both (Knuth-Morris-Pratt): a
// page of repeated characters must not make every search quadratic.
std::optional<std::int64_t> search(std::u16string_view needle, std::u16string_view text, std::size_t from) {
    if (from > text.size()) return std::nullopt;
    if (needle.empty()) return static_cast<std::int64_t>(from);
    // border[i] is the length of the longest proper prefix of the needle that also ends at i;
    // "abab" gives 0, 0, 1, 2. After a mismatch the search falls back through these lengths and
    // never rereads earlier text.
    std::vector<std::size_t> border(needle.size(), 0);
    for (std::size_t i = 1, k = 0; i < needle.size(); ++i) {
        while (k > 0 && needle[i] != needle[k]) k = border[k - 1];
        if (needle[i] == needle[k]) ++k;
        border[i] = k;
    }
    for (std::size_t i = from, k = 0; i < text.size(); ++i) {
        while (k > 0 && text[i] != needle[k]) k = border[k - 1];
        if (text[i] == needle[k]) ++k;
        if (k == needle.size()) return static_cast<std::int64_t>(i + 1 - needle.size());
    }
    return std::nullopt;
}

}  // namespace

void SegmentAlignment::Budget::checkCancellation() const {
    if (cancelled_ && cancelled_()) throw CancellationError();
}

bool SegmentAlignment::Budget::take(std::int64_t work) {
    // Refusal is sticky: with 100 left, take(150) leaves the 100 in place, yet a following
    // take(10) is refused too.
    if (exhausted_ || work > remaining_) {
        exhausted_ = true;
        return false;
    }
    remaining_ -= work;
    return true;
}

bool SegmentAlignment::isSpaceUnit(char16_t u) {
    // U+FFFC, the object replacement character, counts as a space here, so project may pass over
    // it.
    return (u >= 0x09 && u <= 0x0D) || u == 0x20 || u == 0xA0 || (u >= 0x2000 && u <= 0x200A) || u == 0x2028 ||
           u == 0x2029 || u == 0x202F || u == 0x205F || u == 0x3000 || u == 0xFFFC;
}

bool SegmentAlignment::isBlankUnit(char16_t u) {
    return isSpaceUnit(u) || u == 0xAD || (u >= 0x200B && u <= 0x200D) || u == 0xFEFF;
}

std::u16string SegmentAlignment::normalize(std::u16string_view text) {
    std::u16string out(text);
    for (char16_t& u : out) {
        if (isSpaceUnit(u))
            u = u' ';
        else if (u == 0x2011)
            u = u'-';
    }
    return out;
}

std::optional<std::int64_t> SegmentAlignment::find(std::u16string_view needle, std::u16string_view text,
                                                   std::int64_t from) {
    // A negative start is raised to 0, since the cast would turn it into a huge index.
    return search(needle, text, static_cast<std::size_t>(std::max<std::int64_t>(from, 0)));
}

std::vector<SegmentAlignment::Run> SegmentAlignment::lcsRuns(std::u16string_view a, std::u16string_view b) {
    std::vector<Run> runs;
    const std::size_t n = a.size(), m = b.size();
    if (n == 0 || m == 0) return runs;
    const std::size_t width = m + 1;
    // Cell (i, j) holds the length of the longest common subsequence of a from i on and b from j
    // on. The extra row and column stay 0 as the base case. Filling from the end lets the walk
    // below go forwards.
    std::vector<std::uint16_t> d((n + 1) * width, 0);
    const auto at = [&](std::size_t i, std::size_t j) -> std::uint16_t& { return d[i * width + j]; };
    for (std::size_t i = n; i-- > 0;)
        for (std::size_t j = m; j-- > 0;) {
            if (a[i] == b[j]) {
                const std::uint16_t next = at(i + 1, j + 1);
                at(i, j) = next == 65535 ? next : static_cast<std::uint16_t>(next + 1);
            } else {
                at(i, j) = std::max(at(i + 1, j), at(i, j + 1));
            }
        }
    std::optional<Run> current;
    const auto close = [&] {
        // Leaves current as it is, because the walk either overwrites it or has ended.
        if (!current || current->length < shortestRun) return;
        const auto piece = a.substr(static_cast<std::size_t>(current->a), static_cast<std::size_t>(current->length));
        if (piece.find_first_not_of(u' ') != std::u16string_view::npos) runs.push_back(*current);
    };
    std::size_t i = 0, j = 0;
    while (i < n && j < m) {
        // Applies the same 65535 cap as the fill, so a match in a saturated cell is still taken.
        if (a[i] == b[j] && at(i, j) == static_cast<std::uint16_t>(std::min<int>(at(i + 1, j + 1) + 1, 65535))) {
            const auto si = static_cast<std::int64_t>(i), sj = static_cast<std::int64_t>(j);
            // A run grows only while both sides advance together. For a = "abcXdef" and b =
            // "abcdef" the X ends the first run, giving {0, 0, 3} and {4, 3, 3}.
            if (current && current->a + current->length == si && current->b + current->length == sj) {
                ++current->length;
            } else {
                close();
                current = Run{si, sj, 1};
            }
            ++i;
            ++j;
        } else if (at(i + 1, j) >= at(i, j + 1)) {
            ++i;
        } else {
            ++j;
        }
    }
    close();
    return runs;
}

std::vector<SegmentAlignment::Fragment> SegmentAlignment::align(
    const std::vector<std::pair<std::int64_t, std::u16string_view>>& segments, std::u16string_view target,
    Budget* budget) {
    if (budget && budget->exhausted()) return {};
    const std::u16string t = normalize(target);
    const auto targetLength = static_cast<std::int64_t>(t.size());
    std::vector<Fragment> out;
    std::int64_t cursor = 0;
    for (const auto& [id, text] : segments) {
        if (budget) budget->checkCancellation();
        const std::u16string s = normalize(text);
        const auto first = s.find_first_not_of(u' ');
        // A segment of spaces alone gets no fragment and does not move the cursor.
        if (first == std::u16string::npos) continue;
        const auto last = s.find_last_not_of(u' ');
        const auto lead = static_cast<std::int64_t>(first);
        const std::u16string_view core = std::u16string_view(s).substr(first, last - first + 1);
        const auto coreLength = static_cast<std::int64_t>(core.size());
        // With a budget the search reads no further than the budget allows.
        const std::int64_t searchEnd =
            budget ? std::min(targetLength, cursor + budget->remaining() + coreLength) : targetLength;
        const auto p = find(core, std::u16string_view(t).substr(0, static_cast<std::size_t>(searchEnd)), cursor);
        if (budget) {
            budget->spend((p ? *p + coreLength : searchEnd) - cursor);
            // A miss in a shortened search says nothing about the rest of the target, so aligning
            // stops instead of trying the fallback. With the cursor at 0, 100 units of work left
            // and a core of 10, the search ends at 110.
            if (!p && searchEnd < targetLength) {
                budget->exhaust();
                return out;
            }
        }
        if (p) {
            out.push_back(Fragment{id, lead, *p, coreLength});
            cursor = *p + coreLength;
            continue;
        }
        const std::int64_t windowEnd = std::min(cursor + coreLength + fallbackWindow, targetLength);
        if (windowEnd <= cursor) continue;
        const std::int64_t windowLength = windowEnd - cursor;
        // Dividing avoids overflow in the product; the check above guarantees a window length
        // above 0.
        if (coreLength > fallbackCellLimit / windowLength) continue;
        if (budget && !budget->take(coreLength * windowLength)) return out;
        const auto runs = lcsRuns(core, std::u16string_view(t).substr(static_cast<std::size_t>(cursor),
                                                                       static_cast<std::size_t>(windowLength)));
        std::int64_t matched = 0;
        for (const Run& r : runs) matched += r.length;
        const auto nonSpace = static_cast<std::int64_t>(std::count_if(core.begin(), core.end(), [](char16_t u) { return u != u' '; }));
        // Weak matches are discarded: a core with 40 non-space units needs at least 12 matched
        // units. The cursor stays put after a fallback, so the next segment is searched from the
        // same place.
        if (nonSpace > 0 && !runs.empty() && static_cast<double>(matched) / static_cast<double>(nonSpace) >= 0.3)
            for (const Run& r : runs) out.push_back(Fragment{id, r.a + lead, r.b + cursor, r.length});
    }
    return out;
}

void SegmentAlignment::markCovered(std::vector<bool>& units, const std::vector<Fragment>& fragments) {
    const auto size = static_cast<std::int64_t>(units.size());
    for (const Fragment& f : fragments) {
        const std::int64_t from = std::clamp<std::int64_t>(f.segmentOffset, 0, size);
        // Using from as the lower bound keeps the range from running backwards when a fragment
        // lies outside the segment.
        const std::int64_t to = std::clamp<std::int64_t>(f.segmentOffset + f.length, from, size);
        std::fill(units.begin() + from, units.begin() + to, true);
    }
}

bool SegmentAlignment::isIncomplete(std::u16string_view text, const std::vector<Fragment>& fragments) {
    std::vector<bool> covered(text.size(), false);
    markCovered(covered, fragments);
    // Uncovered blank units do not count as missing, so an empty or blank text is complete even
    // without fragments.
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!covered[i] && !isBlankUnit(text[i])) return true;
    return false;
}

std::optional<Span> SegmentAlignment::project(Span span, const std::vector<Fragment>& fragments, std::int64_t gapLimit,
                                              std::optional<std::u16string_view> units) {
    if (span.length <= 0 || fragments.empty()) return std::nullopt;
    const std::int64_t e = span.location + span.length;
    // x is the next span unit to place, and reached is where the last placed piece ended in the
    // target. Take fragments 0 to 100 with length 5 and 6 to 106 with length 4, and a space at
    // offset 5. The span at 3 with length 5 then takes 103 to 105, crosses the space, takes 106 to
    // 108 and yields {103, 5}.
    std::int64_t x = span.location;
    bool used = false;
    std::int64_t first = 0, reached = 0;
    for (const Fragment& f : fragments) {
        const std::int64_t o = f.segmentOffset, k = f.length;
        if (o + k <= x) continue;
        if (x < o) {
            // A hole between fragments is crossed only if the segment's units are known and those
            // in it are all space units; invisible units such as a soft hyphen do not qualify.
            if (!units) return std::nullopt;
            const std::int64_t holeEnd = std::min(o, e);
            for (std::int64_t i = std::max<std::int64_t>(x, 0); i < holeEnd; ++i)
                if (i >= static_cast<std::int64_t>(units->size()) || !isSpaceUnit((*units)[static_cast<std::size_t>(i)]))
                    return std::nullopt;
            if (x < 0) return std::nullopt;
            x = o;
            if (e <= o) break;
        }
        const std::int64_t t = f.location + (x - o);
        // Pieces must follow each other closely in the target. With a limit of 2 and the last
        // piece ending at 40, the next may start at 40 to 42.
        if (used && (t < reached || t - reached > gapLimit)) return std::nullopt;
        const std::int64_t taken = std::min(o + k, e) - x;
        if (!used) first = t;
        used = true;
        reached = t + taken;
        x += taken;
        if (x >= e) return Span{first, reached - first};
    }
    // Reached with success when the span ends in spaces before the next fragment; the result then
    // stops at the last placed unit. A span running past the last fragment gives nothing.
    if (used && x >= e) return Span{first, reached - first};
    return std::nullopt;
}

bool SegmentAlignment::holdsText(std::u16string_view target, Span range, std::u16string_view segmentText, Span span) {
    const auto visible = [](std::u16string_view text, Span s) {
        std::u16string out;
        const auto size = static_cast<std::int64_t>(text.size());
        const std::int64_t from = std::clamp<std::int64_t>(s.location, 0, size);
        const std::int64_t to = std::clamp<std::int64_t>(s.location + s.length, from, size);
        for (std::int64_t i = from; i < to; ++i) {
            const char16_t u = text[static_cast<std::size_t>(i)];
            if (isBlankUnit(u)) continue;
            out.push_back(u == 0x2011 ? u'-' : u);
        }
        return out;
    };
    // A range outside the target is rejected, whereas the segment span is merely cut to its text.
    if (range.location < 0 || range.location + range.length > static_cast<std::int64_t>(target.size())) return false;
    return visible(target, range) == visible(segmentText, span);
}

}  // namespace tarnwick
