/*
 * Builds Office packages in memory from plain lists of parts and offers helpers for changing,
 * masking and comparing their text. A test takes a parts list such as letter(), may alter a part's
 * data with replaced(), and turns the list into ZIP bytes with package(). Once the bytes are
 * opened as a document, mask() searches its segments and gives the replacement lists. Markup is
 * joined as raw text, so values passed in must already be escaped for XML.
 */
#pragma once
// Office packages built in the tests themselves, and small helpers for reading them back.

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/document/Document.hpp"
#include "core/document/Unicode.hpp"
#include "core/document/ZipPackage.hpp"

namespace tarnwick::officetest {

inline Bytes toBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }
inline std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
inline std::string utf8(std::u16string_view s) { return unicode::toUtf8(s); }

struct Part {
    std::string path;
    std::string data;
    // letter() turns this off for two of its parts, so its package holds compressed and
    // uncompressed entries side by side.
    bool compressed = true;
};

// A ZIP archive of the parts in the order given; a path ending in "/" is a directory.
inline Bytes package(const std::vector<Part>& parts) {
    ZipPackage zip;
    for (const auto& part : parts) {
        ZipPackage::Entry entry;
        entry.path = part.path;
        // The emptiness check comes first because back() on an empty string is undefined.
        entry.isDirectory = !part.path.empty() && part.path.back() == '/';
        entry.data = toBytes(part.data);
        entry.compressed = part.compressed;
        zip.entries.push_back(std::move(entry));
    }
    return zip.write();
}

// `text` with every `from` replaced by `to`.
inline std::string replaced(std::string text, std::string_view from, std::string_view to) {
    // The search resumes behind the inserted text, so a replacement that contains the search term
    // is not replaced again: "aa" with "a" turned into "ab" ends as "abab". The term must not be
    // empty, since an empty one matches at every position and the loop would not end.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Replaces every occurrence of each term in every segment.
inline ReplacementLists mask(const MaskableDocument& document,
                           const std::vector<std::pair<std::u16string, std::u16string>>& terms) {
    ReplacementLists out;
    // Terms are searched independently, so overlapping terms give overlapping spans; callers
    // choose terms that stay apart. Positions count UTF-16 units, and a segment without a match
    // gets no entry.
    for (const auto& segment : document.segments())
        for (const auto& [term, placeholder] : terms)
            for (auto at = segment.text.find(term); at != std::u16string::npos; at = segment.text.find(term, at + term.size()))
                out[segment.id].push_back(
                    {Span{static_cast<std::int64_t>(at), static_cast<std::int64_t>(term.size())}, placeholder});
    // Matches were gathered term by term. For "Smith" and then "Jane" in "Jane Smith" the list
    // starts as 5, 0 and is sorted to 0, 5.
    for (auto& [id, list] : out)
        std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.span.location < b.span.location; });
    return out;
}

inline constexpr std::string_view wordNS = R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main")";

inline std::string wordBody(std::string_view paragraphs) {
    return std::string(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:document )") + std::string(wordNS) +
           "><w:body>" + std::string(paragraphs) + "<w:sectPr/></w:body></w:document>";
}

inline const std::string contentTypes =
    R"(<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
    R"(<Default Extension="xml" ContentType="application/xml"/>)"
    R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>)"
    R"(<Override PartName="/docProps/thumbnail.jpeg" ContentType="image/jpeg"/>)"
    R"(<Override PartName="/docProps/core.xml" ContentType="application/vnd.openxmlformats-package.core-properties+xml"/></Types>)";
// Must stay above rootRels, which copies it during its own initialization. The same string
// therefore finds exactly this relationship inside rootRels.
inline const std::string thumbnailRelationship =
    R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/package/2006/relationships/metadata/thumbnail" Target="/docProps/thumbnail.jpeg"/>)";
inline const std::string rootRels =
    R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>)" +
    thumbnailRelationship +
    R"(<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties" Target="docProps/core.xml"/></Relationships>)";

// Core properties with the given creator and last editor.
inline std::string coreProperties(std::string_view creator, std::string_view lastModifiedBy) {
    return std::string(
               R"(<?xml version="1.0"?><cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" xmlns:dc="http://purl.org/dc/elements/1.1/">)"
               R"(<dc:title>Call notes</dc:title><dc:creator>)") +
           std::string(creator) + "</dc:creator><cp:lastModifiedBy>" + std::string(lastModifiedBy) +
           "</cp:lastModifiedBy></cp:coreProperties>";
}
inline const std::string coreProps = coreProperties("Jane Smith", "J. Smith");

// A short Word letter: body, styles, properties and a thumbnail.
inline std::vector<Part> letter() {
    // The name is split over two runs, the first bold, so a match for "Jane Smith" has to cross a
    // run boundary. "Smith" also occurs as a style id, which is not document text.
    return {
        {"[Content_Types].xml", contentTypes},
        {"_rels/.rels", rootRels},
        {"word/document.xml",
         wordBody(R"(<w:p><w:r><w:rPr><w:b/></w:rPr><w:t xml:space="preserve">Contact Jane </w:t></w:r><w:r><w:t>Smith at jane.smith@example.com.</w:t></w:r></w:p>)"
                  R"(<w:p><w:r><w:t>Smith will call back.</w:t></w:r></w:p>)")},
        {"word/styles.xml", R"(<w:styles xmlns:w="x"><w:style w:styleId="Smith"/></w:styles>)", false},
        {"docProps/core.xml", coreProps},
        {"docProps/thumbnail.jpeg", "\xFF\xD8\xFF thumbnail bytes", false},
    };
}

}  // namespace tarnwick::officetest
