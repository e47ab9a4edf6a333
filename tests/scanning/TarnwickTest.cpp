// Files from bytes to verified masked copies through the facade, and what bad input gives.

#include "core/scanning/Tarnwick.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>

#include "core/document/CsvDocument.hpp"
#include "core/document/EmailDocument.hpp"
#include "core/document/HtmlDocument.hpp"
#include "core/document/JsonDocument.hpp"
#include "core/document/TextBackedDocument.hpp"
#include "tests/detection/TestSupport.hpp"
#include "tests/scanning/ScannerTestSupport.hpp"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using C = EntityCategory;
using M = ColumnDecision::Method;
using testing::utf8;

// A file type outside these five is refused on opening, which the bad-input test relies on for its
// .xyz case.
FormatRegistry textFormats() {
    return FormatRegistry({std::make_shared<PlainTextFormat>(), std::make_shared<CSVFormat>(),
                           std::make_shared<JSONFormat>(), std::make_shared<HTMLFormat>(),
                           std::make_shared<EmailFormat>()});
}

// No document detectors are passed, so names come from the always-mask list or from the scan's own
// rules, such as column decisions.
Tarnwick facade() { return Tarnwick(textFormats(), DetectionEngine(DetectionEngine::standardDetectors())); }

// A folder of its own per test, removed afterwards.
class TarnwickFiles : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id and the test name keep test programs running side by side out of each
        // other's folders.
        folder_ = fs::temp_directory_path() /
                  ("tarnwick-" + std::to_string(::getpid()) + "-" + info->name());
        // A run that was killed skips TearDown, and a later process may get the same id, so
        // leftovers are cleared before the folder is created.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    fs::path write(const std::string& name, std::string_view bytes) const {
        const fs::path file = folder_ / name;
        // Binary mode keeps "\r\n" and NUL bytes as given. The stream is a temporary that is
        // flushed and closed at the end of this statement, so the file is complete before its path
        // is returned.
        std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return file;
    }

    fs::path folder_;
};

std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Counts occurrences that do not overlap. The searched text must not be empty, as the loop moves
// on by its length.
std::size_t countOf(std::string_view in, std::string_view what) {
    std::size_t n = 0;
    for (auto at = in.find(what); at != std::string_view::npos; at = in.find(what, at + what.size())) ++n;
    return n;
}

// The placeholder of the entity one of whose texts is `variant`.
std::string placeholderOf(const Tarnwick::Export& made, const std::string& variant) {
    // The first entity with a matching variant wins. If there is none, the text returned below
    // does not occur in the output, so the caller's count comparison fails and names the missing
    // item.
    for (const auto& entity : made.scan.entities)
        for (const auto& v : entity.variants)
            if (utf8(v) == variant) return utf8(made.plan.placeholders.at(entity.id.string()));
    return "<none for " + variant + ">";
}

// Masking a full name must also reach the surname standing alone in a later paragraph, under the
// same placeholder. Where that surname is left readable, the export has to be refused rather than
// produce a copy.
TEST_F(TarnwickFiles, ParagraphsOfAPlainTextFile) {
    const std::string lease = "Jane Smith signed the lease.\n\nSmith paid the deposit.\n";
    MaskingOptions both;
    both.enabledCategories = CategorySet{C::person};
    both.alwaysMask = {{u"Jane Smith", C::person}};
    // Only the categories differ from both: "Jane Smith" is still on the always-mask list, but
    // people are no longer looked for.
    MaskingOptions emailOnly = both;
    emailOnly.enabledCategories = CategorySet{C::email};
    struct Case {
        std::string file;
        MaskingOptions options;
        std::string masked;  // empty: the copy is refused
        std::string refusal;
    };
    const std::vector<Case> cases = {
        {"lease.txt", both, "[PERSON_1] signed the lease.\n\n[PERSON_1] paid the deposit.\n", ""},
        {"lease.md", both, "[PERSON_1] signed the lease.\n\n[PERSON_1] paid the deposit.\n", ""},
        // The surname alone is a person only when people are looked for; the copy would show it.
        {"lease.txt", emailOnly, "",
         "Not saved: a masked item would still be readable in the masked copy: a name (Line 3). Select it in the "
         "review to mask it, then export again."},
    };
    const Tarnwick tarnwick = facade();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file + " " + c.masked);
        const auto document = tarnwick.open(write(c.file, lease));
        if (c.masked.empty()) {
            // Only the leak check's own failure is caught, so an exception of another type still
            // fails the test, as does an export that goes through.
            try {
                tarnwick.exportCopy(*document, c.options, RenderOptions{});
                ADD_FAILURE() << "exported";
            } catch (const LeakCheck::Failure& failure) {
                EXPECT_EQ(failure.errorDescription(), c.refusal);
            }
            continue;
        }
        const auto made = tarnwick.exportCopy(*document, c.options, RenderOptions{});
        EXPECT_EQ(text(made.bytes), c.masked);
        // One masking is the full name and the other the surname, so 2 shows that the second was
        // planned and not just changed in the text.
        EXPECT_EQ(made.plan.maskedOccurrenceCount, 2);
    }
}

