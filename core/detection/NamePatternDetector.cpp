/*
 * Finds people's names by what stands next to them: a title, a form label, a greeting or an
 * attendee-list heading. detect() runs these rules in turn and puts a cheap test of a necessary
 * condition in front of each, so that the large patterns are tried only where they could succeed.
 * The label and greeting rules share labelledNames(), which tries a pattern at start positions
 * collected beforehand, while titles are found by walking tokens and initials by splitting a list
 * line. The patterns and the keyword tables that choose their start positions have to be changed
 * together. Results are appended rule by rule, not in text order, and no rule looks at what
 * another has added, so detections can overlap.
 */
#include <algorithm>

#include "core/detection/FormVocabulary.hpp"
#include "core/detection/GuidedSearch.hpp"
#include "core/detection/HeuristicLists.hpp"
#include "core/detection/HeuristicText.hpp"
#include "core/detection/NameDetectors.hpp"
#include "core/detection/PersonNames.hpp"
#include "core/document/Unicode.hpp"

namespace tarnwick {

namespace {

using PersonNames::Token;

// Only the label ignores case; the group (?i:...) closes before the colon, so the name part joined
// behind it still tells capitals from small letters. The blanks around the colon exclude line
// feeds, so the name has to stand on the label's own line. A new alternative here also needs its
// first word in labelStarts(), or it is not tried.
constexpr std::u16string_view labelPrefix =
    u"\\b(?i:full[ \\t]+name|first[ \\t]+name|last[ \\t]+name|surname|name|patient(?:[ \\t]+name)?"
    u"|client(?:[ \\t]+name)?|employee(?:[ \\t]+name)?|claimant|defendant|plaintiff|applicant|respondent"
    u"|tenant|landlord|witness|witnessed[ \\t]+by|signed|signed[ \\t]+by|signature|contact(?:[ \\t]+person)?"
    u"|emergency[ \\t]+contact|attn|attention|guardian|parent|spouse|partner|next[ \\t]+of[ \\t]+kin"
    u"|prepared[ \\t]+(?:by|for)|approved[ \\t]+by|reviewed[ \\t]+by|checked[ \\t]+by|requested[ \\t]+by"
    u"|referred[ \\t]+by|author|present|apologies|attendees|participants|chair|chaired[ \\t]+by|cc|bcc"
    u"|consultant|gp|key[ \\t]+worker|social[ \\t]+worker|line[ \\t]+manager|account[ \\t]+holder|cardholder"
    u"|payee|beneficiary(?:[ \\t]+name)?|imię[ \\t]+i[ \\t]+nazwisko|nom|nombre|nome|vorname|nachname)"
    u"[ \\t]*:[ \\t]*";

// Group 1 is the name that labelledNames() reads. It takes up to three initials, a capitalised
// word and at most three further words, each with up to three particles before it: in "Jan van der
// Berg", "van der Berg" is a single repetition. A word wholly in capitals is accepted only after
// the first word.
constexpr std::u16string_view namePart =
    u"((?:\\p{Lu}\\.[ \\t\\u00A0]?){0,3}(?:Mc|Mac|O['’]|D['’])?\\p{Lu}\\p{Ll}+(?:-\\p{Lu}\\p{Ll}+)*"
    u"(?:[ \\t\\u00A0]+(?:(?:van|von|de|da|del|della|der|den|di|du|la|le|ter|ten|bin|al|el|zu|dos|das)"
    u"[ \\t\\u00A0]+){0,3}(?:(?:Mc|Mac|O['’]|D['’])?\\p{Lu}\\p{Ll}+(?:-\\p{Lu}\\p{Ll}+)*"
    u"|\\p{Lu}{2,}(?:-\\p{Lu}{2,})?)){0,3})";

// Two to four words in capitals; a single one, as in "Name: PENDING", is not enough. The closing
// look-ahead stops backtracking from cutting a word short: "JOHN SMITHson" gives no match rather
// than "JOHN SMIT".
constexpr std::u16string_view upperNamePart =
    u"(\\p{Lu}{2,}(?:[-'’]\\p{Lu}{2,})*(?:[ \\t\\u00A0]+\\p{Lu}{2,}(?:[-'’]\\p{Lu}{2,})*){1,3})(?![\\p{L}])";

// The form "SMITH, John A.": a surname in capitals, a comma, a given name and at most one more
// name or initial.
constexpr std::u16string_view surnameFirstPart =
    u"(\\p{Lu}{2,}(?:[-'’]\\p{Lu}{2,})*,[ \\t\\u00A0]+(?:Mc|Mac|O['’]|D['’])?\\p{Lu}\\p{Ll}+(?:-\\p{Lu}\\p{Ll}+)*"
    u"(?:[ \\t\\u00A0]+(?:(?:Mc|Mac|O['’]|D['’])?\\p{Lu}\\p{Ll}+(?:-\\p{Lu}\\p{Ll}+)*|\\p{Lu}\\.?))?)(?![\\p{L}])";

// Unlike the labels, greetings are matched with their case as written, which is what allows
// mayStartGreeting() to demand a capital.
constexpr std::u16string_view greetingPrefix =
    u"\\b(?:Dear|Hi|Hello|Hey|Hiya|Morning|Good[ \\t]+(?:morning|afternoon|evening)|Dzień[ \\t]+dobry|Cześć"
    u"|Witaj|Szanowny[ \\t]+Panie|Szanowna[ \\t]+Pani|Liebe|Lieber|Hallo|Moin|Servus|Hoi|Beste|Cher|Chère"
    u"|Bonjour|Salut|Querido|Querida|Hola|Olá|Gentile|Caro|Cara|Ciao|Hej)[ \\t]+";

// A look-ahead, so the punctuation is required but stays outside the match. "Hi Anna," matches,
// while "Hi Anna" at the very end of the text does not.
constexpr std::u16string_view greetingEnd = u"(?=[ \\t]*[,!\\n:])";

// Group 1 is the rest of the heading's line. The headings begin with a, i or p, and
// mayHoldAttendeeList() relies on that; a heading with another first letter needs a change there
// too.
constexpr std::u16string_view attendeeList =
    u"(?im)^[ \\t]*(?:present|apologies|attendees|participants|in[ \\t]+attendance|absent|attending)"
    u"[ \\t]*:[ \\t]*([^\\n]+)";

std::u16string joined(std::initializer_list<std::u16string_view> parts) {
    std::u16string out;
    for (std::u16string_view p : parts) out += p;
    return out;
}

// Words that cannot open a name; labelledNames() drops a match that begins with one.
const heuristics::WordTable& nonNameWords() {
    static const heuristics::WordTable set(heuristic_lists::nonNameWords);
    return set;
}

// Two or three capitals, or one or two, an apostrophe and a capital, such as "JS" or "JO'B". It
// has no anchors, so it has to be used with matchesEntirely().
const Pattern& initialsPattern() {
    static const Pattern pattern(u"(?:\\p{Lu}{2,3}|\\p{Lu}{1,2}['’]\\p{Lu})");
    return pattern;
}

constexpr double titleConfidence = 0.85;
constexpr double labelConfidence = 0.8;
constexpr double greetingConfidence = 0.7;
constexpr double attendeeConfidence = 0.6;

// Tells whether a name proper can begin at this token. A small word counts only as a particle, and
// a title does not count, so with stacked titles the walk starts at the name and then steps back
// over them.
bool canStartName(const Token& t) {
    switch (t.shape) {
        case Token::Shape::initial:
            return true;
        case Token::Shape::lower:
            return PersonNames::particles().contains(t.lower);
        case Token::Shape::capitalised: {
            // Trailing dots are taken off before the lookup, so "dr." is looked up as "dr".
            std::u16string_view lower = t.lower;
            while (!lower.empty() && lower.back() == u'.') lower.remove_suffix(1);
            return !PersonNames::titles().contains(lower);
        }
        default:
            return false;
    }
}

// Steps back over up to three blanks before `position`; the title that ends there, if any.
std::optional<std::int64_t> titleAcrossBlanks(std::int64_t position, std::u16string_view text) {
    // At least one blank has to separate the title from the name.
    if (position <= 0 || !heuristics::isBlank(text[static_cast<std::size_t>(position - 1)])) return std::nullopt;
    std::int64_t p = position;
    // For "Dr.  Smith" with two blanks, two steps put p right after the dot, where the title ends.
    for (int steps = 0; steps < 3 && p > 0 && heuristics::isBlank(text[static_cast<std::size_t>(p - 1)]); ++steps)
        --p;
    return PersonNames::titleBefore(p, text);
}

// Every greeting begins with a capital and, in any letter case, with one of these.
bool mayStartGreeting(std::u16string_view text, std::size_t at) {
    // Some entries are stems for several greetings: "szanown" stands for Szanowny and Szanowna,
    // "liebe" also for Lieber. A greeting added to greetingPrefix needs an entry here.
    static const guided::AsciiKeywords greetings{
        u"dear",   u"hi",       u"hello",   u"hey",     u"morning",   u"good",    u"dzie\u0144", u"cze\u015B\u0107",
        u"witaj",  u"szanown",  u"liebe",   u"hallo",   u"moin",      u"servus",  u"hoi",         u"beste",
        u"cher",   u"ch\u00E8re", u"bonjour", u"salut", u"querid",   u"hola",    u"ol\u00E1",   u"gentile",
        u"caro",   u"cara",     u"ciao",    u"hej"};
    return guided::isAsciiUpperUnit(text[at]) && guided::mayBeWordStart(text, at) && greetings.mayBeginAt(text, at);
}

// Where a label can begin: at a word start, with one of these keywords in any letter case, and
// with a colon after the first unit that is neither an ASCII letter, a blank nor non-ASCII (the
// keyword, its case-folded forms and the blanks before the colon are all such units). Shared by the
// three label patterns. Only the run of such units right before each colon can hold a start, so the
// text is searched for colons and just those runs are looked at.
std::vector<std::size_t> labelStarts(std::u16string_view text) {
    // Stems again: "nom" also stands for nombre and nome, "witness" for "witnessed by".
    static const guided::AsciiKeywords labels{
        u"full",      u"first",      u"last",      u"surname",     u"name",       u"patient",    u"client",
        u"employee",  u"claimant",   u"defendant", u"plaintiff",   u"applicant",  u"respondent", u"tenant",
        u"landlord",  u"witness",    u"signed",    u"signature",   u"contact",    u"emergency",  u"attn",
        u"attention", u"attendees",  u"guardian",  u"parent",      u"partner",    u"participants", u"spouse",
        u"next",      u"prepared",   u"approved",  u"reviewed",    u"checked",    u"requested",  u"referred",
        u"author",    u"present",    u"apologies", u"chair",       u"cc",         u"bcc",        u"consultant",
        u"gp",        u"key",        u"social",    u"line",        u"account",    u"cardholder", u"payee",
        u"beneficiary", u"imi\u0119", u"nom",     u"vorname",     u"nachname"};
    const auto inLabel = [](char16_t c) {
        return c >= 0x80 || c == u' ' || c == u'\t' || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
    };
    std::vector<std::size_t> out;
    for (std::size_t colon = text.find(u':'); colon != std::u16string_view::npos; colon = text.find(u':', colon + 1)) {
        // In "Re: Full name: Ann" the second colon's run goes back to the first colon and yields
        // two starts, "Full" at 4 and "name" at 9. A colon is not a label unit, so runs never
        // overlap and the positions come out ascending without duplicates.
        std::size_t from = colon;
        while (from > 0 && inLabel(text[from - 1])) --from;
        for (std::size_t at = from; at < colon; ++at)
            if (guided::mayBeWordStart(text, at) && labels.mayBeginAt(text, at)) out.push_back(at);
    }
    return out;
}

// Ends a line for ICU's multi-line mode.
bool isLineEnd(char16_t c) {
    if (c > u'\r' && c < 0x85) return false;  // nearly every unit
    // Line feed to carriage return also takes in vertical tab and form feed; the others are next
    // line, line separator and paragraph separator.
    return c >= u'\n' && (c <= u'\r' || c == 0x85 || c == 0x2028 || c == 0x2029);
}

// Every attendee list begins a line, after blanks, with a, i or p in either case; a line begins
// after any of the terminators ICU's multi-line mode knows.
bool mayHoldAttendeeList(std::u16string_view text) {
    const std::size_t n = text.size();
    for (std::size_t i = 0;; ++i) {
        // A line begins at i.
        while (i < n && (text[i] == u' ' || text[i] == u'\t')) ++i;
        if (i == n) return false;
        const char16_t c = text[i];
        // A non-ASCII unit is not judged here; true merely lets the pattern decide.
        if (c >= 0x80) return true;
        // Setting bit 0x20 turns an ASCII capital into its small letter: 0x41 becomes 0x61.
        const char16_t folded = c | 0x20;
        if (folded == u'a' || folded == u'i' || folded == u'p') return true;
        // The next begins after the next line end, which may be this very unit.
        while (!isLineEnd(text[i]))
            if (++i == n) return false;
    }
}

// Whether a text holds a colon, and whether it holds a colon, comma, exclamation mark or line feed:
// one pass up to the first of them, then a search for a colon only, instead of a search per set.
struct StopUnits {
    // A colon is itself one of the greeting ends, so colon being true implies greetingEnd.
    bool colon = false;
    bool greetingEnd = false;
};

StopUnits stopUnitsIn(std::u16string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c == u':') return {true, true};
        // No colon was met up to i, so the search can begin behind it.
        if (c == u',' || c == u'!' || c == u'\n') return {text.find(u':', i + 1) != std::u16string_view::npos, true};
    }
    return {};
}

