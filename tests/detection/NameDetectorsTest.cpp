/*
 * Runs the two person-name detectors over short texts and compares everything they report with an
 * exact list. Each case's text is converted to UTF-16, passed to detect, and the findings are
 * turned into one-line summaries, so position, length, score and reason are checked together.
 * Texts that must yield nothing stand beside the ones that must, which makes the tables a guard
 * against false alarms as much as against misses. A further test builds attendee lists by
 * combination and compares the detector with a plain search instead of a written list.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/detection/NameDetectors.hpp"
#include "tests/detection/DetectionExpectations.hpp"
#include "tests/detection/TestSupport.hpp"

using namespace tarnwick;
using tarnwick::testing::summaries;

namespace {

// One row of a table: a UTF-8 text and the summaries expected for it, in order. An empty list
// means that nothing may be reported.
struct Case {
    const char* text;
    // A summary reads start+length, the text found, the score, the kind and the reason. Positions
    // count UTF-16 units, not bytes: 'Ana María' is 5+9 although it takes 10 bytes in UTF-8.
    std::vector<std::string> expected;
};

}  // namespace

TEST(NamePatternDetector, TitlesLabelsGreetingsAndAttendees) {
    const NamePatternDetector detector;
    EXPECT_EQ(detector.identifier(), u"rules.namePattern");
    EXPECT_EQ(detector.categories(), CategorySet{EntityCategory::person});
    // Several rows differ in one detail to fix where a rule stops: "Dear John," is a greeting but
    // "Dear John and" is not, and "Dr. Jan Kowalski" counts while "Dr.Kowalski" does not. "Name:
    // Mr John Smith" fits both a label and a title, yet it must give a single finding with the
    // title's 0.85. In the attendee row EUR is passed over, so O'B follows MK directly, at 32.
    const std::vector<Case> cases = {
        {"Dear John,", {"5+4 'John' 0.70 heuristic Name in a greeting"}},
        {"Dear John and", {}},
        {"Dear Team,", {}},
        {"Hi There!", {}},
        {"Hola Ana María:\n", {"5+9 'Ana María' 0.70 heuristic Name in a greeting"}},
        {"Patient name: Varu Nowak", {"14+10 'Varu Nowak' 0.80 heuristic Name after a label"}},
        {"Name: NOWAK, Varu", {"6+11 'NOWAK, Varu' 0.80 heuristic Name after a label"}},
        {"Name: JOHN SMITH", {"6+10 'JOHN SMITH' 0.80 heuristic Name after a label"}},
        {"Signed by: J. R. Tolkien", {"11+13 'J. R. Tolkien' 0.80 heuristic Name after a label"}},
        {"Signed by: Jan van der Berg", {"11+16 'Jan van der Berg' 0.80 heuristic Name after a label"}},
        {"Name: The Manager", {}},
        {"Name: THE MANAGER", {"6+11 'THE MANAGER' 0.80 heuristic Name after a label"}},
        {"Name: Mr John Smith", {"6+13 'Mr John Smith' 0.85 heuristic Name after a title"}},
        {"Dr. Jan Kowalski", {"0+16 'Dr. Jan Kowalski' 0.85 heuristic Name after a title"}},
        {"Prof. Dr. Ing. Anna Rossi", {"0+25 'Prof. Dr. Ing. Anna Rossi' 0.85 heuristic Name after a title"}},
        {"Sig.ra Bianchi", {"0+14 'Sig.ra Bianchi' 0.85 heuristic Name after a title"}},
        {"Dr.Kowalski", {}},
        {"12 Oak Dr Smith", {}},
        {"Ing Rossi", {}},
        {"Attendees: JS, MK (chair), EUR, O'B", {"11+2 'JS' 0.60 heuristic Initials in an attendee list",
                                                 "15+2 'MK' 0.60 heuristic Initials in an attendee list",
                                                 "32+3 'O'B' 0.60 heuristic Initials in an attendee list"}},
        {"Present: USD; LLC; AB; ABCD", {}},
        // Ordinary text, headings, fonts, logs and numbers.
        {"abc", {}},
        {"dear john,", {}},
        {"Hello", {}},
        {"Please send the report.", {}},
        {"Dear Sir,\nPlease find attached.", {}},
        {"Dear Sir or Madam,", {}},
        {"Times New Roman", {}},
        {"ANNUAL REPORT 2024", {}},
        {"2024-05-01 12:00:01 ERROR [main] Connection refused by Server", {}},
        {"1234 5678 9012", {}},
    };
    // Whole lists are compared, so an extra, missing or reordered finding fails as well as a wrong
    // one. The text is printed with the failure to tell the rows apart, and the remaining rows
    // still run.
    for (const Case& c : cases) EXPECT_EQ(summaries(detector.detect(u(c.text))), c.expected) << c.text;
}

// Attendee lists are looked for only where a line can begin with one of their labels: after every
// line terminator, blanks and letter case, and behind a label that is not the line's first word.
TEST(NamePatternDetector, AttendeeListsAsThePlainSearchFindsThem) {
    const NamePatternDetector detector;
    std::vector<std::u16string> texts;
    // The 14 beginnings and 10 labels give 140 texts. U+0130 appears both before a label and
    // inside one because its full lower-case form is two units long, so positions in a lower-cased
    // copy can drift from those in the text. "Minutes" is mixed in as a word whose result is
    // likewise left to the plain search.
    for (const char16_t* before : {u"", u"x\n", u"x\r", u"x\r\n", u"x\v", u"x\f", u"x\u0085", u"x\u2028",
                                   u"x\u2029", u"x \t", u"x\n \t", u"Note: ", u"\u00E9 ", u"\u0130"})
        for (const char16_t* label : {u"Attendees", u"PRESENT", u"apologies", u"In attendance", u"absent",
                                      u"Attending", u"participants", u"\u0130n attendance", u"Minutes", u"Absent"})
            texts.push_back(std::u16string(before) + label + u": JS, AB (chair), KL; O\u2019B");
    // Agreement alone would also hold if both searches came back empty, so the returned count must
    // reach 100 too.
    EXPECT_GE(tarnwick::testing::expectSameAsPlainSearch(detector, texts), 100u);
}

TEST(GivenNameDetector, GivenNamesAndInitialsBeforeSurnames) {
    const GivenNameDetector detector;
    EXPECT_EQ(detector.identifier(), u"rules.givenName");
    EXPECT_EQ(detector.categories(), CategorySet{EntityCategory::person});
    // The score depends on the form as well as the words: "Varu Kowalska" gets 0.80, the
    // all-capitals "JOHN SMITH" 0.60, and the mixed "JOHN Smith" nothing. "Grace Baker" is dropped
    // while "Grace Kowalczyk" stays at 0.60, so the surname can decide. Initials need the same
    // care: "J. R. Tolkien" is a name, "U. S. Army" is not. The full stop that ends "see A.
    // Smith." stays outside the finding, 4+8.
    const std::vector<Case> cases = {
        {"Varu Kowalska", {"0+13 'Varu Kowalska' 0.80 heuristic Given name and surname"}},
        {"JOHN SMITH", {"0+10 'JOHN SMITH' 0.60 heuristic Given name and surname"}},
        {"Grace Baker", {}},
        {"Grace Kowalczyk", {"0+15 'Grace Kowalczyk' 0.60 heuristic Given name and surname"}},
        {"Varu Maria Kowalska", {"0+19 'Varu Maria Kowalska' 0.80 heuristic Given name and surname"}},
        {"Jan van der Zada", {"0+16 'Jan van der Zada' 0.80 heuristic Given name and surname"}},
        {"Varu-Lena Nowak-Kowalska", {"0+24 'Varu-Lena Nowak-Kowalska' 0.80 heuristic Given name and surname"}},
        {"John Hopkins Hospital", {}},
        {"J. R. Tolkien", {"0+13 'J. R. Tolkien' 0.70 heuristic Initials and a surname"}},
        {"U. S. Army", {}},
        {"John A. Smith", {"0+13 'John A. Smith' 0.80 heuristic Given name and surname"}},
        {"see A. Smith.", {"4+8 'A. Smith' 0.70 heuristic Initials and a surname"}},
        {"JOHN Smith", {}},
        {"Varu Kowalska and Jan Nowak", {"0+13 'Varu Kowalska' 0.80 heuristic Given name and surname",
                                         "18+9 'Jan Nowak' 0.80 heuristic Given name and surname"}},
        // Ordinary text, headings, fonts, logs and numbers.
        {"abc", {}},
        {"varu kowalska", {}},
        {"Hello", {}},
        {"Please send the report.", {}},
        {"Dear Sir,\nPlease find attached.", {}},
        {"Times New Roman", {}},
        {"ANNUAL REPORT 2024", {}},
        {"MAY JUNE", {}},
        {"2024-05-01 12:00:01 ERROR [main] Connection refused by Server", {}},
        {"1234 5678 9012", {}},
        // Frequent names of the languages around us; their ordinary words and places are no names.
        {"Małgorzata Nowak", {"0+16 'Małgorzata Nowak' 0.80 heuristic Given name and surname"}},
        {"Wojciech Zieliński", {"0+18 'Wojciech Zieliński' 0.80 heuristic Given name and surname"}},
        {"Józef Wiśniewski", {"0+16 'Józef Wiśniewski' 0.80 heuristic Given name and surname"}},
        {"Bitte prüfen Sie den Vertrag. Haben Sie Fragen, rufen Sie Herrn Wojciech Zieliński an.",
         {"64+18 'Wojciech Zieliński' 0.80 heuristic Given name and surname"}},
        {"Les Misérables", {}},
        {"Offices: Paris London Berlin", {}},
        {"Visit China Kenya India Chad Jordan Israel Georgia", {}},
    };
    // In the long German row the name starts at 64 only if the ü before it counts as one unit, so
    // a mistake in converting positions shows up here.
    for (const Case& c : cases) EXPECT_EQ(summaries(detector.detect(u(c.text))), c.expected) << c.text;
}
