#include "platform/names/WordListNameTagger.hpp"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "core/detection/CountryNames.hpp"
#include "core/detection/OrganizationDetector.hpp"
#include "core/detection/PersonNames.hpp"
#include "core/detection/WordLists.hpp"
#include "core/document/Pattern.hpp"
#include "core/document/Unicode.hpp"
#include "platform/names/PlaceNames.hpp"

namespace tarnwick {

namespace {

using Shape = PersonNames::Token::Shape;

struct Word {
    std::size_t start = 0;
    std::size_t end = 0;
    Shape shape = Shape::other;  // capitalised, upper, or any other: the tagger asks no more
    std::u16string lower;        // of capitalised and upper words only
};

constexpr std::size_t maximumPlaceWords = 4;
constexpr std::size_t maximumPersonWords = 4;
constexpr std::size_t maximumOrganizationWords = 6;

// One word-break iterator per thread: making one per call costs more than tagging a sentence.
icu::BreakIterator* wordBreaker() {
    thread_local std::unique_ptr<icu::BreakIterator> breaker = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
        return U_SUCCESS(status) ? std::move(made) : nullptr;
    }();
    return breaker.get();
}

bool isWordStatus(int32_t status) { return status >= UBRK_WORD_LETTER && status < UBRK_WORD_IDEO_LIMIT; }

Word makeWord(std::u16string_view text, std::size_t start, std::size_t end) {
    Word w;
    w.start = start;
    w.end = end;
    const std::u16string_view word = text.substr(start, end - start);
    // Most words begin with a small letter or a digit, which no capitalised word or word in
    // capitals does.
    const char16_t first = word.front();
    if ((first >= u'a' && first <= u'z') || (first >= u'0' && first <= u'9') || first == u'_') return w;
    w.shape = PersonNames::shape(word, end < text.size() && text[end] == u'.');
    if (w.shape != Shape::capitalised && w.shape != Shape::upper) return w;
    // Most name words are ASCII: lowered in place, the general mapping only for the others.
    w.lower.assign(word);
    for (char16_t& c : w.lower) {
        if (c >= 0x80) {
            w.lower = unicode::lowercased(word);
            break;
        }
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    }
    return w;
}

bool isAsciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Letters below U+0250 in the break iterator's eyes (word-break class ALetter): ASCII, Latin-1 and
// Latin Extended-A and -B, minus the signs and marks among them.
constexpr char16_t latinEnd = 0x250;

const std::array<bool, latinEnd>& latinLetters() {
    static const std::array<bool, latinEnd> table = [] {
        std::array<bool, latinEnd> letters{};
        for (UChar32 c = 0; c < latinEnd; ++c)
            letters[c] = u_getIntPropertyValue(c, UCHAR_WORD_BREAK) == U_WB_ALETTER;
        return letters;
    }();
    return table;
}

// Which of the runs below count as words. The iterator's: those its rules mark as letters (a run
// ending in a letter, or in an underscore after a letter or an underscore); the numbers it marks
// apart. ASCII text has always been read with every run that holds a letter or digit.
enum class WordRule { iterator, alphanumeric };

enum : std::uint8_t { letterUnit = 1, atUnit = 2, digitUnit = 4, underscoreUnit = 8 };

// Per unit below U+0250, what the runs below ask of it: one look-up instead of several tests.
const std::array<std::uint8_t, latinEnd>& latinClasses() {
    static const std::array<std::uint8_t, latinEnd> table = [] {
        const auto& letters = latinLetters();
        std::array<std::uint8_t, latinEnd> classes{};
        for (char16_t c = 0; c < latinEnd; ++c)
            classes[c] = static_cast<std::uint8_t>((letters[c] ? letterUnit : 0) | (c == u'@' ? atUnit : 0) |
                                                   (isAsciiDigit(c) ? digitUnit : 0) | (c == u'_' ? underscoreUnit : 0));
        return classes;
    }();
    return table;
}

// The break iterator's runs of a text of ASCII and Latin letters, at a fraction of its cost:
// letters, digits and underscores run together; a full stop or apostrophe between two letters, or
// a full stop, apostrophe, comma or semicolon between two digits, joins too. Nothing for any other
// text (marks, signs and punctuation beyond ASCII, other scripts), which the iterator must read.
// An ASCII text is read by the alphanumeric rule when `alphanumericIfAscii`, any other by the iterator's.
// Each run is handed to `add(start, end)` as it is found; false, with nothing handed, for text the
// iterator must read.
template <typename Add>
bool scanLatin(std::u16string_view text, bool alphanumericIfAscii, Add&& add) {
    const auto& classes = latinClasses();
    bool ascii = true;
    for (char16_t c : text) {
        if (c < 0x80) continue;
        if (c >= latinEnd || !(classes[c] & letterUnit)) return false;
        ascii = false;
    }
    const WordRule rule = ascii && alphanumericIfAscii ? WordRule::alphanumeric : WordRule::iterator;
    // The iterator's rules take "@" for a letter, unlike the character's own class.
    const std::uint8_t letter = rule == WordRule::iterator ? letterUnit | atUnit : letterUnit;
    const std::uint8_t inWord = letter | digitUnit | underscoreUnit;
    const auto is = [&classes](char16_t c, std::uint8_t mask) { return (classes[c] & mask) != 0; };
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        if (!is(text[i], inWord)) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        std::uint8_t seen = 0;
        while (true) {
            for (; i < n; ++i) {
                const std::uint8_t k = classes[text[i]];
                if (!(k & inWord)) break;
                seen |= k;
            }
            if (i + 1 >= n) break;
            const char16_t joiner = text[i];
            const char16_t before = text[i - 1];
            const char16_t after = text[i + 1];
            const bool joinsLetters = is(before, letter) && is(after, letter) && (joiner == u'.' || joiner == u'\'');
            const bool joinsDigits = is(before, digitUnit) && is(after, digitUnit) &&
                                     (joiner == u'.' || joiner == u'\'' || joiner == u',' || joiner == u';');
            if (!joinsLetters && !joinsDigits) break;
            ++i;
        }
        bool word = (seen & (letter | digitUnit)) != 0;
        if (rule == WordRule::iterator) {
            const char16_t last = text[i - 1];
            if (i - start == 1) word = is(last, letter);
            else if (last == u'_') word = !is(text[i - 2], digitUnit);
            else word = is(last, letter);
        }
        if (word) add(start, i);
    }
    return true;
}

}  // namespace