// Compiled once per process; every detector value shares them.
const Pattern& labelledPattern() {
    static const Pattern pattern(joined({labelPrefix, namePart}));
    return pattern;
}
const Pattern& labelledUpperPattern() {
    static const Pattern pattern(joined({labelPrefix, upperNamePart}));
    return pattern;
}
const Pattern& labelledSurnameFirstPattern() {
    static const Pattern pattern(joined({labelPrefix, surnameFirstPart}));
    return pattern;
}
const Pattern& salutationPattern() {
    static const Pattern pattern(joined({greetingPrefix, namePart, greetingEnd}));
    return pattern;
}
const Pattern& attendeesPattern() {
    static const Pattern pattern(attendeeList);
    return pattern;
}

}  // namespace

// The base is constructed before the members, so identifier_ is ready when source_ is made from
// it.
NamePatternDetector::NamePatternDetector()
    : RuleDetector(u"rules.namePattern", {EntityCategory::person}),
      source_(identifier_),
      labelled_(labelledPattern()),
      labelledUpper_(labelledUpperPattern()),
      labelledSurnameFirst_(labelledSurnameFirstPattern()),
      salutation_(salutationPattern()),
      attendees_(attendeesPattern()) {}

std::vector<Detection> NamePatternDetector::detect(std::u16string_view text) const {
    std::vector<Detection> out;
    // The label, greeting and initials patterns all need a capital letter, so a text without one
    // can skip them.
    if (text.size() <= 3 || !heuristics::containsUppercase(text)) return out;
    namesAfterTitles(text, out);
    // Every label and attendee match holds a colon, every greeting one of ",!:" or a line feed; without
    // them the keyword alternations need not be tried at every word start.
    const StopUnits stops = stopUnitsIn(text);
    const bool colon = guided::mayMatch(stops.colon);
    if (colon) {
        // Collected once and reused by the three label patterns, which share labelPrefix and thus
        // their possible starts.
        const std::vector<std::size_t> starts = labelStarts(text);
        if (guided::mayMatch(!starts.empty())) {
            // At most one of the three can match after a given label. The mixed form needs a small
            // letter, dot or apostrophe behind its first capital; the other two need a second
            // capital, and then differ in whether a comma or a blank follows the first word.
            labelledNames(labelled_, labelConfidence, u"Name after a label", text, out, &starts);
            labelledNames(labelledSurnameFirst_, labelConfidence, u"Name after a label", text, out, &starts);
            labelledNames(labelledUpper_, labelConfidence, u"Name after a label", text, out, &starts);
        }
    }
    if (colon || guided::mayMatch(stops.greetingEnd)) {
        // Asked only at the capitals: a call for every unit of the text cost more than the tries.
        std::vector<std::size_t> starts;
        for (std::size_t at = 0; at < text.size(); ++at)
            if (guided::isAsciiUpperUnit(text[at]) && mayStartGreeting(text, at)) starts.push_back(at);
        labelledNames(salutation_, greetingConfidence, u"Name in a greeting", text, out, &starts);
    }
    if (colon && guided::mayMatch(mayHoldAttendeeList(text))) attendeeInitials(text, out);
    return out;
}

