/*
 * Puts the whole text into the view first, then walks the styled runs and formats each range in
 * place. The runs are positions in that text, so it must not change in between.
 */
#include "Tarnwick/viewer/StyledText.hpp"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include "Tarnwick/shell/Palette.hpp"
#include "Tarnwick/shell/PlainText.hpp"
#include "app/CanvasBuilder.hpp"

namespace tarnwick::StyledText {

namespace {

QFont::Weight weightOf(FontWeight weight) {
    switch (weight) {
        case FontWeight::regular:
            return QFont::Normal;
        case FontWeight::medium:
            return QFont::Medium;
        case FontWeight::semibold:
            return QFont::DemiBold;
    }
    // Reached only by a value outside the enumerators.
    return QFont::Normal;
}

}  // namespace

void set(QTextEdit& view, const CanvasText& text) {
    QTextDocument& document = *view.document();
    document.setPlainText(PlainText::fromUtf16(text.string));
    QTextCursor cursor(&document);
    // Groups the changes, so the document is laid out once and not after each run.
    cursor.beginEditBlock();
    for (const CanvasBuilder::StyledRun& run : CanvasBuilder::styledRuns(text)) {
        const RoleStyle style = roleStyle(run.role);
        QTextCharFormat character;
        QFont font = view.font();
        // Adding 0.5 rounds to the nearest whole pixel: 12.5 gives 13, 12.4 gives 12.
        font.setPixelSize(static_cast<int>(style.fontSize + 0.5));
        font.setWeight(weightOf(style.weight));
        if (style.kerning) font.setLetterSpacing(QFont::AbsoluteSpacing, *style.kerning);
        character.setFont(font);
        character.setForeground(Palette::color(style.color, view.palette()));
        QTextBlockFormat block;
        block.setLineHeight(style.lineHeightMultiple * 100, QTextBlockFormat::ProportionalHeight);
        block.setTopMargin(style.spacingBefore);
        block.setBottomMargin(style.spacingAfter);
        block.setLeftMargin(style.headIndent);
        QList<QTextOption::Tab> tabs;
        for (double stop : style.tabStops) tabs.append(QTextOption::Tab(stop, QTextOption::LeftTab));
        block.setTabPositions(tabs);
        cursor.setPosition(static_cast<int>(run.location));
        // Extends the selection from the run's start: location 10 and length 5 select 10 to 15.
        cursor.setPosition(static_cast<int>(run.location + run.length), QTextCursor::KeepAnchor);
        cursor.setCharFormat(character);
        // Applies to whole paragraphs even when partly selected, so where two runs share one, the
        // later run's spacing wins.
        cursor.mergeBlockFormat(block);
    }
    cursor.endEditBlock();
}

}  // namespace tarnwick::StyledText