std::optional<std::vector<std::pair<std::size_t, std::size_t>>> WordListNameTagger::latinWords(
    std::u16string_view text) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    if (!scanLatin(text, false, [&out](std::size_t start, std::size_t end) { out.emplace_back(start, end); }))
        return std::nullopt;
    return out;
}

std::vector<std::pair<std::size_t, std::size_t>> WordListNameTagger::iteratorWords(std::u16string_view text) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    icu::BreakIterator* breaker = wordBreaker();
    if (!breaker) return out;
    UErrorCode status = U_ZERO_ERROR;
    UText ut = UTEXT_INITIALIZER;
    utext_openUChars(&ut, text.data(), static_cast<int64_t>(text.size()), &status);
    breaker->setText(&ut, status);
    if (U_FAILURE(status)) {
        utext_close(&ut);
        return out;
    }
    int32_t start = breaker->first();
    for (int32_t end = breaker->next(); end != icu::BreakIterator::DONE; start = end, end = breaker->next()) {
        if (!isWordStatus(breaker->getRuleStatus())) continue;
        out.emplace_back(static_cast<std::size_t>(start), static_cast<std::size_t>(end));
    }
    // The iterator keeps pointing at the text; leave it on nothing before the text goes.
    static const icu::UnicodeString nothing;
    breaker->setText(nothing);
    utext_close(&ut);
    return out;
}

