#include "core/detection/OrganizationDetector.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <map>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

#include "core/detection/GuidedSearch.hpp"
#include "core/document/Unicode.hpp"

namespace tarnwick {

namespace {

const std::vector<std::u16string> kDistinctiveForms = {
    uR"(GmbH[ \t]*&[ \t]*Co\.?[ \t]*KG(?:aA)?)",
    uR"(AG[ \t]*&[ \t]*Co\.?[ \t]*KG(?:aA)?)",
    uR"(g?GmbH)",
    uR"(KGaA)",
    uR"(UG[ \t]*\(haftungsbeschränkt\))",
    uR"(e\.[ \t]?V\.)",
    uR"(e\.[ \t]?K\.)",
    uR"([Ss]p(?:ółka|\.)?[ \t]*z[ \t]*o\.?[ \t]*o\.?)",
    uR"([Ss]półka[ \t]+z[ \t]+ograniczoną[ \t]+odpowiedzialnością)",
    uR"([Ss]p\.[ \t]?[jkp]\.)",
    uR"([Ss]półka[ \t]+(?:jawna|komandytowa|akcyjna|cywilna|partnerska))",
    uR"(S\.[ \t]?K\.[ \t]?A\.)",
    uR"([Ss]\.[ \t]?[Cc]\.)",
    uR"(S\.[ \t]?à[ \t]?r\.[ \t]?l\.)",
    uR"(S\.à\.r\.l\.)",
    uR"(Sàrl)",
    uR"(SARL)",
    uR"(S\.A\.R\.L\.)",
    uR"(SASU)",
    uR"(S\.A\.S\.U?)",
    uR"(EURL)",
    uR"(BVBA)",
    uR"(SPRL)",
    uR"(B\.[ \t]?V\.)",
    uR"(N\.[ \t]?V\.)",
    uR"(S\.p\.A\.)",
    uR"(SpA)",
    uR"(S\.r\.l\.)",
    uR"(Srl)",
    uR"(SRL)",
    uR"(S\.n\.c\.)",
    uR"(S\.a\.s\.)",
    uR"(S\.L\.(?:U\.)?)",
    uR"(SLU)",
    uR"(S\.A\.(?:U\.)?)",
    uR"(Ltda?\.)",
    uR"(Ltda)",
    uR"(Co\.?,?[ \t]+Ltd\.?)",
    uR"(Pty\.?[ \t]+Ltd\.?)",
    uR"(Pte\.?[ \t]+Ltd\.?)",
    uR"(Sdn\.?[ \t]+Bhd\.?)",
    uR"(Ltd\.?)",
    uR"(LTD\.?)",
    uR"(Limited)",
    uR"(LIMITED)",
    uR"(PLC)",
    uR"(plc)",
    uR"(Plc)",
    uR"(LLP)",
    uR"(L\.L\.P\.)",
    uR"(LLC)",
    uR"(L\.L\.C\.)",
    uR"(PLLC)",
    uR"(P\.C\.)",
    uR"(L\.P\.)",
    uR"(Inc\.?)",
    uR"(INC\.?)",
    uR"(Incorporated)",
    uR"(Corp\.?)",
    uR"(CORP\.?)",
    uR"(Corporation)",
    uR"(DAC)",
    uR"(CIC)",
    uR"(Oyj)",
    uR"(Oy)",
    uR"(ASA)",
    uR"(A/S)",
    uR"(ApS)",
    uR"(s\.[ \t]?r\.[ \t]?o\.)",
    uR"(a\.[ \t]?s\.)",
    uR"(spol\.[ \t]?s[ \t]?r\.[ \t]?o\.)",
    uR"(Kft\.)",
    uR"(Zrt\.)",
    uR"(Nyrt\.)",
    uR"(d\.[ \t]?o\.[ \t]?o\.)",
    uR"(OÜ)",
    uR"(K\.K\.)",
};

const std::vector<std::u16string> kAmbiguousForms = {
    u"AG", u"SE", u"KG", u"OHG", u"eG", u"AB", u"AS", u"SA",
    u"SAS", u"BV", u"NV", u"SL", u"Kft", u"Zrt", u"Corp", uR"(&[ \t]*Co\.?)",
};

const std::vector<std::u16string> kLeadingStopWords = {
    u"the", u"a", u"an", u"this", u"that", u"our", u"your", u"their", u"his", u"her", u"its", u"at",
    u"from", u"to", u"for", u"with", u"by", u"between", u"and", u"or", u"of", u"in", u"on", u"dear",
    u"re", u"fwd", u"fw", u"attn", u"attention", u"invoice", u"receipt", u"statement", u"bill", u"billed",
    u"ship", u"shipped", u"sold", u"pay", u"paid", u"payee", u"payer", u"seller", u"buyer", u"supplier",
    u"vendor", u"customer", u"client", u"company", u"employer", u"contractor", u"landlord", u"tenant",
    u"director", u"manager", u"name", u"from:", u"to:", u"issuer", u"recipient", u"faktura", u"sprzedawca",
    u"nabywca", u"odbiorca", u"płatnik", u"wystawca", u"firma", u"nazwa", u"rechnung", u"verkäufer",
    u"käufer", u"kunde", u"lieferant", u"facture", u"vendeur", u"acheteur", u"fournisseur", u"factura",
    u"vendedor", u"comprador", u"cliente", u"fattura", u"venditore", u"acquirente", u"fornitore", u"mr",
    u"mrs", u"ms", u"dr", u"prof", u"sir", u"madam", u"hi", u"hello", u"thanks", u"regards", u"signed",
    u"behalf", u"per", u"via", u"care", u"c/o", u"when", u"if", u"as", u"after", u"before", u"since",
    u"contact", u"call", u"email", u"e-mail", u"visit", u"see", u"ask", u"write", u"please", u"kindly",
    u"thank", u"welcome", u"join", u"about", u"including", u"includes", u"also", u"both", u"all", u"each",
    u"every", u"new", u"former", u"formerly",
};

const std::vector<std::u16string> kLeadingConnectors = {
    u"&", u"and", u"und", u"et", u"y", u"i", u"e", u"of", u"for", u"-",
};

// A word of a company name, optionally in quotation marks, then up to five more after spaces and
// an optional lower-case joining word.
constexpr std::u16string_view kNamePart =
    uR"re(["„“«]?[\p{Lu}\p{N}][\p{L}\p{N}'’.\-&+]*["”»]?(?:(?:[ \t]+(?:&|and|und|et|y|i|e|of|for|de|du|des|der|di|da|von|van|den|la|le|del|-))?[ \t]+["„“«]?[\p{Lu}\p{N}][\p{L}\p{N}'’.\-&+]*["”»]?){0,5})re";

std::u16string joined(const std::vector<std::u16string>& forms) {
    std::u16string out;
    for (const auto& f : forms) {
        if (!out.empty()) out += u'|';
        out += f;
    }
    return out;
}

// The whole name-and-form patterns: the guided search stands in for them, so they are compiled
// only for a plain search or when asked for.
const PatternOnFirstUse& distinctivePattern() {
    static const PatternOnFirstUse pattern(u"(?<![\\p{L}\\p{N}])(" + std::u16string(kNamePart) +
                                 u")(,?[ \\t]+|[ \\t]*(?=[Ss]\\.|[Ss]p\\.|&))((?:" + joined(kDistinctiveForms) +
                                 u"))(?![\\p{L}\\p{N}])");
    return pattern;
}

const PatternOnFirstUse& ambiguousPattern() {
    static const PatternOnFirstUse pattern(u"(?<![\\p{L}\\p{N}])(" + std::u16string(kNamePart) + u")(,?[ \\t]+)((?:" +
                                 joined(kAmbiguousForms) + u"))(?![\\p{L}\\p{N}])(?![ \\t]*\\d)");
    return pattern;
}

// Tried only on texts that hold a prefix.
const PatternOnFirstUse& prefixedPattern() {
    static const PatternOnFirstUse pattern(
        uR"re((?<![\p{L}\p{N}])(?:UAB|SIA|OOO|ООО|TOO)[ \t]+["„“«]?\p{Lu}[\p{L}\p{N}'’.\-&+]*(?:[ \t]+\p{Lu}[\p{L}\p{N}'’.\-&+]*){0,3}["”»]?)re");
    return pattern;
}

const Pattern& lowercaseScalar() {
    static const Pattern pattern(u"\\p{Lowercase}");
    return pattern;
}

const Pattern& casedScalar() {
    static const Pattern pattern(u"\\p{Cased}");
    return pattern;
}

bool isLetterOrNumberCategory(char32_t c) { return unicode::isAlphabeticCategory(c) || unicode::isNumberCategory(c); }

bool isNameWordCharacter(char32_t c) {
    return isLetterOrNumberCategory(c) || c == U'\'' || c == U'’' || c == U'.' || c == U'-' || c == U'&' ||
           c == U'+';
}

bool isOpeningQuote(char32_t c) { return c == U'"' || c == U'„' || c == U'“' || c == U'«'; }

// Set lookup by canonical equivalence; the lists are stored composed.
bool contains(const std::unordered_set<std::u16string>& set, std::u16string_view word) {
    bool ascii = true;
    for (char16_t c : word) ascii = ascii && c < 0x80;
    return set.count(ascii ? std::u16string(word) : unicode::nfc(word)) != 0;
}

bool isStopWord(std::u16string_view lowered) {
    static const std::unordered_set<std::u16string> set(kLeadingStopWords.begin(), kLeadingStopWords.end());
    return contains(set, lowered);
}

bool isConnector(std::u16string_view lowered) {
    static const std::unordered_set<std::u16string> set(kLeadingConnectors.begin(), kLeadingConnectors.end());
    return contains(set, lowered);
}

template <typename Test>
bool anyCharacter(std::u16string_view text, Test&& test) {
    bool found = false;
    unicode::forEachGrapheme(text, [&](std::size_t start, std::size_t end) {
        if (test(text.substr(start, end - start))) found = true;
        return !found;
    });
    return found;
}

bool firstScalarIs(std::u16string_view character, bool (*property)(char32_t)) {
    return !character.empty() && property(unicode::scalarAt(character, 0));
}

// The first character begins with the text's first scalar, which settles most names without a
// walk over the graphemes.
bool hasLetter(std::u16string_view text) {
    if (!text.empty() && unicode::isAlphabetic(unicode::scalarAt(text, 0))) return true;
    return anyCharacter(text, [](std::u16string_view c) { return firstScalarIs(c, unicode::isAlphabetic); });
}

bool hasNonNumber(std::u16string_view text) {
    if (!text.empty() && !unicode::isNumeric(unicode::scalarAt(text, 0))) return true;
    return anyCharacter(text, [](std::u16string_view c) { return !firstScalarIs(c, unicode::isNumeric); });
}

bool isSingleScalar(std::u16string_view character) {
    std::size_t n = 0;
    unicode::scalarAt(character, 0, &n);
    return n == character.size();
}

// A lower-case character: one scalar with the Lowercase property, or a cased character that
// lower-casing leaves as it is (cased: one scalar with the Cased property, or changed by upper-casing).
bool hasLowercaseCharacter(std::u16string_view text) {
    for (char16_t c : text)
        if (c >= u'a' && c <= u'z') return true;
    return anyCharacter(text, [](std::u16string_view c) {
        if (c.size() == 1 && c[0] < 0x80) return false;  // ASCII other than a-z
        const bool single = isSingleScalar(c);
        if (single && lowercaseScalar().matchesEntirely(c)) return true;
        if (unicode::lowercased(c) != c) return false;
        return (single && casedScalar().matchesEntirely(c)) || unicode::uppercased(c) != c;
    });
}

std::u16string_view trimmedPunctuation(std::u16string_view text) {
    std::size_t start = 0, end = text.size();
    while (start < end) {
        std::size_t n = 0;
        const char32_t c = unicode::scalarAt(text, start, &n);
        if (!unicode::isPunctuation(c)) break;
        start += n;
    }
    while (end > start) {
        std::size_t n = 0;
        const char32_t c = unicode::scalarBefore(text, end, &n);
        if (!unicode::isPunctuation(c)) break;
        end -= n;
    }
    return text.substr(start, end - start);
}

// The characters a form fragment can begin with, read off its leading literals, classes and
// optional characters; nothing when the fragment begins with anything else.
std::optional<std::u16string> firstCharacters(std::u16string_view fragment) {
    std::u16string out;
    std::size_t i = 0;
    while (i < fragment.size()) {
        const char16_t c = fragment[i];
        if (c == u'[') {
            const std::size_t close = fragment.find(u']', i);
            if (close == std::u16string_view::npos) return std::nullopt;
            for (std::size_t k = i + 1; k < close; ++k) {
                if (fragment[k] == u'\\' || fragment[k] == u'-' || fragment[k] == u'^') return std::nullopt;
                out += fragment[k];
            }
            i = close + 1;
        } else if (c == u'\\') {
            if (i + 1 >= fragment.size() || unicode::isAsciiLetter(fragment[i + 1]) || unicode::isAsciiDigit(fragment[i + 1]))
                return std::nullopt;
            out += fragment[i + 1];
            i += 2;
        } else if (c == u'(' || c == u')' || c == u'|' || c == u'.' || c == u'?' || c == u'*' || c == u'+' ||
                   c == u'{' || unicode::isSurrogate(c)) {
            return std::nullopt;
        } else {
            out += c;
            i += 1;
        }
        if (i < fragment.size() && (fragment[i] == u'?' || fragment[i] == u'*')) {
            ++i;
            continue;  // optional: what follows may begin the match too
        }
        return out;
    }
    return std::nullopt;
}

// The pairs of first two characters a form fragment can begin with, read off its leading literals,
// classes and quantified characters: for each first character the characters that can follow it,
// or nothing when any may (the fragment may end there, or goes on with something not read).
std::map<char16_t, std::optional<std::u16string>> secondCharacters(std::u16string_view fragment) {
    struct Atom {
        std::u16string chars;
        bool optional = false;
        bool repeats = false;
    };
    // An alternative outside any group would begin the match too.
    int depth = 0;
    for (std::size_t i = 0; i < fragment.size(); ++i) {
        const char16_t c = fragment[i];
        if (c == u'\\') {
            ++i;
        } else if (c == u'[') {
            const std::size_t close = fragment.find(u']', i);
            if (close == std::u16string_view::npos) return {};
            i = close;
        } else if (c == u'(') {
            ++depth;
        } else if (c == u')') {
            --depth;
        } else if (c == u'|' && depth == 0) {
            return {};
        }
    }
    std::vector<Atom> atoms;
    for (std::size_t i = 0; i < fragment.size() && atoms.size() < 8;) {
        const char16_t c = fragment[i];
        Atom atom;
        if (c == u'[') {
            const std::size_t close = fragment.find(u']', i);
            if (close == std::u16string_view::npos) return {};
            for (std::size_t k = i + 1; k < close; ++k) {
                if (fragment[k] == u'\\' && k + 1 < close && fragment[k + 1] == u't') {
                    atom.chars += u'\t';
                    ++k;
                } else if (fragment[k] == u'\\' || fragment[k] == u'-' || fragment[k] == u'^') {
                    return {};
                } else {
                    atom.chars += fragment[k];
                }
            }
            i = close + 1;
        } else if (c == u'\\') {
            if (i + 1 >= fragment.size() || unicode::isAsciiLetter(fragment[i + 1]) || unicode::isAsciiDigit(fragment[i + 1]))
                return {};
            atom.chars += fragment[i + 1];
            i += 2;
        } else if (c == u'|') {
            return {};
        } else if (c == u'(' || c == u')' || c == u'.' || c == u'?' || c == u'*' || c == u'+' || c == u'{' ||
                   c == u'^' || c == u'$' || unicode::isSurrogate(c)) {
            break;  // read no further
        } else {
            atom.chars += c;
            i += 1;
        }
        if (i < fragment.size() && (fragment[i] == u'?' || fragment[i] == u'*' || fragment[i] == u'+' || fragment[i] == u'{')) {
            if (fragment[i] == u'{' || fragment[i] == u'+') {
                // Read no further than this character; it may repeat, or not stand at all.
                atom.repeats = true;
                atom.optional = fragment[i] == u'{';
                atoms.push_back(atom);
                break;
            }
            atom.optional = true;
            atom.repeats = fragment[i] == u'*';
            ++i;
        }
        atoms.push_back(atom);
    }
    // The match may begin with something not read.
    if (atoms.empty() || std::all_of(atoms.begin(), atoms.end(), [](const Atom& a) { return a.optional; })) return {};

    std::map<char16_t, std::optional<std::u16string>> out;
    const auto allow = [&](char16_t first, const std::u16string* seconds) {
        auto [it, fresh] = out.try_emplace(first, std::u16string());
        if (!it->second) return;
        if (!seconds) {
            it->second.reset();
            return;
        }
        *it->second += *seconds;
    };
    for (std::size_t a = 0; a < atoms.size(); ++a) {
        for (char16_t first : atoms[a].chars) {
            if (atoms[a].repeats) allow(first, &atoms[a].chars);
            std::size_t b = a + 1;
            for (; b < atoms.size(); ++b) {
                allow(first, &atoms[b].chars);
                if (!atoms[b].optional) break;
            }
            if (b >= atoms.size()) allow(first, nullptr);  // the match may end after `first`, or goes on unread
        }
        if (!atoms[a].optional) break;
    }
    return out;
}

// Tells whether a legal form (with what must follow it) begins at a position. Each leading
// character gets a pattern of only the forms that can begin with it.
class FormTable {
public:
    FormTable(const std::vector<std::u16string>& forms, std::u16string_view suffix) {
        for (const auto& form : forms) {
            auto pairs = secondCharacters(form);
            if (pairs.empty()) {
                pairsKnown_ = false;
                break;
            }
            for (auto& [first, seconds] : pairs) {
                auto [it, fresh] = seconds_.try_emplace(first, seconds);
                if (fresh || !it->second) continue;
                if (!seconds)
                    it->second.reset();
                else
                    *it->second += *seconds;
            }
        }
        std::map<char16_t, std::u16string> byFirst;
        std::u16string anywhere;
        const auto add = [](std::u16string& alternation, const std::u16string& form) {
            if (!alternation.empty()) alternation += u'|';
            alternation += form;
        };
        for (const auto& form : forms) {
            const auto first = firstCharacters(form);
            if (!first) {
                add(anywhere, form);
                continue;
            }
            for (char16_t c : *first) add(byFirst[c], form);
        }
        for (auto& [c, alternation] : byFirst) {
            if (!anywhere.empty()) add(alternation, anywhere);
            byFirst_.try_emplace(c, u"(?:" + alternation + u")" + std::u16string(suffix));
        }
        if (!anywhere.empty()) anywhere_.emplace(u"(?:" + anywhere + u")" + std::u16string(suffix));
        // Both look-ups run at every capital the search stops at: ASCII units skip the maps.
        for (char16_t c = 0; c < ascii; ++c) {
            patternByAscii_[c] = findPattern(c);
            const auto found = seconds_.find(c);
            secondsByAscii_[c] = found == seconds_.end() ? nullptr : &found->second;
        }
    }

