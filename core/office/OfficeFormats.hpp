#pragma once
// The office package formats and the standard list of formats that need no platform service.

#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "core/document/Document.hpp"

namespace tarnwick {

// Word, Excel and PowerPoint packages with their macro and template variants.
class OfficeOpenXMLFormat : public BasicFormat {
public:
    OfficeOpenXMLFormat();
    OfficeOpenXMLFormat(std::string identifier, std::string displayName, std::set<std::string> extensions)
        : BasicFormat(std::move(identifier), std::move(displayName), std::move(extensions)) {}
    // The parts of the package, not the extension, decide what kind of document it is.
    std::shared_ptr<MaskableDocument> open(Bytes data, std::string_view extension) const override;
};

// OpenDocument text, spreadsheet and presentation packages and their templates.
class OpenDocumentFormat : public BasicFormat {
public:
    OpenDocumentFormat();
    OpenDocumentFormat(std::string identifier, std::string displayName, std::set<std::string> extensions)
        : BasicFormat(std::move(identifier), std::move(displayName), std::move(extensions)) {}
    std::shared_ptr<MaskableDocument> open(Bytes data, std::string_view extension) const override;
};

// Plain text, CSV, JSON, HTML, e-mail, Office Open XML and OpenDocument, in this order. Built
// once; later registrations on a copy win shared extensions.
const FormatRegistry& coreFormatRegistry();

}  // namespace tarnwick