// Each format, bytes to copy: every sensitive text gone and replaced as often as it stood by the
// one placeholder of its item, in headers, attributes and body alike.
TEST_F(TarnwickFiles, TextFormatsEndToEnd) {
    struct Case {
        std::string file;
        std::string content;
        std::vector<std::pair<std::string, std::size_t>> sensitive;  // text, occurrences
    };
    // The counts cover the places a format can hide a text. In the message, "Jane Smith" stands in
    // From, in Subject and in the body, which makes 3; in the page, the address stands in the
    // mailto attribute and in the link text, which makes 2.
    const std::vector<Case> cases = {
        {"note.md",
         "# Visit\n\nJane Smith (jane.smith@example.com) called from +44 20 7946 0958.\n\n"
         "- Ask Jane Smith again\n- Mail jane.smith@example.com\n",
         {{"Jane Smith", 2}, {"jane.smith@example.com", 2}, {"+44 20 7946 0958", 1}}},
        {"customers.csv",
         "Name,Email,IBAN\nJane Smith,jane.smith@example.com,GB82 WEST 1234 5698 7654 32\n"
         "Tom Baker,tom.baker@example.org,DE89 3704 0044 0532 0130 00\n",
         {{"Jane Smith", 1}, {"jane.smith@example.com", 1}, {"GB82 WEST 1234 5698 7654 32", 1},
          {"tom.baker@example.org", 1}, {"DE89 3704 0044 0532 0130 00", 1}}},
        {"order.json",
         R"({"customer": {"name": "Jane Smith", "email": "jane.smith@example.com"},)"
         R"( "notes": ["Jane Smith asked for a call on +44 20 7946 0958"]})",
         {{"Jane Smith", 2}, {"jane.smith@example.com", 1}, {"+44 20 7946 0958", 1}}},
        {"page.html",
         "<html><head><title>Jane Smith</title></head><body><p>Write to "
         "<a href=\"mailto:jane.smith@example.com\">jane.smith@example.com</a>.</p>"
         "<p>Jane Smith, +44 20 7946 0958</p></body></html>",
         {{"Jane Smith", 2}, {"jane.smith@example.com", 2}, {"+44 20 7946 0958", 1}}},
        {"message.eml",
         "From: Jane Smith <jane.smith@example.com>\r\nTo: Tom Baker <tom.baker@example.org>\r\n"
         "Subject: Lease for Jane Smith\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
         "Hello Tom Baker,\r\n\r\nJane Smith signed the lease. Reach her at jane.smith@example.com\r\n"
         "or +44 20 7946 0958.\r\n",
         {{"Jane Smith", 3}, {"jane.smith@example.com", 2}, {"Tom Baker", 2}, {"tom.baker@example.org", 1},
          {"+44 20 7946 0958", 1}}},
    };
    MaskingOptions options;
    // Only the two names are supplied. Addresses, phone numbers and IBANs have to be found by the
    // scan itself.
    options.alwaysMask = {{u"Jane Smith", C::person}, {u"Tom Baker", C::person}};
    const Tarnwick tarnwick = facade();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto document = tarnwick.open(write(c.file, c.content));
        const auto made = tarnwick.exportCopy(*document, options, RenderOptions{});
        const std::string out = text(made.bytes);
        // A set, so two items that wrongly shared a placeholder would leave it smaller than the
        // list of sensitive texts.
        std::set<std::string> placeholders;
        for (const auto& [item, count] : c.sensitive) {
            EXPECT_EQ(countOf(out, item), 0u) << item << "\n" << out;
            const std::string placeholder = placeholderOf(made, item);
            placeholders.insert(placeholder);
            // An equal count rules out both a text deleted without a placeholder and a placeholder
            // inserted twice.
            EXPECT_EQ(countOf(out, placeholder), count) << item << " as " << placeholder << "\n" << out;
        }
        EXPECT_EQ(placeholders.size(), c.sensitive.size());  // one item, one placeholder
    }
}