namespace {

std::vector<Word> words(std::u16string_view text) {
    std::vector<Word> out;
    // Room for the words of running text (a word and its gap take six units or more), bounded for
    // long texts of few words; Latin text goes straight into words, without a list of runs first.
    out.reserve(std::min<std::size_t>(text.size() / 6 + 1, 4096));
    const auto add = [&](std::size_t start, std::size_t end) { out.push_back(makeWord(text, start, end)); };
    if (!scanLatin(text, true, add))
        for (const auto& [start, end] : WordListNameTagger::iteratorWords(text)) add(start, end);
    return out;
}

// Lower-case words are mostly ASCII, which NFC leaves as it is: such a word is its own key, and
// only another is composed, into `composed`.
std::u16string_view nfcKey(const std::u16string& lower, std::u16string& composed) {
    if (std::all_of(lower.begin(), lower.end(), [](char16_t c) { return c < 0x300; })) return lower;
    composed = unicode::nfc(lower);
    return composed;
}

bool isNameShaped(const Word& w) { return w.shape == Shape::capitalised || w.shape == Shape::upper; }

// Words of one name sit one to three blanks apart, or joined by a hyphen (Baden-Württemberg).
bool joins(std::u16string_view text, const Word& left, const Word& right) {
    if (right.start == left.end + 1 && (text[left.end] == u'-' || text[left.end] == u'\u2010')) return true;
    return PersonNames::isSpaceRun(text, static_cast<std::int64_t>(left.end), static_cast<std::int64_t>(right.start));
}

// A sentence begins here: nothing before but blanks after text start, a line break or . ! ? :
bool startsSentence(std::u16string_view text, std::size_t position) {
    while (position > 0 && (text[position - 1] == u' ' || text[position - 1] == u'\t')) --position;
    if (position == 0) return true;
    const char16_t c = text[position - 1];
    return c == u'\n' || c == u'\r' || c == u'.' || c == u'!' || c == u'?' || c == u':' || c == u'\u2028';
}

std::u16string alternation(const std::vector<std::u16string>& forms) {
    std::u16string out;
    for (const auto& form : forms) {
        if (!out.empty()) out += u'|';
        out += form;
    }
    return out;
}

// A legal form right after a name word (its separator included), tried only where a name ends;
// `distinctive` and `ambiguous` are alternations of forms, either may be empty.
std::u16string legalFormExpression(const std::u16string& distinctive, const std::u16string& ambiguous) {
    std::u16string forms;
    if (!distinctive.empty()) forms = u"(?:" + distinctive + u")";
    if (!ambiguous.empty()) forms += (forms.empty() ? u"(?:" : u"|(?:") + ambiguous + u")(?![ \\t]*\\d)";
    return u"(?:,?[ \\t]+|[ \\t]*(?=[Ss]\\.|[Ss]p\\.|&))(?:" + forms + u")(?![\\p{L}\\p{N}])";
}

const Pattern& legalFormAfterName() {
    static const Pattern pattern(legalFormExpression(alternation(OrganizationDetector::distinctiveForms()),
                                                     alternation(OrganizationDetector::ambiguousForms())));
    return pattern;
}

// The characters a legal-form fragment can begin with, read off its leading literal or bracket
// class (an optional one adds what follows it); nothing when the fragment starts otherwise.
std::optional<std::u16string> firstCharacters(std::u16string_view fragment) {
    if (fragment.empty()) return std::nullopt;
    std::u16string out;
    std::size_t next = 0;
    if (fragment[0] == u'[') {
        const std::size_t close = fragment.find(u']');
        if (close == std::u16string_view::npos) return std::nullopt;
        for (std::size_t i = 1; i < close; ++i) {
            if (fragment[i] == u'\\' || fragment[i] == u'-' || fragment[i] == u'^') return std::nullopt;
            out += fragment[i];
        }
        next = close + 1;
    } else if (fragment[0] == u'\\') {
        if (fragment.size() < 2 || unicode::isAlphabetic(fragment[1])) return std::nullopt;
        out += fragment[1];
        next = 2;
    } else if (fragment[0] == u'(' || fragment[0] == u'.' || fragment[0] == u'|') {
        return std::nullopt;
    } else {
        out += fragment[0];
        next = 1;
    }
    if (next < fragment.size() && (fragment[next] == u'?' || fragment[next] == u'*')) {
        const auto rest = firstCharacters(fragment.substr(next + 1));
        if (!rest) return std::nullopt;
        out += *rest;
    }
    return out;
}

// Per character a legal form can begin with, the pattern of just the forms that can begin with it:
// a form starts right after the separator, so the others cannot match there, and trying one
// alternation of a few forms costs far less than one of them all. Nothing when some form's
// beginning cannot be read off (the whole pattern then runs after every name word).
struct LegalFormsByStart {
    std::u16string starts;
    std::deque<PatternOnFirstUse> patterns;  // one per character of `starts`
    std::array<std::int16_t, 128> asciiIndex;  // into `starts` per ASCII unit, -1 for none
    // Per character of `starts`, the units that can follow it in a form; nothing when any unit may.
    std::vector<std::optional<std::u16string>> seconds;
};

struct Atom {
    std::u16string units;  // the unit is one of these
    bool optional = false;
    bool repeats = false;
};

// The atoms a legal-form fragment begins with while each is one unit, escaped punctuation or a
// bracket class, maybe followed by ?, * or +; `whole` when they are all of it. Nothing is read from
// a fragment with a top-level alternative.
struct LeadingAtoms {
    std::vector<Atom> atoms;
    bool whole = false;
};

LeadingAtoms leadingAtoms(std::u16string_view fragment) {
    LeadingAtoms out;
    const std::size_t n = fragment.size();
    int depth = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const char16_t c = fragment[i];
        if (c == u'\\') {
            ++i;
        } else if (c == u'[') {
            i = fragment.find(u']', i);
            if (i == std::u16string_view::npos) return out;
        } else if (c == u'(') {
            ++depth;
        } else if (c == u')') {
            --depth;
        } else if (c == u'|' && depth == 0) {
            return out;
        }
    }
    std::size_t i = 0;
    while (i < n) {
        Atom atom;
        const char16_t c = fragment[i];
        if (c == u'[') {
            const std::size_t close = fragment.find(u']', i);
            if (close == std::u16string_view::npos) return out;
            for (std::size_t k = i + 1; k < close; ++k) {
                if (fragment[k] == u'\\' || fragment[k] == u'-' || fragment[k] == u'^') return out;
                atom.units += fragment[k];
            }
            i = close + 1;
        } else if (c == u'\\') {
            if (i + 1 >= n || isAsciiDigit(fragment[i + 1]) || unicode::isAlphabetic(fragment[i + 1])) return out;
            atom.units += fragment[i + 1];
            i += 2;
        } else if (std::u16string_view(u"()|.?*+{}^$").find(c) != std::u16string_view::npos) {
            return out;
        } else {
            atom.units += c;
            ++i;
        }
        if (i < n && (fragment[i] == u'?' || fragment[i] == u'*' || fragment[i] == u'+')) {
            atom.optional = fragment[i] != u'+';
            atom.repeats = fragment[i] != u'?';
            ++i;
            // A lazy or possessive quantifier, or a count, is left unread.
            if (i < n && (fragment[i] == u'?' || fragment[i] == u'+')) return out;
        }
        if (i < n && fragment[i] == u'{') return out;
        out.atoms.push_back(std::move(atom));
    }
    out.whole = true;
    return out;
}