    const Pattern* patternFor(char16_t c) const {
        const PatternOnFirstUse* pattern = c < ascii ? patternByAscii_[c] : findPattern(c);
        return pattern ? &pattern->get() : nullptr;
    }

    // False when no form can begin at `i`, judged by the two characters there.
    bool mayBeginAt(std::u16string_view text, std::size_t i) const {
        if (!pairsKnown_ || anywhere_) return true;
        const std::optional<std::u16string>* seconds = nullptr;
        if (text[i] < ascii) {
            seconds = secondsByAscii_[text[i]];
        } else {
            const auto found = seconds_.find(text[i]);
            if (found != seconds_.end()) seconds = &found->second;
        }
        if (!seconds) return false;
        if (!*seconds) return true;
        return i + 1 < text.size() && (*seconds)->find(text[i + 1]) != std::u16string::npos;
    }

    FormTable(const FormTable&) = delete;
    FormTable& operator=(const FormTable&) = delete;

private:
    static constexpr char16_t ascii = 0x80;

    const PatternOnFirstUse* findPattern(char16_t c) const {
        const auto found = byFirst_.find(c);
        if (found != byFirst_.end()) return &found->second;
        return anywhere_ ? &*anywhere_ : nullptr;
    }

    bool pairsKnown_ = true;
    std::map<char16_t, std::optional<std::u16string>> seconds_;
    std::map<char16_t, PatternOnFirstUse> byFirst_;
    std::optional<PatternOnFirstUse> anywhere_;
    // Point into the maps and anywhere_, which is why the table is never copied.
    std::array<const PatternOnFirstUse*, ascii> patternByAscii_{};
    std::array<const std::optional<std::u16string>*, ascii> secondsByAscii_{};
};

const FormTable& distinctiveFormTable() {
    static const FormTable table(kDistinctiveForms, u"(?![\\p{L}\\p{N}])");
    return table;
}

const FormTable& ambiguousFormTable() {
    static const FormTable table(kAmbiguousForms, u"(?![\\p{L}\\p{N}])(?![ \\t]*\\d)");
    return table;
}

bool isBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// Categories with an ASCII shortcut; these run for every character the search walks over.
bool isNameInitial(char32_t c) {
    if (c < 0x80) return (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
    return unicode::isUppercaseLetter(c) || unicode::isNumberCategory(c);
}

// The ASCII units of a name word, by unit: looked up for every unit of every word walked.
constexpr std::array<bool, 0x80> asciiWordUnits = [] {
    std::array<bool, 0x80> table{};
    for (char16_t c = 0; c < 0x80; ++c)
        table[c] = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'\'' ||
                   c == u'.' || c == u'-' || c == u'&' || c == u'+';
    return table;
}();

bool isLetterOrNumberFast(char32_t c) {
    if (c < 0x80) return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9');
    return isLetterOrNumberCategory(c);
}

bool isClosingQuote(char32_t c) { return c == U'"' || c == U'”' || c == U'»'; }

// One of the lower-case joining words the name part accepts between two name words.
bool isConnectorWord(const char16_t* t, std::size_t n) {
    switch (n) {
        case 1:
            return t[0] == u'&' || t[0] == u'y' || t[0] == u'i' || t[0] == u'e' || t[0] == u'-';
        case 2:
            if (t[0] == u'e') return t[1] == u't';
            if (t[0] == u'o') return t[1] == u'f';
            if (t[0] == u'd') return t[1] == u'e' || t[1] == u'u' || t[1] == u'i' || t[1] == u'a';
            if (t[0] == u'l') return t[1] == u'a' || t[1] == u'e';
            return false;
        case 3:
            if (t[0] == u'a') return t[1] == u'n' && t[2] == u'd';
            if (t[0] == u'u') return t[1] == u'n' && t[2] == u'd';
            if (t[0] == u'f') return t[1] == u'o' && t[2] == u'r';
            if (t[0] == u'd') return t[1] == u'e' && (t[2] == u's' || t[2] == u'r' || t[2] == u'n' || t[2] == u'l');
            if (t[0] == u'v') return (t[1] == u'o' || t[1] == u'a') && t[2] == u'n';
            return false;
        default:
            return false;
    }
}

// Where a name-and-form match lies: the name is group 1, the form group 3.
struct LegalFormMatch {
    std::size_t start = 0;
    std::size_t nameEnd = 0;
    std::size_t formStart = 0;
    std::size_t formEnd = 0;
};

// Finds the name-and-form matches by walking the words a name could span, and runs only the
// short form patterns. The full pattern would take as many name words as it can and then give
// them back one character at a time, trying every legal form at each, which is most of the work
// on text with many capitalised words; the walk tries the same name ends in the same order.
// The distinctive and the ambiguous forms can be looked for in the same walk: the words a name may
// span do not depend on the form after it, so both searches build each chain of words once.
class NameAndFormSearch {
public:
    enum Kind : int { distinctiveKind = 0, ambiguousKind = 1 };

    NameAndFormSearch(std::u16string_view text, bool distinctive, bool ambiguous)
        : text_(text), data_(text.data()), size_(text.size()) {
        forms_[distinctiveKind] = distinctive ? &distinctiveFormTable() : nullptr;
        forms_[ambiguousKind] = ambiguous ? &ambiguousFormTable() : nullptr;
        from_[distinctiveKind] = distinctive ? 0 : std::u16string_view::npos;
        from_[ambiguousKind] = ambiguous ? 0 : std::u16string_view::npos;
    }

    // Calls found(kind, match) for each match of the kinds asked for, each kind's in text order:
    // the ones its pattern's search finds, each after the end of the one before.
    template <typename Found>
    void run(Found&& found) {
        std::size_t i = nextStart();
        while (i < size_) {
            if (data_[i] >= u'a' && data_[i] <= u'z') {  // most units: neither a quote nor an initial
                ++i;
                continue;
            }
            std::size_t n = 1;
            const char32_t c = data_[i] < 0x80 ? data_[i] : unicode::scalarAt(text_, i, &n);
            if (!(isOpeningQuote(c) || isNameInitial(c)) || (i > 0 && isLetterOrNumberFast(previous(i)))) {
                i += n;
                continue;
            }
            chainAt(i);
            for (int kind : {distinctiveKind, ambiguousKind}) {
                if (from_[kind] > i) continue;  // a kind not asked for waits at npos
                if (const auto match = matchAt(kind, i)) {
                    from_[kind] = match->formEnd > i ? match->formEnd : i + 1;
                    found(kind, *match);
                } else {
                    // The failed chain's first word is the one afterFailure would walk again.
                    from_[kind] = count_ > 0 && words_[0].start == i ? words_[0].end : afterFailure(i);
                }
            }
            // On from the nearer of the two kinds' next starts; each skips the starts before its own.
            i = nextStart();
        }
    }

    // No match starts at `at`: neither does one at any later start inside the same first word, since
    // from there the word ends at the same places and the rest of the match sees the same text.
    std::size_t afterFailure(std::size_t at) const {
        std::size_t n = 0;
        const char32_t c = unicode::scalarAt(text_, at, &n);
        std::size_t i = at;
        if (isOpeningQuote(c)) {
            i += n;
            if (i >= text_.size()) return i;
            if (!isNameInitial(unicode::scalarAt(text_, i))) return i;
        }
        return wordEnd(i);
    }

private:
    std::size_t nextStart() const { return std::min(from_[distinctiveKind], from_[ambiguousKind]); }

    char32_t previous(std::size_t i) const {
        return data_[i - 1] < 0x80 ? data_[i - 1] : unicode::scalarBefore(text_, i);
    }

    // Where the word's characters end; `marksEnd`, when given, is set past the last "." or "&".
    std::size_t wordEnd(std::size_t i, std::size_t* marksEnd = nullptr) const {
        while (i < size_) {
            const char16_t unit = data_[i];
            if (unit < 0x80) {
                if (!asciiWordUnits[unit]) break;
                ++i;
                if (marksEnd && (unit == u'.' || unit == u'&')) *marksEnd = i;
                continue;
            }
            std::size_t n = 0;
            if (!isNameWordCharacter(unicode::scalarAt(text_, i, &n))) break;
            i += n;
        }
        return i;
    }

    std::size_t blanksEnd(std::size_t i) const {
        while (i < size_ && isBlank(data_[i])) ++i;
        return i;
    }

    // Whether a form of the kind begins at `i`. The two leading characters rule out most
    // positions at once; a form pattern runs at most once per position and kind.
    bool formAt(int kind, std::size_t i) {
        if (i >= size_) return false;
        const FormTable& forms = *forms_[kind];
        if (!guided::mayMatch(forms.mayBeginAt(text_, i))) return false;
        const Pattern* pattern = forms.patternFor(data_[i]);
        if (!pattern) return false;
        const auto [tried, fresh] = formEnds_.try_emplace(2 * i + static_cast<std::size_t>(kind), noForm);
        if (fresh) {
            Pattern::Matcher& m = patternMatcher(*pattern);
            m.setRegion(i, size_);
            m.useTransparentBounds(true);
            m.useAnchoringBounds(false);
            if (m.lookingAt()) tried->second = static_cast<std::size_t>(m.range().end());
        }
        return tried->second != noForm;
    }

    Pattern::Matcher& patternMatcher(const Pattern& pattern) {
        for (auto& [p, m] : matchers_)
            if (p == &pattern) return m;
        matchers_.emplace_back(&pattern, pattern.matcher(text_));
        return matchers_.back().second;
    }

    // "S.", "s.", "Sp.", "sp." or "&": a form may follow the name without a space.
    bool isTightFormAhead(std::size_t i) const {
        if (i >= size_) return false;
        if (data_[i] == u'&') return true;
        if ((data_[i] != u'S' && data_[i] != u's') || i + 1 >= size_) return false;
        return data_[i + 1] == u'.' || (data_[i + 1] == u'p' && i + 2 < size_ && data_[i + 2] == u'.');
    }

    // Where the legal form begins when a name ending at `end` is followed by a separator and one.
    std::optional<std::size_t> formAfter(int kind, std::size_t end) {
        std::size_t j = end;
        if (j < size_ && data_[j] == u',') ++j;
        const std::size_t k = blanksEnd(j);
        if (k > j && formAt(kind, k)) return k;
        if (kind == distinctiveKind) {
            const std::size_t tight = blanksEnd(end);
            if (isTightFormAhead(tight) && formAt(kind, tight)) return tight;
        }
        return std::nullopt;
    }

    // The words a name starting at `start` can span. The next start after a failure is most
    // often the chain's second word: its words are the same, less the first, and perhaps one more.
    void chainAt(std::size_t start) {
        if (count_ >= 2 && words_[1].start == start) {
            const bool full = count_ == 6;
            std::copy(words_ + 1, words_ + count_, words_);
            --count_;
            if (full) extendChain();
        } else {
            count_ = 0;
            if (wordAt(start, words_[0])) ++count_;
            extendChain();
        }
    }

    // The match of the kind starting at `start`, as its pattern finds it. Up to six name words
    // follow one another in only one way (quotes and joining words leave no choice), so the
    // pattern's backtracking tries, from the last word back to the first: the name ending after
    // the word (and its closing quote), then the word cut short before each of its characters,
    // where only a form written without a space ("S.A.", "&") can follow. Whether a name can end
    // in a word depends on the word alone, so a word found to end none is not tried again.
    std::optional<LegalFormMatch> matchAt(int kind, std::size_t start) {
        const unsigned char kindBit = static_cast<unsigned char>(1u << kind);
        for (int k = count_; k-- > 0;) {
            Word& w = words_[k];
            if (w.endsNone & kindBit) continue;
            if (const auto form = formAfter(kind, w.after)) return LegalFormMatch{start, w.after, *form, formEnd(kind, *form)};
            if (kind == distinctiveKind)
                for (std::size_t q = w.marksEnd; q-- > w.body;)
                    if (isTightFormAhead(q) && formAt(kind, q)) return LegalFormMatch{start, q, q, formEnd(kind, q)};
            w.endsNone |= kindBit;
        }
        return std::nullopt;
    }

    struct Word {
        std::size_t start;  // at an opening quote, else at the initial
        std::size_t body;   // after the initial
        std::size_t end;    // where the word's characters end
        std::size_t after;  // past a closing quote
        // A form written without a space begins at an "&" or one or two units before a ".", so
        // none begins after the word's last such mark: past it, or at `body` when there is none.
        std::size_t marksEnd;
        unsigned char endsNone;  // per kind, by bit: known to end no name of that kind
    };

    // A name word (perhaps quoted) at `i`.
    bool wordAt(std::size_t i, Word& word) const {
        if (i >= size_) return false;
        word.start = i;
        word.endsNone = 0;
        std::size_t n = 0;
        char32_t c = unicode::scalarAt(text_, i, &n);
        if (isOpeningQuote(c)) {
            i += n;
            if (i >= size_) return false;
            c = unicode::scalarAt(text_, i, &n);
        }
        if (!isNameInitial(c)) return false;
        word.body = i + n;
        word.marksEnd = word.body;
        word.end = wordEnd(i, &word.marksEnd);
        word.after = word.end;
        if (word.after < size_) {
            std::size_t q = 0;
            if (isClosingQuote(unicode::scalarAt(text_, word.after, &q))) word.after += q;
        }
        return true;
    }

    // Adds the words that follow the last one, after blanks and perhaps a joining word, up to six.
    void extendChain() {
        while (count_ > 0 && count_ < 6) {
            const std::size_t i = words_[count_ - 1].after;
            std::size_t j = blanksEnd(i);
            if (j == i) return;
            std::size_t token = j;
            while (token < size_ && token - j <= 3 && !isBlank(data_[token])) ++token;
            if (token < size_ && isBlank(data_[token]) && isConnectorWord(data_ + j, token - j)) j = blanksEnd(token);
            if (!wordAt(j, words_[count_])) return;
            ++count_;
        }
    }

    std::size_t formEnd(int kind, std::size_t i) const {
        const auto found = formEnds_.find(2 * i + static_cast<std::size_t>(kind));
        return found != formEnds_.end() && found->second != noForm ? found->second : i;
    }

    std::u16string_view text_;
    const char16_t* data_;
    std::size_t size_;
    const FormTable* forms_[2];  // null for a kind not asked for
    std::size_t from_[2];        // per kind: where its next match may start
    // By position and kind, where the form found there ends, or noForm: the positions tried.
    static constexpr std::size_t noForm = std::u16string_view::npos;
    std::unordered_map<std::size_t, std::size_t> formEnds_;
    // The words a name at the last start tried can span.
    Word words_[6];
    int count_ = 0;
    std::vector<std::pair<const Pattern*, Pattern::Matcher>> matchers_;
};

// Every name the prefixed pattern finds begins with one of these; one pass looks for them all.
bool holdsNamePrefix(std::u16string_view text) {
    static constexpr std::u16string_view prefixes[] = {u"UAB", u"SIA", u"OOO", u"\u041E\u041E\u041E", u"TOO"};
    // Looks at the last unit of each three-unit window: when it is in no prefix, neither window
    // holding it can start a match before it, so the next window to try ends three units on.
    const auto inSomePrefix = [](char16_t c) {
        switch (c) {
            case u'U': case u'A': case u'B': case u'S': case u'I': case u'O': case u'T': case u'\u041E':
                return true;
            default:
                return false;
        }
    };
    for (std::size_t end = 2; end < text.size();) {
        if (!inSomePrefix(text[end])) {
            end += 3;
            continue;
        }
        const std::size_t i = end - 2;
        const char16_t c = text[i];
        if (c == u'U' || c == u'S' || c == u'O' || c == u'T' || c == u'\u041E')
            for (std::u16string_view p : prefixes)
                if (text.substr(i, 3) == p) return true;
        ++end;
    }
    return false;
}

void appendLegalFormMatch(Span name, Span form, bool requireLowercase, std::u16string_view text, double confidence,
                          std::u16string_view identifier, std::vector<Detection>& list);

// Name and form as the pattern's groups 1 and 3.
void collectPlainMatches(const Pattern& pattern, bool requireLowercase, std::u16string_view text, double confidence,
                         std::u16string_view identifier, std::vector<Detection>& list) {
    Pattern::Matcher m = pattern.matcher(text);
    while (m.find()) {
        if (m.groupCount() < 3 || !m.participated(1) || !m.participated(3)) continue;
        appendLegalFormMatch(m.range(1), m.range(3), requireLowercase, text, confidence, identifier, list);
    }
}

void appendLegalFormMatch(Span name, Span form, bool requireLowercase, std::u16string_view text, double confidence,
                          std::u16string_view identifier, std::vector<Detection>& list) {
    const auto start = OrganizationDetector::nameStart(name, text);
    if (!start) return;
    const std::u16string_view nameText = text.substr(*start, name.end() - *start);
    if (!hasLetter(nameText)) return;
    if (requireLowercase && !hasLowercaseCharacter(nameText)) return;
    const std::u16string_view formText = text.substr(form.location, form.length);
    const std::u16string detail = u"Company (" + std::u16string(trimmedPunctuation(formText)) + u")";
    list.push_back(Detection::fromSpan(Span{*start, form.end() - *start}, text, EntityCategory::organization,
                                       confidence, DetectionStrength::pattern, std::u16string(identifier), detail));
}

void appendFoundMatch(const LegalFormMatch& match, bool requireLowercase, std::u16string_view text, double confidence,
                      std::u16string_view identifier, std::vector<Detection>& list) {
    const auto span = [](std::size_t from, std::size_t to) {
        return Span{static_cast<std::int64_t>(from), static_cast<std::int64_t>(to - from)};
    };
    appendLegalFormMatch(span(match.start, match.nameEnd), span(match.formStart, match.formEnd), requireLowercase,
                         text, confidence, identifier, list);
}

}  // namespace

std::vector<Detection> dropContainedDetections(std::vector<Detection> detections) {
    // Most texts give none or one, which nothing can cover.
    if (detections.size() < 2) return detections;
    // Sorted by location, longer first, then list order: a detection is covered by another exactly
    // when some detection before it in this order reaches at least as far.
    std::vector<std::size_t> order(detections.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const Span& x = detections[a].span;
        const Span& y = detections[b].span;
        if (x.location != y.location) return x.location < y.location;
        return x.end() > y.end();
    });
    std::vector<bool> dropped(detections.size(), false);
    bool any = false;
    std::int64_t reach = 0;
    for (std::size_t index : order) {
        const std::int64_t end = detections[index].span.end();
        if (any && reach >= end) dropped[index] = true;
        reach = any ? std::max(reach, end) : end;
        any = true;
    }
    std::vector<Detection> kept;
    kept.reserve(detections.size());
    for (std::size_t i = 0; i < detections.size(); ++i)
        if (!dropped[i]) kept.push_back(std::move(detections[i]));
    return kept;
}

