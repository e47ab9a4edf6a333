#pragma once
// A PDF file opened with poppler, the engine that reads PDF documents for scanning, so pages are
// drawn and measured exactly as the scan placed its regions. One object is used by one thread at
// a time; `reopen` gives another thread its own document over the same bytes.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/image/Raster.hpp"

namespace tarnwick {

class PdfFile {
public:
    // Sizes in points, of the page as shown (turned by its rotation).
    struct PageSize {
        double width = 0;
        double height = 0;
    };
    // One character of the text layer, with its box on the page as shown (points, top-left origin).
    struct Glyph {
        char32_t character = 0;
        double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    };

    // Nothing when the file can't be read or is no PDF poppler can open.
    static std::shared_ptr<PdfFile> open(const std::filesystem::path& file);
    std::shared_ptr<PdfFile> reopen() const;
    ~PdfFile();

    int pageCount() const { return static_cast<int>(sizes_.size()); }
    PageSize pageSize(int index) const { return sizes_.at(static_cast<std::size_t>(index)); }
    // The page drawn on white at `scale` pixels per point; nothing when that can't be done.
    std::optional<Raster> draw(int index, double scale) const;
    // The page's characters in reading order, line ends included; none when poppler's boxes do not
    // match its text.
    std::vector<Glyph> glyphs(int index) const;

private:
    struct Source;
    explicit PdfFile(std::shared_ptr<Source> source);
    std::shared_ptr<Source> source_;
    std::vector<PageSize> sizes_;
};

}  // namespace tarnwick
