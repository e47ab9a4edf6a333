/*
 * Pins down the contracts that detectors and document formats share. Segments are joined into one
 * text, with labels and separators from a layout, and detections found in that text are cut back
 * to the segments they touch. Further tests cover labels, progress and cancellation, error texts,
 * and how the registry picks a format by extension. The registry tests use a stub format that
 * never produces a document.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "core/document/DetectorContracts.hpp"
#include "core/document/Document.hpp"

using namespace tarnwick;

namespace {

Segment seg(std::int64_t id, std::u16string text) { return Segment{id, std::move(text), std::nullopt, {}}; }

// The text is empty by default because mapping back takes it from the segment: a detection without
// text still returns as "Jan" below, with its detail unchanged.
Detection det(std::int64_t location, std::int64_t length, std::u16string text = u"") {
    return Detection{.span = {location, length},
                     .text = std::move(text),
                     .confidence = 0.9,
                     .source = u"model.privacyFilter",
                     .detail = u"d",
                     .category = EntityCategory::person,
                     .strength = DetectionStrength::model};
}

}  // namespace

TEST(DocumentText, JoinsWithoutLayout) {
    const DocumentText joined({seg(1, u"a"), seg(2, u"b")});
    // Every segment is followed by a line feed, the last one too.
    EXPECT_EQ(joined.text(), u"a\nb\n");
    // A piece holds the segment's position in the list, not its id, then its location and length
    // in the joined text. "b" starts at 2, after "a" and its line feed.
    EXPECT_EQ(joined.pieces(), (std::vector<DocumentText::Piece>{{0, 0, 1}, {1, 2, 1}}));
    EXPECT_EQ(DocumentText({}).text(), u"");
}

TEST(DocumentText, JoinsLayoutLines) {
    struct Case {
        const char* name;
        ContextLayout layout;
        // Positions in the segment list, not ids: {1} selects "Doe", whose id is 9.
        std::set<std::int64_t> including;
        // Decides between passing the set and passing null, which means no limit. An empty set
        // alone couldn't express that.
        bool useIncluding;
        std::u16string expected;
    };
    const std::vector<Segment> segments{seg(7, u"Jane"), seg(9, u"Doe"), seg(4, u"Berlin")};
    // Layout lines come first, then each segment no line has named, on its own line. A field that
    // is left out takes its label and separator with it, and a line left without fields
    // disappears, so neither "Name: " nor " | " is left hanging. A line feed in a label becomes a
    // space, because it would otherwise split the line.
    const Case cases[] = {
        {"labels and separators", {{{{7, u"Name"}, {9, std::nullopt}}}}, {}, false, u"Name: Jane | Doe\nBerlin\n"},
        {"blank label dropped, line feed in label", {{{{7, u"  "}, {9, u"First\nname"}}}}, {}, false,
         u"Jane | First name: Doe\nBerlin\n"},
        {"unknown id skipped without separator", {{{{99, u"X"}, {4, u"City"}}, {{98, u"Y"}}}}, {}, false,
         u"City: Berlin\nJane\nDoe\n"},
        {"segment named twice is written twice", {{{{4, std::nullopt}}, {{4, std::nullopt}}}}, {}, false,
         u"Berlin\nBerlin\nJane\nDoe\n"},
        {"including limits the text", {{{{7, u"Name"}, {9, std::nullopt}}}}, {1}, true, u"Doe\n"},
        {"including keeps unlisted segments out", {}, {2}, true, u"Berlin\n"},
    };
    for (const auto& c : cases) {
        const DocumentText joined(segments, &c.layout, c.useIncluding ? &c.including : nullptr);
        EXPECT_EQ(joined.text(), c.expected) << c.name;
    }
    const ContextLayout form{{{{7, u"Name"}, {9, std::nullopt}}}};
    const DocumentText joined(segments, &form);
    // The piece starts after its label: "Name: " takes 6 characters.
    EXPECT_EQ(joined.pieces().front().location, 6);
}

TEST(ContextLayout, LabelKeepsAnEmptyLabelApartFromNone) {
    using Label = ContextLayout::Label;
    struct Case {
        const char* name;
        Label label;
        std::optional<std::u16string> expected;
    };
    const Case cases[] = {
        {"none", Label(), std::nullopt},
        {"from an absent optional", Label(std::optional<std::u16string>()), std::nullopt},
        {"empty", Label(u""), u""},
        {"empty shared text", Label(SharedText()), u""},
        {"empty optional text", Label(std::optional<std::u16string>(u"")), u""},
        {"text", Label(u"Name"), u"Name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Label copy = c.label;
        for (const Label* label : {&c.label, &copy}) {
            EXPECT_EQ(label->has_value(), c.expected.has_value());
            EXPECT_EQ(std::optional<std::u16string>(*label), c.expected);
            // Without a label the view is empty as well, so only has_value tells "none" from
            // "empty".
            EXPECT_EQ((*label)->view(), c.expected.value_or(u""));
        }
        // Compares every case with every other, 36 pairs in all. Labels must be equal exactly when
        // the matching optionals are: the ways of writing an empty label all match each other, and
        // never a missing one.
        for (const Case& other : cases) EXPECT_EQ(c.label == other.label, c.expected == other.expected) << other.name;
    }
    EXPECT_FALSE(Label(u"") == Label());
    EXPECT_TRUE(Label(u"") == u"");
    EXPECT_FALSE(Label() == u"");
}

TEST(DocumentText, MapsDetectionsBackToSegments) {
    const ContextLayout form{{{{7, u"Name"}, {9, std::nullopt}}}};
    // The joined text answers alone: the segments it was made from are gone.
    const DocumentText joined(std::vector<Segment>{seg(7, u"Jane"), seg(9, u"Doe"), seg(3, u" Ann ")}, &form);
    ASSERT_EQ(joined.text(), u"Name: Jane | Doe\n Ann \n");

    // Covers 3 up to 9, while "Jane" lies at 6 up to 10. The overlap of 6 up to 9 becomes location
    // 0, length 3 inside the segment.
    auto mapped = joined.segmentDetections({det(3, 6)});  // 'e: Jan'
    ASSERT_EQ(mapped.size(), 1u);
    ASSERT_EQ(mapped[0].size(), 1u);
    EXPECT_EQ(mapped[0][0].span, (Span{0, 3}));
    EXPECT_EQ(mapped[0][0].text, u"Jan");
    EXPECT_EQ(mapped[0][0].detail, u"d");

    // A detection that runs across a separator is split into one per segment, and " | " belongs to
    // neither.
    mapped = joined.segmentDetections({det(6, 10)});  // 'Jane | Doe'
    ASSERT_EQ(mapped.size(), 2u);
    EXPECT_EQ(mapped[0][0].text, u"Jane");
    EXPECT_EQ(mapped[1][0].text, u"Doe");
    EXPECT_EQ(mapped[1][0].span, (Span{0, 3}));

    mapped = joined.segmentDetections({det(17, 5)});  // the whole of ' Ann '
    ASSERT_EQ(mapped.size(), 1u);
    // The key is the segment's position, 2, not its id, 3. Spaces at both ends are trimmed, so the
    // span starts at 1.
    EXPECT_EQ(mapped[2][0].span, (Span{1, 3}));
    EXPECT_EQ(mapped[2][0].text, u"Ann");

    // Nothing comes back for an empty span, for one covering only " | ", or for spans before the
    // start or past the end.
    EXPECT_TRUE(joined.segmentDetections({det(4, 0), det(10, 3), det(-5, 2), det(400, 2)}).empty());
}

TEST(DetectionContext, ClampsProgressAndCancels) {
    std::vector<double> seen;
    bool stop = false;
    DetectionContext context([&](double f) { seen.push_back(f); }, [&] { return stop; });
    // NaN needs its own handling, since it compares false with both limits and would pass through
    // an ordinary clamp. Values are only limited to 0 to 1, not made to rise: 1 is followed by 0
    // here.
    for (double f : {1.7, -0.2, std::nan(""), 0.5}) context.report(f);
    EXPECT_EQ(seen, (std::vector<double>{1, 0, 0, 0.5}));
    EXPECT_NO_THROW(context.checkCancellation());
    // The context asks the callback at each check, so changing the flag after construction takes
    // effect.
    stop = true;
    EXPECT_THROW(context.checkCancellation(), CancellationError);
}

TEST(DetectorUnavailable, Describes) {
    const DetectorUnavailable e("N.", "R");
    EXPECT_EQ(e.errorDescription(), "N. (R)");
    EXPECT_EQ(e, DetectorUnavailable("N.", "R"));
}

namespace {

// Stands in for a real format in the registry tests: open notes the extension it was given and
// then throws, so a caller can see that it was reached without a document being built.
class RecordingFormat : public BasicFormat {
public:
    RecordingFormat(std::string id, std::set<std::string> extensions, std::string* seen = nullptr)
        : BasicFormat(std::move(id), "Test", std::move(extensions)), seen_(seen) {}
    std::shared_ptr<MaskableDocument> open(Bytes, std::string_view extension) const override {
        if (seen_) *seen_ = extension;
        throw DocumentError::unreadable("test");
    }

private:
    // Not owned, and null when a test doesn't need the extension. The string must outlive the
    // format.
    std::string* seen_;
};

}  // namespace

TEST(DocumentError, Messages) {
    EXPECT_EQ(DocumentError::unsupportedFormat("xyz").errorDescription(), "Tarnwick can't open .xyz files yet.");
    EXPECT_EQ(DocumentError::unreadable("not a valid ZIP package").errorDescription(),
              "The file couldn't be read: not a valid ZIP package");
    EXPECT_EQ(DocumentError::renderFailed("x").errorDescription(), "The masked copy couldn't be written: x");
    EXPECT_EQ(DocumentError::encrypted().errorDescription(),
              "This file is password-protected. Remove the password, then try again.");
    EXPECT_EQ(DocumentError::unreadable("a"), DocumentError::unreadable("a"));
    // Equality covers the kind of error as well as its detail.
    EXPECT_FALSE(DocumentError::unreadable("a") == DocumentError::renderFailed("a"));
}

TEST(FormatRegistry, LaterRegistrationsWin) {
    FormatRegistry registry;
    registry.registerFormat(std::make_shared<RecordingFormat>("text", std::set<std::string>{"txt", "md"}));
    registry.registerFormat(std::make_shared<RecordingFormat>("other", std::set<std::string>{"txt"}));
    // Both formats claim txt and the later one gets it, with the case of the request ignored. "md"
    // still goes to the first, so precedence is settled per extension.
    EXPECT_EQ(registry.formatForExtension("TXT")->identifier(), "other");
    EXPECT_EQ(registry.formatForExtension("md")->identifier(), "text");
    EXPECT_EQ(registry.formatForExtension(""), nullptr);

    // Re-registering an identifier moves it to the end, so it wins again.
    registry.registerFormat(std::make_shared<RecordingFormat>("text", std::set<std::string>{"txt"}));
    ASSERT_EQ(registry.formats().size(), 2u);
    EXPECT_EQ(registry.formats().back()->identifier(), "text");
    EXPECT_EQ(registry.formatForExtension("txt")->identifier(), "text");
    // Registering an identifier again replaces the old entry with its extensions; they aren't
    // merged, so md is no longer covered.
    EXPECT_EQ(registry.formatForExtension("md"), nullptr);
    EXPECT_EQ(registry.allFileExtensions(), (std::set<std::string>{"txt"}));
}

TEST(FormatRegistry, OpenPassesLowerCasedExtension) {
    const auto dir = std::filesystem::temp_directory_path() / "tarnwick-registry-test";
    std::filesystem::create_directories(dir);
    // The temporary stream closes at the end of this statement, so the content is on disk before
    // the registry opens the file.
    std::ofstream(dir / "notes.MD") << "hello";
    std::string seen;
    FormatRegistry registry;
    registry.registerFormat(std::make_shared<RecordingFormat>("text", std::set<std::string>{"md"}, &seen));
    // The stub's own exception. That it arrives, with "md" recorded, shows that the file was read
    // and handed on.
    EXPECT_THROW(registry.open(dir / "notes.MD"), DocumentError);
    EXPECT_EQ(seen, "md");

    // No format: fails before reading, even when the file does not exist.
    try {
        registry.open(dir / "missing.XYZ");
        FAIL();
    } catch (const DocumentError& e) {
        EXPECT_EQ(e, DocumentError::unsupportedFormat("xyz"));
    }
    // Here a format exists, so reading is attempted and the missing file surfaces as a system
    // error, not as a DocumentError.
    EXPECT_THROW(registry.open(dir / "missing.md"), std::system_error);
    EXPECT_EQ(lowercasedExtension("README"), "");
    // Only the part after the last dot counts.
    EXPECT_EQ(lowercasedExtension("archive.tar.GZ"), "gz");
    std::filesystem::remove_all(dir);
}
