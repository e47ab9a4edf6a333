#pragma once
// Reading a file as text for the viewer: at most a byte limit, decoded by byte-order mark, then
// UTF-8, then Windows-1252; a cut file never falls back to Windows-1252, since the cut may split
// its last UTF-8 character.

#include <cstddef>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>

namespace tarnwick::TextReading {

// Text shown in full up to this many bytes.
inline constexpr std::size_t byteLimit = 4'000'000;
inline constexpr std::size_t noLimit = std::numeric_limits<std::size_t>::max();
inline constexpr std::u16string_view cutNote =
    u"\u2026 The rest of this large file is not shown here. Review lists everything that was found.";

struct Read {
    std::u16string text;
    // The file was longer than the limit: only its beginning is here.
    bool cut = false;
};

// An unreadable file gives an empty text.
Read read(const std::filesystem::path& file, std::size_t limit);
Read decode(std::string_view bytes, bool cut);

}  // namespace tarnwick::TextReading
