/*
 * Ties the office package families to their handling: a format passes its extensions to
 * BasicFormat, and its open gives the bytes to OfficeDocument together with the rule set of its
 * family. The registry at the end gathers both with the text-based formats into one shared list.
 */
#include "core/office/OfficeFormats.hpp"

#include "core/document/CsvDocument.hpp"
#include "core/document/EmailDocument.hpp"
#include "core/document/HtmlDocument.hpp"
#include "core/document/JsonDocument.hpp"
#include "core/document/TextBackedDocument.hpp"
#include "core/office/OfficeDocument.hpp"

namespace tarnwick {

OfficeOpenXMLFormat::OfficeOpenXMLFormat()
    : BasicFormat("ooxml", "Microsoft Office (Word, Excel, PowerPoint)",
                  {"docx", "docm", "dotx", "dotm", "xlsx", "xlsm", "xltx", "xltm", "pptx", "pptm", "potx", "potm", "ppsx"}) {}

std::shared_ptr<MaskableDocument> OfficeOpenXMLFormat::open(Bytes data, std::string_view) const {
    return std::make_shared<OfficeDocument>(data, OfficePackageRules::officeOpenXML());
}

OpenDocumentFormat::OpenDocumentFormat()
    : BasicFormat("odf", "OpenDocument (ODT, ODS, ODP)", {"odt", "ods", "odp", "ott", "ots", "otp"}) {}

std::shared_ptr<MaskableDocument> OpenDocumentFormat::open(Bytes data, std::string_view) const {
    return std::make_shared<OfficeDocument>(data, OfficePackageRules::openDocument());
}

const FormatRegistry& coreFormatRegistry() {
    // Initialised on the first call; C++ makes other threads wait until that is done, so none sees
    // a half-filled list. Callers share this one const object.
    static const FormatRegistry core(std::vector<std::shared_ptr<const DocumentFormat>>{
        std::make_shared<PlainTextFormat>(), std::make_shared<CSVFormat>(), std::make_shared<JSONFormat>(),
        std::make_shared<HTMLFormat>(), std::make_shared<EmailFormat>(), std::make_shared<OfficeOpenXMLFormat>(),
        std::make_shared<OpenDocumentFormat>()});
    return core;
}

}  // namespace tarnwick
