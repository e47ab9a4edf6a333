/*
 * Builds PDF files in memory by two routes. cairoPdf runs one drawing callback per page, such as
 * those typedPage and scannedPage return, and collects what cairo streams out. handWrittenPdf
 * turns HandPage descriptions into numbered objects held as text, fills in those it had to reserve
 * early, then writes the cross-reference table from the byte offsets it noted on the way. Strings
 * go into these files unescaped, apart from the line breaks in a field's value, so callers must
 * pass text that is valid inside PDF syntax.
 */
#pragma once
// PDF files for the PDF tests, made here in the test: typed pages and scanned pages drawn by
// cairo's PDF surface, and small hand-written files for what cairo cannot make (a rotated and
// cropped page, form fields, free-text notes, text without a usable ToUnicode map).

#include <cairo-pdf.h>
#include <cairo.h>

#include <array>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ImageFixtures.hpp"
#include "core/document/Document.hpp"

namespace tarnwick::fixtures {

// A PDF with one page per entry, each `size` points, drawn by cairo (origin top left).
inline Bytes cairoPdf(const std::vector<std::function<void(cairo_t*)>>& pages, double width = 612, double height = 792,
                      const std::string& title = {}, const std::string& author = {}) {
    Bytes out;
    // cairo hands over the file in pieces, and the callback appends each to out through the
    // closure pointer.
    cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(
        [](void* closure, const unsigned char* data, unsigned int length) {
            auto* bytes = static_cast<Bytes*>(closure);
            bytes->insert(bytes->end(), data, data + length);
            return CAIRO_STATUS_SUCCESS;
        },
        &out, width, height);
    if (!title.empty()) cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, title.c_str());
    if (!author.empty()) cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_AUTHOR, author.c_str());
    cairo_t* cr = cairo_create(surface);
    for (const auto& page : pages) {
        // Saving and restoring keeps one page's scale, colour or source out of the next;
        // scannedPage, for one, leaves its scale set on cr.
        cairo_save(cr);
        page(cr);
        cairo_restore(cr);
        cairo_show_page(cr);
    }
    cairo_destroy(cr);
    // Finishing writes the end of the file through the callback, so it must come before out is
    // returned.
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
    return out;
}

// Black DejaVu Sans lines at (x, baseline) in points.
inline std::function<void(cairo_t*)> typedPage(std::vector<TextLine> lines) {
    return [lines = std::move(lines)](cairo_t* cr) { text(cr, lines, true); };
}

// The same lines drawn into a picture at `dpi` and placed on the page as an image only: a scan.
inline std::function<void(cairo_t*)> scannedPage(std::vector<TextLine> lines, double width = 612,
                                                 double height = 792, double dpi = 200) {
    return [lines = std::move(lines), width, height, dpi](cairo_t* cr) {
        // Pixels per point: 200 dpi gives about 2.78, so a 612 by 792 point page becomes a picture
        // of about 1700 by 2200 pixels.
        const double k = dpi / 72;
        cairo_surface_t* picture = cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(width * k),
                                                              static_cast<int>(height * k));
        cairo_t* p = cairo_create(picture);
        // A new RGB24 surface starts out black, and black text would vanish on it without this
        // white ground.
        cairo_set_source_rgb(p, 1, 1, 1);
        cairo_paint(p);
        cairo_scale(p, k, k);
        typedPage(lines)(p);
        cairo_destroy(p);
        cairo_scale(cr, 1 / k, 1 / k);
        cairo_set_source_surface(cr, picture, 0, 0);
        cairo_paint(cr);
        cairo_surface_destroy(picture);
    };
}

// Hand-written files. Text uses /F1, the standard Helvetica; field appearances use /Helv.
struct PdfField {
    std::string name;
    std::string value;  // "\r" breaks a line
    // Left, bottom, right, top in points, counted from the page's lower left corner before any
    // crop or turn.
    std::array<double, 4> rect;
};
struct PdfNote {
    std::string contents;
    std::array<double, 4> rect;
};
struct HandPage {
    double width = 612, height = 792;
    std::optional<std::array<double, 4>> crop;
    int rotate = 0;
    std::string content;  // content stream
    std::vector<PdfField> fields;
    std::vector<PdfNote> notes;
    // A ToUnicode CMap for /F1 (text that reads as something else than it shows), if any.
    std::string toUnicode;
};

inline std::string pdfNumber(double v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.2f", v);
    return buffer;
}
inline std::string pdfRect(const std::array<double, 4>& r) {
    return "[" + pdfNumber(r[0]) + " " + pdfNumber(r[1]) + " " + pdfNumber(r[2]) + " " + pdfNumber(r[3]) + "]";
}

