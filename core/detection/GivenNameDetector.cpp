/*
 * Walks the tokens of a text from left to right and reports person names that begin either with
 * initials or with a known given name. The shape of each token picks the pattern to try, and the
 * pattern looks ahead for the surname and returns the index of the last token with a confidence. A
 * hit becomes one detection running from the first token to the last, and the walk then skips the
 * tokens inside it, so results come in text order and do not overlap. A failed pattern consumes
 * nothing, so the next token gets its own try.
 */
#include <array>
#include <optional>

#include "core/detection/HeuristicLists.hpp"
#include "core/detection/HeuristicText.hpp"
#include "core/detection/NameDetectors.hpp"
#include "core/detection/PersonNames.hpp"
#include "core/detection/WordLists.hpp"

namespace tarnwick {

namespace {

using PersonNames::Token;

constexpr double listedNameConfidence = 0.8;
constexpr double initialsConfidence = 0.7;
constexpr double weakNameConfidence = 0.6;

const heuristics::WordTable& acronyms() {
    static const heuristics::WordTable set(heuristic_lists::acronyms);
    return set;
}

// `last` is the index of the final token of the name, inclusive, not a text offset.
struct NameEnd {
    std::size_t last = 0;
    double confidence = 0;
    InternedText detail;
};


// Expects a lower-cased key. A hyphenated name passes on its first part alone: "anna-xyz" is
// accepted if "anna" is listed.
bool isListedGivenName(std::u16string_view lower) {
    if (givenNames().contains(lower)) return true;
    const std::size_t hyphen = lower.find(u'-');
    return hyphen != std::u16string_view::npos && givenNames().contains(lower.substr(0, hyphen));
}

// Holds a view and a reference, so the text and the token vector must outlive it.
class Scan {
public:
    Scan(std::u16string_view text, const std::vector<Token>& tokens) : text_(text), tokens_(tokens) {}

    // Needs k >= 1, because it reads the token before k.
    bool closelyFollows(std::size_t k) const {
        return PersonNames::isSpaceGap(text_, tokens_[k - 1], tokens_[k].range.start);
    }

    // One to three initials before a surname (J. R. Tolkien).
    std::optional<NameEnd> initialsAndSurname(std::size_t i) const {
        if (i > 0 && closelyFollows(i)) {
            const Token::Shape before = tokens_[i - 1].shape;
            // Inside a longer name ("John A. Smith"), which is found from its start.
            if (before == Token::Shape::capitalised || before == Token::Shape::initial) return std::nullopt;
        }
        std::u16string letters;
        std::size_t k = i;
        int count = 0;
        // Stops after three initials. With "A. B. C. D. Smith" the fourth is neither particle nor
        // surname, so the try from A fails, and the tries from B, C and D fail because an initial
        // precedes each.
        while (k < tokens_.size() && tokens_[k].shape == Token::Shape::initial && count < 3) {
            if (k > i && !closelyFollows(k)) return std::nullopt;
            // An initial holds no lone surrogate: its units are as written.
            letters += text_.substr(static_cast<std::size_t>(tokens_[k].range.start),
                                    static_cast<std::size_t>(tokens_[k].range.end - tokens_[k].range.start));
            ++count;
            ++k;
        }
        if (k >= tokens_.size()) return std::nullopt;
        // Initials that together spell a listed acronym are not taken as a person's.
        if (acronyms().contains(letters)) return std::nullopt;
        // Leaves room for three particles before the surname. The first pass also checks the gap
        // after the last initial.
        for (std::size_t j = k; j < tokens_.size() && j <= k + 3; ++j) {
            if (!closelyFollows(j)) return std::nullopt;
            const Token& t = tokens_[j];
            if (t.shape == Token::Shape::lower && PersonNames::particles().contains(t.lower)) {
                if (j + 1 == tokens_.size()) return std::nullopt;
                continue;
            }
            if (t.shape == Token::Shape::capitalised && PersonNames::isNameWord(t.lower) &&
                !PersonNames::nextIsInstitutionWord(j, tokens_, text_)) {
                static const InternedText detail(u"Initials and a surname");
                return NameEnd{j, initialsConfidence, detail};
            }
            return std::nullopt;
        }
        return std::nullopt;
    }