OrganizationDetector::OrganizationDetector()
    : RuleDetector(u"rules.organization", {EntityCategory::organization}) {}

const Pattern& OrganizationDetector::distinctive() const { return distinctivePattern().get(); }
const Pattern& OrganizationDetector::ambiguous() const { return ambiguousPattern().get(); }
const Pattern& OrganizationDetector::prefixed() const { return prefixedPattern().get(); }

const std::vector<std::u16string>& OrganizationDetector::distinctiveForms() { return kDistinctiveForms; }
const std::vector<std::u16string>& OrganizationDetector::ambiguousForms() { return kAmbiguousForms; }
const std::vector<std::u16string>& OrganizationDetector::leadingStopWords() { return kLeadingStopWords; }
const std::vector<std::u16string>& OrganizationDetector::leadingConnectors() { return kLeadingConnectors; }

void OrganizationDetector::collectLegalFormMatches(const Pattern& pattern, bool requireLowercase,
                                                   std::u16string_view text, double confidence,
                                                   std::u16string_view identifier, std::vector<Detection>& list) {
    const bool distinctive = &pattern.expression() == &distinctivePattern().get().expression();
    if (!distinctive && &pattern.expression() != &ambiguousPattern().get().expression()) {
        collectPlainMatches(pattern, requireLowercase, text, confidence, identifier, list);
        return;
    }
    collectBuiltInMatches(distinctive, requireLowercase, text, confidence, identifier, list);
}