inline Bytes handWrittenPdf(const std::vector<HandPage>& pages) {
    std::vector<std::string> objects;  // object n is objects[n - 1]
    auto add = [&](std::string body) {
        objects.push_back(std::move(body));
        return static_cast<int>(objects.size());
    };
    auto ref = [](int n) { return std::to_string(n) + " 0 R"; };
    // /Length counts the data alone, not the line break added before endstream: three bytes of
    // data give /Length 3.
    auto stream = [](const std::string& dictionary, const std::string& data) {
        return "<< " + dictionary + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
    };
    // The catalog and page tree take numbers 1 and 2 with empty bodies, since pages must name
    // their parent before the list of pages is known; both are filled in at the end.
    const int catalog = add("");
    const int tree = add("");
    const int helvetica = add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    std::vector<int> kids, fields;
    for (const auto& page : pages) {
        const int font = page.toUnicode.empty()
                             ? helvetica
                             : add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding /ToUnicode " +
                                   ref(add(stream("", page.toUnicode))) + " >>");
        const int content = add(stream("", page.content));
        // Reserved now because the widgets below point back to their page through /P, while the
        // page itself lists them.
        const int pageObject = add("");
        std::vector<int> annots;
        for (const auto& field : page.fields) {
            std::string shown;
            // Baselines are in the appearance's own space, from the field's lower left corner: a
            // field 40 points high gets its first line at 26 and the next at 12.
            double baseline = field.rect[3] - field.rect[1] - 14;
            // An empty value still makes one pass and draws an empty line. With a break after the
            // first 4 of 13 characters, start goes 0, 5, 14 and the loop ends.
            for (std::size_t start = 0; start <= field.value.size();) {
                const std::size_t end = std::min(field.value.find('\r', start), field.value.size());
                shown += "BT /Helv 12 Tf 2 " + pdfNumber(baseline) + " Td (" + field.value.substr(start, end - start) +
                         ") Tj ET\n";
                baseline -= 14;
                start = end + 1;
            }
            const double w = field.rect[2] - field.rect[0], h = field.rect[3] - field.rect[1];
            const int appearance =
                add(stream("/Type /XObject /Subtype /Form /BBox [0 0 " + pdfNumber(w) + " " + pdfNumber(h) +
                               "] /Resources << /Font << /Helv " + ref(helvetica) + " >> >>",
                           "/Tx BMC q 0 g " + shown + "Q EMC"));
            std::string value;
            // A bare carriage return inside a PDF string is read as a line feed, so the break is
            // written as an escape.
            for (char c : field.value) value += c == '\r' ? std::string("\\r") : std::string(1, c);
            const int widget = add("<< /Type /Annot /Subtype /Widget /FT /Tx /Ff 4096 /T (" + field.name + ") /V (" +
                                   value + ") /Rect " + pdfRect(field.rect) + " /F 4 /P " + ref(pageObject) +
                                   " /DA (/Helv 12 Tf 0 g) /AP << /N " + ref(appearance) + " >> >>");
            annots.push_back(widget);
            // One object serves as both form field and page annotation, so it is listed in the
            // page's /Annots and in the form's /Fields.
            fields.push_back(widget);
        }
        for (const auto& note : page.notes)
            annots.push_back(add("<< /Type /Annot /Subtype /FreeText /Rect " + pdfRect(note.rect) + " /Contents (" +
                                 note.contents + ") /DA (/Helv 12 Tf 0 g) /F 4 >>"));
        std::string annotList;
        for (int a : annots) annotList += ref(a) + " ";
        objects[pageObject - 1] =
            "<< /Type /Page /Parent " + ref(tree) + " /MediaBox [0 0 " + pdfNumber(page.width) + " " +
            pdfNumber(page.height) + "]" + (page.crop ? " /CropBox " + pdfRect(*page.crop) : std::string()) +
            " /Rotate " + std::to_string(page.rotate) + " /Resources << /Font << /F1 " + ref(font) + " >> >> /Contents " +
            ref(content) + (annots.empty() ? std::string() : " /Annots [" + annotList + "]") + " >>";
        kids.push_back(pageObject);
    }
    std::string kidList, fieldList;
    for (int k : kids) kidList += ref(k) + " ";
    for (int f : fields) fieldList += ref(f) + " ";
    objects[tree - 1] = "<< /Type /Pages /Kids [" + kidList + "] /Count " + std::to_string(kids.size()) + " >>";
    objects[catalog - 1] = "<< /Type /Catalog /Pages " + ref(tree) +
                           (fields.empty() ? std::string()
                                           : " /AcroForm << /Fields [" + fieldList + "] /DA (/Helv 12 Tf 0 g) /DR << /Font << /Helv " +
                                                 ref(helvetica) + " >> >> >>") +
                           " >>";
    std::string out = "%PDF-1.7\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // Noted before the object is written; the first is 9, the length of the header line.
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = out.size();
    // The table counts the free entry for object 0 too, and each entry is exactly 20 bytes, space
    // before the line break included, as readers seek by that size.
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root " + ref(catalog) + " >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return Bytes(out.begin(), out.end());
}

}  // namespace tarnwick::fixtures
