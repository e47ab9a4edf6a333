#include "core/detection/SecretDetector.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <map>
#include <unordered_map>

#include "core/detection/GuidedSearch.hpp"
#include "core/document/Unicode.hpp"

namespace tarnwick {

namespace {

// The rows of the known formats, in table order.
enum Row : std::size_t {
    privateKeyRow,
    awsRow,
    gitHubRow,
    gitLabRow,
    slackTokenRow,
    slackWebhookRow,
    stripeRow,
    anthropicRow,
    openAIRow,
    googleRow,
    sendGridRow,
    twilioRow,
    jwtRow,
    bearerRow,
    passwordInURLRow,
};

const std::vector<SecretDetector::Known>& defaultKnown() {
    static const std::vector<SecretDetector::Known> rows = {
        // RFC 7468 armour; the end line repeats the label. Both groups always take part (the suffix
        // group may be empty), so the back-references always have a value.
        {u"Private key",
         Pattern(uR"re(-----BEGIN ([A-Z0-9 ]*)PRIVATE KEY((?: BLOCK)?)-----[\s\S]*?-----END \1PRIVATE KEY\2-----)re"), 0},
        // Access-key IDs: long-term, temporary, bearer-token and context-specific credentials.
        {u"AWS access key", Pattern(uR"re(\b(?:AKIA|ASIA|ABIA|ACCA)[A-Z0-9]{16}\b)re"), 0},
        // Classic tokens (personal, OAuth, user-to-server, server-to-server, refresh) and fine-grained ones.
        {u"GitHub token", Pattern(uR"re(\b(?:gh[pousr]_[A-Za-z0-9]{36,255}|github_pat_[A-Za-z0-9_]{22,255})\b)re"), 0},
        {u"GitLab token", Pattern(uR"re(\bglpat-[A-Za-z0-9_\-]{20,}\b)re"), 0},
        {u"Slack token", Pattern(uR"re(\bxox[abposr]-[A-Za-z0-9\-]{10,}\b)re"), 0},
        {u"Slack webhook", Pattern(uR"re(https://hooks\.slack\.com/services/[A-Za-z0-9/_\-]+)re"), 0},
        {u"Stripe key", Pattern(uR"re(\b(?:sk|rk|pk)_(?:live|test)_[A-Za-z0-9]{16,}\b)re"), 0},
        {u"Anthropic API key", Pattern(uR"re(\bsk-ant-[A-Za-z0-9_\-]{20,})re"), 0},
        {u"OpenAI API key", Pattern(uR"re(\bsk-(?:proj-|svcacct-|admin-)?[A-Za-z0-9_\-]{20,})re"), 0},
        {u"Google API key", Pattern(uR"re(\bAIza[A-Za-z0-9_\-]{35}\b)re"), 0},
        {u"SendGrid key", Pattern(uR"re(\bSG\.[A-Za-z0-9_\-]{22}\.[A-Za-z0-9_\-]{43}\b)re"), 0},
        {u"Twilio key", Pattern(uR"re(\bSK[0-9a-f]{32}\b)re"), 0},
        // Header and payload both start with the Base64url form of '{"'.
        {u"JSON Web Token",
         Pattern(uR"re(\beyJ[A-Za-z0-9_\-]{10,}\.eyJ[A-Za-z0-9_\-]{10,}\.[A-Za-z0-9_\-]{10,})re"), 0},
        {u"Bearer token", Pattern(uR"re((?i)\bbearer\s+([A-Za-z0-9._~+/\-]{20,}=*))re"), 1},
        {u"Password in URL", Pattern(uR"re(\b[a-zA-Z][a-zA-Z0-9+.\-]*://[^\s:/@]+:([^\s:/@]{3,})@)re"), 1},
    };
    return rows;
}

// A key name may end a longer key after an underscore (DB_PASSWORD, AWS_SECRET_ACCESS_KEY).
const Pattern& defaultAssignment() {
    static const Pattern pattern(
        uR"re((?i)(?:\b|(?<=_))(api[_\-]?key|apikey|secret(?:[_\-]?(?:access[_\-]?)?key)?|client[_\-]?secret|access[_\-]?token|auth[_\-]?token|refresh[_\-]?token|token|password|passwd|pwd|passphrase|hasło|haslo|passwort|mot de passe|contraseña)\b["']?\s*(?:[:=]|=>|\bis\b)\s*["']?([^\s"',;<>]{6,}))re");
    return pattern;
}

const Pattern& jwtStart() {
    static const Pattern pattern(uR"re(\beyJ)re");
    return pattern;
}

const std::vector<std::u16string> kPasswordKeys = {
    u"password", u"passwd", u"pwd", u"passphrase", u"hasło", u"haslo", u"passwort", u"mot de passe", u"contraseña",
};

const std::vector<std::u16string> kPlaceholderValues = {
    u"xxxxxx", u"******", u"<redacted>", u"changeme", u"password", u"example",
};

bool isAsciiAlnum(char16_t c) { return unicode::isAsciiDigit(c) || unicode::isAsciiLetter(c); }
bool isBase64URL(char16_t c) { return isAsciiAlnum(c) || c == u'_' || c == u'-'; }
bool isSchemeCharacter(char16_t c) { return isAsciiAlnum(c) || c == u'+' || c == u'.' || c == u'-'; }

template <typename Member>
std::size_t runEnd(std::u16string_view text, std::size_t at, Member member) {
    while (at < text.size() && member(text[at])) ++at;
    return at;
}

// Private-key blocks: a begin line only counts when an end line with the same label follows, so
// the lazy search for it never has to run to the end of the text in vain. The end lines are
// indexed once by label.
class PrivateKeyStarts {
public:
    explicit PrivateKeyStarts(std::u16string_view text) : text_(text) {}

    std::size_t operator()(std::size_t from) {
        static constexpr std::u16string_view begin = u"-----BEGIN ";
        for (std::size_t at = text_.find(begin, from); at != std::u16string_view::npos;
             at = text_.find(begin, at + 1)) {
            const std::size_t labelStart = at + begin.size();
            const auto label = labelAt(labelStart);
            if (label.empty()) continue;
            if (!indexed_) indexEndLines();
            const auto found = endLines_.find(label);
            if (found == endLines_.end()) continue;
            const std::size_t lineEnd = labelStart + label.size() + 5;
            const auto& ends = found->second;
            if (std::lower_bound(ends.begin(), ends.end(), lineEnd) != ends.end()) return at;
        }
        return guided::noStart;
    }

private:
    // The label run ("RSA PRIVATE KEY", "PGP PRIVATE KEY BLOCK") and its closing dashes, or nothing.
    std::u16string_view labelAt(std::size_t start) const {
        const auto inLabel = [](char16_t c) { return (c >= u'A' && c <= u'Z') || unicode::isAsciiDigit(c) || c == u' '; };
        const std::size_t end = runEnd(text_, start, inLabel);
        const std::u16string_view label = text_.substr(start, end - start);
        if (text_.substr(end, 5) != u"-----") return {};
        if (!label.ends_with(u"PRIVATE KEY") && !label.ends_with(u"PRIVATE KEY BLOCK")) return {};
        return label;
    }

    void indexEndLines() {
        static constexpr std::u16string_view end = u"-----END ";
        for (std::size_t at = text_.find(end); at != std::u16string_view::npos; at = text_.find(end, at + 1)) {
            const auto label = labelAt(at + end.size());
            if (!label.empty()) endLines_[label].push_back(at);
        }
        indexed_ = true;
    }

    std::u16string_view text_;
    bool indexed_ = false;
    std::map<std::u16string_view, std::vector<std::size_t>> endLines_;
};

// After "://": a run of units other than white space, ':', '/' and '@', a colon, a run of three
// such units at least and an "@", as a password in a URL needs. A unit beyond ASCII may belong to
// either run or end it, so it leaves the answer open.
bool mayHoldPasswordAfter(std::u16string_view text, std::size_t at) {
    const auto ends = [](char16_t c) { return c == u':' || c == u'/' || c == u'@' || c == u' ' || (c >= u'\t' && c <= u'\r'); };
    const auto runEnd = [&](std::size_t i) {
        while (i < text.size() && text[i] < 0x80 && !ends(text[i])) ++i;
        return i;
    };
    const std::size_t user = runEnd(at);
    if (user < text.size() && text[user] >= 0x80) return true;
    if (user == at || user >= text.size() || text[user] != u':') return false;
    const std::size_t password = runEnd(user + 1);
    if (password < text.size() && text[password] >= 0x80) return true;
    return password - (user + 1) >= 3 && password < text.size() && text[password] == u'@';
}

// URLs with a password: ':' is no scheme character, so a scheme is the whole run of scheme
// characters before "://", and a match starts at a letter inside such a run, nowhere else.
class SchemeStarts {
public:
    explicit SchemeStarts(std::u16string_view text) : text_(text) {}

    std::size_t operator()(std::size_t from) const {
        for (std::size_t colon = text_.find(u"://", from); colon != std::u16string_view::npos;
             colon = text_.find(u"://", colon + 1)) {
            if (!guided::mayMatch(mayHoldPasswordAfter(text_, colon + 3))) continue;
            std::size_t at = colon;
            while (at > from && isSchemeCharacter(text_[at - 1])) --at;
            for (; at < colon; ++at)
                if (unicode::isAsciiLetter(text_[at]) && guided::mayBeWordStart(text_, at)) return at;
        }
        return guided::noStart;
    }

private:
    std::u16string_view text_;
};

// `row` is the row of the default table whose pattern this is, or noRow.
inline constexpr std::size_t noRow = static_cast<std::size_t>(-1);

// By row: the literals one of which begins every match (or, in the private-key, JWT and URL rows,
// stands in it). None for the bearer row, which is matched in any case.
constexpr std::array<std::array<std::u16string_view, 4>, passwordInURLRow + 1> kRowLiterals = {{
    {u"-----BEGIN "},
    {u"AKIA", u"ASIA", u"ABIA", u"ACCA"},
    {u"gh", u"github_pat_"},
    {u"glpat-"},
    {u"xox"},
    {u"https://hooks.slack.com/services/"},
    {u"sk_", u"rk_", u"pk_"},
    {u"sk-ant-"},
    {u"sk-"},
    {u"AIza"},
    {u"SG."},
    {u"SK"},
    {u"eyJ"},
    {},
    {u"://"},
}};

// By row: the fewest units a match takes (each character of these patterns takes one unit at least,
// and none folds to several of their letters). A shorter text, as most cells of a table are, holds none.
// The table is read from the default one, so its rows fit in the bits of one word.
static_assert(passwordInURLRow < 64);
constexpr std::array<std::size_t, passwordInURLRow + 1> kRowShortest = {
    52,  // both armour lines around an empty label
    20, 33, 26, 15, 34, 24, 27, 23, 39, 69, 34,
    38,  // three parts of ten units, two of them after "eyJ", and two dots
    27,  // "bearer", a blank and twenty units
    10,  // a letter, "://", a unit, ':', three units and '@'
};

// The fewest units of an assigned value's match: "pwd", ':' or '=', and six units.
constexpr std::size_t kAssignmentShortest = 10;

// The row's search may find something: the text holds every unit of one of its literals. Most
// cells hold none, and this costs a few instructions a row.
bool rowMayMatch(std::size_t row, const guided::AsciiPairs& pairs) {
    static const auto units = [] {
        std::array<std::array<guided::AsciiPairs::Units, 4>, kRowLiterals.size()> out{};
        for (std::size_t r = 0; r < kRowLiterals.size(); ++r)
            for (std::size_t k = 0; k < 4; ++k) out[r][k] = guided::AsciiPairs::unitsOf(kRowLiterals[r][k]);
        return out;
    }();
    if (kRowLiterals[row][0].empty()) return true;
    for (std::size_t k = 0; k < 4 && !kRowLiterals[row][k].empty(); ++k)
        if (pairs.holdsUnits(units[row][k])) return true;
    return false;
}

// Whether `literal` may occur in the text. The pairs of a text of a few dozen units, such as a table
// cell, are gathered only when first asked for, and that costs more than looking for the literal itself.
constexpr std::size_t kShortText = 48;
bool mayContain(std::u16string_view text, const guided::AsciiPairs& pairs, std::u16string_view literal) {
    if (text.size() <= kShortText) return text.find(literal) != std::u16string_view::npos;
    return pairs.mayContain(literal);
}

// Whether `literal` occurs in the text: the pairs' test first, where it is the cheaper.
bool holds(std::u16string_view text, const guided::AsciiPairs& pairs, std::u16string_view literal) {
    return (text.size() <= kShortText || pairs.mayContain(literal)) && text.find(literal) != std::u16string_view::npos;
}

// Whether every letter of `lowered` occurs in the text in some case. As for the pairs in any case,
// only for letters that no unit beyond ASCII folds into.
bool holdsUnitsInAnyCase(const guided::AsciiPairs& pairs, std::u16string_view lowered) {
    return std::all_of(lowered.begin(), lowered.end(), [&](char16_t c) {
        return pairs.holdsUnit(c) || pairs.holdsUnit(static_cast<char16_t>(c - 32));
    });
}

template <typename Visit>
void forEachKnownMatch(std::size_t row, const Pattern& pattern, std::u16string_view text,
                       const guided::AsciiPairs& pairs, Visit&& visit) {
    // Most rows begin with a literal, and with a word boundary unless noted.
    const auto byLiterals = [&](bool wordStart = true) {
        std::vector<std::u16string_view> present;
        for (std::u16string_view literal : kRowLiterals[row])
            if (!literal.empty() && guided::mayMatch(mayContain(text, pairs, literal))) present.push_back(literal);
        if (present.empty()) return;
        guided::forEachMatch(pattern, text, guided::LiteralStarts(text, std::move(present), wordStart),
                             [](std::size_t at) { return at + 1; }, visit);
    };
    if (row == noRow) {
        guided::forEachPlainMatch(pattern, text, visit);
        return;
    }
    switch (row) {
        case awsRow:
        case gitHubRow:
        case gitLabRow:
        case slackTokenRow:
        case stripeRow:
        case anthropicRow:
        case openAIRow:
        case googleRow:
        case sendGridRow:
        case twilioRow:
            return byLiterals();
        case slackWebhookRow:
            return byLiterals(false);
        case bearerRow: {
            static const guided::AsciiKeywords bearer{u"bearer"};
            // A short text is walked rather than have its pairs gathered for this one test.
            const bool mayHold = text.size() <= kShortText ? holdsUnitsInAnyCase(pairs, u"bearer")
                                                           : pairs.mayContainInAnyCase(u"bearer");
            if (!guided::mayMatch(mayHold)) return;
            guided::forEachMatchWhere(pattern, text, [](std::u16string_view t, std::size_t at) {
                return bearer.mayBeginWith(t[at]) && guided::mayBeWordStart(t, at) && bearer.mayBeginAt(t, at);
            }, visit);
            return;
        }
        case privateKeyRow:
            if (!guided::mayMatch(mayContain(text, pairs, kRowLiterals[row][0]))) return;
            guided::forEachMatch(pattern, text, PrivateKeyStarts(text), [](std::size_t at) { return at + 1; }, visit);
            return;
        case jwtRow:
            if (!guided::mayMatch(holds(text, pairs, u"eyJ"))) return;
            // The header part runs to the end of its Base64url run, wherever inside it the try began.
            guided::forEachMatch(pattern, text, guided::PrefixStarts(jwtStart(), text),
                                 [&](std::size_t at) { return runEnd(text, at, isBase64URL); }, visit);
            return;
        case passwordInURLRow:
            if (!guided::mayMatch(holds(text, pairs, u"://"))) return;
            // The scheme runs to the end of its run of scheme characters, wherever inside it the try
            // began; so a failed try rules out the rest of the run, unless "\b" failed it there,
            // which only an ASCII unit before it rules out.
            guided::forEachMatch(pattern, text, SchemeStarts(text), [&](std::size_t at) {
                const bool boundary = at == 0 || (text[at - 1] < 0x80 && !guided::isAsciiWordUnit(text[at - 1]));
                return boundary ? runEnd(text, at, isSchemeCharacter) : at + 1;
            }, visit);
            return;
        default: {
            Pattern::Matcher m = pattern.matcher(text);
            while (m.find()) visit(m);
        }
    }
}

// Every assigned value follows ':', '=' or the word "is" in any case. A unit beyond ASCII that
// folds to ASCII letters may stand for a letter of it, and one beside it may leave "\b" open. The
// units the text holds, noted as it was read, decide for most texts; only one that holds an 'i'
// and an 's' but none of the others is looked through for the word.
bool mayHoldAssignment(std::u16string_view text, const guided::AsciiPairs& pairs) {
    if (pairs.holdsUnit(u':') || pairs.holdsUnit(u'=') || pairs.holdsFoldingUnit()) return true;
    if (!(pairs.holdsUnit(u'i') || pairs.holdsUnit(u'I')) || !(pairs.holdsUnit(u's') || pairs.holdsUnit(u'S')))
        return false;
    const auto asciiWordAt = [&](std::size_t k) {
        return k < text.size() && text[k] < 0x80 && guided::isAsciiWordUnit(text[k]);
    };
    // Only 'S' and 's' give 's' with the case bit set, and only 'I' and 'i' give 'i'.
    for (std::size_t k = 1; k < text.size(); ++k)
        if ((text[k] | 0x20) == u's' && (text[k - 1] | 0x20) == u'i' && !(k > 1 && asciiWordAt(k - 2)) &&
            !asciiWordAt(k + 1))
            return true;
    return false;
}

// After a key name come "\b", perhaps a quote, white space and ':', '=' or the word "is". Every key
// name but "mot de passe" ends where its run of ASCII letters, digits, '_' and '-' ends (a unit
// beyond ASCII inside it leaves the answer open), so what follows that run decides; most words
// that begin like a key ("author", "tokens", "Token ghp_...") fail there.
bool mayBeFollowedBySeparator(std::u16string_view text, std::size_t at) {
    const std::size_t n = text.size();
    if (text[at] == u'm' || text[at] == u'M') return true;
    const auto inRun = [](char16_t c) { return isAsciiAlnum(c) || c == u'_' || c == u'-'; };
    // Every ASCII unit that \s may take, and a few more: taking too many only lets more through.
    const auto isSpace = [](char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r') || (c >= 0x1C && c <= 0x1F); };
    std::size_t j = at;
    while (j < n && text[j] < 0x80 && inRun(text[j])) ++j;
    if (j < n && (text[j] == u'"' || text[j] == u'\'')) ++j;
    while (j < n && text[j] < 0x80 && isSpace(text[j])) ++j;
    if (j >= n) return false;
    const char16_t c = text[j];
    if (c >= 0x80 || c == u':' || c == u'=') return true;
    // "is" here has a boundary before it: a quote or white space, as the run took every word unit.
    if (c != u'i' && c != u'I') return false;
    if (j + 1 >= n) return false;
    const char16_t s = text[j + 1];
    if (s >= 0x80) return true;
    if (s != u's' && s != u'S') return false;
    return j + 2 >= n || text[j + 2] >= 0x80 || !guided::isAsciiWordUnit(text[j + 2]);
}

bool isPlaceholder(std::u16string_view value) {
    const std::u16string lowered = unicode::lowercased(value);
    return std::any_of(kPlaceholderValues.begin(), kPlaceholderValues.end(),
                       [&](const std::u16string& p) { return lowered.find(p) != std::u16string::npos; });
}

}  // namespace

SecretDetector::SecretDetector()
    : RuleDetector(u"rules.secret", {EntityCategory::secret}),
      known_(defaultKnown()),
      assignment_(defaultAssignment()) {
    // The shortcuts know the default rows; a row that is not one of them is searched plainly.
    const auto& rows = defaultKnown();
    for (std::size_t row = 0; row < known_.size(); ++row) {
        const bool own = row < rows.size() && &known_[row].pattern.expression() == &rows[row].pattern.expression();
        defaultRows_.push_back(own ? row : noRow);
        shortest_.push_back(own ? kRowShortest[row] : 0);
        rowsByShortest_.push_back(row);
    }
    std::stable_sort(rowsByShortest_.begin(), rowsByShortest_.end(),
                     [&](std::size_t a, std::size_t b) { return shortest_[a] < shortest_[b]; });
    allDefault_ = std::none_of(defaultRows_.begin(), defaultRows_.end(), [](std::size_t r) { return r == noRow; });
}

const std::vector<std::u16string>& SecretDetector::passwordKeys() { return kPasswordKeys; }
const std::vector<std::u16string>& SecretDetector::placeholderValues() { return kPlaceholderValues; }

double SecretDetector::entropy(std::u16string_view text) {
    if (text.empty()) return 0;
    // Characters compare by canonical equivalence.
    std::unordered_map<std::u16string, std::size_t> counts;
    std::size_t n = 0;
    unicode::forEachGrapheme(text, [&](std::size_t start, std::size_t end) {
        const std::u16string_view c = text.substr(start, end - start);
        ++counts[c.size() == 1 && c[0] < 0x80 ? std::u16string(c) : unicode::nfc(c)];
        ++n;
        return true;
    });
    double sum = 0;
    for (const auto& [character, count] : counts) {
        const double p = static_cast<double>(count) / static_cast<double>(n);
        sum -= p * std::log2(p);
    }
    return sum;
}

std::vector<Detection> SecretDetector::detect(std::u16string_view text) const {
    std::vector<Detection> out;
    if (text.empty()) return out;

    // Every default row and the assigned values need ten units at least.
    if (allDefault_ && !guided::mayMatch(text.size() >= kAssignmentShortest)) return out;

    // The one read of the text: what it tells decides for most texts, which then are not read again.
    const guided::AsciiPairs pairs(text, kShortText);
    // The rows whose shortest match the text is long enough for, as bits in row order.
    std::uint64_t rows = 0;
    for (const std::size_t row : rowsByShortest_) {
        if (!guided::mayMatch(text.size() >= shortest_[row])) break;
        rows |= std::uint64_t{1} << row;
    }
    for (; rows != 0; rows &= rows - 1) {
        const auto row = static_cast<std::size_t>(std::countr_zero(rows));
        const Known& known = known_[row];
        if (known.group < 0) continue;
        const auto group = static_cast<std::size_t>(known.group);
        const std::size_t own = defaultRows_[row];
        if (own != noRow && !guided::mayMatch(rowMayMatch(own, pairs))) continue;
        forEachKnownMatch(own, known.pattern, text, pairs, [&](const Pattern::Matcher& m) {
            if (!m.participated(group)) return;
            out.push_back(Detection::fromSpan(m.range(group), text, EntityCategory::secret, 0.97,
                                              DetectionStrength::validated, identifier_, known.detail));
        });
    }

    // Every key name begins with one of these, at a word start or after an underscore; the cheap
    // test of the two, asked first, rules out most units.
    static const guided::AsciiKeywords keys{u"api",   u"secret", u"client", u"access", u"auth",
                                            u"refresh", u"token", u"passw", u"passp", u"pwd",
                                            u"hasło", u"haslo", u"mot de passe", u"contrase"};
    if (!guided::mayMatch(mayHoldAssignment(text, pairs))) return out;
    guided::forEachMatchWhere(assignment_, text, [](std::u16string_view t, std::size_t at) {
        return keys.mayBeginWith(t[at]) && (guided::mayBeWordStart(t, at) || t[at - 1] == u'_') &&
               keys.mayBeginAt(t, at) && mayBeFollowedBySeparator(t, at);
    }, [&](const Pattern::Matcher& m) {
        if (!m.participated(1) || !m.participated(2)) return;
        const std::u16string key = unicode::lowercased(m.text(1));
        const std::u16string_view value = m.text(2);
        const bool isPassword = std::find(kPasswordKeys.begin(), kPasswordKeys.end(), key) != kPasswordKeys.end();
        if (!isPassword && unicode::graphemeCount(value) <= 15 && entropy(value) < 3.0) return;
        if (isPlaceholder(value)) return;
        out.push_back(Detection::fromSpan(m.range(2), text, EntityCategory::secret, 0.85, DetectionStrength::pattern,
                                          identifier_, isPassword ? u"Password" : u"Secret value"));
    });
    return out;
}

}  // namespace tarnwick
