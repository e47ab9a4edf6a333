// The rule detectors skip patterns that cannot match and try others only where a match can start.
// These shortcuts must not change a single detection: every standard detector is run over generated
// text with the shortcuts and with plain searches, and the results must be equal.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/detection/DetectionEngine.hpp"
#include "core/detection/GuidedSearch.hpp"
#include "core/document/Unicode.hpp"

using namespace tarnwick;

namespace {

// Things the detectors look for, near misses, and characters that a unit-by-unit test could
// misjudge: case folding to ASCII (Kelvin sign, long s, sharp s, ligatures), digits of other
// scripts and outside the BMP, combining marks, non-ASCII letters and blanks.
const char* const kPieces[] = {
    "12 Main Street", "7b, Oak Avenue Apt 4", "221B Baker St.", "ul. Długa 5/3", "Ulica Polna 12a",
    "Hauptstraße 12", "Marktstr. 4", "Am Ring-weg 9", "Kerkstraat 11", "Ölgasse 3", "STRASSE 5", "Bahnhof­straße 1",
    "12 bis rue de la Paix", "45 avenue Victor Hugo", "Via Roma 10", "Calle Mayor 3", "AVENIDA Paulista 1000",
    "Allée des Roses 4", "Państwo 12 Paseo del Prado 5", "chère Avenue Foch 3", "PA\u017FEO Real 5", "ru\u00E9 X 3",
    "\u212Aurfürstendamm 21", "boulevard Haussmann 40", "Travessa do Carmo 2",
    "SW1A 1AA", "GIR 0AA", "EC1A 1BB", "NY 10001", "CA  90210-1234", "TX\t73301", "00-950 Warszawa", "31-042 Kraków",
    "Leeds LS1 4AP", "Dublin D02 X285", "Toronto ON M5V 3L9", "D-10115 Berlin", "1012 AB Amsterdam", "8001 Zürich",
    "Flat 2, Rose Court,", "PO Box 42", "12 Main St", "5 Long Narrow Old Green Road", "5 A B C D E Road",
    "7 High Streetcar", "9 King\tSt.", "3, Elm Park", "4a Rose Hill_x", "12 Main Stré", "8 Old Mill Way7",
    "40 Ünter Stadt Lane", "3 Oak  Drive", "6 Bay Rd", "mail a@b.c0m.org", "x@y.io-z", "a@b.cd.e1",
    "1.2.3.4.5", "10.0.0.1.", "DE 1234.5678.", "XI123456789", "ATU12345678B", "http://u:pw@x", "http://u:pwd@",
    "ssh://u:p w@x", "2 85 05 2B 006 084 36", "1 85 05 2A 006 084 3", "185057800608436", "18505780060843",
    "1 85 05 78 006 084 3\u0666", "2 85 05 2C 006 084 36", "http://u:p\u00E9w@x", "http://\u00E9:pwd@x", "http://:pwd@x", "http://u:pwd/@x", "x://u::pwd@y", "Adres: ul. Kwiatowa 1", "Poland", "United Kingdom",
    "AKIAIOSFODNN7EXAMPLE", "ghp_abcdefghijklmnopqrstuvwxyz0123456789", "glpat-abcdefghijklmnopqrst",
    "xoxb-1234567890-abcdef", "https://hooks.slack.com/services/T000/B000/XXXX", "sk_live_abcdefghijklmnop1234",
    "sk-ant-abcdefghijklmnopqrstuv", "sk-proj-abcdefghijklmnopqrstuvwx", "AIzaSyA-abcdefghijklmnopqrstuvwxyz01234",
    "SG.abcdefghijklmnopqrstuv.abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQ", "SK0123456789abcdef0123456789abcdef",
    "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.abcdefghijklmnop", "Bearer abcdefghijklmnopqrstuvwxyz012345",
    "Authorization: BEARER Zx9kk22llQzx9kk22llQ01", "bEaReR\tabcdefghijklmnopqrstuvwx", "bear er abcdefghijklmnopqrstuvwx",
    "https://user:pa55word@example.com/x", "ftp://a:b@c", "9.svn+ssh-x://admin:s3cret@host",
    "üa.ftp://u:pw42@h", "-----BEGIN RSA PRIVATE KEY-----\nMIIBOgIBAAJB\n-----END RSA PRIVATE KEY-----",
    "password: hunter2", "PASSWORD=Zx9kk22llQ", "api_key: abcdef123456", "Api-Key => 'A1b2C3d4E5f6G7h8'",
    "token is Zx9!kk22ll", "secret_key=qwertyuiopasdfgh", "mot de passe: 'ab12cd34'", "contraseña=xyz12345",
    "hasło: Qwerty123456", "Paßwort: geheim123", "DB_PASSWORD=UyxF7D0o9pCH", "AWS_SECRET_ACCESS_KEY=wJalrXUtnFEMI/K7", "PA\u017F\u017FWORD: geheim123", "\uFB01rm password changeme",
    "123-45-6789", "078-05-1120", "SSN 123456789", "social security 123 45 6789", "AB 12 34 56 C", "QQ123456C",
    "NHS 943 476 5919", "SIN 046 454 286", "PESEL 44051401359", "12345678Z", "X1234567L", "RSSMRA85T10A562S",
    "1 85 05 78 006 084 36", "NIR 1 85 05 78 006 084 91", "811218-9876", "19811218+9876", "131052-308T", "Aadhaar 2345 6789 0124",
    "BSN 1234.56.782", "TFN 123 456 782", "CPF 111.444.777-35", "12-345-678", "1234 5678 901", "811218-987",
    "1 85 05 2A 006 084", "QQ 12 34 5", "1234.56", "12 345,67", "123 45 67890", "2345-6789 0124", "111.444.777.35", "12 3456 789", "\uFF12\uFF13\uFF14\uFF15 \uFF16\uFF17\uFF18\uFF19 0124",
    "\uFF11\uFF12\uFF13-\uFF14\uFF15-\uFF16\uFF17\uFF18\uFF19", "\u0661\u0662\u0663\u0664\u0665\u0666\u0667\u0668\u0669",
    "\U0001D7CF\U0001D7D0\U0001D7D1 Main Street", "\u0967\u0968-\u0969\u096A\u096B Town",
    "DE123456789", "PL 526-000-12-46", "NIP: 526-000-12-46", "VAT No. 123-456-32-18", "REGON 123456785",
    "KRS 0000123456", "Company No. 01234567", "registered in England under number 01234567", "EIN 12-3456789",
    "HRB 12345 B", "GB 123 4567 89", "USt-IdNr. DE123456789", "TVA FR40303265045", "ein 12-3456789",
    "Ein 12-3456789", "FEIN: 98-7654321", "eine EIN 12-3456789", "Müllerstraße 7", "aÄrztegasse 3", "ŁÓDŹ 12-345",
    "ü 123-45-6789", "Żółta 078 05 1120", "9\u0661\u0662 Main Street", "12\u0301 Main Street",
    "12bis, rue Haute", "3 TER Quai Nord", "12345 rue Basse", "7, Allée Verte", "1 ALLEE Haute", "4 b rue X",
    "00-9500 Gdańsk", "00-95 Łódź", "12-345\tPoznań", "12-34\u0665 Kraków",
    "Acme Widgets GmbH", "Kowalski sp. z o.o.", "UAB Baltic Trade", "SIA Zvaigzne", "TOO Astana Trade", "xOOO Nord",
    "OO", "UA B", "ООO Sever", "Smith & Co.", "Müller AG", "ООО Ромашка",
    "Blue Harbor Sp. z o.o.", "Meridian Logistics Inc.", "Greenfield Partners LLP",
    "Mr John Smith", "Dr. Anna Kowalska", "Name: Jan Kowalski", "Dear Anna,", "Attendees: JS, AB (chair), KL",
    "Prof. Dr. Hans Müller", "SURNAME: KOWALSKI", "Name: SMITH, John", "Hi Peter!", "signed by Maria Rossi",
    "born 12.03.1985", "DOB: 1985-03-12", "D.O.B. 12/03/1985", "d o b 1.2.1985", "do.b 1985-03-12", "Do b 3/4/85",
    "dob\u00A012.03.1985", "do\u00A0b 12.03.1985", "dostępna 12.03.1985", "do 12.03.1985", "next 12.03.1985",
    "Neumann 12.03.1985", "née le 12.03.1985", "NEE LE 1.2.1985", "ne le 12.03.1985", "ne\tle 12.03.1985",
    "nee\u2003le 12.03.1985", "n\u00C9e le 1.2.1985", "date of birth 12.03.1985", "DATE\tde naissance 1.2.1985",
    "data urodzenia 12.03.1985", "Data di nascita 12.03.1985", "data: 12.03.1985", "dates 12.03.1985",
    "dat\u00E9 of birth 1.2.1985", "d\u00E1te of birth 1.2.1985", "+44 20 7946 0958", "anna.smith@example.com", "192.168.0.1",
    "4111 1111 1111 1111", "GB82 WEST 1234 5698 7654 32", "www.example.org/path",
    "the", "quarterly", "review", "Thursday", "Paris", "also", "all", "visit", "corsage", "pleasure", "rue",
    "Allowed", "Boulevard", "access", "tokens", "passing", "authority", "clientele", "refreshing", "hasn't",
    "İstanbul", "e\u0301", "\u00A0", "\u2003", "😀", "\u200D", "ǅ", "Ǆ", "ß", "x", "_", "-", "1", "12345", "2024",
};

const char* const kSeparators[] = {" ", " ", " ", ", ", "\n", "\t", ": ", "", "-", ". ", "é", "1", "\r\n", "  ", "_"};

// A fixed-seed source of choices.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}

protected:
    std::uint64_t next() {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return state_ >> 33;
    }
    template <typename Array>
    const char* pick(const Array& items) {
        return items[next() % (sizeof(items) / sizeof(items[0]))];
    }

private:
    std::uint64_t state_;
};

