/*
 * Drives the file viewer from bytes on disk to what a user sees. The decoding test calls
 * TextReading directly; the viewer tests write a file through the harness, call showFile, and pump
 * the event loop until the content widget has something to show. Text, tables, PDF pages and
 * messages end up in different widget types, so shownText brings the textual ones down to one
 * string. The last tests cover timing and the sheet around the viewer: content that arrives after
 * its file was replaced or closed, and how the sheet ends.
 */
#include "tests/Tarnwick/canvases/pdf/PdfFixture.hpp"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTextEdit>

#include "Tarnwick/canvases/pdf/PdfPagesView.hpp"
#include "Tarnwick/review/FileSheetView.hpp"
#include "Tarnwick/shell/PlainText.hpp"
#include "Tarnwick/viewer/FileViewer.hpp"
#include "Tarnwick/viewer/TextReading.hpp"
#include "tests/Tarnwick/DesktopTestSupport.hpp"

namespace tarnwick::testing {
namespace {

// What the viewer shows as text: a text view's text or a message's.
QString shownText(const FileViewer& viewer) {
    QWidget* content = viewer.content();
    // No content gives an empty string, which the waits below read as not ready yet.
    if (!content) return {};
    // QPlainTextEdit does not derive from QTextEdit, so both casts are needed. A message is found
    // through the first label inside the content.
    if (auto* plain = qobject_cast<QPlainTextEdit*>(content)) return plain->toPlainText();
    if (auto* rich = qobject_cast<QTextEdit*>(content)) return rich->toPlainText();
    if (auto* label = content->findChild<QLabel*>()) return label->text();
    return {};
}

TEST(TextReadingTest, DecodesByMarkThenUtf8ThenWindows1252) {
    struct Case {
        std::string bytes;
        bool cut;
        std::u16string text;
    };
    // Literals are split after some hex escapes because a following letter such as c, a or e would
    // be read as another hex digit. The UTF-16 cases pass the length 6 because a plain C string
    // would end at the first zero byte.
    const Case cases[] = {
        {"\xEF\xBB\xBF" "caf\xC3\xA9", false, u"caf\u00e9"},
        {std::string("\xFF\xFEh\0i\0", 6), false, u"hi"},
        {std::string("\xFE\xFF\0h\0i", 6), false, u"hi"},
        {"Ren\xE9" "e \x80", false, u"Ren\u00e9e \u20ac"},
        // A cut may split the last character: never read as Windows-1252 then.
        {"caf\xC3", true, u"caf\uFFFD"},
        {"Ren\xE9" "e", true, u"Ren\uFFFDe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(TextReading::decode(c.bytes, c.cut).text, c.text);
    }

    DesktopHarness harness;
    // A file of exactly byteLimit bytes is still whole. The log test further down covers the other
    // side with one byte more.
    const auto exact = harness.file("exact.log", std::string(TextReading::byteLimit, 'a'));
    const TextReading::Read whole = TextReading::read(exact, TextReading::byteLimit);
    EXPECT_FALSE(whole.cut);
    EXPECT_EQ(whole.text.size(), TextReading::byteLimit);
}

TEST(FileViewerTest, EachKindOfFileShowsInItsMode) {
    DesktopHarness harness;
    const PdfLetter letter = writePdfLetter(harness.scratch.path / "in" / "letter.pdf");
    struct Case {
        std::string name;
        std::string bytes;
        QString shown;
    };
    // The expected text is compared as a prefix, so memo.leak needs only its first line here. The
    // docx, xyz and broken files must end in a message instead of an empty viewer.
    const Case cases[] = {
        {"note.txt", "Ren\xE9" "e Berg", QStringLiteral("Ren\u00e9e Berg")},
        {"settings.yaml", "name: Anna", QStringLiteral("name: Anna")},
        {"memo.leak", "Alice wrote\nBob read", QStringLiteral("Alice wrote")},
        {"letter.docx", "PK", QString::fromUtf8(FileViewer::noReader)},
        {"data.xyz", "x", QStringLiteral("This file can't be shown: Tarnwick can't open .xyz files yet.")},
        {"broken.pdf", "not a PDF", QString::fromUtf8(FileViewer::pdfUnreadable)},
        {"broken.png", "not a picture", QString::fromUtf8(FileViewer::imageUnreadable)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new viewer for each case: in a reused one the previous file's text could end the wait
        // too early.
        FileViewer viewer(harness.desktop);
        viewer.resize(480, 320);
        viewer.showFile(harness.file(c.name, c.bytes), harness.model->tarnwick());
        ASSERT_TRUE(harness.pump([&] { return !shownText(viewer).isEmpty(); }));
        EXPECT_TRUE(shownText(viewer).startsWith(c.shown)) << shownText(viewer).toStdString();
    }

    FileViewer viewer(harness.desktop);
    viewer.resize(480, 320);
    viewer.showFile(letter.file, harness.model->tarnwick());
    // There is no pump between showFile and this line, so the pages view and its page count must
    // be there as soon as showFile returns.
    auto* pages = dynamic_cast<PdfPagesView*>(viewer.content());
    ASSERT_TRUE(pages);
    EXPECT_EQ(pages->pageCount(), 2);
}

TEST(FileViewerTest, ALogOverTheLimitShowsItsBeginningAndTheNote) {
    DesktopHarness harness;
    std::string bytes;
    bytes.reserve(TextReading::byteLimit + 1);
    while (bytes.size() < TextReading::byteLimit + 1) bytes += "2026-12-16 20:00:00 Anna Berg signed in\n";
    // The loop overshoots by up to one log line; this trims the file to exactly one byte over the
    // limit, the smallest size that is cut.
    bytes.resize(TextReading::byteLimit + 1);
    FileViewer viewer(harness.desktop);
    viewer.showFile(harness.file("server.log", bytes), harness.model->tarnwick());
    ASSERT_TRUE(harness.pump([&] { return !shownText(viewer).isEmpty(); }, 60));
    const QString text = shownText(viewer);
    const QString note = PlainText::fromUtf16(TextReading::cutNote);
    EXPECT_TRUE(text.endsWith(QStringLiteral("\n\n") + note));
    // Characters can be compared with bytes because the log is plain ASCII. The 2 stands for the
    // two line breaks before the note.
    EXPECT_EQ(text.size(), static_cast<qsizetype>(TextReading::byteLimit) + 2 + note.size());
}

// Builds `lines` records, header included: the header, one special record, then numbers 2 to lines
// - 1. The special record has a 50-letter name and a quoted field with a line break inside, so the
// text has one more physical line than it has records. The header's second title is empty on
// purpose.
std::string longCsv(int lines) {
    std::string csv = "name,,place\n\"" + std::string(50, 'n') + "\",7,\"Oslo\nNorway\"\n";
    for (int line = 2; line < lines; ++line) csv += "Anna Berg," + std::to_string(line) + ",Bergen\n";
    return csv;
}

TEST(FileViewerTest, ACsvStopsAtTheRowLimitWithTitledMeasuredColumns) {
    DesktopHarness harness;
    FileViewer viewer(harness.desktop);
    viewer.resize(640, 480);
    viewer.showFile(harness.file("people.csv", longCsv(300'000)), harness.model->tarnwick());
    // The table view exists at once and its rows come later, so the widget is fetched before the
    // wait and the model is polled.
    auto* table = qobject_cast<QTableView*>(viewer.content());
    ASSERT_TRUE(table);
    QAbstractItemModel& model = *table->model();
    ASSERT_TRUE(harness.pump([&] { return model.rowCount() > 0; }, 120));

    // The header counts towards the limit but is no row of the model. The first row is numbered 2,
    // so the last one carries the limit itself, 200000. The wait above ends at the first rows, so
    // this also counts on the rows arriving together.
    EXPECT_EQ(model.rowCount(), FileViewer::tableRowLimit - 1);
    // The three CSV columns come after a column of row numbers. The CSV's second column has no
    // title and so gets the letter B.
    ASSERT_EQ(model.columnCount(), 4);
    EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("name"));
    EXPECT_EQ(model.headerData(2, Qt::Horizontal).toString(), QStringLiteral("B"));
    EXPECT_EQ(model.index(0, 0).data().toString(), QStringLiteral("2"));
    EXPECT_EQ(model.index(model.rowCount() - 1, 0).data().toString(), QStringLiteral("200000"));
    EXPECT_EQ(model.index(0, 3).data().toString(), QStringLiteral("Oslo \u23CE Norway"));
    // The short place has no tooltip, while the 50-letter name in column 1 has one.
    EXPECT_FALSE(model.index(0, 3).data(Qt::ToolTipRole).isValid());
    EXPECT_TRUE(model.index(0, 1).data(Qt::ToolTipRole).isValid());
    EXPECT_EQ(table->columnWidth(0), 44);
    EXPECT_EQ(table->columnWidth(1), 320);
    EXPECT_EQ(table->columnWidth(2), 60);
}

TEST(FileViewerTest, LateContentOfAFileNoLongerShownIsDropped) {
    DesktopHarness harness;
    const auto csv = harness.file("people.csv", longCsv(50'000));
    {
        // Another file is asked for while the table still loads.
        FileViewer viewer(harness.desktop);
        viewer.showFile(csv, harness.model->tarnwick());
        viewer.showFile(harness.file("later.txt", "the later file"), harness.model->tarnwick());
        // Waiting for the jobs as well as the text matters: the table's job must have finished, or
        // its late result could not be seen to be dropped. The short pump afterwards lets results
        // already queued be delivered.
        ASSERT_TRUE(harness.pump([&] { return harness.jobs.running() == 0 && !shownText(viewer).isEmpty(); }));
        harness.pumpFor(0.05);
        EXPECT_EQ(shownText(viewer), QStringLiteral("the later file"));
    }

    // The sheet closes while its table loads.
    const AppModel::FileSheet request{"sheet-1", csv, "people.csv"};
    // The model must hold the request before the sheet is closed, or the check that reject clears
    // it would prove nothing.
    harness.model->setFileSheet(request);
    auto sheet = std::make_unique<FileSheetView>(harness.desktop, request);
    sheet->show();
    // QPointer turns null when the widget is deleted, which lets the test watch the table go
    // without touching freed memory.
    QPointer<QWidget> table = sheet->viewer().content();
    ASSERT_TRUE(qobject_cast<QTableView*>(table.data()));
    sheet->reject();
    EXPECT_FALSE(harness.model->fileSheet());
    EXPECT_EQ(sheet->viewer().content(), nullptr);
    // Views replaced or emptied go when the event loop deletes them.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(table);
    // The loading job may end after its table is deleted. The sheet object still exists here, so a
    // late result that set content again would show up below.
    ASSERT_TRUE(harness.pump([&] { return harness.jobs.running() == 0; }));
    harness.pumpFor(0.05);
    EXPECT_EQ(sheet->viewer().content(), nullptr);
}

TEST(FileSheetViewTest, PromisesToLeaveTheFileAloneAndClosesOnReturn) {
    DesktopHarness harness;
    const AppModel::FileSheet request{"sheet-1", harness.file("notes.txt", "Anna Berg called."),
                                      "a long name of a file that the header cuts in the middle, notes.txt"};
    harness.model->setFileSheet(request);
    FileSheetView sheet(harness.desktop, request);
    sheet.show();
    ASSERT_TRUE(harness.pump([&] { return shownText(sheet.viewer()) == QStringLiteral("Anna Berg called."); }));

    bool promised = false;
    // The label must be visible as well as present, since a hidden promise tells the user nothing.
    for (QLabel* label : sheet.findChildren<QLabel*>())
        promised = promised || (label->text() == QStringLiteral("Tarnwick never changes this file.") && label->isVisible());
    EXPECT_TRUE(promised);
    EXPECT_TRUE(sheet.doneButton().isVisible());
    // The long file name in the request must not push the button past the sheet's right edge.
    EXPECT_LE(sheet.doneButton().geometry().right(), sheet.width());

    // The key goes to the text view, not to the sheet or its button, so Return has to close the
    // sheet even while the text has the focus.
    QTest::keyClick(sheet.viewer().content(), Qt::Key_Return);
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    EXPECT_FALSE(harness.model->fileSheet());
}

}  // namespace
}  // namespace tarnwick::testing