std::string customersCSV(int rows) {
    static const char* given[] = {"Anna", "John", "Maria", "Peter", "Laura", "Thomas", "Eva", "Mark", "Julia", "Paul"};
    static const char* family[] = {"Kowalski", "Smith", "Novak", "Keller", "Brown", "Fischer", "Wagner", "Taylor",
                                   "Moreau", "Rossi", "Jensen", "Walsh"};
    std::string csv = "Name,Email,Amount\n";
    for (int r = 0; r < rows; ++r) {
        const std::string g = given[r % 10], f = family[(r / 10) % 12];
        csv += g + " " + f + "," + g + "." + f + std::to_string(r) + "@example.com," + std::to_string(10 + r * 7 % 900) +
               "." + std::to_string(r % 100 / 10) + "0\n";
    }
    return csv;
}

// A table with enough rows is judged column by column, while a smaller one gets no column
// decisions. The two sizes tested, 120 and 99 rows, lie on either side of the limit.
TEST_F(TarnwickFiles, LargeCSVTablesGetColumnDecisions) {
    const Tarnwick tarnwick = facade();
    const auto large = tarnwick.open(write("large.csv", customersCSV(120)));
    const auto result = tarnwick.scan(*large, MaskingOptions::defaultOptions());
    // The decisions are expected in the order of the columns, as the loop compares them by index.
    const std::vector<std::tuple<std::string, M, std::optional<C>>> expected = {
        {"Name", M::columnRule, C::person},
        {"Email", M::validatedColumn, C::email},
        {"Amount", M::notSensitive, std::nullopt},
    };
    // Stops the test on a size mismatch, since the loop would otherwise index past the end of the
    // decisions.
    ASSERT_EQ(result.columnDecisions.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& d = result.columnDecisions[i];
        EXPECT_EQ(utf8(d.column), std::get<0>(expected[i]));
        EXPECT_EQ(d.method, std::get<1>(expected[i])) << utf8(d.column);
        EXPECT_EQ(d.category, std::get<2>(expected[i])) << utf8(d.column);
        // The header line is not a cell, so 120 data rows give 120 cells.
        EXPECT_EQ(d.cellCount, 120);
    }
    const auto made = tarnwick.exportCopy(*large, MaskingOptions::defaultOptions(), RenderOptions{});
    EXPECT_EQ(countOf(text(made.bytes), "@example.com"), 0u);

    const auto small = tarnwick.open(write("small.csv", customersCSV(99)));
    EXPECT_TRUE(tarnwick.scan(*small, MaskingOptions::defaultOptions()).columnDecisions.empty());
}

// A scan of a document keeps the document's own segment list rather than a copy of it, finds
// exactly what a scan of a copy finds, and keeps the segments when the document is gone.
TEST_F(TarnwickFiles, ScanResultsShareTheDocumentsSegments) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"note.txt", "Jane Smith (jane.smith@example.com) called.\n\nAsk Jane Smith about +44 20 7946 0958.\n"},
        {"customers.csv", customersCSV(120)},
        {"message.eml",
         "From: Jane Smith <jane.smith@example.com>\r\nSubject: Lease\r\n\r\nTom Baker signed it.\r\n"},
    };
    const Tarnwick tarnwick = facade();
    const Scanner scanner = tarnwick.scanner();
    MaskingOptions options;
    options.alwaysMask = {{u"Tom Baker", C::person}};
    for (const auto& [name, content] : cases) {
        SCOPED_TRACE(name);
        auto document = tarnwick.open(write(name, content));
        const ScanResult shared = scanner.scanDocument(*document, options);
        // A real copy at another address, taken while the document exists. It serves as input for
        // the second scan and, at the end, as the record of what the segments were.
        const std::vector<Segment> copy = document->segments();
        // Passes by hand what scanDocument takes from the document: layouts, warnings and the
        // options. Leaving out a layout here could change the findings and break the comparison.
        const ScanResult copied = scanner.scan(copy, document->contextLayout(), document->tableLayout(),
                                               document->warnings(), options.enabledCategories, options.alwaysMask,
                                               options.neverMask);
        // Compares addresses, not contents: equal lists at different addresses would mean the
        // segments had been copied.
        EXPECT_EQ(&shared.segments.list(), &document->segments());
        // Two empty results would also be equal, so the comparisons below need at least one
        // finding to mean anything.
        EXPECT_FALSE(shared.findings.empty());
        EXPECT_EQ(shared.findings, copied.findings);
        EXPECT_EQ(shared.entities, copied.entities);
        EXPECT_EQ(shared.segments, copied.segments);
        EXPECT_EQ(shared.columnDecisions.size(), copied.columnDecisions.size());
        EXPECT_EQ(MaskPlan::build(shared), MaskPlan::build(copied));
        const ScanResult kept = shared;
        // Destroys the document while two results still refer to its segments. The list must then
        // be kept alive by the results, or the next line would read freed memory.
        document.reset();
        EXPECT_EQ(kept.segments, copy);
    }
}