void NamePatternDetector::namesAfterTitles(std::u16string_view text, std::vector<Detection>& out) const {
    if (!guided::mayMatch(PersonNames::holdsTitleBeforeBlank(text))) return;
    const std::vector<Token>& tokens = PersonNames::keptTokens(text);
    std::vector<std::size_t> runs;
    // End of the last reported name. Tokens starting before it belong to that name and cannot open
    // another.
    std::int64_t covered = 0;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const Token& t = tokens[i];
        if (t.range.start < covered || !canStartName(t)) continue;
        // The token has to follow a title directly; start then moves left to the title's first
        // unit.
        auto start = titleAcrossBlanks(t.range.start, text);
        if (!start) continue;
        // Up to three stacked titles (Prof. Dr. Ing.).
        for (int stacked = 0; stacked < 2; ++stacked) {
            const auto earlier = titleAcrossBlanks(*start, text);
            if (!earlier) break;
            start = earlier;
        }
        // Computed at the first title found and kept for later ones; an empty vector means it has
        // not been filled yet.
        if (runs.empty()) runs = PersonNames::passableRuns(tokens, text);
        const auto last = PersonNames::nameRunEnd(i, tokens, text, 4, &runs);
        // Nothing is marked as covered here, so the next token still gets its own try.
        if (!last) continue;
        const std::int64_t end = tokens[*last].range.end;
        static const InternedText detail(u"Name after a title");
        // The span runs from the first title to the end of the name, so "Dr. Smith" is reported
        // whole.
        out.push_back(Detection::fromSpan(Span{*start, end - *start}, text, EntityCategory::person, titleConfidence,
                                          DetectionStrength::heuristic, source_, detail));
        covered = end;
    }
}

