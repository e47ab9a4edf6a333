// Link targets in OpenDocument text: scanned and masked like the text they stand behind.

#include <gtest/gtest.h>

#include "core/document/Unicode.hpp"
#include "core/document/ZipPackage.hpp"
#include "core/office/OfficeDocument.hpp"
#include "core/office/OfficePackageRules.hpp"

using namespace tarnwick;

namespace {

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// One address stands in three places: the link's text, its target and a picture path. The first
// two must be masked and the third left alone.
TEST(OpenDocumentLinks, TargetsAreSegmentsAndMaskedInTheCopy) {
    const std::string content =
        R"(<office:document-content xmlns:office="o" xmlns:text="t" xmlns:draw="d" xmlns:xlink="l"><office:body><office:text>)"
        R"(<text:p>Mail: <text:a xlink:type="simple" xlink:href="mailto:jane.smith@example.com">jane.smith@example.com</text:a></text:p>)"
        R"(<text:p><draw:frame><draw:image xlink:href="Pictures/jane.smith@example.com.png"/></draw:frame></text:p>)"
        "</office:text></office:body></office:document-content>";
    ZipPackage zip;
    // The OpenDocument package format wants the mimetype entry first and uncompressed.
    zip.entries.push_back({"mimetype", bytesOf("application/vnd.oasis.opendocument.text"), false, false});
    zip.entries.push_back({"content.xml", bytesOf(content), false, true});
    const OfficeDocument document(zip.write(), OfficePackageRules::openDocument());

    std::vector<std::string> seen;
    // The location is read without a check, so each segment is expected to have one.
    for (const auto& segment : document.segments())
        seen.push_back(unicode::toUtf8(*segment.location) + ": " + unicode::toUtf8(segment.text));
    // Pictures are parts of the package, not links: their paths stay out.
    ASSERT_EQ(seen, (std::vector<std::string>{"Paragraph 1: Mail: jane.smith@example.com",
                                              "Link or attribute: mailto:jane.smith@example.com"}));

    ReplacementLists replacements;
    // "Mail: " takes 6 characters and "mailto:" in the next line takes 7; the address itself is 22
    // long in both.
    replacements[document.segments()[0].id] = {{Span{6, 22}, u"[EMAIL_1]"}};
    replacements[document.segments()[1].id] = {{Span{7, 22}, u"[EMAIL_1]"}};
    // The rendered bytes are opened again as a ZIP archive, so the checks see what a reader of the
    // copy would find.
    const ZipPackage copy(document.render(replacements, RenderOptions{}));
    const Bytes* masked = copy.dataAtPath("content.xml");
    ASSERT_NE(masked, nullptr);
    const std::string text(masked->begin(), masked->end());
    EXPECT_NE(text.find(R"(xlink:href="mailto:[EMAIL_1]">[EMAIL_1]</text:a>)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"(xlink:href="Pictures/jane.smith@example.com.png")"), std::string::npos) << text;
    // The earlier search shows that the masked link exists; this one shows that the old target is
    // not left anywhere in the part.
    EXPECT_EQ(text.find("mailto:jane"), std::string::npos) << text;
}

}  // namespace