// Adds to `seconds` what can follow each unit a fragment can begin with (nothing: any unit).
// False when the fragment may begin with a unit it does not read.
bool addSeconds(std::u16string_view fragment, std::vector<std::pair<char16_t, std::optional<std::u16string>>>& seconds) {
    const LeadingAtoms read = leadingAtoms(fragment);
    const std::vector<Atom>& atoms = read.atoms;
    for (std::size_t i = 0; i < atoms.size(); ++i) {
        std::optional<std::u16string> next = std::u16string(atoms[i].repeats ? atoms[i].units : u"");
        std::size_t j = i + 1;
        for (; j < atoms.size(); ++j) {
            *next += atoms[j].units;
            if (!atoms[j].optional) break;
        }
        // The form may end after the first unit, or goes on beyond what was read.
        if (j == atoms.size()) next.reset();
        for (char16_t c : atoms[i].units) seconds.emplace_back(c, next);
        if (!atoms[i].optional) return true;
    }
    return false;
}

const std::optional<LegalFormsByStart>& legalFormsByStart() {
    static const std::optional<LegalFormsByStart> byStart = []() -> std::optional<LegalFormsByStart> {
        struct Form {
            const std::u16string* expression;
            std::u16string starts;
            bool ambiguous;
        };
        std::vector<Form> forms;
        LegalFormsByStart out;
        for (const bool ambiguous : {false, true})
            for (const auto& form : ambiguous ? OrganizationDetector::ambiguousForms() : OrganizationDetector::distinctiveForms()) {
                auto first = firstCharacters(form);
                if (!first) return std::nullopt;
                for (char16_t c : *first)
                    if (out.starts.find(c) == std::u16string::npos) out.starts += c;
                forms.push_back({&form, std::move(*first), ambiguous});
            }
        out.asciiIndex.fill(-1);
        for (std::size_t k = 0; k < out.starts.size(); ++k)
            if (out.starts[k] < 0x80) out.asciiIndex[out.starts[k]] = static_cast<std::int16_t>(k);
        std::vector<std::pair<char16_t, std::optional<std::u16string>>> seconds;
        bool secondsKnown = true;
        for (const Form& form : forms) secondsKnown = addSeconds(*form.expression, seconds) && secondsKnown;
        for (char16_t c : out.starts) {
            std::vector<std::u16string> distinctive;
            std::vector<std::u16string> ambiguous;
            for (const Form& form : forms)
                if (form.starts.find(c) != std::u16string::npos) (form.ambiguous ? ambiguous : distinctive).push_back(*form.expression);
            out.patterns.emplace_back(legalFormExpression(alternation(distinctive), alternation(ambiguous)));
            std::optional<std::u16string> after = std::u16string();
            bool listed = false;
            for (const auto& [first, next] : seconds) {
                if (first != c) continue;
                listed = true;
                if (!next) after.reset();
                if (after) *after += *next;
            }
            out.seconds.push_back(secondsKnown && listed ? std::move(after) : std::nullopt);
        }
        return out;
    }();
    return byStart;
}

