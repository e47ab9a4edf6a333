/*
 * Reads a bounded beginning of a file and tries decoders from strict to lenient, so bytes that fit
 * no strict one still give a text.
 */
#include "Tarnwick/viewer/TextReading.hpp"

#include "app/CanvasBuilder.hpp"
#include "core/document/TextDecoding.hpp"
#include "core/document/Unicode.hpp"

namespace tarnwick::TextReading {

Read read(const std::filesystem::path& file, std::size_t limit) {
    // One byte past the limit tells a file of exactly the limit from a longer one.
    const auto bytes = CanvasBuilder::readPrefix(file, limit == noLimit ? limit : limit + 1);
    if (!bytes) return {};
    // With a limit of 10, a file of 10 bytes is whole; one of 11 is cut back to 10.
    const bool cut = bytes->size() > limit;
    return decode(byteView(*bytes).substr(0, cut ? limit : bytes->size()), cut);
}

Read decode(std::string_view bytes, bool cut) {
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
        const auto encoding = bytes[0] == '\xFF' ? TextEncoding::utf16LittleEndian : TextEncoding::utf16BigEndian;
        // If the bytes after the mark aren't valid UTF-16, the attempts below get them with the
        // mark still on.
        if (auto text = decodeStrictly(bytes.substr(2), encoding)) return {std::move(*text), cut};
    }
    if (auto text = unicode::fromUtf8Strict(bytes)) return {std::move(*text), cut};
    if (!cut)
        if (auto text = decodeStrictly(bytes, TextEncoding::windows1252)) return {std::move(*text), cut};
    return {unicode::fromUtf8(bytes), cut};
}

}  // namespace tarnwick::TextReading