void NamePatternDetector::labelledNames(const Pattern& pattern, double confidence, std::u16string_view detail,
                                        std::u16string_view text, std::vector<Detection>& out,
                                        const std::vector<std::size_t>* starts) const {
    // Called for each match; it filters by the first word and reports group 1 only, leaving the
    // label or greeting outside the span.
    const auto visit = [&](const Pattern::Matcher& m) {
        if (!m.participated(1)) return;
        const Span name = m.range(1);
        const std::u16string_view nameText = m.text(1);
        // The first word decides whether the match is kept. Commas are trimmed from it because the
        // surname-first form yields "SMITH," where the lookup needs "SMITH".
        std::u16string_view firstWord;
        for (std::size_t i = 0; i < nameText.size(); ++i) {
            if (nameText[i] == u' ') continue;
            const std::size_t end = nameText.find(u' ', i);
            firstWord = nameText.substr(i, end == std::u16string_view::npos ? std::u16string_view::npos : end - i);
            break;
        }
        while (!firstWord.empty() && firstWord.front() == u',') firstWord.remove_prefix(1);
        while (!firstWord.empty() && firstWord.back() == u',') firstWord.remove_suffix(1);
        // Names that begin with a title are left to namesAfterTitles().
        if (nonNameWords().contains(firstWord) || PersonNames::isTitle(firstWord)) return;
        out.push_back(Detection::fromSpan(name, text, EntityCategory::person, confidence, DetectionStrength::heuristic,
                                          source_, detail));
    };
    // The positions were filtered when they were collected, so the predicate accepts each of them.
    if (starts)
        guided::forEachMatchAmong(pattern, text, *starts, [](std::u16string_view, std::size_t) { return true; }, visit);
    else
        guided::forEachPlainMatch(pattern, text, visit);
}