    // A given name followed by one or two surnames (Varu Kowalska, JOHN SMITH).
    std::optional<NameEnd> givenAndSurname(std::size_t g, bool word, bool upper) const {
        // At most two, kept in place: this runs for every given name of a long table.
        std::array<std::size_t, 2> surnames{};
        std::size_t count = 0;
        bool particle = false;
        // The window of four tokens includes skipped initials and particles, not just surnames.
        for (std::size_t j = g + 1; j < tokens_.size() && j <= g + 4; ++j) {
            if (!closelyFollows(j)) break;
            const Token& t = tokens_[j];
            if (count == 0 && !upper) {
                if (t.shape == Token::Shape::initial) {
                    // An initial may stand before a particle but not after it.
                    if (particle) break;
                    continue;
                }
                if (t.shape == Token::Shape::lower && PersonNames::particles().contains(t.lower)) {
                    particle = true;
                    continue;
                }
            }
            const Token::Shape wanted = upper ? Token::Shape::upper : Token::Shape::capitalised;
            // Ends the search but keeps a surname already found, so a name followed by an ordinary
            // word still counts.
            if (t.shape != wanted || !PersonNames::isNameWord(t.lower)) break;
            // In capitals, words under three graphemes end the name.
            if (upper && unicode::graphemeCount(t.lower) < 3) break;
            surnames[count++] = j;
            // After a particle one surname is enough; otherwise a second is tried.
            if (count == 2 || particle) break;
        }
        if (count == 0) return std::nullopt;
        const std::size_t last = surnames[count - 1];
        if (PersonNames::nextIsInstitutionWord(last, tokens_, text_)) return std::nullopt;
        // The second surname was taken by shape and word checks alone, so the institution check is
        // repeated from the first.
        if (count == 2 && PersonNames::nextIsInstitutionWord(surnames[0], tokens_, text_))
            return std::nullopt;
        double confidence = listedNameConfidence;
        if (upper) {
            confidence = weakNameConfidence;
        } else if (word) {
            // Grace Baker: both words are also ordinary words, too weak on their own.
            for (std::size_t k = 0; k < count; ++k) {
                // One such surname rejects the whole name, even if the other is in neither list.
                const std::u16string& lower = tokens_[surnames[k]].lower;
                if (surnameWords().contains(lower) || givenNameWords().contains(lower)) return std::nullopt;
            }
            confidence = weakNameConfidence;
        }
        static const InternedText detail(u"Given name and surname");
        return NameEnd{last, confidence, detail};
    }

private:
    std::u16string_view text_;
    const std::vector<Token>& tokens_;
};

}  // namespace

std::vector<Detection> GivenNameDetector::detect(std::u16string_view text) const {
    std::vector<Detection> out;
    // Cheap exit before tokenising: the patterns start only from initial, capitalised or
    // upper-case tokens.
    if (text.size() <= 3 || !heuristics::containsUppercase(text)) return out;
    const std::vector<Token> tokens = PersonNames::takenTokens(text);
    const Scan scan(text, tokens);
    // End offset of the last reported name.
    std::int64_t covered = 0;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const Token& t = tokens[i];
        if (t.range.start < covered) continue;
        std::optional<NameEnd> found;
        switch (t.shape) {
            case Token::Shape::initial:
                found = scan.initialsAndSurname(i);
                break;
            case Token::Shape::capitalised:
                // The listed names are tried first, so a name in both tables gets 0.8 rather than
                // the stricter check and 0.6.
                if (isListedGivenName(t.lower))
                    found = scan.givenAndSurname(i, false, false);
                else if (givenNameWords().contains(t.lower))
                    found = scan.givenAndSurname(i, true, false);
                break;
            case Token::Shape::upper:
                // Given names that are also ordinary words are not tried in capitals unless listed
                // too.
                if (isListedGivenName(t.lower)) found = scan.givenAndSurname(i, false, true);
                break;
            default:
                break;
        }
        if (!found) continue;
        const std::int64_t end = tokens[found->last].range.end;
        out.push_back(Detection::fromSpan(Span{t.range.start, end - t.range.start}, text, EntityCategory::person,
                                          found->confidence, DetectionStrength::heuristic, source_, found->detail));
        covered = end;
    }
    return out;
}

}  // namespace tarnwick