class Generator : Random {
public:
    using Random::Random;

    std::u16string line() {
        std::string out;
        const int pieces = 1 + static_cast<int>(next() % 12);
        for (int i = 0; i < pieces; ++i) {
            if (i) out += pick(kSeparators);
            out += pick(kPieces);
        }
        return unicode::fromUtf8(out);
    }
};

// Lines like customer correspondence dense with personal data: letters, invoices, tickets, HR
// notes and chat logs in English, German, French and Polish, with labels, greetings and phone
// keywords in several letter cases and next to look-alike words.
const char* const kGiven[] = {"Emma", "Jürgen", "Chloé", "Małgorzata", "Peter", "Élodie", "Wojciech", "Lena"};
const char* const kFamily[] = {"Smith", "Müller", "Lefèvre", "Wiśniewski", "O'Neil", "SCHRÖDER", "Dąbrowski", "Baker"};
const char* const kTitle[] = {"Mr", "Mrs", "Dr.", "Frau Dr.", "Herr", "M.", "Mme", "Pan prof.", "Prof."};
const char* const kLabel[] = {"Name", "NAME", "Full name", "first Name", "Surname", "Imię i nazwisko", "Nom",
                              "Vorname", "Nachname", "Attendees", "Signed by", "Attn", "Payee", "Cardholder",
                              "Patient name", "Contact person", "\u017Furname", "Key worker", "Partner", "GP",
                              "Parent", "Spouse", "Nombre", "Nome", "cc", "Bcc", "Hotelname", "Renamed"};
