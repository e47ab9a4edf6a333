/*
 * JSON text is opened as a document whose segments carry a path, an optional category hint and an
 * optional table cell, and these are compared with expected values. A second group replaces a
 * needle and checks the rendered bytes. Input that does not scan as JSON, or whose paths would
 * grow too large, must open as plain text with a single segment for these one-line inputs. The
 * closing checks send arbitrary bytes through the plain text, CSV and JSON formats and demand them
 * back unchanged.
 */
#include "core/document/JsonDocument.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "core/document/CsvDocument.hpp"
#include "tests/document/DocumentTestSupport.hpp"

namespace tarnwick {
namespace {

using namespace testing_support;

// One segment flattened to plain values. Actual and expected segments both take this form, so a
// mismatch can be reported field by field.
struct Expected {
    std::u16string location;
    std::u16string text;
    std::optional<EntityCategory> hint;
    // Column key, header, table and row of the segment's table cell, when it has one.
    std::optional<std::tuple<std::u16string, std::optional<std::u16string>, std::optional<std::u16string>, std::int64_t>>
        cell;
};

std::vector<Expected> describe(const MaskableDocument& document) {
    std::vector<Expected> out;
    for (const Segment& s : document.segments()) {
        // "-" stands for a missing location, which keeps it apart from the root path "$".
        Expected e{s.location.value_or(u"-"), s.text, std::nullopt, std::nullopt};
        // The first detection alone is compared; further hints on a segment would go unnoticed
        // here.
        if (!s.hints.empty()) e.hint = s.hintDetections().front().category;
        if (const TableLayout* table = document.tableLayout()) {
            for (const TableLayout::Cell& cell : table->cells) {
                // Cells refer to segments by id, not by position, so the whole list is searched
                // for each segment. Were two cells to name the same segment, the later one would
                // win.
                if (cell.segmentID != s.id) continue;
                const auto& column = table->columns[static_cast<std::size_t>(cell.column)];
                e.cell = std::tuple{column.key, column.header, column.table, cell.row};
            }
        }
        out.push_back(std::move(e));
    }
    return out;
}

// A failed ASSERT leaves this helper but not the calling test, which goes on with its later
// checks.
void expectSegments(const MaskableDocument& document, const std::vector<Expected>& expected) {
    const auto actual = describe(document);
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(actual[i].location, expected[i].location);
        EXPECT_EQ(actual[i].text, expected[i].text);
        EXPECT_EQ(actual[i].hint, expected[i].hint);
        EXPECT_EQ(actual[i].cell, expected[i].cell);
    }
}

std::shared_ptr<TextBackedDocument> openJson(std::string_view file) {
    return JSONFormat::openDocument(bytesOf(file));
}

// In a column key array indexes collapse to [*], so the emails at $[0] and $[1] share the column
// "$[*].email" and differ in row, 0 and 1. The header is the path below the row, as in
// address.city for the table $.users. Several top-level values count as rows too, although their
// locations carry no index.
TEST(JsonDocument, SegmentsCarryPathsHintsAndColumns) {
    using Cell = std::tuple<std::u16string, std::optional<std::u16string>, std::optional<std::u16string>, std::int64_t>;
    struct Case {
        std::string json;
        std::vector<Expected> expected;
    };
    // Each input here has to scan as JSON, because the scan result is dereferenced below without a
    // test. Missing commas and colons are tolerated: {"name" "Jane" "Joe"} files both strings
    // under name. Long integers become segments, so -1234567 is read while 12345 is not, and a
    // fraction or an exponent keeps a number out. An unpaired surrogate escape decodes to U+FFFD.
    const Case cases[] = {
        {R"({"name": "Jane Doe", "age": 42})", {{u"$.name", u"Jane Doe", EntityCategory::person, std::nullopt}}},
        {R"([{"email":"a@x.com"},{"email":"b@x.com"}])",
         {{u"$[0].email", u"a@x.com", std::nullopt, Cell{u"$[*].email", u"email", u"$", 0}},
          {u"$[1].email", u"b@x.com", std::nullopt, Cell{u"$[*].email", u"email", u"$", 1}}}},
        {R"({"users":[{"address":{"city":"Paris"}}]})",
         {{u"$.users[0].address.city", u"Paris", EntityCategory::location,
           Cell{u"$.users[*].address.city", u"address.city", u"$.users", 0}}}},
        {"{\"id\":\"a1\"}\n{\"id\":\"b2\"}\n",
         {{u"$.id", u"a1", std::nullopt, Cell{u"$[*].id", u"id", u"$", 0}},
          {u"$.id", u"b2", std::nullopt, Cell{u"$[*].id", u"id", u"$", 1}}}},
        {"\"x\" \"y\"",
         {{u"$", u"x", std::nullopt, Cell{u"$[*]", std::nullopt, u"$", 0}},
          {u"$", u"y", std::nullopt, Cell{u"$[*]", std::nullopt, u"$", 1}}}},
        {R"({"rows":[["a","b"],["c"]]})",
         {{u"$.rows[0][0]", u"a", std::nullopt, Cell{u"$.rows[*].[*]", u"[*]", u"$.rows", 0}},
          {u"$.rows[0][1]", u"b", std::nullopt, Cell{u"$.rows[*].[*]", u"[*]", u"$.rows", 0}},
          {u"$.rows[1][0]", u"c", std::nullopt, Cell{u"$.rows[*].[*]", u"[*]", u"$.rows", 1}}}},
        {R"({"n":1234567890123,"m":12345,"d":12345678.5,"e":12345678e2,"neg":-1234567})",
         {{u"$.n", u"1234567890123", std::nullopt, std::nullopt}, {u"$.neg", u"-1234567", std::nullopt, std::nullopt}}},
        {R"({"jane@x.com":1,"2021-01-01":"x","name":"y"})",
         {{u"$.jane@x.com (key)", u"jane@x.com", std::nullopt, std::nullopt},
          {u"$.2021-01-01 (key)", u"2021-01-01", std::nullopt, std::nullopt},
          {u"$.2021-01-01", u"x", std::nullopt, std::nullopt},
          {u"$.name", u"y", EntityCategory::person, std::nullopt}}},
        // Names used as keys are read; field names in lower case are not.
        {"{\"Jane Smith\":{\"age\":\"x\"},\"J\u00F6rg\":true,\"Paris\":null,\"first_name\":null}",
         {{u"$.Jane Smith (key)", u"Jane Smith", std::nullopt, std::nullopt},
          {u"$.Jane Smith.age", u"x", std::nullopt, std::nullopt},
          {u"$.J\u00F6rg (key)", u"J\u00F6rg", std::nullopt, std::nullopt},
          {u"$.Paris (key)", u"Paris", std::nullopt, std::nullopt}}},
        {R"({"s":"\u00e9 \ud83d\ude00 \"q\" \/ \n"})", {{u"$.s", u"\u00E9 \U0001F600 \"q\" / \n", std::nullopt, std::nullopt}}},
        {R"({"s":"\ud83d x"})", {{u"$.s", u"\uFFFD x", std::nullopt, std::nullopt}}},
        {R"({"name" "Jane" "Joe"})",
         {{u"$.name", u"Jane", EntityCategory::person, std::nullopt},
          {u"$.name", u"Joe", EntityCategory::person, std::nullopt}}},
        {R"({"a" {"b" "c"} "d"})", {{u"$.a.b", u"c", std::nullopt, std::nullopt}, {u"$.a", u"d", std::nullopt, std::nullopt}}},
        {"", {}},
        {" \r\n\t", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const auto document = openJson(c.json);
        expectSegments(*document, c.expected);
        // Rendering without replacements must keep blanks, escapes and line ends as they were,
        // even for empty or blank-only input.
        EXPECT_EQ(renderWith(*document, {}), c.json);

        // The listed segments, filed by the generic construction, give the same document.
        const auto listed = TextBackedDocument::make(DecodedText::decode(c.json), *JSONScanner(c.json).scan());
        EXPECT_EQ(listed->segments(), document->segments());
        // Layouts are reached through pointers, so they are copied into optionals to compare
        // contents rather than addresses. Two null pointers become two empty optionals and count
        // as equal.
        const auto optional = [](const auto* p) { return p ? std::optional(*p) : std::nullopt; };
        EXPECT_EQ(optional(listed->tableLayout()), optional(document->tableLayout()));
        EXPECT_EQ(optional(listed->contextLayout()), optional(document->contextLayout()));
    }
}

