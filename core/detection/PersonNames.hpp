#pragma once
// What a person's name looks like in running text: word tokens and their shapes, titles,
// particles, name runs, and the two passes over finished detections that split one person
// detection joined by "and" and widen weak ones to a given name, initials and titles.
// Stateless but for the tokens one name detector hands to the next; the fixed sets are built once,
// on first use.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/detection/HeuristicText.hpp"
#include "core/document/Pattern.hpp"
#include "core/document/Records.hpp"

namespace tarnwick::PersonNames {

struct Token {
    enum class Shape : std::uint8_t {
        capitalised,  // Smith, McDonald, O'Neil
        upper,        // SMITH, NHS
        lower,        // van, smith
        initial,      // the J of "J."
        other,        // a lone capital without a dot, anything with a digit
    };

    heuristics::TextRange range;  // the token as written is the text's units in this range
    std::u16string lower;         // lower case, a lone surrogate replaced
    bool dot = false;  // a full stop follows right after the token
    Shape shape = Shape::other;

    friend bool operator==(const Token&, const Token&) = default;
};

enum class GivenNameKind : std::uint8_t { listedGivenName, givenNameWord, notAGivenName };

std::vector<Token> tokens(std::u16string_view text);
// The name detectors run one after another on the same text, and each needs its tokens. The first
// keeps them (for this thread) and the next takes them over instead of tokenising the text again;
// either tokenises afresh when the kept tokens are of another text. The text itself is kept too and
// compared unit by unit: a later text may lie at the same address with the same length. The kept
// list lives until the next call on this thread.
const std::vector<Token>& keptTokens(std::u16string_view text);
std::vector<Token> takenTokens(std::u16string_view text);
bool isWordUnit(char16_t unit);
Token::Shape shape(std::u16string_view text, bool dotFollows);

// One to three tabs, spaces or no-break spaces fill [from, to).
bool isSpaceRun(std::u16string_view text, std::int64_t from, std::int64_t to);
// The word at `position` follows `token` closely (an initial may be glued to it: J.Smith).
bool isSpaceGap(std::u16string_view text, const Token& token, std::int64_t position);
// Not a stop word, month, title, common word, legal form, connector or one-word form phrase.
bool isNameWord(std::u16string_view lowerWord);
// "Dr.", "DR" and "prof.." are titles; trailing dots are ignored.
bool isTitle(std::u16string_view word);
// The token after `index` is a capitalised institution word or legal form (Hospital, Street, Ltd).
bool nextIsInstitutionWord(std::size_t index, const std::vector<Token>& tokens, std::u16string_view text);
GivenNameKind givenNameKind(std::u16string_view lowerWord);
// The start of the title that ends right before `position` (or before a dot there).
std::optional<std::int64_t> titleBefore(std::int64_t position, std::u16string_view text);
// Some title stands at a word start with a blank after it (or after its full stop): without one,
// titleBefore finds no title before any word that blanks precede.
bool holdsTitleBeforeBlank(std::u16string_view text);

// For each token that initials and particles may pass over without ending a name, the index of the
// first token after the run of such tokens that follow each other closely. Lets nameRunEnd skip long
// runs ("M. M. M. ...") in one step, so scanning every token stays linear.
std::vector<std::size_t> passableRuns(const std::vector<Token>& tokens, std::u16string_view text);

// The index of the last token of the name starting at `start`, taking at most `maximum` name words.
std::optional<std::size_t> nameRunEnd(std::size_t start, const std::vector<Token>& tokens, std::u16string_view text,
                                      int maximum, const std::vector<std::size_t>* runs = nullptr);

// Splits weak person detections that join two names with a connector ("and", "&", "und", "y" ...).
std::vector<Detection> cleanUp(std::vector<Detection> detections);
// Widens weak person detections to a preceding given name or initials, titles, and a surname after a
// lone given name. Same count and order.
std::vector<Detection> extendNames(std::vector<Detection> detections, std::u16string_view text);
// The detections extendNames may widen; it leaves every other one as it is.
bool mayBeExtended(const Detection& detection);
Detection extendName(Detection detection, std::u16string_view text, const std::vector<Token>& tokens);

// Lower-case forms of the titles.
const heuristics::WordTable& titles();
const heuristics::WordTable& particles();
const heuristics::WordTable& institutionWords();
const heuristics::WordTable& monthWords();
const heuristics::WordTable& stopWords();

const Pattern& connectorPattern();
const Pattern& streetBeforePattern();

}  // namespace tarnwick::PersonNames