const char* const kGreeting[] = {"Dear", "Hello", "Hi", "Liebe", "Lieber", "Chère", "Bonjour", "Szanowna Pani",
                                 "Dzień dobry", "Cześć", "HEJ", "Good morning", "Hiya", "Cher", "Olá", "Cara"};
const char* const kPhoneLabel[] = {"Tel.:", "tel", "Tél. :", "TÉL", "Telefon:", "Mobile", "mob.", "Handy:",
                                   "Phone (office):", "WhatsApp", "call", "SMS", "\u212Aom.", "komórka:", "Fax #",
                                   "Hotel", "Komfort", "Telefonnummer", "cellar", "tel/"};
const char* const kOtherLabel[] = {"Invoice no.", "Rechnung Nr.", "Rechnungsnummer:", "Faktura nr", "Order #",
                                   "Bestellung", "PESEL", "NIP:", "KRS", "USt-IdNr.", "Commande n°", "Pedido",
                                   "factura", "ORDINE", "build", "Version", "zamówienie", "Auftrag", "VAT", "ordered"};
const char* const kPhone[] = {"+44 20 7946 0958", "030 1234567", "+49 30 1234567", "+33 1 42 68 53 00",
                              "+48 601 234 567", "0612345678", "(030) 123 456 78", "07700 900123", "12345678901"};