// An empty string yields no segment, yet it uses up a context line.
TEST(JsonDocument, EmptyStringsCountForContextLines) {
    const auto document = openJson(R"({"a":"","b":"x","c":[1234567]})");
    ASSERT_EQ(document->segments().size(), 2u);
    const ContextLayout* context = document->contextLayout();
    ASSERT_NE(context, nullptr);
    // This list is compact and leaves the empty string out, so segment 0 sits at index 0 here
    // although its own context line is 1. The second field has no label because the number is an
    // array element.
    const std::vector<std::vector<ContextLayout::Field>> expected = {{{0, u"b"}}, {{1, std::nullopt}}};
    EXPECT_EQ(context->lines, expected);
    // Segment 0 ("x") was made second, on context line 1; the number third, on line 2.
    EXPECT_EQ(document->table().contextOf(0)->line, 1);
    EXPECT_EQ(document->table().contextOf(1)->line, 2);
}

TEST(JsonDocument, RendersOnlyInsideTheReplacedValues) {
    struct Case {
        std::string name;
        std::string json;
        std::u16string needle;
        std::u16string placeholder;
        std::string expected;
    };
    const Case cases[] = {
        {"escaped string re-escaped", "{ \"s\" : \"\\u00e9 Jane\\t\" }", u"Jane", u"[P]", "{ \"s\" : \"\xC3\xA9 [P]\\t\" }"},
        {"replacement with a quote", R"({"s":"Jane"})", u"Jane", u"a\"b", R"({"s":"a\"b"})"},
        {"number becomes a string", "{\"id\": 1234567890123}", u"1234567890123", u"[ID_1]", "{\"id\": \"[ID_1]\"}"},
        {"key", R"({"jane@x.com":1})", u"jane@x.com", u"[EMAIL_1]", R"({"[EMAIL_1]":1})"},
        // A name used as a key, rewritten with JSON escaping.
        {"name as key", R"({"Jane Smith":{"a":1}})", u"Jane Smith", u"[PERSON_\"1]", R"({"[PERSON_\"1]":{"a":1}})"},
        {"utf-16 file", utf16Bytes(u"{\"n\":\"J\u00F6rg\"}", true), u"J\u00F6rg", u"[P]",
         utf16Bytes(u"{\"n\":\"[P]\"}", true)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto document = openJson(c.json);
        const ReplacementMap replacements = replacing(*document, c.needle, c.placeholder);
        // A needle that is not found gives an empty map, and stopping here reports that instead of
        // a puzzling difference in the output.
        ASSERT_FALSE(replacements.empty());
        EXPECT_EQ(renderWith(*document, replacements), c.expected);
    }
}