// The pattern to try after a name word ending at `position`: the whole one when the forms'
// beginnings are unknown, nothing when no form can begin there.
const Pattern* legalFormPatternAt(std::u16string_view text, std::size_t position) {
    const auto& byStart = legalFormsByStart();
    if (!byStart) return &legalFormAfterName();
    if (position < text.size() && text[position] == u',') ++position;
    while (position < text.size() && (text[position] == u' ' || text[position] == u'\t')) ++position;
    if (position >= text.size()) return nullptr;
    const char16_t c = text[position];
    std::size_t index = std::u16string::npos;
    if (c < 0x80) {
        if (byStart->asciiIndex[c] >= 0) index = static_cast<std::size_t>(byStart->asciiIndex[c]);
    } else {
        index = byStart->starts.find(c);
    }
    if (index == std::u16string::npos) return nullptr;
    // Most capitalised words after a name begin no form from their second unit on ("Sie", "Petra").
    const auto& seconds = byStart->seconds[index];
    if (seconds && position + 1 < text.size() && seconds->find(text[position + 1]) == std::u16string::npos)
        return nullptr;
    return &byStart->patterns[index].get();
}

bool isLeadingStopWord(std::u16string_view lower) {
    const auto& stops = OrganizationDetector::leadingStopWords();
    return std::find(stops.begin(), stops.end(), lower) != stops.end();
}

class Judge {
public:
    Judge(std::u16string_view text, const std::vector<Word>& words) : text_(text), words_(words) {}

