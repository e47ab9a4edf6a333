// Any bytes, opened as a text or office file through the rule-only facade: either the file is
// refused with DocumentError, or its masked copy is made (or refused by the leak check) and the
// copy opens again in the same format.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "core/detection/DetectionEngine.hpp"
#include "core/office/OfficeFormats.hpp"
#include "core/scanning/Tarnwick.hpp"

namespace {

// The first byte picks the extension (modulo the count) and the render options; the seed script
// writes its seeds in this order.
constexpr std::array<std::string_view, 10> extensions = {"txt", "csv", "json", "html", "eml",
                                                         "docx", "xlsx", "pptx", "odt", "ods"};

const tarnwick::Tarnwick& facade() {
    static const tarnwick::Tarnwick tarnwick(tarnwick::coreFormatRegistry(),
                                             tarnwick::DetectionEngine(tarnwick::DetectionEngine::standardDetectors()));
    return tarnwick;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnwick;
    if (size == 0) return 0;
    const std::string_view extension = extensions[data[0] % extensions.size()];
    RenderOptions render;
    render.removeMetadata = (data[0] & 0x80) == 0;
    render.removeUnreadableAttachments = (data[0] & 0x40) == 0;
    const DocumentFormat* format = facade().formats.formatForExtension(extension);
    if (!format) __builtin_trap();

    std::shared_ptr<MaskableDocument> document;
    try {
        document = format->open(Bytes(data + 1, data + size), extension);
    } catch (const DocumentError&) {
        return 0;
    }
    Bytes copy;
    try {
        copy = facade().exportCopy(*document, MaskingOptions::defaultOptions(), render).bytes;
    } catch (const LeakCheck::Failure&) {
        return 0;
    }
    try {
        (void)format->open(std::move(copy), extension);
    } catch (const DocumentError& error) {
        std::fprintf(stderr, "the masked %.*s copy does not open: %s\n", static_cast<int>(extension.size()),
                     extension.data(), error.what());
        __builtin_trap();
    }
    return 0;
}