TEST(JsonDocument, InputThatIsNotJsonOpensAsPlainText) {
    const std::string cases[] = {
        "tru",
        "{\"a\": 1",
        "{\"a\": \"open",
        "Dear Jane, thank you.",
        "{\"a\": \"\\u12G4\"}",
        "{\"a\": \"\\u12\"}",
        "}",
        "[1, 2] x",
        "{\"a\": nul}",
        "{\"a\": \"x\\",
    };
    for (const std::string& json : cases) {
        SCOPED_TRACE(json);
        const auto document = openJson(json);
        ASSERT_EQ(document->segments().size(), 1u);
        // None of the inputs holds a line break, so the plain text reader has one line to report.
        EXPECT_EQ(document->segments()[0].location, u"Line 1");
        EXPECT_EQ(document->tableLayout(), nullptr);
        EXPECT_EQ(renderWith(*document, {}), json);
    }
}

// With 100000 levels, a reader that called itself for every bracket would risk exhausting the
// stack.
TEST(JsonDocument, DeepNestingStaysLinear) {
    constexpr int depth = 100000;
    const std::string deep = std::string(depth, '[') + "\"x\"" + std::string(depth, ']');
    const auto document = openJson(deep);
    ASSERT_EQ(document->segments().size(), 1u);
    // The path is "$" followed by "[0]" for each level, 1 + 3 * 100000 = 300001 characters.
    EXPECT_EQ(document->segments()[0].location->size(), 1u + 3u * depth);
    EXPECT_EQ(renderWith(*document, replacing(*document, u"x", u"[P]")),
              std::string(depth, '[') + "\"[P]\"" + std::string(depth, ']'));

    // Every value deep down: paths would need memory quadratic in the file, so it is read as text.
    const std::string many = std::string(depth, '[');
    std::string file = many;
    // With the last one added below, 100001 strings sit at the bottom. Paths of at least 300001
    // characters each would come to about 30 billion characters.
    for (int i = 0; i < depth; ++i) file += "\"v\",";
    file += "\"v\"" + std::string(depth, ']');
    const auto start = std::chrono::steady_clock::now();
    const auto fallback = openJson(file);
    // The limit is generous for slow machines and is there to catch work that grows with the
    // square of the input.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    ASSERT_EQ(fallback->segments().size(), 1u);
    // The file is well-formed JSON, so this location shows that the fallback was taken because of
    // size.
    EXPECT_EQ(fallback->segments()[0].location, u"Line 1");
}

