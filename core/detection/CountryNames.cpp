/*
 * Decides whether a whole text is a country or region name, and builds the key by which terms are
 * compared. Both jobs trim the ends, lower-case what is left, join its words with single spaces
 * and bring the result to NFC; they differ in what they trim and in whether a lookup follows. The
 * lookup goes to one set of names, built from the UTF-8 list below on first use and then shared
 * unchanged by later calls.
 */
#include "core/detection/CountryNames.hpp"

#include <algorithm>
#include <iterator>

#include "core/detection/DetectionEngine.hpp"
#include "core/document/Unicode.hpp"

namespace tarnwick {

namespace {

// Entries are brought to NFC when the set is built, but not lower-cased or trimmed: one with a
// capital letter, a double space or an outer bracket could not be found, nor one longer than 40
// characters. Accents may be written composed or decomposed, and a repeated entry does no harm, as
// the set keeps one.
constexpr const char* countryNameList[] = {
    "afghanistan", "albania", "alemania", "algeria", "allemagne", "america", "andorra",
    "angola", "argentina", "armenia", "australia", "austria", "autriche", "azerbaijan",
    "bahamas", "bahrain", "bangladesh", "barbados", "belarus", "belgia", "belgien", "belgio",
    "belgique", "belgium", "belgië", "belize", "benin", "bhutan", "bolivia",
    "bosnia and herzegovina", "botswana", "brazil", "britain", "brunei", "bulgaria",
    "burkina faso", "burundi", "bułgaria", "bélgica", "cambodia", "cameroon", "canada",
    "cape verde", "chad", "chile", "china", "chorwacja", "colombia", "comoros", "congo",
    "costa rica", "croatia", "cuba", "cyprus", "czech republic", "czechia", "czechy",
    "danemark", "dania", "danmark", "denmark", "deutschland", "djibouti", "dominica",
    "dominican republic", "duitsland", "dänemark", "ecuador", "eesti", "egypt", "el salvador",
    "england", "eritrea", "espagne", "españa", "estados unidos", "estonia", "eswatini",
    "ethiopia", "eu", "europe", "european union", "fiji", "finland", "finlandia", "finnland",
    "france", "francia", "francja", "frankreich", "frankrijk", "gabon", "gambia", "georgia",
    "germania", "germany", "ghana", "great britain", "grecja", "greece", "grenada", "grèce",
    "guatemala", "guinea", "guyana", "haiti", "hiszpania", "holandia", "honduras", "hong kong",
    "hongrie", "hrvatska", "hungary", "iceland", "ierland", "india", "indonesia", "iran",
    "iraq", "ireland", "irland", "irlanda", "irlande", "irlandia", "israel", "italia",
    "italie", "italien", "italië", "italy", "ivory coast", "jamaica", "japan", "jordan",
    "kanada", "kazakhstan", "kenya", "korea", "kosovo", "kuwait", "kyrgyzstan", "laos",
    "latvia", "latvija", "lebanon", "lesotho", "liberia", "libya", "liechtenstein", "lietuva",
    "lithuania", "litwa", "luxembourg", "macedonia", "madagascar", "magyarország", "malawi",
    "malaysia", "maldives", "mali", "malta", "mauritania", "mauritius", "mexico", "moldova",
    "monaco", "mongolia", "montenegro", "morocco", "mozambique", "myanmar", "namibia",
    "nederland", "nepal", "netherlands", "new zealand", "nicaragua", "niderlandy", "niederlande",
    "niemcy", "niger", "nigeria", "norge", "north korea", "north macedonia", "northern ireland",
    "norvège", "norway", "norwegen", "norwegia", "oman", "paesi bassi", "pakistan", "panama",
    "paraguay", "pays-bas", "países bajos", "peru", "philippines", "poland", "polen",
    "pologne", "polonia", "polska", "portugal", "portugalia", "qatar", "regno unito",
    "reino unido", "romania", "românia", "royaume-uni", "rumunia", "russia", "rwanda",
    "saudi arabia", "schweden", "schweiz", "scotland", "senegal", "serbia", "seychelles",
    "sierra leone", "singapore", "slovakia", "slovenia", "slovenija", "slovensko", "somalia",
    "south africa", "south korea", "spagna", "spain", "spanien", "spanje", "sri lanka",
    "stany zjednoczone", "stati uniti", "sudan", "suisse", "suiza", "suomi", "suriname",
    "suède", "sverige", "svizzera", "sweden", "switzerland", "syria", "szwajcaria", "szwecja",
    "słowacja", "słowenia", "taiwan", "tajikistan", "tanzania", "thailand", "the netherlands",
    "togo", "tschechien", "tunisia", "turkey", "turkmenistan", "türkiye", "u.k.", "u.s.",
    "u.s.a.", "uae", "uganda", "uk", "ukraina", "ukraine", "ungarn", "united arab emirates",
    "united kingdom", "united states", "united states of america", "uruguay", "usa", "uzbekistan",
    "vatican", "venezuela", "vereinigte staaten", "vereinigtes königreich", "verenigd koninkrijk",
    "vietnam", "wales", "wielka brytania", "węgry", "włochy", "yemen", "zambia", "zimbabwe",
    "zwitserland", "éire", "états-unis", "österreich", "česko", "łotwa", "ελλάδα",
};

// Spaces, line breaks and the quotes and brackets that wrap a bare name in running text.
bool isCountryTrimmed(char32_t c) {
    // The full stop is not among these because entries such as "u.k." end in one; contains deals
    // with it once the other trimming is done.
    switch (c) {
        case U',': case U';': case U':': case U'(': case U')': case U'"': case U'\'':
        case U'\u201C': case U'\u201D':
            return true;
        default:
            return unicode::isTrimSpace(c);
    }
}

// The predicate is asked about whole scalars and n gives their length in units, so a surrogate
// pair is dropped or kept as one. The second loop stops at start, so text made up of trimmed
// characters alone gives an empty view. The result points into text and owns nothing.
template <typename Predicate>
std::u16string_view trimScalars(std::u16string_view text, Predicate trimmedHere) {
    std::size_t start = 0;
    std::size_t end = text.size();
    while (start < end) {
        std::size_t n = 0;
        if (!trimmedHere(unicode::scalarAt(text, start, &n))) break;
        start += n;
    }
    while (end > start) {
        std::size_t n = 0;
        if (!trimmedHere(unicode::scalarBefore(text, end, &n))) break;
        end -= n;
    }
    return text.substr(start, end - start);
}

// The result has no space at either end, and blank text gives an empty string: " United\n  States"
// becomes "united states".
std::u16string joinedLowercaseWords(std::u16string_view text) {
    // ASCII lower-cases unit by unit, as it is copied: no lower-cased copy is made first.
    const bool ascii = std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x80; });
    // Stays empty for ASCII, where units views text itself. Otherwise units views this string,
    // which therefore has to live until the return.
    const std::u16string lower = ascii ? std::u16string() : unicode::lowercased(text);
    const std::u16string_view units = ascii ? text : std::u16string_view(lower);
    std::u16string out;
    // Below U+0300 every unit is a character of its own but CR LF, whose units are both white
    // space: the words are split unit by unit, as the character walk would split them.
    if (std::all_of(units.begin(), units.end(), [](char16_t c) { return c < 0x300; })) {
        out.reserve(units.size());
        // No increment in the header: the white space branch and the word loop each move i on
        // themselves.
        for (std::size_t i = 0; i < units.size();) {
            if (unicode::isWhiteSpace(units[i])) {
                ++i;
                continue;
            }
            if (!out.empty()) out += u' ';
            for (; i < units.size() && !unicode::isWhiteSpace(units[i]); ++i)
                out += ascii && units[i] >= u'A' && units[i] <= u'Z' ? static_cast<char16_t>(units[i] + 32) : units[i];
        }
        return out;
    }
    // Only text with a unit from U+0300 on gets this far. ASCII text has returned above, so lower
    // is filled here.
    for (const std::u16string& word : whitespaceSplit(lower)) {
        if (!out.empty()) out += u' ';
        out += word;
    }
    return out;
}

}  // namespace