void OrganizationDetector::collectBuiltInMatches(bool distinctive, bool requireLowercase, std::u16string_view text,
                                                 double confidence, std::u16string_view identifier,
                                                 std::vector<Detection>& list) {
    if (guided::plainSearch()) {
        collectPlainMatches((distinctive ? distinctivePattern() : ambiguousPattern()).get(), requireLowercase, text,
                            confidence, identifier, list);
        return;
    }
    NameAndFormSearch search(text, distinctive, !distinctive);
    search.run([&](int, const LegalFormMatch& match) {
        appendFoundMatch(match, requireLowercase, text, confidence, identifier, list);
    });
}

std::optional<std::int64_t> OrganizationDetector::nameStart(Span nameRange, std::u16string_view text) {
    if (nameRange.location < 0 || nameRange.end() > static_cast<std::int64_t>(text.size())) return std::nullopt;
    const std::u16string_view group = text.substr(nameRange.location, nameRange.length);

    std::vector<std::u16string_view> words;
    for (std::size_t start = 0;;) {
        const std::size_t space = group.find(u' ', start);
        if (space == std::u16string_view::npos) {
            words.push_back(group.substr(start));
            break;
        }
        words.push_back(group.substr(start, space - start));
        start = space + 1;
    }
    std::int64_t offset = 0;
    std::size_t first = 0;  // words before this one are cut

    // The end of a previous sentence: the last word before the final one that ends with its only
    // full stop and is long enough not to be an abbreviation.
    for (std::size_t i = words.size() >= 2 ? words.size() - 1 : 0; i-- > 0;) {
        const std::u16string_view w = words[i];
        if (!w.empty() && w.back() == u'.' && std::count(w.begin(), w.end(), u'.') == 1 &&
            unicode::graphemeCount(w) >= 5) {
            for (std::size_t k = 0; k <= i; ++k) offset += static_cast<std::int64_t>(words[k].size()) + 1;
            first = i + 1;
            break;
        }
    }

    // Leading labels, salutations and joining words.
    while (first < words.size()) {
        const std::u16string_view w = words[first];
        const std::u16string lowered = unicode::lowercased(w);
        const std::u16string_view trimmed = unicode::trimmedView(lowered, u"\"„“«”»:,");
        if (words.size() - first < 2) break;
        if (!w.empty() && !isStopWord(trimmed) && !isConnector(trimmed)) break;
        offset += static_cast<std::int64_t>(w.size()) + 1;
        ++first;
    }

    // The words left, joined by the single spaces they were split at.
    const std::u16string_view name = group.substr(static_cast<std::size_t>(offset));
    if (!hasLetter(name) && unicode::graphemeCount(name) <= 1) return std::nullopt;
    if (words.size() - first == 1 && isStopWord(unicode::lowercased(name))) return std::nullopt;
    const bool allNumbers = !hasNonNumber(name);
    if (name.empty() || allNumbers) return std::nullopt;
    return nameRange.location + offset;
}