TEST(TextFormats, AnyBytesOpenAndRenderUnchanged) {
    // The fixed seed gives the same noise on each run, so a failure can be repeated.
    std::mt19937 random(11);
    std::string noise(8192, '\0');
    for (char& c : noise) c = static_cast<char>(random() & 0xFF);
    // The input with NUL bytes states its length of 7, because building a string from a bare
    // literal would stop at the first NUL.
    const std::pair<std::string, std::string> inputs[] = {
        {"empty", ""},
        {"binary noise", noise},
        {"truncated utf-8", "{\"a\":\"J\xC3"},
        {"nul bytes", std::string("a,\0,\"\0\n", 7)},
        {"lone quote", "\""},
        {"deep brackets", std::string(100000, '[')},
    };
    const std::vector<std::shared_ptr<const DocumentFormat>> formats = {
        std::make_shared<PlainTextFormat>(), std::make_shared<CSVFormat>(), std::make_shared<JSONFormat>()};
    for (const auto& [name, input] : inputs) {
        for (const auto& format : formats) {
            SCOPED_TRACE(name + " as " + std::string(format->identifier()));
            // The extensions form an ordered set, so this picks the one that sorts first,
            // "geojson" for JSON. A format with no extensions could not be tested this way.
            const auto document = format->open(bytesOf(input), *format->fileExtensions().begin());
            ASSERT_NE(document, nullptr);
            EXPECT_EQ(renderWith(*document, {}), input);
        }
    }
}

TEST(JsonFormat, Description) {
    const JSONFormat format;
    EXPECT_EQ(format.identifier(), "json");
    EXPECT_EQ(format.displayName(), "JSON");
    EXPECT_EQ(format.fileExtensions(), (std::set<std::string>{"json", "jsonl", "ndjson", "geojson"}));
}

}  // namespace
}  // namespace tarnwick