// Whatever the path leads to, opening it must end in a clear message, a read error or a document
// that can be scanned. Each case states which of the three it expects.
TEST_F(TarnwickFiles, BadInputGivesAMessageOrACompleteResult) {
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(7);
    std::string binary(64 * 1024, '\0');
    for (char& b : binary) b = static_cast<char>(random());
    // The folder and the pipe carry a known extension, so they are refused for what they are and
    // not for their name.
    fs::create_directories(folder_ / "folder.txt");
    ASSERT_EQ(::mkfifo((folder_ / "pipe.txt").c_str(), 0644), 0);

    enum class Gives { result, message, readError };
    struct Case {
        std::string file;
        std::optional<std::string> content;  // none: not written
        Gives gives;
        std::string message;
    };
    // The JSON case passes its length, 12, because a string built from the literal alone would end
    // at the NUL after 8 bytes.
    const std::vector<Case> cases = {
        {"notes.xyz", "Jane", Gives::message, "Tarnwick can't open .xyz files yet."},
        {"README", "Jane", Gives::message, "Tarnwick can't open this kind of files yet."},
        {"gone.txt", std::nullopt, Gives::readError, ""},
        {"folder.txt", std::nullopt, Gives::message, "The file couldn't be read: it is a folder"},
        // Neither waits for a writer nor reads without end.
        {"pipe.txt", std::nullopt, Gives::message, "The file couldn't be read: it is not a regular file"},
        {"/dev/zero", std::nullopt, Gives::message, "The file couldn't be read: it is not a regular file"},
        {"empty.txt", "", Gives::result, ""},
        {"blob.txt", binary, Gives::result, ""},
        {"nul.json", std::string("{\"a\": \"x\0y\"}", 12), Gives::result, ""},
        {"PEOPLE.CSV", "Name\nJane Smith\n", Gives::result, ""},
    };
    const Tarnwick tarnwick = facade();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // Joining a path with an absolute one yields the absolute one, so "/dev/zero" stays as it
        // is. That case has no content and is therefore not written to.
        const fs::path file = c.content ? write(c.file, *c.content) : folder_ / c.file;
        try {
            const auto document = tarnwick.open(file);
            // Reached only if opening did not throw, so a case that expects a message or a read
            // error fails here.
            EXPECT_EQ(c.gives, Gives::result);
            const auto result = tarnwick.scan(*document, MaskingOptions::defaultOptions());
            EXPECT_EQ(result.segments, document->segments());
            try {
                const auto made = tarnwick.exportCopy(*document, MaskingOptions::defaultOptions(), RenderOptions{});
                // An empty file has to give an empty copy, not a refusal or some added bytes.
                if (c.content && c.content->empty()) {
                    EXPECT_TRUE(made.bytes.empty());
                }
            } catch (const LeakCheck::Failure&) {
                // A refusal is a complete answer too.
            }
        } catch (const DocumentError& error) {
            // Messages are compared in full, so a change of wording in the reader or the registry
            // has to be repeated in the cases above.
            EXPECT_EQ(c.gives, Gives::message);
            EXPECT_EQ(error.errorDescription(), c.message);
        } catch (const std::system_error&) {
            // Kept apart from DocumentError because the text of a system error depends on the
            // platform; only the type is checked.
            EXPECT_EQ(c.gives, Gives::readError);
        }
    }
    // The extension reaches the format lower-cased.
    EXPECT_NE(tarnwick.open(folder_ / "PEOPLE.CSV")->tableLayout(), nullptr);
}

// A document that cannot be read back, with a part it could not check.
class ImageLikeDocument final : public MaskableDocument {
public:
    // The id 1 must match the one render looks up, or the replacements would not be applied.
    ImageLikeDocument() { segments_.push_back(testing::segment(1, "Write to jane@example.com")); }
    const std::vector<Segment>& segments() const override { return segments_; }
    std::vector<std::string> warnings() const override { return {"a warning"}; }
    Bytes render(const ReplacementMap& replacements, const RenderOptions&) const override {
        const auto it = replacements.find(1);
        // With no entry for the segment an empty list is applied, so the text is rendered without
        // replacements.
        const std::string text = unicode::toUtf8(
            Replacement::apply(it == replacements.end() ? std::vector<Replacement>{} : it->second, segments_[0].text));
        return Bytes(text.begin(), text.end());
    }
    std::optional<UncheckedContent> uncheckedContent() const override {
        return UncheckedContent::image(false, "no text recognition");
    }

private:
    std::vector<Segment> segments_;
};