    // Tags the run of name-shaped words [first, last).
    void run(std::size_t first, std::size_t last, std::vector<TaggedName>& out) {
        // Three or more capitalised words with an ordinary one among them: a heading in title case.
        heading_ = last - first >= 3 && std::any_of(words_.begin() + static_cast<std::ptrdiff_t>(first),
                                                    words_.begin() + static_cast<std::ptrdiff_t>(last),
                                                    [](const Word& w) { return !PersonNames::isNameWord(w.lower); });
        findLegalForms(first, last);
        std::size_t i = first;
        while (i < last) {
            if (auto end = organization(i, first, last, out)) {
                i = *end;
                continue;
            }
            if (auto end = person(i, last, out)) {
                i = *end;
                continue;
            }
            if (auto end = place(i, last, out)) {
                i = *end;
                continue;
            }
            ++i;
        }
    }

private:
    // For each word of the run, the first word at or after it that a legal form follows, and where
    // that form ends: one look per word, however long the run.
    void findLegalForms(std::size_t first, std::size_t last) {
        nextForm_.assign(last - first + 1, last);
        formEnd_.assign(last - first, 0);
        for (std::size_t k = last; k-- > first;) {
            formEnd_[k - first] = legalFormEnd(words_[k].end);
            nextForm_[k - first] = formEnd_[k - first] ? k : nextForm_[k - first + 1];
        }
    }

    // Up to six name words from `from`, then a legal form: the words up to the form's end.
    std::optional<std::size_t> organization(std::size_t from, std::size_t first, std::size_t last,
                                            std::vector<TaggedName>& out) {
        const std::size_t k = nextForm_[from - first];
        if (k == last) return std::nullopt;
        std::size_t start = std::max(from, k + 1 - std::min<std::size_t>(k + 1, maximumOrganizationWords));
        for (std::size_t skipped = 0; start < k && skipped < 3; ++skipped, ++start) {
            const bool sentenceWord = start == from && startsSentence(text_, words_[start].start) &&
                                      commonWords().contains(words_[start].lower);
            if (!sentenceWord && !isLeadingStopWord(words_[start].lower)) break;
        }
        const std::size_t formEnd = formEnd_[k - first];
        out.push_back({span(words_[start].start, formEnd), TaggedName::Kind::organizationName,
                       WordListNameTagger::organizationProbability});
        std::size_t next = k + 1;
        while (next < words_.size() && words_[next].start < formEnd) ++next;
        return next;
    }

    std::optional<std::size_t> person(std::size_t from, std::size_t last, std::vector<TaggedName>& out) const {
        const Word& given = words_[from];
        if (given.shape != Shape::capitalised) return std::nullopt;
        const auto kind = PersonNames::givenNameKind(given.lower);
        if (kind == PersonNames::GivenNameKind::notAGivenName) return std::nullopt;
        std::size_t end = from + 1;
        while (end < last && end - from < maximumPersonWords && words_[end].shape == Shape::capitalised &&
               (PersonNames::isNameWord(words_[end].lower) || surnameWords().contains(words_[end].lower)))
            ++end;
        if (end == from + 1) return std::nullopt;
        // A given name that is also a word (Grace, Will) needs a surname that is no word at all.
        if (kind == PersonNames::GivenNameKind::givenNameWord && !PersonNames::isNameWord(words_[from + 1].lower))
            return std::nullopt;
        out.push_back({span(given.start, words_[end - 1].end), TaggedName::Kind::personalName,
                       WordListNameTagger::personProbability});
        return end;
    }

