/*
 * Follows replaced text back into source bytes: pieces tie stretches of a segment's text to byte
 * ranges, encodings put new text into the syntax of the file, and the resulting ByteEdits are
 * applied to the source. The table tests file equal segments by several routes (alone, in batches,
 * as cells, as cells filled between openCells and closeCells) and expect the same ids, pieces,
 * lookups and edits. The static pieceEdits, working on a segment outside a table, is the reference
 * for edits made from stored pieces. The opened tables are closed before anything is read from
 * them.
 */
#include "core/document/SegmentModel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <utility>

#include "core/document/Unicode.hpp"
#include "core/document/WorkerPool.hpp"

namespace tarnwick {
namespace {

Piece piece(std::int64_t start, std::int64_t end, std::u16string text, PieceEncoding encoding = PieceEncoding::verbatim()) {
    return Piece{ByteRange{start, end}, std::move(text), std::move(encoding), std::nullopt};
}

// Without a byte range, the piece adds to the segment's text but has no source bytes that an edit
// could land on.
Piece inserted(std::u16string text) { return Piece{std::nullopt, std::move(text), PieceEncoding::verbatim(), std::nullopt}; }

PieceSegment segmentOf(std::vector<Piece> pieces, std::int64_t order = 0) {
    PieceSegment s;
    s.pieces = std::move(pieces);
    s.order = order;
    return s;
}

std::string applyEdits(const std::vector<ByteEdit>& edits, std::string_view source) {
    const Bytes out = ByteEdit::apply(edits, source);
    return std::string(out.begin(), out.end());
}

// Works from the segment alone, without a table, so a failure here lies in mapping, encoding or
// applying and not in storage.
std::string render(const PieceSegment& segment, const std::vector<Replacement>& replacements, std::string_view source) {
    return applyEdits(SegmentTable::pieceEdits(replacements, segment), source);
}

TEST(PieceEdits, MapReplacementsOntoPieces) {
    // Source bytes: 10 chars of filler, "Jo", 8 bytes of markup, "hn", trailer.
    const std::string source = "0123456789Jo<b x=12>hn!";
    // Text offsets 0 and 1 fall in bytes 10..12, offsets 2 and 3 in bytes 20..22; the markup in
    // 12..20 belongs to no piece and must survive each edit.
    const PieceSegment split = segmentOf({piece(10, 12, u"Jo"), piece(20, 22, u"hn")});
    ASSERT_EQ(split.text(), u"John");

    struct Case {
        std::string name;
        PieceSegment segment;
        std::vector<Replacement> replacements;
        std::string expected;
    };
    // A replacement over {0,4} is written into the first piece and empties the second, while {3,1}
    // reaches only the n. In the overlapping pair, X takes b to d and Y starts inside that
    // stretch: both texts are written and Y still removes the e, giving aXYf. An edited piece is
    // encoded again as a whole, so the untouched & of \"A&B\" comes out as &amp;. Offset 4 lies
    // past the four units of \"John\" and changes nothing.
    const Case cases[] = {
        {"spanning two pieces: written once, into the first", split, {{{0, 4}, u"[PERSON_1]"}},
         "0123456789[PERSON_1]<b x=12>!"},
        {"only the second piece", split, {{{3, 1}, u"X"}}, "0123456789Jo<b x=12>hX!"},
        {"zero length writes nothing", split, {{{1, 0}, u"X"}}, source},
        {"no replacements", split, {}, source},
        {"two overlapping in one piece", segmentOf({piece(0, 6, u"abcdef")}),
         {{{1, 3}, u"X"}, {{2, 3}, u"Y"}}, "aXYf6789Jo<b x=12>hn!"},
        {"middle of an escaped text piece re-escapes the rest",
         segmentOf({piece(0, 10, u"A&B Smith", PieceEncoding::markupText())}), {{{4, 5}, u"[P]"}},
         "A&amp;B [P]Jo<b x=12>hn!"},
        {"touches only an inserted piece", segmentOf({piece(10, 12, u"Jo"), inserted(u"\n"), piece(20, 22, u"hn")}),
         {{{2, 1}, u"X"}}, source},
        {"starts in an inserted piece, owner is the next sourced one",
         segmentOf({inserted(u"\n"), piece(10, 12, u"Jo")}), {{{0, 3}, u"[P]"}}, "0123456789[P]<b x=12>hn!"},
        {"beyond the text", split, {{{4, 3}, u"X"}}, source},
        {"split surrogate pair becomes U+FFFD", segmentOf({piece(0, 4, u"\U0001F600")}), {{{0, 1}, u"X"}},
         "X\xEF\xBF\xBD" "456789Jo<b x=12>hn!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // In the surrogate case, the emoji is two UTF-16 units and only the first is replaced. The
        // second, left alone, has no UTF-8 form and becomes the bytes EF BF BD.
        EXPECT_EQ(render(c.segment, c.replacements, source), c.expected);
    }
}

TEST(PieceEncoding, EncodesNewTextPerKind) {
    struct Case {
        std::string name;
        PieceEncoding encoding;
        std::u16string text;
        std::u16string expected;
    };
    // An unquoted CSV field gains quotes when the new text holds its own delimiter or a line
    // break, so a comma is plain under ';'. A JSON number brings its own quotes because the source
    // has none, whereas a JSON string is only escaped: its quotes lie outside the piece. An
    // encoded word is used for non-ASCII text and also for ASCII with '?' or '=', which have a
    // meaning in that syntax; empty text stays empty.
    const Case cases[] = {
        {"csv unquoted plain", PieceEncoding::csvField(false, ','), u"[PERSON_1]", u"[PERSON_1]"},
        {"csv unquoted with delimiter", PieceEncoding::csvField(false, ';'), u"a;b", u"\"a;b\""},
        {"csv unquoted comma under semicolon", PieceEncoding::csvField(false, ';'), u"a,b", u"a,b"},
        {"csv unquoted with line break", PieceEncoding::csvField(false, ','), u"a\rb", u"\"a\rb\""},
        {"csv quoted doubles quotes", PieceEncoding::csvField(true, ','), u"say \"hi\"", u"\"say \"\"hi\"\"\""},
        {"json number becomes string", PieceEncoding::jsonNumber(), u"[ID_1]", u"\"[ID_1]\""},
        {"json string", PieceEncoding::jsonString(), u"a\"\n", u"a\\\"\\n"},
        {"attribute", PieceEncoding::markupAttribute(std::uint8_t('\'')), u"O'Neil", u"O&apos;Neil"},
        {"wrapped", PieceEncoding::wrappedMarkupText(u"<is><t>", u"</t></is>"), u"a<b", u"<is><t>a&lt;b</t></is>"},
        {"encoded word ascii", PieceEncoding::encodedWord(), u"Jane Doe", u"Jane Doe"},
        {"encoded word non-ascii", PieceEncoding::encodedWord(), u"J\u00F6rg", u"=?UTF-8?B?SsO2cmc=?="},
        {"encoded word question mark", PieceEncoding::encodedWord(), u"a?", u"=?UTF-8?B?YT8=?="},
        {"encoded word three bytes", PieceEncoding::encodedWord(), u"a=b", u"=?UTF-8?B?YT1i?="},
        {"encoded word empty", PieceEncoding::encodedWord(), u"", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.encoding.encode(c.text), c.expected);
    }
}

TEST(PieceEdits, InsertsPreserveSpaceWhenRewrittenTextHasOuterWhiteSpace) {
    const std::string source = "<w:t>Jane</w:t>";
    struct Case {
        std::u16string replacement;
        std::string expected;
    };
    // White space at either end of the new text calls for the attribute, and a no-break space
    // counts as such. Empty text has no outer white space and adds nothing.
    const Case cases[] = {
        {u" [PERSON_1]", "<w:t xml:space=\"preserve\"> [PERSON_1]</w:t>"},
        {u"[PERSON_1]\u00A0", "<w:t xml:space=\"preserve\">[PERSON_1]\xC2\xA0</w:t>"},
        {u"[PERSON_1]", "<w:t>[PERSON_1]</w:t>"},
        {u"", "<w:t></w:t>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(unicode::toUtf8(c.replacement));
        // In this source, byte 4 is the '>' that closes the start tag, so an insertion there adds
        // the attribute inside the tag. The text itself lies in 5..9, which makes two separate
        // edits.
        PieceSegment segment = segmentOf({Piece{ByteRange{5, 9}, u"Jane", PieceEncoding::markupText(), 4}});
        EXPECT_EQ(render(segment, {{{0, 4}, c.replacement}}, source), c.expected);
    }
}

TEST(ByteEdit, AppliesInRangeOrderAndDropsOverlapsAndOverruns) {
    const std::string source = "0123456789abcdef";
    struct Case {
        std::string name;
        std::vector<ByteEdit> edits;
        std::string expected;
    };
    // Edits go by start, and one that begins before the last kept edit ends is dropped: 7..12
    // loses to 5..9 in either input order. At equal starts an insertion comes before a
    // replacement, and two insertions keep the order they were given in. The source has 16 bytes,
    // so 14..17 is dropped whole, not shortened, while an insertion at 16 is still allowed.
    const Case cases[] = {
        {"overlap dropped", {{{5, 9}, "X"}, {{7, 12}, "Y"}}, "01234X9abcdef"},
        {"overlap dropped whatever the input order", {{{7, 12}, "Y"}, {{5, 9}, "X"}}, "01234X9abcdef"},
        {"insertion before replacement", {{{5, 9}, "y"}, {{5, 5}, "x"}}, "01234xy9abcdef"},
        {"two insertions keep input order", {{{3, 3}, "a"}, {{3, 3}, "b"}}, "012ab3456789abcdef"},
        {"past the end dropped", {{{14, 17}, "Z"}, {{0, 1}, "A"}}, "A123456789abcdef"},
        {"reversed range dropped", {{{9, 5}, "Z"}}, source},
        {"insertion at the end", {{{16, 16}, "!"}}, source + "!"},
        {"none", {}, source},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(applyEdits(c.edits, source), c.expected);
    }
}

TEST(SegmentTable, KnowsTheSourceOfEveryIDAcrossReturnsToASource) {
    // Sources change back and forth, by single segments and by a block of opened cells.
    SegmentTable table;
    // \"a\" comes back after \"b\", so a source can't be told from the first id it was used with;
    // the lookup has to follow each run of ids.
    const char* const added[] = {"a", "b", "b", "a", "c"};
    for (std::int64_t k = 0; k < 5; ++k) table.add(segmentOf({piece(k, k + 1, u"x")}, k), added[k]);
    const std::int64_t column = table.addColumn({u"k", std::nullopt, u"Column A", std::nullopt});
    // openCells returns the first of the ids it sets aside. Ids 0 to 4 are in use, so the three
    // cells get 5, 6 and 7.
    ASSERT_EQ(table.openCells(3, "b"), 5);
    for (std::int64_t id = 5; id < 8; ++id)
        table.fillCell(id, SegmentTable::CellSegment{piece(id, id + 1, u"y"), {}, std::nullopt, id, 0, -1, column, id});
    table.closeCells();
    table.add(segmentOf({piece(8, 9, u"z")}, 8), "a");
    const char* const expected[] = {"a", "b", "b", "a", "c", "b", "b", "b", "a"};
    for (std::int64_t id = 0; id < 9; ++id) EXPECT_EQ(table.sourceOf(id), expected[id]) << id;
    // Ids just outside the table, one below the first and one past the last, have no source.
    EXPECT_EQ(table.sourceOf(-1), std::nullopt);
    EXPECT_EQ(table.sourceOf(9), std::nullopt);
}

TEST(SegmentTable, NumbersSegmentsAcrossSourcesAndIndexesThem) {
    SegmentTable table;
    // Only inserted text: not added, and no id is used up.
    EXPECT_EQ(table.add(segmentOf({inserted(u"\n"), piece(0, 0, u"")}), "a"), std::nullopt);

    PieceSegment first = segmentOf({piece(0, 2, u"Jo")}, 7);
    first.ordinal = 3;
    first.context = PieceSegment::Context{7, u"Name"};
    EXPECT_EQ(table.add(first, "a"), 0);

    // Sorting by order gives \"a\" id 1, \"c\" id 2 and \"b\" id 3. The indices in the lines below
    // are places in this vector, not ids.
    std::vector<PieceSegment> batch = {segmentOf({piece(10, 11, u"c")}, 30), segmentOf({piece(5, 6, u"a")}, 10),
                                       segmentOf({piece(8, 9, u"b")}, 30)};
    batch[0].context = PieceSegment::Context{7, std::nullopt};
    batch[1].context = PieceSegment::Context{1, std::nullopt};
    batch[2].context = PieceSegment::Context{7, u"Name"};
    batch[0].tableCell = PieceSegment::TableCell{{u"k", u"Header", u"Column A", std::nullopt}, 0};
    batch[2].tableCell = PieceSegment::TableCell{{u"k", u"Other", u"Column B", std::nullopt}, 1};
    table.addAll(batch, "b");

    ASSERT_EQ(table.segments().size(), 4u);
    // Sorted by order, equal orders in list order: "a" (10), "c" (30), "b" (30).
    EXPECT_EQ(table.segments()[1].text, u"a");
    EXPECT_EQ(table.segments()[2].text, u"c");
    EXPECT_EQ(table.segments()[3].text, u"b");
    EXPECT_EQ(table.nextID(), 4);
    EXPECT_EQ(table.sourceOf(0), "a");
    EXPECT_EQ(table.sourceOf(3), "b");
    EXPECT_EQ(table.idByOrder("b", 30), 3);  // the later one wins
    EXPECT_EQ(table.idByOrder("a", 7), 0);
    // Orders are kept apart by source: 30 was used under \"b\" alone.
    EXPECT_EQ(table.idByOrder("a", 30), std::nullopt);
    EXPECT_EQ(table.idByOrdinal("a", 3), 0);
    EXPECT_EQ(table.pieces(1), std::vector<Piece>{piece(5, 6, u"a")});

    const ContextLayout expected{{{{1, std::nullopt}}, {{0, u"Name"}, {2, std::nullopt}, {3, u"Name"}}}};
    EXPECT_EQ(table.contextLayout(), expected);

    ASSERT_TRUE(table.tableLayout());
    ASSERT_EQ(table.tableLayout()->columns.size(), 1u);
    EXPECT_EQ(table.tableLayout()->columns[0].header, u"Header");  // the first description of a key stays
    // Each cell is id, column, row. Both cells name the key k, so they share column 0 although
    // their headers differ.
    EXPECT_EQ(table.tableLayout()->cells, (std::vector<TableLayout::Cell>{{2, 0, 0}, {3, 0, 1}}));

    // Id 9 isn't in the table and id 1 has an empty list; neither may count. For \"b\" that leaves
    // id 2, whose piece is bytes 10..11, and id 0 is passed over as it belongs to \"a\".
    ReplacementMap replacements{{0, {{{0, 2}, u"X"}}}, {2, {{{0, 1}, u"Y"}}}, {9, {{{0, 1}, u"Z"}}}, {1, {}}};
    EXPECT_TRUE(table.hasReplacements(replacements, "a"));
    EXPECT_TRUE(table.hasReplacements(replacements, "b"));
    EXPECT_FALSE(table.hasReplacements(ReplacementMap{{1, {}}}, "b"));
    EXPECT_EQ(table.byteEdits(replacements, "b"), (std::vector<ByteEdit>{{{10, 11}, "Y"}}));
}

// Texts written beforehand (on other threads) are filed as addAll files the pieces' own texts:
// the same ids in order, skips and index, whatever order the batch comes in.
TEST(SegmentTable, WrittenTextsAreFiledAsThePiecesOwnTexts) {
    // The segment of order 5 has no text and gets no id. The others are numbered by order: zz 0, a
    // 1, c 2, b 3.
    const std::vector<PieceSegment> batch = {segmentOf({piece(10, 11, u"c")}, 30), segmentOf({piece(5, 6, u"a")}, 10),
                                             segmentOf({piece(0, 0, u"")}, 5), segmentOf({piece(8, 9, u"b")}, 30),
                                             segmentOf({piece(2, 4, u"zz")}, 2)};
    SegmentTable plain;
    plain.addAll(batch, "s");
    SegmentTable written;
    std::vector<PieceSegment> withoutTexts = batch;
    std::vector<SegmentText> texts;
    SegmentText::Writer writer;
    // exchange moves the text out of the piece and leaves it empty, so the table can take it only
    // from `texts`. That vector runs parallel to the batch as given, before any sorting, so both
    // have to be put in order together.
    for (PieceSegment& segment : withoutTexts) texts.push_back(writer.add(std::exchange(segment.pieces.front().text, {})));
    written.addAll(withoutTexts, texts, "s");

    ASSERT_EQ(written.segments().size(), 4u);
    ASSERT_EQ(written.segments().size(), plain.segments().size());
    for (std::size_t i = 0; i < plain.segments().size(); ++i) {
        EXPECT_EQ(written.segments()[i].id, plain.segments()[i].id);
        EXPECT_EQ(written.segments()[i].text, plain.segments()[i].text);
        // The pieces went in without text, so equality here means that the text is given back from
        // the segment's own.
        EXPECT_EQ(written.pieces(static_cast<std::int64_t>(i)), plain.pieces(static_cast<std::int64_t>(i)));
    }
    for (const std::int64_t order : {2, 5, 10, 30})
        EXPECT_EQ(written.idByOrder("s", order), plain.idByOrder("s", order)) << order;
}

TEST(SegmentTable, StoredPiecesGiveBackEveryEncodingAndTheirEdits) {
    // One segment of many pieces, with wrappers that repeat and alternate, insertion points (one
    // with a wrapper) and source ranges too long, or too odd, for the packed form.
    constexpr std::int64_t huge = 5'000'000'000;
    const PieceEncoding cellA = PieceEncoding::wrappedMarkupText(u"<t>", u"</t>");
    const PieceEncoding cellB = PieceEncoding::wrappedMarkupText(u"<is><t>", u"</t></is>");
    // Each piece has one unit of text, so piece k sits at text offset k and a replacement at {k,
    // 1} hits it alone. The wrappers run A, A, B, A to cover a repeat, a change and a return to an
    // earlier one.
    std::vector<Piece> pieces = {
        piece(0, 1, u"a", PieceEncoding::markupAttribute('\'')),
        piece(1, 2, u"b", PieceEncoding::markupAttribute(std::nullopt)),
        piece(2, 3, u"c", PieceEncoding::csvField(true, ';')),
        piece(3, 4, u"d", PieceEncoding::csvField(false, '\t')),
        piece(4, 5, u"e", cellA),
        piece(5, 6, u"f", cellA),
        piece(6, 7, u"g", cellB),
        piece(7, 8, u"h", cellA),
        piece(8, 9, u"i", PieceEncoding::rtfText(2, true)),
        piece(9, 10, u"j", PieceEncoding::rtfText(0, false)),
        piece(10, 11, u"k", PieceEncoding::markupText()),
        piece(11, 12, u"l", PieceEncoding::jsonString()),
        piece(12, 13, u"m", PieceEncoding::jsonNumber()),
        piece(13, 14, u"n", PieceEncoding::encodedWord()),
        inserted(u"\n"),
        Piece{ByteRange{14, 15}, u"o", PieceEncoding::markupText(), 3},
        Piece{ByteRange{15, 16}, u"p", cellB, 4},
        piece(16, 16 + huge, u"q", cellB),
        piece(huge, huge - 1, u"r"),
        piece(INT64_MIN, INT64_MAX, u"s"),
    };
    SegmentTable table;
    ASSERT_EQ(table.add(segmentOf(pieces), ""), 0);
    EXPECT_EQ(table.pieces(0), pieces);

    // Every piece rewritten: the table's edits are those of the segment it was made from.
    std::vector<Replacement> replacements;
    // The new text starts with a space, which sets off the insertion points, and holds a quote,
    // which several of the encodings must escape. Index 14 is the inserted newline, which has no
    // source bytes.
    for (std::int64_t k = 0; k < 20; ++k) replacements.push_back({{k, 1}, k == 14 ? u"" : u" \"x"});
    const std::vector<ByteEdit> edits = table.byteEdits({{0, replacements}}, "");
    EXPECT_EQ(edits, SegmentTable::pieceEdits(replacements, segmentOf(pieces)));
    const auto editOf = [&edits](ByteRange range) {
        return std::count_if(edits.begin(), edits.end(), [&](const ByteEdit& e) { return e.range == range; });
    };
    // These edits are easy to lose in packing: the insertion at byte 4 for the piece that also has
    // a wrapper, the very long range, and the reversed one. A reversed range still yields an edit
    // here; it is ByteEdit::apply that drops it.
    for (const ByteRange range : {ByteRange{4, 4}, ByteRange{16, 16 + huge}, ByteRange{huge, huge - 1}})
        EXPECT_EQ(editOf(range), 1) << range.start << ".." << range.end;
}

TEST(SegmentTable, PiecesAloneInTheirSegmentKeepWhatTheyWereGiven) {
    // A piece alone in its segment keeps its wrapper or insertion point where a length would go;
    // starts and sizes past the packed form's range are kept aside. Each piece is filed as a
    // segment, as a cell and as a cell filled after openCells, and once more all in one segment.
    constexpr std::int64_t tera = INT64_C(1) << 40;
    const PieceEncoding cellA = PieceEncoding::wrappedMarkupText(u"<t>", u"</t>");
    const PieceEncoding cellB = PieceEncoding::wrappedMarkupText(u"<is><t>", u"</t></is>");
    const std::vector<Piece> pieces = {
        piece(0, 1, u"a", cellA),
        piece(1, 2, u"bb", cellA),
        piece(2, 3, u"c", cellB),
        piece(3, 4, u"d", cellA),
        Piece{ByteRange{4, 5}, u" e", PieceEncoding::markupText(), 40},
        Piece{ByteRange{5, 6}, u"f ", cellB, 41},
        piece(6, 9, u"a;b\"c", PieceEncoding::csvField(true, ';')),
        piece(tera - 2, tera - 1, u"g", PieceEncoding::csvField(false, ',')),
        piece(tera, tera + 1, u"h", PieceEncoding::csvField(false, '\t')),
        piece(-5, -2, u"i", PieceEncoding::rtfText(1, true)),
        piece(7, 7 + 5'000'000'000, u"j", PieceEncoding::jsonString()),
        piece(9, 8, u"k"),
        piece(INT64_MIN, INT64_MAX, u"l"),
    };
    // Pieces with a wrapper aren't filed in the opened table. Its ids therefore count only the
    // other pieces, and openedID keeps step with them further down.
    const auto noWrapper = [](const Piece& p) { return p.encoding.kind() != PieceEncoding::Kind::wrappedMarkupText; };
    SegmentTable segments;
    SegmentTable cells;
    SegmentTable opened;
    opened.addColumn({u"c", std::nullopt, u"C", std::nullopt});
    // openCells needs the number of cells in advance, so the pieces are counted with the same test
    // that later decides which ones to fill.
    const auto plain = static_cast<std::size_t>(std::count_if(pieces.begin(), pieces.end(), noWrapper));
    opened.openCells(plain, "");
    std::int64_t next = 0;
    for (const Piece& p : pieces) {
        segments.add(segmentOf({p}), "");
        SegmentTable::CellSegment cell;
        cell.piece = p;
        cells.addCell(cell, "");
        // The column is set after addCell because `cells` was given no columns, while the opened
        // table has column 0.
        cell.column = 0;
        if (noWrapper(p)) opened.fillCell(next++, cell);
    }
    opened.closeCells();
    // This last segment gets the id right after the single ones, pieces.size(), which is how it is
    // found again below.
    segments.add(segmentOf(pieces), "");

    std::int64_t openedID = 0;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        SCOPED_TRACE(k);
        const auto id = static_cast<std::int64_t>(k);
        // The leading space makes a piece with an insertion point yield two edits, the attribute
        // and the text; other pieces yield one.
        const std::vector<Replacement> replacements{{{0, 1}, u" x"}};
        const auto expected = SegmentTable::pieceEdits(replacements, segmentOf({pieces[k]}));
        ASSERT_EQ(expected.size(), pieces[k].preserveSpaceInsertionPoint ? 2u : 1u);
        EXPECT_EQ(segments.pieces(id), std::vector<Piece>{pieces[k]});
        EXPECT_EQ(cells.pieces(id), std::vector<Piece>{pieces[k]});
        EXPECT_EQ(segments.byteEdits({{id, replacements}}, ""), expected);
        EXPECT_EQ(cells.byteEdits({{id, replacements}}, ""), expected);
        if (!noWrapper(pieces[k])) continue;
        EXPECT_EQ(opened.pieces(openedID), std::vector<Piece>{pieces[k]});
        EXPECT_EQ(opened.byteEdits({{openedID, replacements}}, ""), expected);
        ++openedID;
    }
    const auto all = static_cast<std::int64_t>(pieces.size());
    EXPECT_EQ(segments.pieces(all), pieces);
    std::vector<Replacement> everyUnit;
    // One replacement for each of the 20 text units, so pieces of several units get several
    // replacements and still have to end up with one encoded text. The trailing space of the last
    // one reaches the insertion points too.
    for (std::int64_t at = 0; at < static_cast<std::int64_t>(segmentOf(pieces).text().size()); ++at)
        everyUnit.push_back({{at, 1}, u"y "});
    EXPECT_EQ(segments.byteEdits({{all, everyUnit}}, ""), SegmentTable::pieceEdits(everyUnit, segmentOf(pieces)));
}

TEST(SegmentTable, OnePieceEditsAreTheEncodedNewText) {
    struct Case {
        std::string name;
        std::u16string text;
        PieceEncoding encoding;
        std::vector<Replacement> replacements;
        std::u16string newText;
    };
    const std::u16string five = u"a1b2c3d4e5";
    std::vector<Replacement> many;
    // Given from the back: places 8, 6, 4, 2, 0. The edit has to sort them to turn a1b2c3d4e5 into
    // #1#2#3#4#5.
    for (std::int64_t k = 4; k >= 0; --k) many.push_back({{2 * k, 1}, u"#"});
    // newText is the text before encoding; the loop encodes it to get the expected bytes. \"a;b\"
    // under ';' is therefore expected in quotes, although none are written here. In the surrogate
    // case, the second half of the emoji is replaced, and the first half, now alone, turns into
    // U+FFFD before Y.
    const Case cases[] = {
        {"plain field", u"Jane Doe", PieceEncoding::csvField(false, ','), {{{0, 4}, u"[P]"}}, u"[P] Doe"},
        {"quoted field stays quoted", u"Jane Doe", PieceEncoding::csvField(true, ','), {{{5, 3}, u"X"}}, u"Jane X"},
        {"delimiter in the new text", u"Jane", PieceEncoding::csvField(false, ';'), {{{0, 4}, u"a;b"}}, u"a;b"},
        {"quote in the new text", u"Jane", PieceEncoding::csvField(false, '\t'), {{{0, 1}, u"\"J\""}}, u"\"J\"ane"},
        {"line break in the kept text", u"Ja\r\nne", PieceEncoding::csvField(false, ','), {{{0, 2}, u"X"}}, u"X\r\nne"},
        {"other delimiters are plain", u"Jane", PieceEncoding::csvField(false, '|'), {{{0, 1}, u",;\t"}}, u",;\tane"},
        {"non-ASCII around", u"Müller 😀", PieceEncoding::csvField(false, ','), {{{0, 1}, u"Ł"}}, u"Łüller 😀"},
        {"split surrogate pair", u"😀x", PieceEncoding::csvField(false, ','), {{{1, 1}, u"Y"}}, u"\uFFFDYx"},
        {"overlapping, sorted by place", u"abcdef", PieceEncoding::csvField(false, ','),
         {{{2, 3}, u"Y"}, {{1, 3}, u"X"}}, u"aXYf"},
        {"more than fit in place", five, PieceEncoding::csvField(false, ','), many, u"#1#2#3#4#5"},
        {"not a CSV field", u"A&B", PieceEncoding::markupText(), {{{2, 1}, u"<C>"}}, u"A&<C>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SegmentTable table;
        // The range 3..40 has nothing to do with the length of the text: an edit replaces the
        // piece's whole range, however little of the text changed.
        ASSERT_EQ(table.add(segmentOf({piece(3, 40, c.text, c.encoding)}), ""), 0);
        const std::vector<ByteEdit> expected{{{3, 40}, unicode::toUtf8(c.encoding.encode(c.newText))}};
        EXPECT_EQ(table.byteEdits({{0, c.replacements}}, ""), expected);
    }
}

TEST(SegmentTable, CellsAddedByNumberMatchSegmentsAddedWhole) {
    // The same table cells filed three ways (whole, one by one, filled in any order between
    // openCells and closeCells), then segments that end the one-piece, in-order run.
    SegmentTable whole;
    SegmentTable cells;
    SegmentTable opened;
    std::vector<SegmentTable::CellSegment> filled;
    // A label added again gives back its first number, so equal labels can be compared and stored
    // by number.
    const std::int64_t header = cells.addLabel(u"Name");
    EXPECT_EQ(opened.addLabel(u"Name"), header);
    EXPECT_EQ(cells.addLabel(u"Name"), header);
    const TableLayout::Column name{u"csv:0", u"Name", u"Column A", std::nullopt};
    // Each row lacks something different: row 0 has no table cell, row 1 no hint, row 2 no label.
    // Ids equal the rows as long as nothing else is added.
    for (std::int64_t row = 0; row < 3; ++row) {
        const std::int64_t at = 10 * row;
        const std::u16string text = u"Jo" + unicode::decimal(row);
        const Detection hint = Detection::fromSpan({0, 3}, text, EntityCategory::person, 0.8,
                                                   DetectionStrength::structural, u"structure.field");
        PieceSegment segment = segmentOf({piece(at, at + 3, text, PieceEncoding::csvField(false, ','))}, at);
        segment.location = SegmentLocation::tableCell(row + 2, SharedText(u"Name"));
        if (row != 1) segment.hints.push_back(hint);
        segment.context = PieceSegment::Context{row + 1, row == 2 ? std::nullopt : std::optional<std::u16string>(u"Name")};
        if (row != 0) segment.tableCell = PieceSegment::TableCell{name, row};
        whole.add(segment, "");

        SegmentTable::CellSegment cell;
        cell.piece = segment.pieces[0];
        cell.location = segment.location;
        if (row != 1) cell.hint = hint;
        cell.order = at;
        cell.line = row + 1;
        cell.label = row == 2 ? -1 : header;
        if (row != 0) {
            // Asked twice for the same description, in rows 1 and 2, and expected to give one
            // column both times.
            cell.column = cells.addColumn(name);
            cell.row = row;
        }
        EXPECT_EQ(cells.addCell(cell, ""), row);
        if (row != 0) filled.push_back(cell);
    }
    // A cell without source bytes is refused and uses up no id, so the next segment still gets 3.
    SegmentTable::CellSegment withoutSource;
    withoutSource.piece = inserted(u"x");
    EXPECT_EQ(cells.addCell(withoutSource, ""), std::nullopt);
    // Row 0 has no table cell, so it is added alone.
    SegmentTable::CellSegment first;
    first.piece = piece(0, 3, u"Jo0", PieceEncoding::csvField(false, ','));
    first.location = SegmentLocation::tableCell(2, SharedText(u"Name"));
    first.hint = whole.segments()[0].hintDetections()[0];
    first.line = 1;
    first.label = header;
    opened.addCell(first, "");
    EXPECT_EQ(opened.addColumn(name), 0);
    EXPECT_EQ(opened.openCells(2, ""), 1);
    // Filled back to front on purpose. `filled` starts with row 1, so its index is one less than
    // the id.
    opened.fillCell(2, filled[1]);
    opened.fillCell(1, filled[0]);
    opened.closeCells();
    // Each cell's order is where it starts, as in a CSV file: looked up through the pieces until
    // a segment of another kind comes.
    const std::pair<std::int64_t, std::optional<std::int64_t>> byStart[] = {
        {0, 0}, {10, 1}, {20, 2}, {-1, std::nullopt}, {11, std::nullopt}, {30, std::nullopt}};
    // Each order here is also the byte where the cell starts. 11 lies inside a cell and 30 just
    // past the last start; neither may match the nearest cell.
    for (const auto& [order, id] : byStart) {
        EXPECT_EQ(cells.idByOrder("", order), id) << order;
        EXPECT_EQ(opened.idByOrder("", order), id) << order;
    }

    const std::vector<Piece> two = {piece(50, 51, u"a"), piece(52, 53, u"b")};
    // These three get ids 3, 4 and 5. An order of 5 after 20 breaks the rising orders, the second
    // segment has two pieces, and the third changes the source, so the tables can no longer rely
    // on one piece per id or on starts as orders.
    for (SegmentTable* table : {&whole, &cells, &opened}) {
        table->add(segmentOf({piece(40, 41, u"z")}, 5), "");  // an order before the others
        table->add(segmentOf(two, 50), "");
        table->add(segmentOf({piece(60, 61, u"c")}, 60), "other");
        // Contexts are settled before the late cell is added, so that its context has to be taken
        // up by a table that already keeps a finished layout.
        table->settleContexts();
    }
    // One more cell after all that: several pieces per segment, orders out of line, contexts settled.
    // Its source range is too long for the packed form, so the filled cell keeps it aside.
    PieceSegment late = segmentOf({piece(70, 5'000'000'000, u"Al", PieceEncoding::csvField(true, ','))}, 45);
    late.location = SegmentLocation::tableCell(9, SharedText(u"Name"));
    late.context = PieceSegment::Context{9, u"Name"};
    late.tableCell = PieceSegment::TableCell{name, 8};
    whole.add(late, "");
    SegmentTable::CellSegment lateCell{late.pieces[0], late.location, std::nullopt, 45, 9, header, 0, 8};
    cells.addCell(lateCell, "");
    EXPECT_EQ(opened.openCells(1, ""), 6);
    opened.fillCell(6, lateCell);
    opened.closeCells();
    for (const SegmentTable* table : {&cells, &opened}) {
        EXPECT_EQ(table->segments(), whole.segments());
        EXPECT_EQ(table->contextLayout(), whole.contextLayout());
        EXPECT_EQ(table->tableLayout(), whole.tableLayout());
        for (std::int64_t id = 0; id < 7; ++id) {
            SCOPED_TRACE(id);
            EXPECT_EQ(table->pieces(id), whole.pieces(id));
            EXPECT_EQ(table->sourceOf(id), whole.sourceOf(id));
            EXPECT_EQ(table->contextOf(id), whole.contextOf(id));
        }
        EXPECT_EQ(table->idByOrder("", 45), 6);
    }
    EXPECT_EQ(cells.pieces(4), two);
    // Ids in order of adding, not of order: 5 belongs to id 3. Order 60 exists only under
    // \"other\", so the unnamed source gives nothing for it.
    const std::pair<std::int64_t, std::optional<std::int64_t>> orders[] = {
        {0, 0}, {10, 1}, {20, 2}, {5, 3}, {50, 4}, {60, std::nullopt}, {7, std::nullopt}};
    for (const auto& [order, id] : orders) {
        EXPECT_EQ(cells.idByOrder("", order), id) << order;
        EXPECT_EQ(opened.idByOrder("", order), id) << order;
        EXPECT_EQ(whole.idByOrder("", order), id) << order;
    }
    EXPECT_EQ(cells.idByOrder("other", 60), 5);

    // Cells filled with orders out of line are indexed as addCell indexes them.
    SegmentTable byOne;
    SegmentTable byOpen;
    byOpen.addColumn(name);
    byOpen.openCells(3, "");
    for (std::int64_t k = 0; k < 3; ++k) {
        SegmentTable::CellSegment cell;
        cell.piece = piece(k, k + 1, u"x");
        // The orders are 10, 0 and 12. The lookups below also ask for 11, which no cell has.
        cell.order = k == 1 ? 0 : 10 + k;
        cell.column = byOne.addColumn(name);
        byOne.addCell(cell, "");
        // The column number comes from byOne but fits here too: both tables have this one column,
        // added first.
        byOpen.fillCell(k, cell);
    }
    byOpen.closeCells();
    for (const std::int64_t order : {0, 10, 11, 12}) EXPECT_EQ(byOpen.idByOrder("", order), byOne.idByOrder("", order)) << order;
}

TEST(SegmentTable, EditsAppliedInPartsMatchOneSortedApply) {
    // Enough segments for several parts (ids 4000, 8000, ... begin one with three threads); ids
    // either follow the bytes or not.
    constexpr std::int64_t count = 20000;
    std::string source;
    // Three bytes per id: with ids in byte order, piece i covers 3i to 3i + 2 and the comma after
    // it belongs to no piece. The source is 60000 bytes long.
    for (std::int64_t i = 0; i < count; ++i) source += "ab,";
    enum Edit { none, insert, replace, lengthen, emptyList };
    struct Case {
        std::string name;
        std::vector<std::int64_t> starts;  // of each id's piece
        std::int64_t length = 2;           // of each piece's bytes
        // Unless a case says otherwise, two ids in three get an edit, which leaves untouched bytes
        // to be copied between them.
        std::function<Edit(std::int64_t)> edit = [](std::int64_t i) { return i % 3 == 0 ? insert : i % 3 == 1 ? replace : none; };
        std::set<std::int64_t> reversed = {};  // ids whose piece's byte range is given backwards
    };
    std::vector<std::int64_t> ascending, descending, tied;
    for (std::int64_t i = 0; i < count; ++i) {
        ascending.push_back(3 * i);
        descending.push_back(3 * (count - 1 - i));
        tied.push_back(3 * (i / 2));  // two segments on the same bytes
    }
    std::vector<std::int64_t> pastTheEnd = ascending;
    // The last id, 19999, gives remainder 1 by 3 and is edited, so its edit starts right at the
    // end of the source and has to be dropped.
    pastTheEnd.back() = 3 * count;  // the last piece's bytes are not there
    // Both sides of the first two boundaries between parts, one id further, and the first and last
    // id of all.
    const std::set<std::int64_t> edges = {0, 3999, 4000, 7999, 8000, 8001, 19999};
    // With a length of 5, a piece runs two bytes into the next. At an edge, 7999 covers
    // 23997..24002 and 8000 starts at 24000, so 8000 is dropped. 8001 starts at 24003 and stays,
    // though it would fall to 8000 had that been kept. A part can't settle its first edits without
    // knowing where the part before it ended.
    const Case cases[] = {
        {"ids follow the bytes", ascending},
        {"ids against the bytes", descending},
        {"ties", tied},
        {"the last runs past the end", pastTheEnd},
        // Each piece reaches into the next: an edit inside the one before is dropped, within a
        // part and across the edge between two.
        {"overlapping within parts", ascending, 5, [](std::int64_t i) { return i % 3 == 2 || i % 4000 == 3999 ? none : replace; }},
        {"overlapping at the edges only", ascending, 5, [&](std::int64_t i) { return edges.count(i) ? replace : none; }},
        {"malformed at the edges", ascending, 2, [](std::int64_t) { return replace; }, edges},
        // Most parts without an edit: the bytes between two edits span several parts.
        // A part's share of the copy larger than the blocks it is written in.
        {"long replacements", ascending, 2, [](std::int64_t i) { return i % 5 == 4 ? none : lengthen; }},
        {"few edits", ascending, 2, [](std::int64_t i) { return i == 3 || i == 9000 || i == 19998 ? insert : none; }},
        {"only empty lists", ascending, 2, [](std::int64_t) { return emptyList; }},
        {"empty lists at the edges", ascending, 2, [&](std::int64_t i) { return edges.count(i) ? emptyList : replace; }},
    };
    WorkerPool pool(3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SegmentTable table;
        ReplacementLists replacements;
        for (std::size_t i = 0; i < c.starts.size(); ++i) {
            const auto id = static_cast<std::int64_t>(i);
            const std::int64_t at = c.starts[i];
            // A reversed range goes into the table as it is; the edit made from it has to be
            // dropped when applied, also at the start of a part.
            const ByteRange raw = c.reversed.count(id) ? ByteRange{at + c.length, at} : ByteRange{at, at + c.length};
            table.add(segmentOf({Piece{raw, u"ab", PieceEncoding::csvField(false, ','), std::nullopt}}), "");
            // insert puts the id's digits in place of the b, so a misplaced edit shows which id it
            // came from. replace writes a comma, which forces quotes around the field. emptyList
            // leaves an entry without replacements, whereas none leaves no entry at all.
            switch (c.edit(id)) {
                case insert: replacements[id] = {{{1, 1}, unicode::decimal(id)}}; break;
                case replace: replacements[id] = {{{0, 2}, u"x,y"}}; break;
                case lengthen: replacements[id] = {{{0, 2}, std::u16string(40, u'z')}}; break;
                case emptyList: replacements[id] = {}; break;
                case none: break;
            }
        }
        // No segment has the id 20000, so this entry must have no effect on the result.
        replacements[count] = {{{0, 1}, u"unknown id"}};
        // All edits in one list, sorted and applied in a single pass, are the measure for the
        // parts. The call without a pool has to agree as well.
        const Bytes expected = ByteEdit::apply(table.byteEdits(replacements, ""), source);
        EXPECT_EQ(table.applyEdits(replacements, "", source, &pool), expected);
        EXPECT_EQ(table.applyEdits(replacements, "", source, nullptr), expected);
    }
}

TEST(SegmentTable, ContextLayoutGroupsByLineInIdOrder) {
    SegmentTable table;
    const std::int64_t lines[] = {5, 5, 7, 1, 7};
    for (int i = 0; i < 5; ++i) {
        PieceSegment s = segmentOf({piece(i, i + 1, u"x")}, i);
        s.context = PieceSegment::Context{lines[i], std::nullopt};
        table.add(s, "");
    }
    // Segments 4 and 2 on line 7, segment 3 on line 1 (and 0, 1 on line 5).
    const ContextLayout layout = *table.contextLayout();
    ASSERT_EQ(layout.lines.size(), 3u);
    EXPECT_EQ(layout.lines[0], (std::vector<ContextLayout::Field>{{3, std::nullopt}}));
    EXPECT_EQ(layout.lines[2], (std::vector<ContextLayout::Field>{{2, std::nullopt}, {4, std::nullopt}}));
    // A table without contexts has no layout at all, as opposed to one with no lines.
    EXPECT_EQ(SegmentTable().contextLayout(), std::nullopt);

    // Settled, the table answers the same from the layout it keeps; a later context unsettles it.
    // Lines in id order (a table's rows) are searched the quick way, others one by one.
    SegmentTable rows;
    for (int i = 0; i < 4; ++i) {
        PieceSegment s = segmentOf({piece(i, i + 1, u"x")}, i);
        s.context = PieceSegment::Context{i / 2 + 3, i == 1 ? std::optional<std::u16string>(u"Name") : std::nullopt};
        rows.add(s, "");
    }
    for (SegmentTable* t : {&table, &rows}) {
        const auto before = t->contextLayout();
        std::vector<std::optional<PieceSegment::Context>> contexts;
        // Answers are collected before settling, from id -1 to past the last one, so place id + 1
        // holds the answer for id. Ids outside the table must go on giving the same answer too.
        for (std::int64_t id = -1; id <= 5; ++id) contexts.push_back(t->contextOf(id));
        EXPECT_EQ(t->settledContextLayout(), nullptr);
        t->settleContexts();
        ASSERT_NE(t->settledContextLayout(), nullptr);
        EXPECT_EQ(*t->settledContextLayout(), *before);
        EXPECT_EQ(t->contextLayout(), before);
        for (std::int64_t id = -1; id <= 5; ++id) EXPECT_EQ(t->contextOf(id), contexts[id + 1]) << id;

        PieceSegment later = segmentOf({piece(9, 10, u"y")}, 9);
        later.context = PieceSegment::Context{2, u"Name"};
        const std::int64_t id = *t->add(later, "");
        EXPECT_EQ(t->settledContextLayout(), nullptr);
        EXPECT_EQ(t->contextOf(id), later.context);
        // Dropping the settled layout must not lose what it held: the earlier ids still answer as
        // before.
        for (std::int64_t k = -1; k < id; ++k) EXPECT_EQ(t->contextOf(k), contexts[k + 1]) << k;
    }
    EXPECT_EQ(rows.contextOf(1), (PieceSegment::Context{3, u"Name"}));

    // Lines enough to be settled in parts on a pool: the same layout.
    SegmentTable many;
    for (int i = 0; i < 9000; ++i) {
        PieceSegment s = segmentOf({piece(i, i + 1, u"x")}, i);
        // 3000 lines of three segments, with the label on the first of each. Id 8997 begins the
        // last line, 2999, so the check at the end reaches the final part.
        s.context = PieceSegment::Context{i / 3, i % 3 == 0 ? std::optional<std::u16string>(u"Name") : std::nullopt};
        many.add(s, "");
    }
    const auto serial = many.contextLayout();
    WorkerPool pool(3);
    many.settleContexts(&pool);
    ASSERT_NE(many.settledContextLayout(), nullptr);
    EXPECT_EQ(*many.settledContextLayout(), *serial);
    EXPECT_EQ(many.contextOf(8997), (PieceSegment::Context{2999, u"Name"}));
}

}  // namespace
}  // namespace tarnwick