std::vector<Detection> OrganizationDetector::detect(std::u16string_view text) const {
    std::vector<Detection> list;
    if (text.empty()) return list;
    constexpr double distinctiveConfidence = 0.9, ambiguousConfidence = 0.8;
    if (guided::plainSearch()) {
        collectBuiltInMatches(true, false, text, distinctiveConfidence, identifier_, list);
        collectBuiltInMatches(false, true, text, ambiguousConfidence, identifier_, list);
    } else {
        // Both kinds in one walk; the ambiguous-form names still come after all the others.
        std::vector<LegalFormMatch> ambiguous;
        NameAndFormSearch search(text, true, true);
        search.run([&](int kind, const LegalFormMatch& match) {
            if (kind == NameAndFormSearch::distinctiveKind)
                appendFoundMatch(match, false, text, distinctiveConfidence, identifier_, list);
            else
                ambiguous.push_back(match);
        });
        for (const LegalFormMatch& match : ambiguous)
            appendFoundMatch(match, true, text, ambiguousConfidence, identifier_, list);
    }
    if (guided::mayMatch(holdsNamePrefix(text))) {
        Pattern::Matcher m = prefixedPattern().get().matcher(text);
        while (m.find())
            list.push_back(Detection::fromSpan(m.range(), text, EntityCategory::organization, 0.85,
                                               DetectionStrength::pattern, identifier_, u"Company"));
    }
    if (list.size() < 2) return list;
    return dropContainedDetections(std::move(list));
}

}  // namespace tarnwick
