/*
 * Checks the drawings behind Symbols from two sides. One test goes from names to drawings: the
 * category symbols and a hand-kept list must each be known to Symbols. The other goes from
 * drawings to pixels: it walks the resource folder, checks the SVG source, then renders through
 * Symbols::pixmap and compares with what an unknown name gives. A symbol newly used by a view is
 * covered by the first test only once it is in the list.
 */
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QSvgRenderer>

#include "Tarnwick/shell/Symbols.hpp"
#include "core/document/EntityCategory.hpp"

namespace tarnwick::testing {
namespace {

// Every name the views hand to Symbols besides the category symbols.
constexpr std::string_view viewSymbols[] = {
    "arrow.down.circle", "arrow.triangle.2.circlepath", "arrow.turn.down.right", "checklist",
    "checkmark.circle.fill", "checkmark.shield", "doc", "doc.badge.gearshape", "doc.on.doc",
    "doc.text.magnifyingglass", "exclamationmark.shield", "exclamationmark.triangle",
    "exclamationmark.triangle.fill", "eye", "folder", "info.circle", "info.circle.fill", "lock.shield",
    "magnifyingglass", "minus.circle", "nosign", "person.text.rectangle", "plus", "questionmark.circle",
    "sidebar.trailing", "square.and.arrow.up", "tag", "text.badge.plus", "text.magnifyingglass",
};

// Counts nearly opaque pixels of exactly this colour; soft edge pixels with an alpha of 200 or
// less are left out.
int pixelsOf(const QImage& image, QRgb colour) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            count += qAlpha(pixel) > 200 && qRed(pixel) == qRed(colour) && qGreen(pixel) == qGreen(colour) &&
                     qBlue(pixel) == qBlue(colour);
        }
    return count;
}

TEST(SymbolDrawingsTest, EveryNameTheViewsUseHasADrawing) {
    for (EntityCategory category : allEntityCategories())
        EXPECT_TRUE(Symbols::has(symbolName(category))) << symbolName(category);
    for (std::string_view name : viewSymbols) EXPECT_TRUE(Symbols::has(name)) << name;
}

// A drawing that does not parse, or ignores the tint, would show as the fallback or in black.
TEST(SymbolDrawingsTest, EveryDrawingParsesAndTakesTheTint) {
    const QRgb tint = qRgb(200, 30, 90);
    // Rendered with the same tint and size as the drawings, so a difference between the images can
    // only come from the shape.
    const QImage fallback = Symbols::pixmap("no.such.symbol", QColor(tint), 48).toImage();
    int drawings = 0;
    // The loop header has no step because it.next() in the body advances the iterator.
    for (QDirIterator it(QStringLiteral(":/symbols")); it.hasNext();) {
        const QString path = it.next();
        SCOPED_TRACE(path.toStdString());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray svg = file.readAll();
        EXPECT_TRUE(svg.contains("viewBox=\"0 0 24 24\""));
        EXPECT_FALSE(svg.contains("#000")) << "colours other than currentColor ignore the tint";
        EXPECT_TRUE(QSvgRenderer(svg).isValid());
        // completeBaseName drops only the last suffix: arrow.down.circle.svg gives
        // arrow.down.circle, where baseName would give just arrow.
        const std::string name = it.fileInfo().completeBaseName().toStdString();
        const QImage image = Symbols::pixmap(name, QColor(tint), 48).toImage();
        EXPECT_GT(pixelsOf(image, tint), 40);
        EXPECT_NE(image, fallback);
        ++drawings;
    }
    // Without this an empty resource folder would pass, as the loop would never run. The list
    // holds 29 names, so at least 29 drawings must be found.
    EXPECT_GE(drawings, static_cast<int>(std::size(viewSymbols)));
}

}  // namespace
}  // namespace tarnwick::testing
