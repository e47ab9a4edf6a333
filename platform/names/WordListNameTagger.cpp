#include "platform/names/WordListNameTagger.hpp"

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <algorithm>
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
    Shape shape = Shape::other;
    std::u16string lower;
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

std::vector<Word> words(std::u16string_view text) {
    std::vector<Word> out;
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
        Word w;
        w.start = static_cast<std::size_t>(start);
        w.end = static_cast<std::size_t>(end);
        const std::u16string_view word = text.substr(w.start, w.end - w.start);
        w.shape = PersonNames::shape(word, w.end < text.size() && text[w.end] == u'.');
        if (w.shape == Shape::capitalised || w.shape == Shape::upper) w.lower = unicode::lowercased(word);
        out.push_back(std::move(w));
    }
    // The iterator keeps pointing at the text; leave it on nothing before the text goes.
    static const icu::UnicodeString nothing;
    breaker->setText(nothing);
    utext_close(&ut);
    return out;
}

// Lower-case words are mostly ASCII, which NFC leaves as it is.
std::u16string nfcKey(const std::u16string& lower) {
    return std::all_of(lower.begin(), lower.end(), [](char16_t c) { return c < 0x300; }) ? lower : unicode::nfc(lower);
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

// A legal form right after a name word (its separator included), tried only where a name ends.
const Pattern& legalFormAfterName() {
    static const Pattern pattern(u"(?:,?[ \\t]+|[ \\t]*(?=[Ss]\\.|[Ss]p\\.|&))(?:(?:" +
                                 alternation(OrganizationDetector::distinctiveForms()) +
                                 u")|(?:" + alternation(OrganizationDetector::ambiguousForms()) +
                                 u")(?![ \\t]*\\d))(?![\\p{L}\\p{N}])");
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

// Where a legal form can begin, for skipping the pattern after most name words; nothing when some
// form's beginning cannot be read off (the pattern then always runs).
const std::optional<std::u16string>& legalFormStarts() {
    static const std::optional<std::u16string> starts = []() -> std::optional<std::u16string> {
        std::u16string out;
        for (const auto* forms : {&OrganizationDetector::distinctiveForms(), &OrganizationDetector::ambiguousForms()})
            for (const auto& form : *forms) {
                const auto first = firstCharacters(form);
                if (!first) return std::nullopt;
                out += *first;
            }
        return out;
    }();
    return starts;
}

bool mayBeginLegalForm(std::u16string_view text, std::size_t position) {
    const auto& starts = legalFormStarts();
    if (!starts) return true;
    if (position < text.size() && text[position] == u',') ++position;
    while (position < text.size() && (text[position] == u' ' || text[position] == u'\t')) ++position;
    return position < text.size() && starts->find(text[position]) != std::u16string::npos;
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
        const std::u16string first = nfcKey(words_[from].lower);
        if (!PlaceNames::beginsSomeName(first)) return std::nullopt;
        // The keys of the first one, two, ... words, the gaps between them as written.
        const std::size_t limit = std::min(last, from + maximumPlaceWords);
        std::vector<std::u16string> keys{first};
        for (std::size_t k = from + 1; k < limit; ++k)
            keys.push_back(keys.back() + std::u16string(text_.substr(words_[k - 1].end, words_[k].start - words_[k - 1].end)) +
                           nfcKey(words_[k].lower));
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
        if (position >= text_.size() || !mayBeginLegalForm(text_, position)) return 0;
        if (!matcher_) matcher_.emplace(legalFormAfterName().matcher(text_));
        matcher_->setRegion(position, text_.size());
        if (!matcher_->lookingAt()) return 0;
        return static_cast<std::size_t>(matcher_->range().location + matcher_->range().length);
    }

    static Span span(std::size_t start, std::size_t end) {
        return {static_cast<std::int64_t>(start), static_cast<std::int64_t>(end - start)};
    }

    std::u16string_view text_;
    const std::vector<Word>& words_;
    std::optional<Pattern::Matcher> matcher_;
    bool heading_ = false;
    std::vector<std::size_t> nextForm_;  // per run word, relative to the run's first
    std::vector<std::size_t> formEnd_;
};

}  // namespace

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