namespace CountryNames {

const std::unordered_set<std::u16string>& names() {
    // A local static is initialised once, even when several threads make the first call together,
    // so callers may share the reference without a lock as long as the set stays constant.
    static const std::unordered_set<std::u16string> set = [] {
        std::unordered_set<std::u16string> out;
        out.reserve(std::size(countryNameList));
        for (const char* name : countryNameList) out.insert(unicode::nfc(unicode::fromUtf8(name)));
        return out;
    }();
    return set;
}

bool contains(std::u16string_view text) {
    // Outer marks go before the words are joined: "(The  Netherlands)," becomes "the netherlands".
    std::u16string key = joinedLowercaseWords(trimScalars(text, isCountryTrimmed));
    // Most keys are their own NFC form: normalised only when they may not be.
    if (!unicode::isOwnNfc(key)) key = unicode::nfc(key);
    const auto& set = names();
    // The key is tried with its full stop first, so "u.k." matches as it stands, while "poland."
    // is not listed and is cut to "poland". Just one stop is removed, so "poland..." is no match.
    // A lone "." becomes empty here, which the next test turns down.
    if (!key.empty() && key.back() == u'.' && !set.contains(key)) key.pop_back();
    // Each character takes at least one unit.
    if (key.empty() || (key.size() > 40 && unicode::graphemeCount(key) > 40)) return false;
    return set.contains(key);
}

}  // namespace CountryNames

std::u16string normalizedTermKey(std::u16string_view text) {
    // Punctuation of every kind goes at the ends, so "U.S." gives "u.s" here, where contains would
    // keep the last stop; marks inside the text stay. Text of nothing but punctuation and white
    // space gives the empty key, which all such texts share.
    const std::u16string_view trimmed = trimScalars(
        text, [](char32_t c) { return unicode::isTrimSpace(c) || unicode::isPunctuation(c); });
    return unicode::nfc(joinedLowercaseWords(trimmed));
}

}  // namespace tarnwick
