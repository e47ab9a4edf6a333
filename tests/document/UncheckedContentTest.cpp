/*
 * Checks the messages about content that could not be checked and the names given to masked
 * copies. Each notice carries a title, summary, locations and reason, and the export confirmation
 * is put together from the notices of several files. Wording is compared in full, so a change of
 * text has to be made here too.
 */
#include <gtest/gtest.h>

#include <set>

#include "core/document/UncheckedContent.hpp"

using namespace tarnwick;

TEST(JoinedList, EnglishLists) {
    EXPECT_EQ(joinedList({}), "");
    EXPECT_EQ(joinedList({"4"}), "4");
    EXPECT_EQ(joinedList({"1", "2"}), "1 and 2");
    EXPECT_EQ(joinedList({"a", "b", "c"}), "a, b and c");
}

TEST(UncheckedContent, ScannedPages) {
    // Pages come out in ascending order whatever order they were given in. The flag picks the
    // explanation: true says recognition stopped responding, false that it is unavailable. The
    // reason is stored as given and stays out of the summary.
    const auto two = UncheckedContent::scannedPages({3, 1}, true, "stall");
    EXPECT_EQ(two.title, "2 scanned pages weren\u2019t checked");
    EXPECT_EQ(two.summary,
              "Text recognition stopped responding, so scanned pages 1 and 3 couldn\u2019t be checked. Look through "
              "them yourself before you share the file.");
    EXPECT_EQ(two.locations, (std::vector<std::string>{"Page 1", "Page 3"}));
    EXPECT_EQ(two.reason, "stall");

    const auto one = UncheckedContent::scannedPages({7}, false, "r");
    EXPECT_EQ(one.title, "A scanned page wasn\u2019t checked");
    EXPECT_EQ(one.summary,
              "Text recognition is unavailable on this Mac, so scanned page 7 couldn\u2019t be checked. Look through it "
              "yourself before you share the file.");
    EXPECT_EQ(one.locations, (std::vector<std::string>{"Page 7"}));

    // Duplicates are not merged: page 2 given twice counts as two pages.
    const auto duplicate = UncheckedContent::scannedPages({2, 2}, false, "r");
    EXPECT_EQ(duplicate.title, "2 scanned pages weren\u2019t checked");
    EXPECT_NE(duplicate.summary.find("scanned pages 2 and 2 couldn"), std::string::npos);
}

TEST(UncheckedContent, ImageAndExportConfirmation) {
    const auto image = UncheckedContent::image(false, "no OCR");
    EXPECT_EQ(image.title, "This image wasn\u2019t checked");
    EXPECT_EQ(image.summary,
              "Text recognition is unavailable on this Mac, so the text in this image couldn\u2019t be checked. Look "
              "through it yourself before you share it.");
    EXPECT_EQ(image.locations, (std::vector<std::string>{"Image"}));

    const std::string closing =
        "The masked copy may still contain personal data there. Export only if you have checked it yourself.";
    // A single file gets its full summary, while several files get one bulleted title each to keep
    // the message short.
    EXPECT_EQ(UncheckedContent::exportConfirmation({{"scan.png", image}}),
              "Tarnwick couldn\u2019t check all of \u201Cscan.png\u201D. " + image.summary + "\n\n" + closing);
    const auto pages = UncheckedContent::scannedPages({1}, true, "");
    EXPECT_EQ(UncheckedContent::exportConfirmation({{"a.png", image}, {"b.pdf", pages}}),
              "Tarnwick couldn\u2019t check all of these files:\n\u2022 a.png: " + image.title + "\n\u2022 b.pdf: " +
                  pages.title + "\n\n" + closing);
    // An empty list takes the plural form, and the missing bullets leave three line breaks in a
    // row.
    EXPECT_EQ(UncheckedContent::exportConfirmation({}),
              "Tarnwick couldn\u2019t check all of these files:\n\n\n" + closing);
}

TEST(OutputNaming, MaskedNames) {
    EXPECT_EQ(OutputNaming::maskedURL("/d/Invoice.pdf"), "/d/Invoice.tarned.pdf");
    // The tag goes before the last extension only, so the file type stays recognisable.
    EXPECT_EQ(OutputNaming::maskedURL("/d/archive.tar.gz"), "/d/archive.tar.tarned.gz");
    EXPECT_EQ(OutputNaming::maskedURL("/d/README"), "/d/README.tarned");
}

TEST(OutputNaming, AvailableNames) {
    std::set<std::filesystem::path> taken{"/out/Invoice.tarned.pdf", "/out/Invoice.tarned 2.pdf"};
    // Captures the set by reference, so the later assignment to it changes the answers.
    auto exists = [&](const std::filesystem::path& p) { return taken.count(p) != 0; };
    // The plain name and number 2 are taken, so the search goes on to 3; numbering starts at 2.
    EXPECT_EQ(OutputNaming::availableMaskedURL("/src/Invoice.pdf", "/out", exists), "/out/Invoice.tarned 3.pdf");
    // An empty folder means the source's own folder.
    EXPECT_EQ(OutputNaming::availableMaskedURL("/src/Invoice.pdf", "", exists), "/src/Invoice.tarned.pdf");

    taken = {"/d/README.tarned"};
    // Without an extension the number goes at the very end.
    EXPECT_EQ(OutputNaming::availableMaskedURL("/d/README", "/d", exists), "/d/README.tarned 2");
    // A name that already has the tag gets a second one.
    EXPECT_EQ(OutputNaming::availableMaskedURL("/d/x.tarned.txt", "/d", exists), "/d/x.tarned.tarned.txt");
}