// Warnings and unchecked content belong to the document, not to its segments, so a scan through
// the facade has to carry them into the result, and an export into its scan.
TEST(Tarnwick, ScanCarriesTheDocumentsUncheckedContent) {
    const ImageLikeDocument document;
    const Tarnwick tarnwick = facade();
    const auto result = tarnwick.scan(document, MaskingOptions::defaultOptions());
    EXPECT_EQ(result.uncheckedContent, document.uncheckedContent());
    EXPECT_EQ(result.warnings, std::vector<std::string>{"a warning"});
    // Given bare segments, the scanner has no document to ask, so the result must hold no
    // unchecked content.
    EXPECT_FALSE(tarnwick.scanner()
                     .scan(document.segments(), nullptr, nullptr, {}, CategorySet::all(), {}, {})
                     .uncheckedContent.has_value());
    // Without a read-back the copy is checked against the source only.
    const auto made = tarnwick.exportCopy(document, MaskingOptions::defaultOptions(), RenderOptions{});
    EXPECT_EQ(text(made.bytes), "Write to [EMAIL_1]");
    EXPECT_EQ(made.scan.uncheckedContent, document.uncheckedContent());
}

// The policy is checked in the constructor, so a bad sample size shows up before a file is opened.
// The engine has no detectors because it is not used.
TEST(Tarnwick, RejectsATablePolicyThatCannotBeSampled) {
    TablePolicy one;
    one.sampleSize = 1;
    EXPECT_THROW(Tarnwick(textFormats(), DetectionEngine({}), one), std::invalid_argument);
}

// Linux gives ru_maxrss in kilobytes. It is the highest value since the process started and does
// not fall when memory is freed, so only the difference between two readings is of use.
long peakKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Memory grows with the file, not faster: a long text is exported with a bounded peak. The peak
// is about ten times the file without findings (its bytes, its text, the segments of the document
// and of the result, the copy and its read-back) and about one kilobyte more per finding.
TEST_F(TarnwickFiles, ALongTextFileStaysInProportion) {
#if defined(NDEBUG) && !defined(__SANITIZE_ADDRESS__)
    constexpr std::size_t size = 32u << 20;
    constexpr bool measured = true;
#else
    // The sanitizers' own bookkeeping swamps the figure; only the run to the end is checked.
    constexpr std::size_t size = 2u << 20;
    constexpr bool measured = false;
#endif
    std::string content;
    // The loop overshoots the size by less than one line, so 200 spare bytes avoid a reallocation,
    // which would briefly hold two buffers and raise the first reading.
    content.reserve(size + 200);
    // Business prose with a name and an address in one line of four.
    for (std::size_t i = 0; content.size() < size; ++i) {
        // Only multiples of 4 get here, so i % 50 is even and there are 25 different addresses.
        // They recur through the whole file, which gives many findings for few entities.
        if (i % 4 == 0)
            content += "Maria Keller wrote to maria.keller" + std::to_string(i % 50) + "@example.com about invoice " +
                       std::to_string(i) + ".\n";
        else
            content += "The weather was fine in week " + std::to_string(i % 52) + " and the goods were sent on time.\n";
        // Ends a paragraph after every third line, so the text is not one huge block.
        if (i % 3 == 2) content += "\n";
    }
    const fs::path file = write("long.txt", content);
    // Assigning a new string releases the buffer, while clear() would keep its 32 MB. The reading
    // below already includes the building of the text, so growth counts only what goes beyond
    // that.
    content = std::string();
    const long before = peakKilobytes();
    const Tarnwick tarnwick = facade();
    // The opened document is a temporary that lives until the end of this statement, so document,
    // scan and copy are in memory together, and the peak covers them all.
    const auto made = tarnwick.exportCopy(*tarnwick.open(file), MaskingOptions::defaultOptions(), RenderOptions{});
    EXPECT_EQ(countOf(text(made.bytes), "@example.com"), 0u);
    const double grown = static_cast<double>(peakKilobytes() - before) * 1024.0;
    if (measured) {
        // For 32 MB the limit is 960 MB, about three times the share that does not depend on
        // findings, which leaves room for what each finding adds.
        EXPECT_LT(grown, 30.0 * static_cast<double>(size));
    }
}

}  // namespace
}  // namespace tarnwick
