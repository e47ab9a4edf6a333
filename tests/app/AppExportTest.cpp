#include <unistd.h>

#include "core/scanning/MaskPlan.hpp"
#include "platform/PlatformSupport.hpp"
#include "tests/app/AppModelTestSupport.hpp"
#include "tests/office/OfficeTestSupport.hpp"

namespace tarnwick {
namespace {

using namespace tarnwick::testing;
namespace fs = std::filesystem;

// Built with the same function as the product's placeholders, so the expected texts follow its
// format. The number is the first one in its category.
const std::string person1 = unicode::toUtf8(placeholderText(EntityCategory::person, 1));
const std::string custom1 = unicode::toUtf8(placeholderText(EntityCategory::custom, 1));

// Adds the files, waits for their scans and marks them reviewed; the first stays selected.
void addReviewed(ModelHarness& h, const std::vector<fs::path>& files) {
    h.model->add(files);
    // The scans must be finished before the loop looks at them. An ASSERT here leaves only this
    // helper, so the calling test still runs on after a failure.
    ASSERT_TRUE(h.settle());
    for (const auto& item : h.model->files()) {
        ASSERT_TRUE(isReady(*item)) << item->statusText();
        item->setHasBeenReviewed(true);
    }
}

// Waits for any message, including one left from an earlier export. Clear the message before a
// second export, or this returns true at once and the checks read the old result.
bool exported(ModelHarness& h) {
    return h.pumpUntil([&] { return h.model->exportMessage().has_value(); });
}

TEST(AppExport, SelectedFileGoesWhereTheSavePanelSays) {
    ModelHarness h;
    addReviewed(h, {h.file("report.txt", "Alice wrote this")});
    const fs::path out = h.scratch.path / "out";
    fs::create_directories(out);
    // The answer is queued before the export starts, because the panel takes it as soon as it is
    // asked. With no answer queued, the panel counts as cancelled.
    h.panels.saves.push_back(out / "report.tarned.txt");
    h.model->exportSelected();
    ASSERT_EQ(h.panels.requests.size(), 1u);
    const PanelRequest& panel = h.panels.requests[0];
    EXPECT_EQ(panel.title, "Export Masked Copy");
    EXPECT_EQ(panel.prompt, "Export");
    EXPECT_EQ(panel.startFolder, h.scratch.path / "in");
    EXPECT_EQ(panel.proposedName, "report.tarned.txt");
    ASSERT_TRUE(exported(h));
    EXPECT_EQ(h.model->exportMessage()->text, "Saved report.tarned.txt");
    EXPECT_FALSE(h.model->exportMessage()->isError);
    EXPECT_EQ(readText(out / "report.tarned.txt"), person1 + " wrote this");
    EXPECT_EQ(h.item(0)->exportedURL(), out / "report.tarned.txt");
    EXPECT_EQ(h.item(0)->statusText(), "Exported as report.tarned.txt");

    // A name taken since is never replaced: the next free one is used. Kept entities stay as they are.
    h.model->setExportMessage(std::nullopt);
    // Unmasking the only entity makes the second copy differ from the first, so the two reads
    // below prove which file received which export.
    h.item(0)->setMasked(false, h.item(0)->scan()->entities.at(0).id.string());
    h.panels.saves.push_back(out / "report.tarned.txt");
    h.model->exportSelected();
    ASSERT_TRUE(exported(h));
    EXPECT_EQ(h.model->exportMessage()->text, "Saved report.tarned 2.txt");
    EXPECT_EQ(readText(out / "report.tarned 2.txt"), "Alice wrote this");
    EXPECT_EQ(readText(out / "report.tarned.txt"), person1 + " wrote this");

    // A cancelled panel does nothing.
    h.model->exportSelected();
    // The earlier message is still set, so waiting for one would prove nothing. Draining the queue
    // lets any work that was wrongly started finish before the checks.
    h.queue.drain();
    EXPECT_EQ(h.panels.requests.size(), 3u);
    EXPECT_EQ(h.model->exportMessage()->text, "Saved report.tarned 2.txt");
}

TEST(AppExport, NeverWritesOverTheSource) {
    ModelHarness h;
    const fs::path source = h.file("notes.txt", "Alice");
    addReviewed(h, {source});
    const fs::path in = h.scratch.path / "in";
    fs::create_directory_symlink(in, h.scratch.path / "link");
    fs::create_directories(h.scratch.path / "other");
    // A hard link is a second name for the same file, so comparing paths, even resolved ones,
    // cannot reveal it. The symbolic links beside it do resolve to the source.
    ASSERT_EQ(::link(source.c_str(), (h.scratch.path / "other" / "hard.txt").c_str()), 0);
    fs::create_symlink(source, h.scratch.path / "other" / "soft.txt");
    // Taken after the setup and compared after each attempt, so a renamed copy or leftover
    // temporary file next to the source would also fail the test.
    const std::set<std::string> before = namesIn(in);

    // Five ways to name the same file: its own path, one with a dot in it, one through a linked
    // folder, a hard link and a symbolic link.
    for (const fs::path& destination :
         {source, in / "." / "notes.txt", h.scratch.path / "link" / "notes.txt", h.scratch.path / "other" / "hard.txt",
          h.scratch.path / "other" / "soft.txt"}) {
        h.model->setExportMessage(std::nullopt);
        h.panels.saves.push_back(destination);
        h.model->exportSelected();
        h.queue.drain();
        ASSERT_TRUE(h.model->exportMessage()) << destination;
        EXPECT_EQ(h.model->exportMessage()->text, "Tarnwick never overwrites the original. Choose a different name.");
        EXPECT_TRUE(h.model->exportMessage()->isError);
        EXPECT_EQ(readText(source), "Alice");
        EXPECT_EQ(namesIn(in), before);
        EXPECT_EQ(h.item(0)->exportedURL(), std::nullopt);
    }

    // The same test guards every job written.
    h.model->setExportMessage(std::nullopt);
    // Calling writeCopies directly passes by the check made after the save panel. The refusal
    // therefore comes as a failure listed per file, not as the advice to choose another name.
    h.model->writeCopies({AppModel::ExportJob{h.item(0), h.scratch.path / "other" / "hard.txt", {}}});
    ASSERT_TRUE(exported(h));
    EXPECT_EQ(h.model->exportMessage()->text, "Some files could not be saved:\nnotes.txt: refused to overwrite the original");
    EXPECT_EQ(readText(source), "Alice");
}

TEST(AppExport, AllReviewedFilesGetFreeNamesInOneFolder) {
    ModelHarness h;
    // Two sources share a name in different folders, so their copies compete for notes.tarned.txt
    // in the one output folder.
    const fs::path first = h.scratch.path / "one" / "notes.txt";
    const fs::path second = h.scratch.path / "two" / "notes.txt";
    writeText(first, "Alice");
    writeText(second, "Bob");
    const fs::path pdf = h.file("a.pdf", "Alice and Bob");
    const fs::path out = h.scratch.path / "out";
    // This name is taken on disk before the export, whereas the notes clash arises within the
    // batch. Both must lead to a numbered name, here "a.tarned 2.pdf".
    writeText(out / "a.tarned.pdf", "older copy");

    // Nothing reviewed: no panel.
    h.model->add({first, second, pdf, h.file("later.txt", "Bob")});
    ASSERT_TRUE(h.settle());
    h.model->exportAll();
    EXPECT_TRUE(h.panels.requests.empty());
    // Stops before index 3, so later.txt stays unreviewed. That is why four files in the list give
    // three copies.
    for (std::size_t i = 0; i < 3; ++i) h.item(i)->setHasBeenReviewed(true);

    h.panels.folders.push_back(out);
    h.model->exportAll();
    ASSERT_EQ(h.panels.requests.size(), 1u);
    EXPECT_EQ(h.panels.requests[0].title, "Choose a Folder for the Masked Copies");
    EXPECT_EQ(h.panels.requests[0].prompt, "Save Here");
    // The panel starts in the folder of the first file in the list, although the files come from
    // several folders.
    EXPECT_EQ(h.panels.requests[0].startFolder, h.scratch.path / "one");
    ASSERT_TRUE(exported(h));
    EXPECT_EQ(h.model->exportMessage()->text, "Saved 3 masked copies");
    EXPECT_EQ(h.model->exportMessage()->urls,
              (std::vector<fs::path>{out / "notes.tarned.txt", out / "notes.tarned 2.txt", out / "a.tarned 2.pdf"}));
    EXPECT_EQ(readText(out / "notes.tarned.txt"), person1);
    // Numbering starts again in each file: Bob is the first person in the second file and gets the
    // same placeholder as Alice in the first.
    EXPECT_EQ(readText(out / "notes.tarned 2.txt"), person1);
    EXPECT_EQ(readText(out / "a.tarned.pdf"), "older copy");
    EXPECT_EQ(namesIn(out), (std::set<std::string>{"notes.tarned.txt", "notes.tarned 2.txt", "a.tarned.pdf",
                                                   "a.tarned 2.pdf"}));
}

TEST(AppExport, ACopyThatLeaksIsNeverOnDisk) {
    ModelHarness h;
    // The .leak file has a copy that fails its check. It comes second, next to a good file, to
    // show that one failure does not hold back the rest.
    addReviewed(h, {h.file("good.txt", "Alice"), h.file("bad.leak", "Alice")});
    const fs::path out = h.scratch.path / "out";
    fs::create_directories(out);
    h.panels.folders.push_back(out);
    h.model->exportAll();
    ASSERT_TRUE(exported(h));
    const auto& message = *h.model->exportMessage();
    EXPECT_TRUE(message.isError);
    // Searching back from position 0 can match only at the start, so this tests the prefix and
    // leaves the wording of the reason open.
    EXPECT_EQ(message.text.rfind("Some files could not be saved:\nbad.leak: ", 0), 0u) << message.text;
    // Even an error message lists the copies that were saved.
    EXPECT_EQ(message.urls, (std::vector<fs::path>{out / "good.tarned.txt"}));
    // Not even a temporary file.
    EXPECT_EQ(namesIn(out), (std::set<std::string>{"good.tarned.txt"}));
    EXPECT_EQ(h.item(1)->exportedURL(), std::nullopt);
}

TEST(AppExport, UncheckedContentIsExportedOnlyAfterConfirmation) {
    ModelHarness h;
    addReviewed(h, {h.file("scan.unchecked", "Alice"), h.file("photo.unchecked", "Bob")});
    const fs::path out = h.scratch.path / "out";
    fs::create_directories(out);
    const std::string tail =
        "\n\nThe masked copy may still contain personal data there. Export only if you have checked it yourself.";

    h.model->exportSelected();
    EXPECT_TRUE(h.panels.requests.empty());
    ASSERT_TRUE(h.model->manualReviewRequest());
    // Copied because the exportAll below replaces the pending request, and the test later confirms
    // this first one.
    const AppModel::ManualReviewRequest one = *h.model->manualReviewRequest();
    EXPECT_EQ(one.message, "Tarnwick couldn’t check all of “scan.unchecked”. " +
                               UncheckedContent::image(false, "").summary + tail);
    EXPECT_EQ(one.itemIDs, std::vector<std::string>{h.item(0)->id()});
    EXPECT_FALSE(one.allReviewed);

    // Both files are reviewed but neither is confirmed, so the question now covers the two of them
    // and lists the reason for each.
    h.model->exportAll();
    ASSERT_TRUE(h.model->manualReviewRequest());
    EXPECT_EQ(h.model->manualReviewRequest()->message,
              "Tarnwick couldn’t check all of these files:\n• scan.unchecked: This image wasn’t checked\n"
              "• photo.unchecked: This image wasn’t checked" +
                  tail);

    // A job that skips the question still writes nothing.
    h.model->writeCopies({AppModel::ExportJob{h.item(1), out / "photo.tarned.unchecked", {}}});
    ASSERT_TRUE(exported(h));
    EXPECT_EQ(h.model->exportMessage()->text,
              "Some files could not be saved:\nphoto.unchecked: not exported, part of it couldn’t be checked");
    EXPECT_TRUE(namesIn(out).empty());

    h.panels.saves.push_back(out / "scan.tarned.unchecked");
    // Confirming carries on with the interrupted export, which takes the queued save answer.
    h.model->confirmManualReview(one);
    EXPECT_EQ(h.model->manualReviewRequest(), std::nullopt);
    // The refused job's message is still set and would end the wait at once. Clearing it after the
    // confirmation loses nothing, since the new result arrives only during the pumping that
    // follows.
    h.model->setExportMessage(std::nullopt);
    ASSERT_TRUE(exported(h));
    EXPECT_EQ(h.model->exportMessage()->text, "Saved scan.tarned.unchecked");
    EXPECT_TRUE(h.item(0)->manualReviewConfirmed());
    // Confirmation belongs to the items in the confirmed request. The second file appeared only in
    // the replaced one, so it is still unconfirmed.
    EXPECT_FALSE(h.item(1)->manualReviewConfirmed());

    // Confirmed once, asked no more.
    h.model->setExportMessage(std::nullopt);
    h.panels.saves.push_back(out / "again.unchecked");
    h.model->exportSelected();
    EXPECT_EQ(h.model->manualReviewRequest(), std::nullopt);
    ASSERT_TRUE(exported(h));
    EXPECT_EQ(h.model->exportMessage()->text, "Saved again.unchecked");
}

TEST(AppExport, ATermAddedJustBeforeExportIsMaskedInTheCopy) {
    ModelHarness h;
    addReviewed(h, {h.file("notes.txt", "Alice met Zed")});
    const fs::path out = h.scratch.path / "out";
    fs::create_directories(out);
    // The closed gate holds the rescan that addTerm causes, which keeps the old result in place
    // when the export is requested.
    h.gate->open = false;
    h.model->addTerm(u"Zed", EntityCategory::custom, false);
    h.panels.saves.push_back(out / "notes.tarned.txt");
    h.model->exportSelected();
    // The export waits for the rescan that brings the term.
    ASSERT_TRUE(h.pumpUntil([&] { return h.gate->inside == 1; }));
    // The condition is never true, so this simply runs events for 0.2 seconds, enough for an
    // export that did not wait to betray itself.
    h.pumpUntil([] { return false; }, 0.2);
    EXPECT_EQ(h.model->exportMessage(), std::nullopt);
    EXPECT_TRUE(namesIn(out).empty());
    h.gate->open = true;
    ASSERT_TRUE(exported(h));
    EXPECT_EQ(h.model->exportMessage()->text, "Saved notes.tarned.txt");
    // Each category counts for itself, so the person and the custom term both get number 1.
    EXPECT_EQ(readText(out / "notes.tarned.txt"), person1 + " met " + custom1);
}

TEST(AppExport, AStaleScanIsNeverExported) {
    ModelHarness h;
    addReviewed(h, {h.file("notes.txt", "Alice met Zed")});
    h.gate->open = false;
    h.model->addTerm(u"Zed", EntityCategory::custom, false);
    ASSERT_TRUE(h.pumpUntil([&] { return h.gate->inside == 1; }));
    // cancelScan returns the function that stops the scan, hence the second pair of parentheses.
    // The file keeps its earlier result, which knows nothing of Zed.
    h.item(0)->cancelScan()();
    ASSERT_TRUE(h.settle());
    // The gate is still closed, so the refusal has to come without another scan getting through.
    h.model->writeCopies({AppModel::ExportJob{h.item(0), h.scratch.path / "notes.tarned.txt", {}}});
    ASSERT_TRUE(exported(h));
    EXPECT_EQ(h.model->exportMessage()->text,
              "Some files could not be saved:\nnotes.txt: not exported, it couldn’t be scanned again with your latest "
              "changes");
    EXPECT_FALSE(fs::exists(h.scratch.path / "notes.tarned.txt"));
}

// The real facade, as the program assembles it (without the privacy model).
TEST(AppExport, EndToEndWithTextAndOfficeFiles) {
    ModelHarness h(PlatformSupport::assemble(nullptr, PlatformSupport::formats()));
    const std::string email = "jane.doe@example.com";
    const fs::path text = h.file("letter.txt", "Please write to " + email + " about the invoice.\n");
    const fs::path docx = h.scratch.path / "in" / "memo.docx";
    {
        using namespace officetest;
        // The smallest package needed here has three parts: the content types, the relationship
        // that points to the main document, and the document itself.
        const std::string types =
            R"(<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
            R"(<Default Extension="xml" ContentType="application/xml"/>)"
            R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>)";
        const std::string rels =
            R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
            R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>)";
        const Bytes bytes = package({{"[Content_Types].xml", types},
                                     {"_rels/.rels", rels},
                                     {"word/document.xml",
                                      wordBody("<w:p><w:r><w:t>Contact " + email + " today.</w:t></w:r></w:p>")}});
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the file is scanned.
        std::ofstream(docx, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                     static_cast<std::streamsize>(bytes.size()));
    }
    addReviewed(h, {text, docx});
    for (const auto& item : h.model->files()) {
        ASSERT_TRUE(item->scan());
        bool found = false;
        for (const Entity& e : item->scan()->entities) found = found || e.category == EntityCategory::email;
        EXPECT_TRUE(found) << item->url();
    }

    const fs::path out = h.scratch.path / "out";
    fs::create_directories(out);
    // Makes both finished scans out of date, so the export has to bring them up to date first.
    // Only the letter contains the word.
    h.model->addTerm(u"invoice", EntityCategory::custom, false);
    h.panels.folders.push_back(out);
    h.model->exportAll();
    ASSERT_TRUE(exported(h));
    ASSERT_EQ(h.model->exportMessage()->text, "Saved 2 masked copies");

    const std::string letter = readText(out / "letter.tarned.txt");
    EXPECT_EQ(letter.find(email), std::string::npos) << letter;
    EXPECT_EQ(letter.find("invoice"), std::string::npos) << letter;
    EXPECT_NE(letter.find("[EMAIL_1]"), std::string::npos) << letter;
    const auto memo = h.model->tarnwick().open(out / "memo.tarned.docx");
    std::u16string memoText;
    // Segments are joined before the search, so an address split across two of them would still be
    // found.
    for (const Segment& s : memo->segments()) memoText += s.text;
    EXPECT_EQ(memoText.find(unicode::fromUtf8(email)), std::u16string::npos);
    EXPECT_NE(memoText.find(u"[EMAIL_1]"), std::u16string::npos);
}

}  // namespace
}  // namespace tarnwick
