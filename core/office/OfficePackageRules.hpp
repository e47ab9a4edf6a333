#pragma once
// What differs between the office package families: which parts carry text and how, what is
// metadata, which entries are thumbnails, images and embedded objects, and how parts are named.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/document/XmlTextExtractor.hpp"

namespace tarnwick {

struct OfficePackageRules {
    using Names = std::set<std::string, std::less<>>;
    using Values = std::map<std::string, std::u16string, std::less<>>;

    // What metadata removal blanks in one part.
    struct ScrubRule {
        Values elements;
        Values attributes;
        std::optional<Names> attributeElements;  // none: every element
    };

    // Every callable is a pure function of an archive path (case-sensitive, no leading "/").
    std::function<std::shared_ptr<const XMLTextProfile>(std::string_view)> profile;
    std::function<std::optional<ScrubRule>(std::string_view)> scrub;
    std::function<bool(std::string_view)> isThumbnail;
    std::function<bool(std::string_view)> isMedia;
    std::function<bool(std::string_view)> isEmbeddedObject;
    std::function<std::u16string(std::string_view)> describe;

    static OfficePackageRules officeOpenXML();
    static OfficePackageRules openDocument();

    // Built once and shared.
    static std::shared_ptr<const XMLTextProfile> wordRunProfile();
    static std::shared_ptr<const XMLTextProfile> drawingMLProfile();
    static std::shared_ptr<const XMLTextProfile> openDocumentTextProfile();
    // Built on each call.
    static std::shared_ptr<const XMLTextProfile> chartProfile();
    static std::shared_ptr<const XMLTextProfile> sharedStringsProfile();
    static std::shared_ptr<const XMLTextProfile> sheetCommentsProfile();
    static std::shared_ptr<const XMLTextProfile> relationshipsProfile();
    // Worksheet page headers and footers, and link texts; cells are read by the workbook.
    static std::shared_ptr<const XMLTextProfile> worksheetProfile();
    // Word's document variables.
    static std::shared_ptr<const XMLTextProfile> settingsProfile();
    static std::shared_ptr<const XMLTextProfile> elementProfile(Names names);
};

}  // namespace tarnwick
