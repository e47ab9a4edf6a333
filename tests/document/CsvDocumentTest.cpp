/*
 * Follows CSV and TSV files from bytes to a document and back. The first tests take the parser
 * alone: picking the delimiter, then cutting records into cells. The next open whole files and
 * check the segments, their hints and the two layouts built from them, and render with
 * replacements, where bytes outside the edited fields must survive unchanged. Two stress tests
 * then compare reading in parallel pieces with reading serially, and the compact table storage
 * with the plain bytes. Column naming and the field-name hints are tested on their own at the end.
 */
#include "core/document/CsvDocument.hpp"

#include <gtest/gtest.h>

#include <random>

#include "core/document/StructureHints.hpp"
#include "core/document/TextBackedDocument.hpp"
#include "core/document/WorkerPool.hpp"
#include "tests/document/DocumentTestSupport.hpp"

namespace tarnwick {
namespace {

using namespace testing_support;

// The downcast is unchecked and relies on CSVFormat building this type. Tests need it to reach the
// bytes, the encoding and the table, beyond the general document interface.
std::shared_ptr<TextBackedDocument> openCsv(std::string_view file, std::string_view extension = "csv") {
    return std::static_pointer_cast<TextBackedDocument>(CSVFormat().open(bytesOf(file), extension));
}

std::vector<std::u16string> locations(const MaskableDocument& document) {
    std::vector<std::u16string> out;
    for (const Segment& s : document.segments()) out.push_back(s.location.value_or(u"-"));
    return out;
}

TEST(CsvDelimiter, CountsOnlyTheFirstRecordOutsideQuotes) {
    struct Case {
        std::string bytes;
        char expected;
    };
    // In the third case the line break is inside quotes, so the first record runs on to "g". Its
    // two commas win, although there are three semicolons inside the quotes and four in the next
    // record. One comma against one tab goes to the tab, and with no candidate at all the comma is
    // used.
    const Case cases[] = {
        {"a;b;c\n1,5;2;3", ';'},
        {"a,\"x;y;z\",c\n", ','},
        {"\"a\nb;c;d;e\",f,g\nh;i;j;k;l", ','},
        {"Hello", ','},
        {"a,b\tc", '\t'},
        {"a|b|c;d", '|'},
        {"", ','},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(CSVFormat::detectDelimiter(c.bytes), static_cast<std::uint8_t>(c.expected));
    }
}

TEST(CsvRecords, ParsesQuotingLeniently) {
    using Cell = CSVFormat::Cell;
    struct Case {
        std::string bytes;
        std::vector<CSVFormat::Record> expected;
    };
    // The raw range is start and end in bytes, quotes included, so "Doe, Jane" in quotes covers 0
    // to 11. Bytes after a closing quote belong to the range but not to the text, and an unclosed
    // quote takes everything up to the end. A trailing delimiter adds an empty cell, an empty line
    // is a record with one empty cell, and a final line break adds no record.
    const Case cases[] = {
        {"\"Doe, Jane\",x", {{Cell{{0, 11}, u"Doe, Jane", true}, Cell{{12, 13}, u"x", false}}}},
        {"\"a\"\"b\"", {{Cell{{0, 6}, u"a\"b", true}}}},
        {"\"abc\"def,x", {{Cell{{0, 8}, u"abc", true}, Cell{{9, 10}, u"x", false}}}},
        {"a,\"open\nrest,more", {{Cell{{0, 1}, u"a", false}, Cell{{2, 17}, u"open\nrest,more", true}}}},
        {"a,b,", {{Cell{{0, 1}, u"a", false}, Cell{{2, 3}, u"b", false}, Cell{{4, 4}, u"", false}}}},
        {"a,b\n", {{Cell{{0, 1}, u"a", false}, Cell{{2, 3}, u"b", false}}}},
        {"a\n\nb", {{Cell{{0, 1}, u"a", false}}, {Cell{{2, 2}, u"", false}}, {Cell{{3, 4}, u"b", false}}}},
        {"a\r\nb\rc", {{Cell{{0, 1}, u"a", false}}, {Cell{{3, 4}, u"b", false}}, {Cell{{5, 6}, u"c", false}}}},
        {"\"x\ny\"\r\n", {{Cell{{0, 5}, u"x\ny", true}}}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(CSVFormat::records(c.bytes, ','), c.expected);
    }
}

TEST(CsvDocument, HeaderGivesLabelsHintsAndTableColumns) {
    const auto document = openCsv("Name,Email,Phone\nJane Doe,jane@example.com,555 0100 200\n");
    // The header row can't be named after itself, so its cells go by column letter. Later rows use
    // the header text.
    EXPECT_EQ(locations(*document), (std::vector<std::u16string>{u"Row 1, column A", u"Row 1, column B",
                                                                  u"Row 1, column C", u"Row 2, Name", u"Row 2, Email",
                                                                  u"Row 2, Phone"}));
    const auto& segments = document->segments();
    ASSERT_EQ(segments[3].hints.size(), 1u);
    const Detection hint = segments[3].hintDetections()[0];
    // Unlike the parser's raw ranges, a Span is location and length, counted in the segment's
    // text.
    EXPECT_EQ(hint.span, (Span{0, 8}));
    EXPECT_EQ(hint.text, u"Jane Doe");
    EXPECT_EQ(hint.category, EntityCategory::person);
    EXPECT_EQ(hint.confidence, 0.8);
    EXPECT_EQ(hint.strength, DetectionStrength::structural);
    EXPECT_EQ(hint.source, u"structure.field");
    EXPECT_EQ(hint.detail, u"Name field");
    // A column called Email gives no structural hint, even though its meaning is plain.
    EXPECT_TRUE(segments[4].hints.empty());
    ASSERT_EQ(segments[5].hints.size(), 1u);
    EXPECT_EQ(segments[5].hintDetections()[0].category, EntityCategory::phone);
    EXPECT_TRUE(segments[0].hints.empty());  // header cells are scanned but not hinted

    const TableLayout* table = document->tableLayout();
    ASSERT_NE(table, nullptr);
    const std::vector<TableLayout::Column> columns = {{u"csv:0", u"Name", u"Column A", std::nullopt},
                                                      {u"csv:1", u"Email", u"Column B", std::nullopt},
                                                      {u"csv:2", u"Phone", u"Column C", std::nullopt}};
    EXPECT_EQ(table->columns, columns);
    // Each cell is segment id, column, row. Rows count from the first data record, and the header
    // cells, with ids 0 to 2, are left out.
    EXPECT_EQ(table->cells, (std::vector<TableLayout::Cell>{{3, 0, 0}, {4, 1, 0}, {5, 2, 0}}));

    const ContextLayout* context = document->contextLayout();
    ASSERT_NE(context, nullptr);
    ASSERT_EQ(context->lines.size(), 2u);
    // The context has one line per record, header included, but header cells carry no label.
    EXPECT_EQ(context->lines[0][0], (ContextLayout::Field{0, std::nullopt}));
    EXPECT_EQ(context->lines[1][2], (ContextLayout::Field{5, u"Phone"}));
}

// An email address in the first record marks it as data, so the columns get no header and that
// record becomes row 0. Its values still serve as names in the locations of later rows.
TEST(CsvDocument, FirstRecordOfDataFillsRowZeroWithoutHeaders) {
    const auto document = openCsv("jane@example.com,Jane\nbob@example.com,Bob,extra\n");
    EXPECT_EQ(locations(*document),
              (std::vector<std::u16string>{u"Row 1, column A", u"Row 1, column B", u"Row 2, jane@example.com",
                                           u"Row 2, Jane", u"Row 2, column C"}));
    const TableLayout* table = document->tableLayout();
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->columns.size(), 3u);
    EXPECT_EQ(table->columns[0].header, std::nullopt);
    // The third column exists only in the second record, so the table is as wide as its widest
    // row.
    EXPECT_EQ(table->columns[2].fallbackName, u"Column C");
    EXPECT_EQ(table->cells, (std::vector<TableLayout::Cell>{{0, 0, 0}, {1, 1, 0}, {2, 0, 1}, {3, 1, 1}, {4, 2, 1}}));
}

TEST(CsvDocument, RendersFieldsRequotedAndEverythingElseUnchanged) {
    struct Case {
        std::string name;
        std::string file;
        std::string extension;
        std::u16string needle;
        std::u16string placeholder;
        std::string expected;
    };
    // A quoted field stays quoted, and an unquoted one gains quotes only when the new text needs
    // them, as "a;b" does between semicolons. Editing part of a field leaves its doubled quotes
    // and line breaks alone. The tsv extension settles the delimiter: counting would have chosen
    // the comma, with two against one tab.
    const Case cases[] = {
        {"quoted field replaced whole", "Name,City\n\"Doe, Jane\",Paris\n", "csv", u"Doe, Jane", u"[PERSON_1]",
         "Name,City\n\"[PERSON_1]\",Paris\n"},
        {"semicolons with decimal commas", "Name;Amount\nJane Doe;1,5\r\n", "csv", u"Jane Doe", u"[PERSON_1]",
         "Name;Amount\n[PERSON_1];1,5\r\n"},
        {"new text holding the delimiter is quoted", "Name;Amount\nJane;1,5\n", "csv", u"Jane", u"a;b",
         "Name;Amount\n\"a;b\";1,5\n"},
        {"part of a multi-line quoted field", "Note\n\"Call\nJane \"\"JD\"\" Doe\"\n", "csv", u"Jane", u"[P]",
         "Note\n\"Call\n[P] \"\"JD\"\" Doe\"\n"},
        {"tsv keeps commas inside fields", "a,b,c\td\nJane,Doe\tx\n", "tsv", u"Jane,Doe", u"[P]", "a,b,c\td\n[P]\tx\n"},
        {"windows-1252 file", "Name\nM\xFCller\n", "csv", u"M\u00FCller", u"[P]", "Name\n[P]\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto document = openCsv(c.file, c.extension);
        // With nothing to replace, the output must equal the input byte for byte, including mixed
        // line ends and the original encoding.
        EXPECT_EQ(renderWith(*document, {}), c.file);
        const ReplacementMap replacements = replacing(*document, c.needle, c.placeholder);
        // Guards against a needle that isn't found, which would otherwise leave nothing to test.
        ASSERT_FALSE(replacements.empty());
        EXPECT_EQ(renderWith(*document, replacements), c.expected);
    }
}

TEST(CsvDocument, BlankCellsAndEmptyFiles) {
    const auto document = openCsv("Name\n \t\u00A0\n\"\n\"\n");
    // A cell of spaces, tabs and no-break spaces gets no segment, but its row still counts, so the
    // next one is row 3. A quoted line feed is not treated as blank.
    ASSERT_EQ(document->segments().size(), 2u);
    EXPECT_EQ(document->segments()[1].text, u"\n");
    EXPECT_EQ(document->segments()[1].location, u"Row 3, Name");

    const auto empty = openCsv("");
    EXPECT_TRUE(empty->segments().empty());
    EXPECT_EQ(empty->tableLayout(), nullptr);
    EXPECT_EQ(empty->contextLayout(), nullptr);
    EXPECT_EQ(renderWith(*empty, {}), "");
}

// Files with quoted line breaks, CRLF, lone CR, empty lines, blank cells, ragged rows, stray and
// unclosed quotes.
struct ParallelCase {
    std::string name;
    std::string file;
    std::string extension;
};
// Used by both tests below, so a new awkward file added here is checked for its cuts and for
// parallel reading.
const ParallelCase parallelCases[] = {
    {"header and awkward rows",
     "Name,Note,Phone\r\n"
     "Jane Doe,\"Call\nher \"\"JD\"\"\",555 0100\r\n"
     "\r\n\n , \t,\u00A0\r\n"
     "Bob,\"x\"y z,\"a\r\nb\"\n"
     "Ann,ab\"c,1,extra,more\n"
     "Cy\rDee,,\n"
     "Eve,\"open\nquote,never,closed",
     "csv"},
    {"first record is data", "jane@example.com,Jane\n\"bob@example.com\",Bob,x\n\nann@example.com\n", "csv"},
    {"semicolons, trailing delimiter", "a;b\n1;\"2;3\"\n\"\";4;", "csv"},
    {"tabs", "Name\tCity\nJane\t\"Paris\nFrance\"\nBob\tRome\n", "tsv"},
};

TEST(CsvRecords, CutsFallOnRecordStartsAfterLineFeeds) {
    for (const ParallelCase& c : parallelCases) {
        SCOPED_TRACE(c.name);
        // The semicolon files are read with a comma here. That is fine, because records and cuts
        // are compared under the same delimiter.
        const std::uint8_t delimiter = c.extension == "tsv" ? '\t' : ',';
        std::vector<std::size_t> starts;
        CSVFormat::forEachRecord(c.file, delimiter, [&](CSVFormat::Record& record) {
            // Every record has at least one cell, even for an empty line, so front() is valid.
            const auto start = static_cast<std::size_t>(record.front().raw.start);
            // A record that follows a lone carriage return, such as "Dee", is not a place to cut.
            // The record at 0 is skipped because the expected list already begins with it.
            if (start > 0 && c.file[start - 1] == '\n') starts.push_back(start);
        });
        std::vector<std::size_t> expected{0};
        expected.insert(expected.end(), starts.begin(), starts.end());
        expected.push_back(c.file.size());
        // A piece size of one byte asks for a cut at every allowed place, so the result must be
        // the complete list, closed by the file size.
        EXPECT_EQ(CSVFormat::recordCuts(c.file, 0, delimiter, 1), expected);
    }
}

TEST(CsvDocument, PiecesReadInParallelGiveTheSameDocument) {
    WorkerPool pool(3);
    for (const ParallelCase& c : parallelCases) {
        // Without a pool, and with piece size 0, this is the serial reading that the others are
        // measured against.
        const auto serial = std::static_pointer_cast<TextBackedDocument>(
            CSVFormat::openWith(bytesOf(c.file), c.extension, nullptr, 0));
        ReplacementLists everything;
        for (const Segment& s : serial->segments())
            everything[s.id] = {Replacement{Span{0, static_cast<std::int64_t>(s.text.size())}, u"[X\"]"}};
        // Such tiny pieces make the wanted boundaries fall inside quoted fields, between CR and LF
        // and within characters, where a careless cut would change the result.
        for (const std::size_t pieceBytes : {1, 2, 5, 13}) {
            SCOPED_TRACE(c.name + ", pieces of " + std::to_string(pieceBytes));
            const auto parallel = std::static_pointer_cast<TextBackedDocument>(
                CSVFormat::openWith(bytesOf(c.file), c.extension, &pool, pieceBytes));
            EXPECT_EQ(parallel->segments(), serial->segments());
            // Either both have a table or neither does; only then may both be dereferenced.
            ASSERT_EQ(parallel->tableLayout() != nullptr, serial->tableLayout() != nullptr);
            if (serial->tableLayout()) {
                EXPECT_EQ(*parallel->tableLayout(), *serial->tableLayout());
            }
            ASSERT_NE(parallel->contextLayout(), nullptr);
            EXPECT_EQ(*parallel->contextLayout(), *serial->contextLayout());
            EXPECT_EQ(parallel->table().nextID(), serial->table().nextID());
            for (const Segment& s : serial->segments()) {
                const auto pieces = serial->table().pieces(s.id);
                EXPECT_EQ(parallel->table().pieces(s.id), pieces);
                // The start of a cell's raw bytes must lead back to its id. Offsets counted from
                // the start of a piece instead of the file would fail here.
                EXPECT_EQ(parallel->table().idByOrder("", pieces->front().raw->start), s.id);
                EXPECT_EQ(parallel->table().contextOf(s.id), serial->table().contextOf(s.id));
            }
            EXPECT_EQ(renderWith(*parallel, everything), renderWith(*serial, everything));
        }
    }
}

// A table is held as its cells' texts and the bytes between them: its bytes must read back
// exactly, in any ascending ranges, and its copies must be those bytes with exactly the edited
// ranges rewritten. Fields quoted or not, with doubled quotes, line breaks, characters of every
// UTF-8 width, bytes after a closing quote and an unclosed quote at the end.
TEST(CsvDocument, TableHeldAsItsCellsReadsBackAsItsBytes) {
    // The literal with several Polish letters is broken before the d, because a hex escape would
    // otherwise take that letter as one more digit.
    const std::string fields[] = {"Jane",
                                  "",
                                  " \t",
                                  "\xC5\x81\xC3\xB3" "d\xC5\xBA",
                                  "\xF0\x9F\x98\x80 \xE2\x82\xAC",
                                  "\"Doe, Jane\"",
                                  "\"say \"\"hi\"\"\r\nthere\"",
                                  "\"\"",
                                  "\"x\"y z",
                                  "\"\xC3\xA9\" ",
                                  "ab\"c"};
    const std::string ends[] = {"\n", "\r\n", "\r", "\n\n"};
    // The fixed seed makes every run build the same tables, so a failing round can be repeated.
    std::mt19937 random(11);
    for (int round = 0; round < 30; ++round) {
        // Some rounds start with a UTF-8 byte order mark. It isn't part of the document's bytes,
        // but rendering must put it back.
        const std::string mark = round % 5 == 2 ? "\xEF\xBB\xBF" : "";
        std::string utf8;
        // The last table has cells enough to be read from far ahead and rendered in several parts.
        for (int r = 0, rows = round == 29 ? 5000 : 1 + static_cast<int>(random() % 40); r < rows; ++r) {
            for (int f = 0, n = 1 + static_cast<int>(random() % 5); f < n; ++f)
                utf8 += (f > 0 ? "," : "") + fields[random() % std::size(fields)];
            utf8 += ends[random() % std::size(ends)];
        }
        // Has to come last, since the open quote swallows everything after it.
        if (round % 4 == 3) utf8 += "Eve,\"open\n\"\"quote,never closed";
        // Short tables are printed in full when a check fails; the long one would flood the
        // output.
        SCOPED_TRACE(round == 29 ? "long table" : testing::PrintToString(mark + utf8));
        const auto document = openCsv(mark + utf8);
        ASSERT_EQ(document->encoding(), TextEncoding::utf8);
        EXPECT_EQ(document->bytes(), utf8);

        // Read in ascending ranges cut at random, by one reader and by readers starting anywhere.
        const ByteSource source = document->byteSource();
        ASSERT_EQ(source.size, static_cast<std::int64_t>(utf8.size()));
        // Even trials start at 0 and odd ones at a random offset. The first two take steps of 1 to
        // 7 bytes, which cut through characters and quotes, and the last two up to 2000, which
        // span many cells.
        for (int trial = 0; trial < 4; ++trial) {
            // A fresh reader for each trial, as one reader is only asked for ascending ranges.
            const ByteSource::Reader read = source.reader();
            std::string got(utf8.size(), '\0');
            const auto size = static_cast<std::int64_t>(utf8.size());
            std::int64_t at = trial % 2 == 0 ? 0 : static_cast<std::int64_t>(random() % (utf8.size() + 1));
            const std::int64_t from = at;
            while (at < size) {
                const std::int64_t step = trial < 2 ? 1 + static_cast<std::int64_t>(random() % 7)
                                                    : 1 + static_cast<std::int64_t>(random() % 2000);
                const std::int64_t to = std::min(size, at + step);
                read(reinterpret_cast<std::uint8_t*>(got.data()) + at, at, to);
                at = to;
            }
            // Compares from the starting offset on, because the bytes before it were never read
            // and are still zero.
            EXPECT_EQ(got.substr(static_cast<std::size_t>(from)), utf8.substr(static_cast<std::size_t>(from)));
        }

        // Some cells edited at random spans that keep surrogate pairs whole, some left alone.
        const ReplacementLists replacements = randomEdits(document->segments(), random, u"[P\u00C9RSON, \"1\"]");
        // The expected result comes from applying the same edits to the plain bytes, which
        // bypasses the table's own rendering. The new text holds a comma, quotes and a non-ASCII
        // letter, so it needs both quoting and encoding.
        const Bytes edited = ByteEdit::apply(document->table().byteEdits(replacements, ""), utf8);
        EXPECT_EQ(renderWith(*document, replacements), mark + std::string(edited.begin(), edited.end()));
        EXPECT_EQ(renderWith(*document, {}), mark + utf8);
    }
}

TEST(CsvDocument, SegmentsOutliveTheirDocument) {
    auto document = openCsv("Name,Note\nJane Doe,\"say \"\"hi\"\"\nthere\"\n,\"\"\nBob,last row");
    // Taken in both ways a caller can keep segments: the shared list and a copy of it.
    const std::shared_ptr<const std::vector<Segment>> shared = document->sharedSegments();
    const std::vector<Segment> copied = document->segments();
    // Drops the document. The texts must stay readable through both, including one whose doubled
    // quotes had to be resolved.
    document.reset();
    // The record with an empty and an empty quoted cell adds nothing, which leaves six segments.
    const std::vector<std::u16string> expected = {u"Name", u"Note", u"Jane Doe", u"say \"hi\"\nthere", u"Bob",
                                                  u"last row"};
    for (const std::vector<Segment>* segments : {shared.get(), &copied}) {
        ASSERT_EQ(segments->size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ((*segments)[i].text, expected[i]) << i;
    }
}

TEST(CsvDocument, LongHeadersAreShortenedInLabelsOnly) {
    const std::string header(300, 'h');
    const auto document = openCsv(header + "\nvalue\n");
    const Segment& cell = document->segments()[1];
    // Labels are cut to 128 characters plus an ellipsis, since they are repeated for each cell.
    // The table column keeps all 300.
    EXPECT_EQ(cell.location, u"Row 2, " + std::u16string(128, u'h') + u"\u2026");
    EXPECT_EQ(document->contextLayout()->lines[1][0].label, std::u16string(128, u'h') + u"\u2026");
    EXPECT_EQ(document->tableLayout()->columns[0].header, std::u16string(300, u'h'));
}

TEST(CsvColumnName, UsesSpreadsheetLetters) {
    // The letters have no zero digit, so the width grows after 26 names and again after 26 + 26 ×
    // 26 = 702: index 701 is ZZ and 702 is AAA.
    const std::pair<std::int64_t, std::u16string> cases[] = {
        {0, u"column A"}, {25, u"column Z"}, {26, u"column AA"}, {27, u"column AB"}, {701, u"column ZZ"}, {702, u"column AAA"}};
    for (const auto& [index, expected] : cases) EXPECT_EQ(CSVFormat::columnName(index), expected);
}

TEST(StructureHint, MatchesTrimmedNamesAndSkipsPlaceholders) {
    struct Case {
        std::u16string name;
        std::u16string value;
        std::optional<Span> span;
        // The defaults only fill rows that expect no hint, where they are never compared.
        EntityCategory category = EntityCategory::person;
        std::u16string label = u"";
    };
    // Names match whatever their case, surrounding spaces, underscores or hyphens. The span leaves
    // out spaces around the value: "  Jane " gives location 2, length 4. Placeholders such as
    // "n/a", "NULL" and "Unknown" give no hint, nor does a phone field holding "call me". The
    // limit is 200 characters as a reader counts them, so 199 letters plus an accented one pass
    // although they take 201 code units.
    const Case cases[] = {
        {u" Name ", u"  Jane ", Span{2, 4}, EntityCategory::person, u"Name field"},
        {u"Phone", u" n/a ", std::nullopt},
        {u"Name", u"NULL", std::nullopt},
        {u"Name", u"Unknown", std::nullopt},
        {u"Phone", u"call me", std::nullopt},
        {u"phone_number", u"+1 555", Span{0, 6}, EntityCategory::phone, u"Phone field"},
        {u"E-mail", u"x@y.com", std::nullopt},
        {u"Nachname", u"M\u00FCller", Span{0, 6}, EntityCategory::person, u"Name field"},
        {u"IMI\u0118", u"Jan", Span{0, 3}, EntityCategory::person, u"Name field"},
        {u"Address Line 2", u"Main St", Span{0, 7}, EntityCategory::address, u"Address field"},
        {u"zip", u"12345", Span{0, 5}, EntityCategory::address, u"Postcode field"},
        {u"city", u"Paris", Span{0, 5}, EntityCategory::location, u"Place field"},
        {u"DOB", u"1990-01-01", Span{0, 10}, EntityCategory::dateOfBirth, u"Date of birth field"},
        {u"Company_Name", u"Acme", Span{0, 4}, EntityCategory::organization, u"Organization field"},
        {u"passport", u"X1", Span{0, 2}, EntityCategory::nationalID, u"ID field"},
        {u"api-key", u"abc", Span{0, 3}, EntityCategory::secret, u"Secret field"},
        {u"customer id", u"Jane", std::nullopt},
        {u"", u"Jane", std::nullopt},
        {u"Name", u" \n ", std::nullopt},
        {u"Name", std::u16string(200, u'a'), Span{0, 200}, EntityCategory::person, u"Name field"},
        {u"Name", std::u16string(201, u'a'), std::nullopt},
        // 201 code units but 200 characters.
        {u"Name", std::u16string(199, u'a') + u"e\u0301", Span{0, 201}, EntityCategory::person, u"Name field"},
    };
    for (const Case& c : cases) {
        // The value is cut to 20 bytes so that the long cases stay readable in a failure message.
        SCOPED_TRACE(unicode::toUtf8(c.name) + " / " + unicode::toUtf8(c.value).substr(0, 20));
        const auto hint = structureHint(c.name, c.value);
        // Stops before either optional is dereferenced when one is missing. If both are, the case
        // is done.
        ASSERT_EQ(hint.has_value(), c.span.has_value());
        if (!hint) continue;
        EXPECT_EQ(hint->span, *c.span);
        EXPECT_EQ(hint->category, c.category);
        EXPECT_EQ(hint->detail, c.label);
    }
}

TEST(CsvFormat, Description) {
    const CSVFormat format;
    EXPECT_EQ(format.identifier(), "csv");
    EXPECT_EQ(format.displayName(), "CSV and TSV");
    EXPECT_EQ(format.fileExtensions(), (std::set<std::string>{"csv", "tsv", "tab"}));
}

}  // namespace
}  // namespace tarnwick