const char* const kValue[] = {"anna.smith@example.com", "GB82 WEST 1234 5698 7654 32", "10.0.3.17",
                              "4111 1111 1111 1111", "born 12.03.1985", "ul. Długa 5/3", "12 Church Road, Leeds",
                              "Hauptstraße 12, Berlin", "rue de la Paix 4", "Acme Holdings Ltd", "Blue Harbor Sp. z o.o.",
                              "PESEL 44051401359", "SSN 078-05-1120", "AKIAIOSFODNN7EXAMPLE", "https://crm.example.com/c/4711",
                              "2001:db8::8a2e:370:7334", "fe80::1%eth0", "::ffff:10.0.0.1", "12:30:45", "abcd:ef01:",
                              "1.2.3.4.5", "v1.10.3.244", "\u0661.\u0662.3.4", "10.0.0.256", "a1b2c:d:e", "8.8.8.8",
                              "5500-0000-0000-0004", "3782 822463 10005", "4012888888881881", "4111 1111 1111 111"};

class DenseGenerator : Random {
public:
    using Random::Random;

    std::u16string line() {
        std::string out;
        const int parts = 1 + static_cast<int>(next() % 6);
        for (int i = 0; i < parts; ++i) {
            if (i) out += pick(kSeparators);
            switch (next() % 8) {
                case 0: out += std::string(pick(kLabel)) + pick(kColons) + name(); break;
                case 1:
                    out += std::string(pick(kGreeting)) + " " +
                           (next() % 2 ? std::string(pick(kTitle)) + " " + pick(kFamily) : name()) + pick(kEnds);
                    break;
                case 2: out += std::string(pick(kPhoneLabel)) + pick(kBlanks) + pick(kPhone); break;
                case 3: out += std::string(pick(kOtherLabel)) + pick(kBlanks) + pick(kPhone); break;
                case 4: out += "[" + std::to_string(8 + next() % 10) + ":" + std::to_string(10 + next() % 50) + "] " +
                               pick(kGiven) + ": " + pick(kValue); break;
                case 5: out += std::string(pick(kTitle)) + " " + name(); break;
                case 6: out += pick(kValue); break;
                default: out += name() + " (" + pick(kValue) + ")";
            }
        }
        return unicode::fromUtf8(out);
    }

private:
    static constexpr const char* kColons[] = {": ", ":", " : ", ":\t", " - ", " "};
    static constexpr const char* kBlanks[] = {" ", ": ", "", "  ", ".", " #", "\u00A0"};
    static constexpr const char* kEnds[] = {",", "!", ":", "", " and", "\n"};

    std::string name() {
        switch (next() % 4) {
            case 0: return std::string(pick(kGiven)) + " " + pick(kFamily);
            case 1: return std::string(pick(kFamily)) + ", " + pick(kGiven);
            case 2: return std::string(pick(kGiven)) + " " + pick(kGiven) + "-" + pick(kFamily);
            default: return pick(kFamily);
        }
    }
};

std::vector<Detection> plainly(const Detector& detector, std::u16string_view text) {
    guided::PlainSearchScope plain;
    return detector.detect(text);
}

