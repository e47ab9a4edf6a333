/*
 * Checks the small value types that documents, detections and options are built from, along with
 * the map that holds replacements by id. Several of them have a compact or shared form, and the
 * tests compare that form with the plain one: both must read back the same, be equal and hash
 * alike. Texts and column names live in storage shared between threads, so some tests fill it from
 * several threads, join them and only then read the results. The map tests go through one helper
 * that reads a map back by iteration and by lookup.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>
#include <stdexcept>
#include <thread>
#include <unordered_set>

#include "core/document/Options.hpp"
#include "core/document/Records.hpp"
#include "core/document/ReplacementMap.hpp"
#include "core/document/StructureHints.hpp"
#include "core/document/Unicode.hpp"

using namespace tarnwick;

// The results follow one order: by location, then shorter span first, then input order. Text
// already removed is not brought back, so {0,3} and then {1,1} on "abcdef" give X, Y and the rest
// from "def".
TEST(Replacement, ApplyRules) {
    struct Case {
        const char* name;
        std::u16string text;
        std::vector<Replacement> replacements;
        std::u16string expected;
    };
    // Spans are cut to the text. {-3, 4} ends at 1 and so removes only "a", while a start past the
    // end appends. Offsets count UTF-16 units, so an emoji takes two; removing its second unit
    // leaves half a pair, which comes out as U+FFFD. With INT64_MAX as length, location plus
    // length would not fit in 64 bits.
    const Case cases[] = {
        {"none", u"abcdef", {}, u"abcdef"},
        {"out of order", u"Alice Smith", {{{6, 5}, u"B"}, {{0, 5}, u"A"}}, u"A B"},
        {"inside an earlier one", u"abcdef", {{{0, 3}, u"X"}, {{1, 1}, u"Y"}}, u"XYdef"},
        {"past the end", u"abcdef", {{{4, 10}, u"Z"}}, u"abcdZ"},
        {"starting past the end", u"abcdef", {{{10, 2}, u"Z"}}, u"abcdefZ"},
        {"same location, shorter first", u"abcdef", {{{0, 3}, u"L"}, {{0, 1}, u"S"}}, u"SLdef"},
        {"same span, input order", u"abcdef", {{{2, 2}, u"1"}, {{2, 2}, u"2"}}, u"ab12ef"},
        {"negative length removes nothing", u"abc", {{{1, -5}, u"-"}}, u"a-bc"},
        {"negative location", u"abc", {{{-3, 4}, u"N"}}, u"Nbc"},
        {"after an emoji", u"\U0001F600ab", {{{2, 1}, u"X"}}, u"\U0001F600Xb"},
        {"split surrogate repaired", u"\U0001F600ab", {{{1, 1}, u"X"}}, u"\uFFFDXab"},
        {"huge span does not overflow", u"abc", {{{1, INT64_MAX}, u"Q"}}, u"aQ"},
    };
    for (const auto& c : cases) EXPECT_EQ(Replacement::apply(c.replacements, c.text), c.expected) << c.name;
    // An unpaired surrogate in the input comes back as U+FFFD.
    EXPECT_EQ(Replacement::apply({}, std::u16string(u"a") + char16_t(0xDC00)), u"a\uFFFD");
}

TEST(Span, OverlapAndContainment) {
    EXPECT_TRUE((Span{0, 5}).overlaps(Span{4, 2}));
    EXPECT_FALSE((Span{0, 5}).overlaps(Span{5, 2}));  // touching
    EXPECT_FALSE((Span{3, 0}).overlaps(Span{3, 0}));  // empty
    // An empty span sitting exactly at the end still counts as contained, since 5 + 0 does not go
    // past 5.
    EXPECT_TRUE((Span{0, 5}).contains(Span{5, 0}));
    EXPECT_FALSE((Span{1, 5}).contains(Span{0, 2}));
    EXPECT_EQ((Span{3, 4}).description(), "3..<7");
}

TEST(Span, JsonForm) {
    EXPECT_EQ(spanFromJson(spanToJson(Span{7, 12})), (Span{7, 12}));
    // The order of the keys does not matter, but both must be there as whole numbers; a missing
    // key, a string or a fraction gives no span at all.
    EXPECT_EQ(spanFromJson(R"({"length":2,"location":5})"), (Span{5, 2}));
    for (const char* bad : {R"({"location":5})", R"({"location":5,"length":"2"})", R"({"location":1.5,"length":2})",
                            "[1,2]", "not json"})
        EXPECT_FALSE(spanFromJson(bad).has_value()) << bad;
}

// A location can be kept as a row and column or as a line number instead of as text. The table
// checks that such a location cannot be told apart from its written-out label.
TEST(SegmentLocation, TableCellsReadAsTheirSpelledOutLabel) {
    struct Case {
        const char* name;
        SegmentLocation location;
        std::optional<std::u16string> expected;
    };
    // Negative numbers are treated differently by the two forms: a row of -3 reads as "Row 0",
    // while a line of -4 keeps its sign. The INT64_MAX entries check that the longest numbers are
    // spelled out in full.
    const Case cases[] = {
        {"none", SegmentLocation(), std::nullopt},
        {"from an empty optional", std::optional<std::u16string>(), std::nullopt},
        {"plain", u"Line 3", u"Line 3"},
        {"plain and empty", u"", u""},
        {"cell", SegmentLocation::tableCell(12, SharedText(u"Email")), u"Row 12, Email"},
        {"cell of an unnamed column", SegmentLocation::tableCell(1, SharedText(u"")), u"Row 1, "},
        {"cell of a long row number", SegmentLocation::tableCell(1234567890123, u"N\u00E4me"), u"Row 1234567890123, N\u00E4me"},
        {"cell of the last row", SegmentLocation::tableCell(INT64_MAX, u"E"), u"Row 9223372036854775807, E"},
        {"cell of a row before the first", SegmentLocation::tableCell(-3, u"E"), u"Row 0, E"},
        {"line", SegmentLocation::line(12), u"Line 12"},
        {"line 0", SegmentLocation::line(0), u"Line 0"},
        {"line before the first", SegmentLocation::line(-4), u"Line -4"},
        {"largest line", SegmentLocation::line(INT64_MAX), u"Line 9223372036854775807"},
        {"largest line held as a number", SegmentLocation::line(INT64_MAX - 2), u"Line 9223372036854775805"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.location.optional(), c.expected) << c.name;
        EXPECT_EQ(c.location.has_value(), c.expected.has_value()) << c.name;
        EXPECT_EQ(c.location.value_or(u"-"), c.expected.value_or(u"-")) << c.name;
        EXPECT_EQ(c.location == SegmentLocation(c.expected), true) << c.name;
        // The first two cases hold no value, and the checks after this line dereference the
        // location.
        if (!c.expected) continue;
        EXPECT_EQ(*c.location, *c.expected) << c.name;
        EXPECT_EQ(c.location->size(), c.expected->size()) << c.name;
        EXPECT_TRUE(c.location == *c.expected) << c.name;
        // A segment with the spelled-out label is the same record, hash included.
        const Segment cell{4, u"x", c.location, {}};
        const Segment plain{4, u"x", *c.expected, {}};
        EXPECT_EQ(cell, plain) << c.name;
        // Equal records must hash alike, or a hash set could keep the same segment twice depending
        // on how its location was built.
        EXPECT_EQ(std::hash<Segment>{}(cell), std::hash<Segment>{}(plain)) << c.name;
    }
    EXPECT_FALSE(SegmentLocation::tableCell(2, SharedText(u"A")) == SegmentLocation(u"Row 2, B"));
    // No location and an empty label are different values.
    EXPECT_FALSE(SegmentLocation() == SegmentLocation(u""));
}

// A column's name lives while some cell or column holds it; its number then serves other names,
// which must not show through labels still held.
TEST(SegmentLocation, ColumnNamesLastAsLongAsTheirCells) {
    std::vector<SegmentLocation> kept;
    std::optional<SegmentLocation::Column> email(std::in_place, u"Email");
    const SegmentLocation::Column phone(u"Phone");
    for (std::int64_t row = 1; row <= 3; ++row) kept.push_back(SegmentLocation::tableCell(row, *email));
    // From here three owners are set up for the name: the first cell, this copy of row 2 and the
    // moved-out cell of row 3. The steps below drop the emptied third element, the column object
    // and the original of row 2, so the name lives on only through those three.
    const SegmentLocation copy = kept[1];
    SegmentLocation moved = std::move(kept[2]);
    kept.pop_back();
    email.reset();
    kept.erase(kept.begin() + 1);
    // Each thread makes 2000 names and lets each one go at the end of its round, so numbers are
    // given up and taken again while the "Email" and "Phone" labels are still held.
    const auto churn = [](int thread) {
        for (int k = 0; k < 2000; ++k) {
            const std::u16string name = u"C" + unicode::decimal(thread) + u"." + unicode::decimal(k);
            std::optional<SegmentLocation> cell;
            {
                // The column ends with this block, before the cell is read, so the cell alone has
                // to keep the name alive.
                const SegmentLocation::Column column(name);
                cell = SegmentLocation::tableCell(k, column);
            }
            // A failed ASSERT returns from the lambda only, which ends this thread's loop and
            // leaves the others running.
            ASSERT_EQ(cell->value(), u"Row " + unicode::decimal(k) + u", " + name);
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back(churn, t);
    // All threads must be done before the held labels are read, so that the checks see them after
    // the full churn.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(kept[0].value(), u"Row 1, Email");
    EXPECT_EQ(copy.value(), u"Row 2, Email");
    EXPECT_EQ(moved.value(), u"Row 3, Email");
    EXPECT_EQ(SegmentLocation::tableCell(7, phone).value(), u"Row 7, Phone");
    // Assignment has to let go of row 3 and take a share in row 2 without disturbing the copy it
    // came from.
    moved = copy;
    EXPECT_EQ(moved.value(), u"Row 2, Email");
    EXPECT_EQ(SegmentLocation::tableCell(4, SegmentLocation::Column()).value(), u"Row 4, ");
}

// A lone field hint is held as its rule and span and its text read from the segment; any other
// hints are held whole. Either way they read back as given, and the segment equals and hashes
// as one holding them whole.
TEST(SegmentHints, ReadBackAsGivenHoweverHeld) {
    // The optional is dereferenced unchecked, so this may only be called with a field name and
    // value for which structureHint gives a hint.
    const auto field = [](std::u16string_view name, std::u16string_view value) { return *structureHint(name, value); };
    // Each of the next three hints breaks one condition of the short form: its text differs from
    // the segment's, its confidence is not the rule's, or its span {2, 4} ends at 6 in a text of
    // four units. Rebuilding them from rule and span would change them.
    Detection elsewhere = field(u"Name", u"Jane");
    elsewhere.text = u"Anna";  // not the text at its span
    Detection unruled = field(u"Name", u"Jane");
    unruled.confidence = 0.5;
    Detection pastEnd = field(u"Name", u"Jane");
    pastEnd.span = {2, 4};
    const Detection display = Detection::fromSpan({0, 4}, u"Jane <j@example.com>", EntityCategory::person, 0.85,
                                                  DetectionStrength::structural, u"structure.emailDisplayName",
                                                  u"Email display name");
    struct Case {
        const char* name;
        std::u16string text;
        std::vector<Detection> hints;
    };
    const std::vector<Case> cases{
        {"none", u"Jane", {}},
        {"name field, trimmed", u"  Jürgen Müller	", {field(u"Name", u"  Jürgen Müller	")}},
        {"phone field", u" 12 ", {field(u"Phone", u" 12 ")}},
        {"postcode", u"SW1A 1AA", {field(u"zip", u"SW1A 1AA")}},
        {"secret beyond the BMP", u"p😀ss", {field(u"password", u"p😀ss")}},
        {"text not the segment's", u"Jane", {elsewhere}},
        {"confidence of no rule", u"Jane", {unruled}},
        {"span past the text", u"Jane", {pastEnd}},
        {"another source", u"Jane <j@example.com>", {display}},
        {"two hints", u"Jane", {field(u"Name", u"Jane"), field(u"owner", u"Jane")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SegmentHints held = SegmentHints::of(c.hints, c.text);
        // The hints may have been stored without their text, so they have to be read with the same
        // text they were made from.
        EXPECT_EQ(held.detections(c.text), c.hints);
        EXPECT_EQ(held.size(), c.hints.size());
        EXPECT_EQ(held.empty(), c.hints.empty());
        if (c.hints.size() == 1) {
            // The overload for a single hint must give the same result as the one for a list.
            EXPECT_EQ(SegmentHints::of(c.hints.front(), c.text).detections(c.text), c.hints);
        }

        const Segment packed{3, c.text, u"Row 2, Name", held};
        // This constructor is given no text, so it serves as the plain form that the packed
        // segment is measured against.
        const Segment whole{3, c.text, u"Row 2, Name", SegmentHints(c.hints)};
        EXPECT_EQ(packed, whole);
        EXPECT_EQ(std::hash<Segment>{}(packed), std::hash<Segment>{}(whole));

        // A copy is its own: adding to it leaves the original as it was.
        Segment added = packed;
        // Adding a second hint to a packed one means the first must be turned back into a full
        // detection, which is why the text is passed along.
        added.hints.add(display, added.text);
        std::vector<Detection> more = c.hints;
        more.push_back(display);
        EXPECT_EQ(added.hintDetections(), more);
        EXPECT_EQ(packed.hintDetections(), c.hints);
        EXPECT_NE(added, packed);
    }
}

TEST(SegmentText, WrittenTextsReadBackAfterTheirWriterAndBlockEnd) {
    // Around the SSO edge, a surrogate pair, the longest text a shared block takes and one more,
    // and enough texts to fill several blocks.
    std::vector<std::u16string> texts = {u"", u"a", u"1234567", u"12345678", u"\U0001F600x",
                                         std::u16string(2048, u'k'), std::u16string(2049, u'l')};
    // These are 1500 to 1559 units long, 91,770 in total. Neighbours differ in both length and
    // letter, so a text read from the wrong offset would not match.
    for (int i = 0; i < 60; ++i) texts.push_back(std::u16string(1500 + i, static_cast<char16_t>(u'A' + i % 26)));
    std::vector<SegmentText> written;
    {
        SegmentText::Writer writer;
        for (const std::u16string& t : texts) written.push_back(writer.add(t));
    }
    const std::vector<SegmentText> copies = written;
    // With the writer gone and the originals cleared, only the copies still hold the storage. The
    // comparisons below therefore also test that copies keep it alive.
    written.clear();
    ASSERT_EQ(copies.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(copies[i], texts[i]);
        EXPECT_EQ(copies[i].size(), texts[i].size());
        // The hash is the one a plain string of the same text has, whichever way the text is
        // stored.
        EXPECT_EQ(std::hash<SegmentText>{}(copies[i]), std::hash<std::u16string>{}(texts[i]));
        EXPECT_EQ(SegmentText(texts[i]), copies[i]);
    }
}

TEST(DetectionStrength, RawValues) {
    EXPECT_EQ(detectionStrengthFromRawValue(40), DetectionStrength::structural);
    // Raw values are fixed points, not ranges: a number between two strengths is refused rather
    // than rounded to the nearest.
    for (std::int64_t raw : {0, 15, 45, 70, -10}) EXPECT_FALSE(detectionStrengthFromRawValue(raw)) << raw;
    EXPECT_LT(DetectionStrength::heuristic, DetectionStrength::user);
    EXPECT_TRUE(isStrong(DetectionStrength::structural));
    EXPECT_FALSE(isStrong(DetectionStrength::pattern));
    EXPECT_EQ(detectionStrengthFromJson(detectionStrengthToJson(DetectionStrength::validated)),
              DetectionStrength::validated);
}

TEST(Detection, ConfidenceEqualityAndHash) {
    Detection d{.span = {0, 4},
                .text = u"Jane",
                .confidence = 0.75,
                .source = u"model.privacyFilter",
                .detail = {},
                .category = EntityCategory::person,
                .strength = DetectionStrength::model};
    // The limit itself is not low: 0.75 passes and 0.7499 does not. NaN is not low either, as
    // comparing it with the limit is false.
    EXPECT_FALSE(d.isLowConfidence());
    d.confidence = 0.7499;
    EXPECT_TRUE(d.isLowConfidence());
    d.confidence = std::nan("");
    EXPECT_FALSE(d.isLowConfidence());
    EXPECT_NE(d, d);  // NaN confidences are unequal

    // Both copies start with the NaN from above, so each gets a new confidence before they are
    // compared. 0.0 and -0.0 are equal but differ in their bits, so a hash taken straight from the
    // bits would break the rule that equal values hash alike.
    Detection a = d, b = d;
    a.confidence = 0.0;
    b.confidence = -0.0;
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<Detection>{}(a), std::hash<Detection>{}(b));
    b.detail = u"";
    EXPECT_NE(a, b);  // absent detail differs from an empty one
}

// Sources and details repeat in every detection: each distinct text is stored once, whichever
// thread makes it, and compares as the text it is.
TEST(InternedText, EqualTextsShareOneStoredCopyOnEveryThread) {
    const InternedText a(u"rules.email");
    // Built at run time, so the text cannot share storage with the literal above; the equal
    // addresses can only come from interning.
    std::u16string built = u"rules.";
    built += u"email";
    EXPECT_EQ(&InternedText(built).str(), &a.str());
    InternedText fromThread;
    // The thread is joined within the same statement, so its write to fromThread is finished
    // before the next line reads it.
    std::thread([&] { fromThread = InternedText(std::u16string_view(u"rules.email")); }).join();
    EXPECT_EQ(&fromThread.str(), &a.str());
    EXPECT_NE(InternedText(u"rules.emails"), a);
    EXPECT_TRUE(InternedText().empty());
    EXPECT_EQ(a, u"rules.email");
    EXPECT_EQ(a, std::u16string(u"rules.email"));
    EXPECT_EQ(a, std::u16string_view(u"rules.email"));
    EXPECT_LT(InternedText(u"a"), InternedText(u"b"));

    const auto d1 = Detection::fromSpan({0, 4}, u"Jane", EntityCategory::person, 0.8, DetectionStrength::model,
                                        u"model.privacyFilter", u"Given name");
    const auto d2 = Detection::fromSpan({0, 4}, u"Jane", EntityCategory::person, 0.8, DetectionStrength::model,
                                        std::u16string(u"model.privacyFilter"), std::u16string(u"Given name"));
    // One detection was made from literals and the other from strings, yet both must point to the
    // same stored source and detail.
    EXPECT_EQ(&d1.source.str(), &d2.source.str());
    EXPECT_EQ(&d1.detail->str(), &d2.detail->str());
    EXPECT_EQ(d1, d2);
    EXPECT_EQ(std::hash<Detection>{}(d1), std::hash<Detection>{}(d2));
}

// Texts are numbered in blocks: thousands of them, made on several threads at once, each read
// back as itself, across block boundaries.
TEST(InternedText, ManyTextsMadeSideBySideReadBackAsThemselves) {
    constexpr int threads = 4;
    constexpr int perThread = 1500;
    const auto name = [](int i) { return u"interned.test." + std::u16string(unicode::fromUtf8(std::to_string(i))); };
    // The outer vector has its full size before the threads start, and each thread appends only to
    // its own inner vector, so no lock is needed.
    std::vector<std::vector<InternedText>> made(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            // Every thread makes every text, in its own order.
            for (int k = 0; k < perThread * threads; ++k)
                made[t].emplace_back(name((k + t * perThread) % (perThread * threads)));
        });
    for (auto& w : workers) w.join();
    for (int t = 0; t < threads; ++t)
        for (int k = 0; k < perThread * threads; ++k) {
            // Repeats the shift used when filling: thread 1 began at text 1500, so its entry 0 is
            // text 1500. Thread 0 had no shift, so made[0][i] is text i and serves as the
            // reference for the others.
            const int i = (k + t * perThread) % (perThread * threads);
            ASSERT_EQ(made[t][k].str(), name(i));
            ASSERT_EQ(made[t][k], made[0][i]);
        }
    OptionalInternedText none;
    EXPECT_FALSE(none.has_value());
    EXPECT_NE(none, OptionalInternedText(InternedText()));  // none is not the empty text
    EXPECT_EQ(OptionalInternedText(made[1][0]), made[0][perThread]);
}

TEST(Detection, FromSpanClampsOutsideSpans) {
    const std::u16string text = u"Call Jane";
    EXPECT_EQ(Detection::fromSpan({5, 4}, text, EntityCategory::person, 0.8, DetectionStrength::model, u"x").text,
              u"Jane");
    // The text has nine units, so {7, 40} is cut to the last two. {-4, 2} ends before the text
    // begins and gives an empty text.
    EXPECT_EQ(Detection::fromSpan({7, 40}, text, EntityCategory::person, 0.8, DetectionStrength::model, u"x").text,
              u"ne");
    EXPECT_EQ(Detection::fromSpan({-4, 2}, text, EntityCategory::person, 0.8, DetectionStrength::model, u"x").text,
              u"");
}

TEST(EntityCategory, RawValuesOrderAndTexts) {
    EXPECT_EQ(allEntityCategories().size(), 17u);
    EXPECT_EQ(allEntityCategories().front(), EntityCategory::person);
    EXPECT_EQ(allEntityCategories().back(), EntityCategory::custom);
    // Every category must survive the trip to its raw value and back. The reverse lookup is exact,
    // so a capital letter, a leading space or an underscore makes it fail.
    for (EntityCategory c : allEntityCategories()) EXPECT_EQ(entityCategoryFromRawValue(rawValue(c)), c);
    for (const char* bad : {"Person", " person", "credit_card", ""}) EXPECT_FALSE(entityCategoryFromRawValue(bad)) << bad;
    EXPECT_EQ(entityCategoryFromRawValue(u"businessAddress"), EntityCategory::businessAddress);
    EXPECT_LT(EntityCategory::address, EntityCategory::businessAddress);
    EXPECT_LT(EntityCategory::businessAddress, EntityCategory::dateOfBirth);
    EXPECT_EQ(placeholderLabel(EntityCategory::custom), u"REDACTED");
    EXPECT_EQ(placeholderLabel(EntityCategory::businessAddress), u"ORG_ADDRESS");
    EXPECT_EQ(placeholderLabel(EntityCategory::dateOfBirth), u"DOB");
    EXPECT_EQ(placeholderLabel(EntityCategory::nationalID), u"ID");
    EXPECT_EQ(title(EntityCategory::iban), "Bank accounts (IBAN)");
    EXPECT_EQ(symbolName(EntityCategory::organization), "building.2");
    // The hash is that of the text "url", not of the number behind the enumerator.
    EXPECT_EQ(std::hash<EntityCategory>{}(EntityCategory::url), std::hash<std::string_view>{}("url"));
}

TEST(CategorySet, SetOperations) {
    // The repeated email counts once, and iteration follows the order of the categories, not of
    // insertion: person comes first although email was given first.
    CategorySet s{EntityCategory::email, EntityCategory::person, EntityCategory::email};
    EXPECT_EQ(s.size(), 2u);
    std::vector<EntityCategory> order;
    s.forEach([&](EntityCategory c) { order.push_back(c); });
    EXPECT_EQ(order, (std::vector{EntityCategory::person, EntityCategory::email}));
    EXPECT_TRUE(s.intersects(CategorySet{EntityCategory::email}));
    EXPECT_FALSE(s.intersects(CategorySet{EntityCategory::iban}));
    EXPECT_EQ(CategorySet::all().size(), 17u);
}

TEST(Options, CustomTermIdentity) {
    EXPECT_EQ(CustomTerm::key(u"ACME GmbH", EntityCategory::organization), u"organization:acme gmbh");
    const CustomTerm a{u"Acme", EntityCategory::organization};
    const CustomTerm b{u"ACME", EntityCategory::organization};
    // Equality respects case but the id does not, since the key lowers the text. Two unequal terms
    // can therefore share one id.
    EXPECT_NE(a, b);
    EXPECT_EQ(a.id(), b.id());
}

TEST(Options, JsonRoundTrips) {
    MaskingOptions masking;
    masking.enabledCategories = CategorySet{EntityCategory::person, EntityCategory::iban};
    masking.alwaysMask = {{u"Projekt \u017Bubr", EntityCategory::custom}, {u"ACME", EntityCategory::organization}};
    // The quotation marks inside the term check that writing escapes them and reading restores
    // them.
    masking.neverMask = {u"Berlin", u"\"quoted\""};
    EXPECT_EQ(maskingOptionsFromJson(toJson(masking)), masking);
    EXPECT_EQ(maskingOptionsFromJson(toJson(MaskingOptions::defaultOptions())), MaskingOptions::defaultOptions());

    RenderOptions render{false, RenderOptions::ImageRedactionStyle::blur, true};
    EXPECT_EQ(renderOptionsFromJson(toJson(render)), render);
    EXPECT_EQ(renderOptionsFromJson(toJson(RenderOptions{})), RenderOptions{});
    // An unknown key is ignored, whereas a missing or mistyped one makes reading fail, as the next
    // test shows.
    EXPECT_EQ(customTermFromJson(R"({"text":"x","category":"creditCard","extra":1})"),
              (CustomTerm{u"x", EntityCategory::creditCard}));
}

TEST(Options, JsonReadingFailsAsAWhole) {
    // Each entry has a single fault: a missing list, an unknown category, a category in the wrong
    // case, a string in place of a list, a number among the terms, or an array at the top. One
    // fault is enough to get no options at all, so no half-read settings can be taken for complete
    // ones.
    const char* badMasking[] = {
        R"({"enabledCategories":["person"],"alwaysMask":[]})",
        R"({"enabledCategories":["person","nope"],"alwaysMask":[],"neverMask":[]})",
        R"({"enabledCategories":["person"],"alwaysMask":[{"text":"a","category":"Person"}],"neverMask":[]})",
        R"({"enabledCategories":"person","alwaysMask":[],"neverMask":[]})",
        R"({"enabledCategories":[],"alwaysMask":[],"neverMask":[1]})",
        "[]",
    };
    for (const char* json : badMasking) EXPECT_FALSE(maskingOptionsFromJson(json)) << json;
    // A repeated category is not a fault; the set simply holds it once.
    const auto twice = maskingOptionsFromJson(R"({"enabledCategories":["person","person"],"alwaysMask":[],"neverMask":[]})");
    ASSERT_TRUE(twice);
    EXPECT_EQ(twice->enabledCategories, CategorySet{EntityCategory::person});

    // Style names are matched by exact case, 1 does not stand for true, and no default fills in
    // for a missing key.
    const char* badRender[] = {
        R"({"removeMetadata":true,"imageRedactionStyle":"Blur","removeUnreadableAttachments":true})",
        R"({"removeMetadata":1,"imageRedactionStyle":"blur","removeUnreadableAttachments":true})",
        R"({"removeMetadata":true,"imageRedactionStyle":"blur"})",
    };
    for (const char* json : badRender) EXPECT_FALSE(renderOptionsFromJson(json)) << json;
}

namespace {

Replacement rep(std::int64_t location, std::int64_t length, const char16_t* text) { return {Span{location, length}, text}; }

// Copies a list out of the map so that it can be compared with a plain vector.
std::vector<Replacement> listCopy(ReplacementMap::List list) { return {list.begin(), list.end()}; }

// Reads the map back by iteration and by lookup of each id and its neighbours.
void expectMapHolds(const ReplacementMap& map, const ReplacementLists& expected, const char* name) {
    SCOPED_TRACE(name);
    ReplacementLists seen;
    std::int64_t previous = INT64_MIN;
    // The first id has no predecessor. Without this flag, an id of INT64_MIN would fail the check
    // against the starting value of previous.
    bool first = true;
    for (const auto& [id, list] : map) {
        EXPECT_TRUE(first || id > previous) << "ids ascend";
        first = false;
        previous = id;
        seen.emplace(id, listCopy(list));
    }
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(map.size(), expected.size());
    EXPECT_EQ(map.empty(), expected.empty());
    for (const auto& [id, list] : expected) {
        // ASSERT rather than EXPECT, because the next line dereferences the result of find, which
        // must not be the end.
        ASSERT_TRUE(map.contains(id));
        EXPECT_EQ(map.find(id)->first, id);
        EXPECT_EQ(listCopy(map.find(id)->second), list);
        EXPECT_EQ(listCopy(map.at(id)), list);
        // Ids passed in must lie strictly between INT64_MIN and INT64_MAX, or this step to the
        // neighbours would overflow; the "extremes" case stops one short of each for that reason.
        for (const std::int64_t near : {id - 1, id + 1}) {
            // Neighbours that are in the map themselves are skipped. For ids 0, 1 and 3, what
            // remains to be checked as absent is -1, 2 and 4.
            if (near == INT64_MIN || near == INT64_MAX || expected.count(near)) continue;
            EXPECT_FALSE(map.contains(near)) << near;
            EXPECT_TRUE(map.find(near) == map.end()) << near;
            EXPECT_TRUE(map.listOf(near).empty()) << near;
            // For an absent id, only at throws; find gives the end and listOf an empty list.
            EXPECT_THROW(map.at(near), std::out_of_range) << near;
        }
    }
}

}  // namespace

TEST(ReplacementMap, HoldsListsByIdWhetherIdsAreDenseOrSpread) {
    struct Case {
        const char* name;
        ReplacementLists lists;
    };
    // Ids close together and ids far apart, negative ones included, must behave the same. The last
    // case expects ids 2 and 9 to be gone, as their lists are empty.
    const Case cases[] = {
        {"empty", {}},
        {"one", {{5, {rep(0, 2, u"A")}}}},
        {"dense with gaps", {{0, {rep(0, 1, u"A")}}, {1, {rep(0, 1, u"B"), rep(3, 1, u"C")}}, {3, {rep(2, 2, u"D")}}}},
        {"spread", {{-40, {rep(0, 1, u"A")}}, {7, {rep(1, 1, u"B")}}, {1000000, {rep(2, 1, u"C")}}}},
        {"extremes", {{INT64_MIN + 1, {rep(0, 1, u"A")}}, {0, {rep(0, 1, u"B")}}, {INT64_MAX - 1, {rep(0, 1, u"C")}}}},
        {"empty lists are not kept", {{2, {}}, {4, {rep(0, 1, u"A")}}, {9, {}}}},
    };
    for (const auto& c : cases) {
        // The expectation is built by dropping the empty lists, which the map does not keep
        // either.
        ReplacementLists kept;
        for (const auto& [id, list] : c.lists)
            if (!list.empty()) kept.emplace(id, list);
        expectMapHolds(ReplacementMap(c.lists), kept, c.name);
    }
}

TEST(ReplacementMap, JoinsRunsOfOneIdAddedApart) {
    // Runs come out of id order; the two runs of id 3 join in the order they were added, or by span.
    const auto build = [](ReplacementMap::Builder::Merged merged) {
        ReplacementMap::Builder builder;
        builder.add(3, rep(5, 1, u"late"));
        builder.add(1, rep(0, 1, u"one"));
        builder.add(3, rep(0, 2, u"early"));
        builder.add(3, rep(0, 1, u"earliest"));
        builder.add(2, ReplacementMap::List());
        // finish is called on the builder as an rvalue, so the builder is used up and each call to
        // build starts from a fresh one.
        return std::move(builder).finish(merged);
    };
    expectMapHolds(build(ReplacementMap::Builder::Merged::inOrder),
                {{1, {rep(0, 1, u"one")}}, {3, {rep(5, 1, u"late"), rep(0, 2, u"early"), rep(0, 1, u"earliest")}}}, "in order");
    // By span, location decides first and length second: {0, 1} comes before {0, 2}, and {5, 1}
    // goes last although it was added first.
    expectMapHolds(build(ReplacementMap::Builder::Merged::bySpan),
                {{1, {rep(0, 1, u"one")}}, {3, {rep(0, 1, u"earliest"), rep(0, 2, u"early"), rep(5, 1, u"late")}}}, "by span");

    // Equal contents compare equal however they were added; an empty list changes nothing.
    EXPECT_EQ(build(ReplacementMap::Builder::Merged::inOrder),
              (ReplacementMap{{3, {rep(5, 1, u"late"), rep(0, 2, u"early"), rep(0, 1, u"earliest")}}, {1, {rep(0, 1, u"one")}}, {8, {}}}));
    // The two maps hold the same replacements under the same ids, so only the order within the
    // list of id 3 sets them apart, and equality takes that order into account.
    EXPECT_NE(build(ReplacementMap::Builder::Merged::inOrder), build(ReplacementMap::Builder::Merged::bySpan));
}