    // The longest run of words from `from` that names a place or country.
    std::optional<std::size_t> place(std::size_t from, std::size_t last, std::vector<TaggedName>& out) const {
        std::u16string composed;
        const std::u16string_view first = nfcKey(words_[from].lower, composed);
        if (!PlaceNames::beginsSomeName(first)) return std::nullopt;
        // The keys of the first one, two, ... words, the gaps between them as written.
        const std::size_t limit = std::min(last, from + maximumPlaceWords);
        std::vector<std::u16string> keys{std::u16string(first)};
        for (std::size_t k = from + 1; k < limit; ++k) {
            std::u16string key = keys.back();
            key.append(text_.substr(words_[k - 1].end, words_[k].start - words_[k - 1].end));
            key.append(nfcKey(words_[k].lower, composed));
            keys.push_back(std::move(key));
        }
        for (std::size_t end = limit; end > from; --end) {
            const bool single = end == from + 1;
            // A lone ordinary word is no place; nor is one word of a heading ("Nice Reading For Everyone").
            if (single && (heading_ || !PersonNames::isNameWord(words_[from].lower))) continue;
            const std::u16string& key = keys[end - from - 1];
            if (!PlaceNames::contains(key) && CountryNames::names().count(key) == 0) continue;
            // One word may be capitalised only for starting the sentence ("Nice to meet you").
            const bool unsure = single && (words_[from].shape == Shape::upper ||
                                           startsSentence(text_, words_[from].start) ||
                                           PersonNames::givenNameKind(words_[from].lower) !=
                                               PersonNames::GivenNameKind::notAGivenName);
            out.push_back({span(words_[from].start, words_[end - 1].end), TaggedName::Kind::placeName,
                           unsure ? WordListNameTagger::unsurePlaceProbability : WordListNameTagger::placeProbability});
            return end;
        }
        return std::nullopt;
    }

    // Where a legal form right after `position` ends, or 0.
    std::size_t legalFormEnd(std::size_t position) {
        if (position >= text_.size()) return 0;
        const Pattern* pattern = legalFormPatternAt(text_, position);
        if (!pattern) return 0;
        auto found = std::find_if(matchers_.begin(), matchers_.end(), [&](const auto& m) { return m.first == pattern; });
        if (found == matchers_.end()) found = matchers_.insert(matchers_.end(), {pattern, pattern->matcher(text_)});
        Pattern::Matcher& matcher = found->second;
        matcher.setRegion(position, text_.size());
        if (!matcher.lookingAt()) return 0;
        return static_cast<std::size_t>(matcher.range().location + matcher.range().length);
    }

    static Span span(std::size_t start, std::size_t end) {
        return {static_cast<std::int64_t>(start), static_cast<std::int64_t>(end - start)};
    }

    std::u16string_view text_;
    const std::vector<Word>& words_;
    std::vector<std::pair<const Pattern*, Pattern::Matcher>> matchers_;  // made on first use, per pattern
    bool heading_ = false;
    std::vector<std::size_t> nextForm_;  // per run word, relative to the run's first
    std::vector<std::size_t> formEnd_;
};

}  // namespace

namespace {

std::size_t lookingAtEnd(const Pattern* pattern, std::u16string_view text, std::size_t position) {
    if (!pattern || position >= text.size()) return 0;
    Pattern::Matcher matcher = pattern->matcher(text);
    matcher.setRegion(position, text.size());
    return matcher.lookingAt() ? static_cast<std::size_t>(matcher.range().end()) : 0;
}

}  // namespace

std::size_t WordListNameTagger::legalFormEnd(std::u16string_view text, std::size_t position) {
    return position < text.size() ? lookingAtEnd(legalFormPatternAt(text, position), text, position) : 0;
}

std::size_t WordListNameTagger::legalFormEndByAllForms(std::u16string_view text, std::size_t position) {
    return lookingAtEnd(&legalFormAfterName(), text, position);
}

std::vector<TaggedName> WordListNameTagger::tag(std::u16string_view text) const {
    std::vector<TaggedName> out;
    const std::vector<Word> all = words(text);
    Judge judge(text, all);
    for (std::size_t i = 0; i < all.size();) {
        if (!isNameShaped(all[i])) {
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        while (end < all.size() && isNameShaped(all[end]) && joins(text, all[end - 1], all[end])) ++end;
        judge.run(i, end, out);
        i = end;
    }
    return out;
}

}  // namespace tarnwick