TEST(RuleShortcuts, EveryStandardDetectorFindsWhatItsPlainSearchesFind) {
    Generator generator(7);
    std::vector<std::u16string> texts;
    for (int i = 0; i < 300; ++i) texts.push_back(generator.line());
    // Several lines at once, for the detectors that look across lines.
    for (int i = 0; i < 30; ++i) {
        std::u16string block;
        for (int k = 0; k < 6; ++k) block += generator.line() + u"\n";
        texts.push_back(block);
    }
    DenseGenerator dense(11);
    for (int i = 0; i < 600; ++i) texts.push_back(dense.line());

    std::size_t found = 0;
    for (const auto& detector : DetectionEngine::standardDetectors()) {
        const std::string id = unicode::toUtf8(detector->identifier());
        std::size_t byDetector = 0;
        for (const auto& text : texts) {
            const auto fast = detector->detect(text);
            ASSERT_EQ(fast, plainly(*detector, text)) << id << " on \"" << unicode::toUtf8(text) << "\"";
            byDetector += fast.size();
        }
        // The corpus gives each detector something to find.
        EXPECT_GT(byDetector, 0u) << id;
        found += byDetector;
    }
    EXPECT_GT(found, 1000u);
}

}  // namespace

// A keyword beginning is found at a place exactly when the ASCII text there, lower-cased, starts
// with one of them, whichever group of first letters it is in; a unit beyond ASCII leaves it open
// only when it may fold to ASCII, or after the first where the beginning has one too.
TEST(RuleShortcuts, KeywordBeginningsInAnyCase) {
    const std::vector<std::u16string_view> beginnings = {u"hi",    u"dear", u"hello", u"cze\u015B\u0107", u"has",
                                                         u"hasl",  u"a",    u"zz",    u"hoi",             u"cher"};
    const tarnwick::guided::AsciiKeywords keywords{u"hi",   u"dear", u"hello", u"cze\u015B\u0107", u"has",
                                                   u"hasl", u"a",    u"zz",    u"hoi",             u"cher"};
    const std::u16string text =
        u"Hi DEAR hEllo Hoi hoI CHER chez Cze\u015B\u0107 CZE hasLO Has ha H zZ z Apple \u00C4 hello\u0301 Dea "
        u"\u00E9 \u017Fa \u212A \u00DF \uFB01 \u0130 \u0131 \u1E9A \u00E0 \U0001D400 h\u00E9llo cze\u015Bx "
        u"CZE\u0106\u0106 ha\u017F ha\u00DF h\u0130 c\u00C8er";
    for (std::size_t at = 0; at < text.size(); ++at) {
        bool expected = text[at] >= 0x80 && tarnwick::guided::mayFoldToAscii(text[at]);
        for (std::u16string_view b : beginnings) {
            std::size_t k = 0;
            for (; k < b.size() && at + k < text.size(); ++k) {
                const char16_t u = text[at + k];
                if (u >= 0x80 && k > 0) {
                    expected = expected || b[k] >= 0x80 || tarnwick::guided::mayFoldToAscii(u);
                    break;
                }
                if (tarnwick::unicode::lowercased(std::u16string(1, u)) != std::u16string(1, b[k])) break;
            }
            expected = expected || k == b.size();
        }
        EXPECT_EQ(keywords.mayBeginAt(text, at), expected) << at;
        // The one-unit test asked first answers for the first unit alone.
        bool first = text[at] >= 0x80 ? tarnwick::guided::mayFoldToAscii(text[at]) : false;
        for (std::u16string_view b : beginnings)
            first = first || (text[at] < 0x80 && tarnwick::unicode::lowercased(std::u16string(1, text[at]))[0] == b[0]);
        EXPECT_EQ(keywords.mayBeginWith(text[at]), first) << at;
    }
}

// Every unit beyond ASCII whose case folding, lower or upper case begins with an ASCII unit is
// one that may begin an ASCII keyword; the rest are ruled out.
TEST(RuleShortcuts, UnitsFoldingToAscii) {
    std::size_t folding = 0;
    for (char32_t c = 0x80; c <= 0xFFFF; ++c) {
        if (tarnwick::unicode::isSurrogate(static_cast<char16_t>(c))) continue;
        const std::u16string unit(1, static_cast<char16_t>(c));
        bool toAscii = false;
        for (const std::u16string& mapped : {tarnwick::unicode::caseFolded(unit), tarnwick::unicode::lowercased(unit),
                                             tarnwick::unicode::uppercased(unit)})
            toAscii = toAscii || (!mapped.empty() && mapped.front() < 0x80);
        folding += toAscii;
        EXPECT_EQ(tarnwick::guided::mayFoldToAscii(static_cast<char16_t>(c)), toAscii) << std::hex << unsigned(c);
    }
    EXPECT_GT(folding, 10u);
}