// Splits each attendee line at commas and semicolons and reports the items that consist of
// initials alone; full names in the list are not reported here.
void NamePatternDetector::attendeeInitials(std::u16string_view text, std::vector<Detection>& out) const {
    Pattern::Matcher m = attendees_.matcher(text);
    while (m.find()) {
        if (!m.participated(1)) continue;
        const Span list = m.range(1);
        std::int64_t itemStart = list.location;
        const std::int64_t listEnd = list.end();
        // The loop includes listEnd so that the last item, which has no separator after it, is
        // handled too. The test for listEnd comes first because that index may lie just past the
        // text.
        for (std::int64_t i = list.location; i <= listEnd; ++i) {
            const bool boundary = i == listEnd || text[static_cast<std::size_t>(i)] == u',' ||
                                  text[static_cast<std::size_t>(i)] == u';';
            if (!boundary) continue;
            std::int64_t start = itemStart;
            std::int64_t end = i;
            // Moved on before the checks below, which may skip this item with continue.
            itemStart = i + 1;
            auto isSpaceOrTab = [&](std::int64_t at) {
                const char16_t c = text[static_cast<std::size_t>(at)];
                return c == u' ' || c == u'\t';
            };
            while (start < end && isSpaceOrTab(start)) ++start;
            while (end > start && isSpaceOrTab(end - 1)) --end;
            std::u16string_view item = text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
            const std::size_t bracket = item.find(u'(');
            if (bracket != std::u16string_view::npos) {
                // "JS (chair)" counts as JS.
                std::u16string_view before = item.substr(0, bracket);
                // The offset of the trimmed view inside before, plus its length, cuts blanks off
                // the end only. For "JS (chair)", "JS " becomes "JS" and still begins at start,
                // which the span below depends on.
                const std::u16string_view trimmed = unicode::trimmedView(before);
                item = before.substr(0, static_cast<std::size_t>(trimmed.data() - before.data()) + trimmed.size());
            }
            // Two separators in a row, or a trailing one, leave an empty item.
            if (item.empty() || !initialsPattern().matchesEntirely(item)) continue;
            // Currency codes and legal form suffixes can look just like two or three initials.
            if (FormVocabulary::currencyCodes().contains(item) || FormVocabulary::isLegalFormSuffix(item)) continue;
            static const InternedText detail(u"Initials in an attendee list");
            out.push_back(Detection::fromSpan(Span{start, static_cast<std::int64_t>(item.size())}, text,
                                              EntityCategory::person, attendeeConfidence, DetectionStrength::heuristic,
                                              source_, detail));
        }
    }
}

}  // namespace tarnwick