// A literal matched in any case may occur only where each pair of its units occurs in some case.
TEST(RuleShortcuts, PairsInAnyCase) {
    const struct {
        const char16_t* text;
        bool mayContain;
    } cases[] = {
        {u"Bearer abc", true}, {u"BEARER", true}, {u"bEaReR", true}, {u"be ar er ea re", true},
        {u"bear er", false},  {u"bea rr", false},   {u"BEA-RER", false}, {u"b\u00E9arer", false}, {u"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tarnwick::guided::AsciiPairs(c.text).mayContainInAnyCase(u"bearer"), c.mayContain)
            << tarnwick::unicode::toUtf8(c.text);
}

// The pair test, which notes the units first and gathers the pairs only when a literal's units all
// occur, answers as the plain definition does: every all-ASCII pair of the literal stands somewhere
// in the text (in some case, when asked so). A literal it may contain passes the units test too.
TEST(RuleShortcuts, PairsAgreeWithTheirDefinition) {
    const std::u16string texts[] = {
        u"", u"a", u"ab", u"ba", u"xoxb-1", u"x o x", u"Klaus Kr\u00FCger", u"klaus.kruger@example.com",
        u"+49 30 8885370", u"AKIA\u00C4SIA", u"sk_live sk-ant- SG.", u"BeArEr", u"b\u00E9arer bear", u"\U0001D400AKIA",
        u"\xD800" u"ab\xDC00", u"-----BEGIN X", u"eyJ eyj", u"a://b", u"ghp_ github_pat_", u"SK0 sk0",
        // Long enough to have its pairs gathered at once.
        std::u16string(300, u'k') + u"xoxb AIza \u00E9a", std::u16string(300, u'\u00E9') + u"ab",
    };
    const std::u16string_view literals[] = {
        u"AKIA", u"ab", u"ba", u"xox", u"gh", u"github_pat_", u"sk_", u"sk-ant-", u"SG.", u"SK", u"bearer",
        u"-----BEGIN ", u"eyJ", u"://", u"a", u"", u"\u00E9a", u"a\u00E9b", u"b\U0001D400",
    };
    const auto upper = [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; };
    for (const std::u16string& text : texts) {
        const tarnwick::guided::AsciiPairs pairs(text);
        for (std::u16string_view literal : literals) {
            bool exact = true;
            bool anyCase = true;
            for (std::size_t i = 0; i + 1 < literal.size(); ++i) {
                const char16_t a = literal[i];
                const char16_t b = literal[i + 1];
                if (a >= 0x80 || b >= 0x80) continue;
                bool seen = false;
                bool seenInAnyCase = false;
                for (std::size_t j = 0; j + 1 < text.size(); ++j) {
                    seen = seen || (text[j] == a && text[j + 1] == b);
                    seenInAnyCase = seenInAnyCase || ((text[j] == a || text[j] == upper(a)) &&
                                                      (text[j + 1] == b || text[j + 1] == upper(b)));
                }
                exact = exact && seen;
                anyCase = anyCase && seenInAnyCase;
            }
            const std::string where = tarnwick::unicode::toUtf8(literal) + " in " + tarnwick::unicode::toUtf8(text);
            EXPECT_EQ(pairs.mayContain(literal), exact) << where;
            // The units test, which lets a caller skip a literal before asking for the pairs.
            if (exact) EXPECT_TRUE(pairs.holdsUnits(tarnwick::guided::AsciiPairs::unitsOf(literal))) << where;
            if (std::none_of(literal.begin(), literal.end(), [](char16_t c) { return c >= u'A' && c <= u'Z'; }))
                EXPECT_EQ(pairs.mayContainInAnyCase(literal), anyCase) << where;
        }
    }
}
