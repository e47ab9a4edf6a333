/*
 * Builds the help sheet that explains the program, from a fixed table of sections. Each entry
 * becomes a row with a symbol beside a title and wrapped text, and the rows share one scrolling
 * column with a link to the acknowledgements. The footer is added outside that column, so "Done"
 * stays in view while the text scrolls. The link opens a second sheet on top of this one.
 */
#include "Tarnwick/help/HowItWorksView.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "Tarnwick/help/AcknowledgementsView.hpp"
#include "Tarnwick/help/HelpSheetFooter.hpp"
#include "Tarnwick/settings/TextStyle.hpp"
#include "Tarnwick/shell/Palette.hpp"
#include "Tarnwick/shell/PlainText.hpp"
#include "Tarnwick/shell/Symbols.hpp"

namespace tarnwick {

namespace {

// Points at string literals, which last for the whole run, so nothing here is owned or freed.
struct Section {
    std::string_view symbol;
    const char* title;
    const char* body;
};

constexpr Section sections[] = {
    {"lock.shield", "Everything stays on this computer",
     "Tarnwick reads and writes files only on this computer and never sends files, or anything else, anywhere. "
     "There are no accounts and no analytics."},
    {"magnifyingglass", "It looks for personal data in three ways at once",
     "A privacy model built into Tarnwick (OpenAI\u2019s open Privacy Filter, run entirely on this computer) reads the "
     "whole document for names, addresses, contact details, personal dates, account numbers and secrets. On-device "
     "language tools add organisations and places, and rules with checksums confirm card, bank and ID numbers. "
     "Tarnwick uses all three together and marks the matches it is less sure about as Unsure."},
    {"person.text.rectangle", "It replaces it with placeholders",
     "Each item gets a typed placeholder such as [PERSON_1] or [EMAIL_2]. The same person gets the same placeholder "
     "throughout a file, so an AI tool can still follow the document. The mapping is not saved anywhere and cannot "
     "be used to restore the masked text."},
    {"checklist", "You review before anything is saved",
     "Every detection is highlighted in the document and listed with a checkbox. Click a highlight or untick it to "
     "keep the text; select text to mask something that was missed. Switch to Masked to see the copy that Export "
     "will save."},
    {"doc.on.doc", "Your original is never changed",
     "The masked copy is saved as a new file, for example contract.tarned.docx. PDFs and images are rebuilt so that "
     "hidden text cannot be copied out from under the black boxes."},
    {"exclamationmark.triangle", "Detection can miss things",
     "No automatic tool finds everything: unusual names, handwriting, text inside embedded images and context that "
     "identifies someone indirectly can go unnoticed. Read the masked copy (Masked, in the toolbar) before you share "
     "the file."},
};

QWidget* section(const Section& content, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    auto* symbol = new QLabel(row);
    symbol->setPixmap(Symbols::pixmap(content.symbol, Palette::accent(row->palette()), 22, row->devicePixelRatioF()));
    // The fixed width lines up the texts of all rows whatever the symbol's shape: they start 28 +
    // 12 = 40 pixels into the row.
    symbol->setFixedWidth(28);
    symbol->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    layout->addWidget(symbol, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    QLabel* title = PlainText::label(QString::fromUtf8(content.title), row);
    TextStyle::apply(*title, TextStyle::Style::headline);
    texts->addWidget(title);
    QLabel* body = PlainText::label(QString::fromUtf8(content.body), row);
    // Without wrapping, each body would be one very long line, and the sheet has no horizontal
    // scroll bar to reach the rest of it.
    body->setWordWrap(true);
    TextStyle::secondary(*body);
    texts->addWidget(body);
    layout->addLayout(texts, 1);
    return row;
}

}  // namespace

HowItWorksView::HowItWorksView(Desktop& desktop, QWidget* parent) : QDialog(parent), desktop_(desktop) {
    setWindowTitle(QStringLiteral("How Tarnwick works"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* scroll = new QScrollArea(this);
    // Keeps the content as wide as the viewport, which gives the wrapped labels their width; the
    // horizontal bar can be off because of this.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(18);
    QLabel* title = PlainText::label(QStringLiteral("How Tarnwick works"), content);
    TextStyle::apply(*title, TextStyle::Style::title2);
    column->addWidget(title);
    for (const Section& entry : sections) column->addWidget(section(entry, content));

    auto* link = new QPushButton(QStringLiteral("Acknowledgements"), content);
    link->setFlat(true);
    link->setCursor(Qt::PointingHandCursor);
    // Push buttons in a dialog are auto-default unless told otherwise, so a focused link would
    // take Return from "Done". Space still presses it.
    link->setAutoDefault(false);
    // With the border gone, the underline is what shows that the link has the keyboard focus.
    link->setStyleSheet(QStringLiteral("QPushButton { color: palette(link); border: none; padding: 0; text-align: left; }"
                                       "QPushButton:focus { text-decoration: underline; }"));
    connect(link, &QPushButton::clicked, this, &HowItWorksView::showAcknowledgements);
    // Left alignment keeps the button at its own width; otherwise it would fill the column, and a
    // click far from the words would open the sheet.
    column->addWidget(link, 0, Qt::AlignLeft);
#ifdef TARNWICK_WEB_ADDRESS
    // Present only when the build defines the address, which has to be a string literal for
    // QStringLiteral to accept it. It is plain text to select and copy, not a link.
    QLabel* address = PlainText::label(QStringLiteral(TARNWICK_WEB_ADDRESS), content);
    TextStyle::apply(*address, TextStyle::Style::callout);
    TextStyle::secondary(*address);
    address->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(address);
#endif
    // Takes up spare height, so the rows stay together at the top when the content is shorter than
    // the viewport.
    column->addStretch(1);
    scroll->setWidget(content);
    layout->addWidget(scroll, 1);

    finishHelpSheet(*this, *layout, QSize(520, 560));
}

void HowItWorksView::showAcknowledgements() {
    // A further request while a sheet is held does nothing, so two are not stacked.
    if (acknowledgements_) return;
    acknowledgements_ = new AcknowledgementsView(desktop_, this);
    acknowledgements_->setAttribute(Qt::WA_DeleteOnClose);
    // finished is emitted for "Done" and for Escape alike. deleteLater waits for the event loop,
    // so the sheet isn't destroyed while it is still emitting its own signal.
    connect(acknowledgements_, &QDialog::finished, acknowledgements_, &QObject::deleteLater);
    // open returns at once, unlike exec, so the sheet has to live on the heap; this dialog is its
    // parent and deletes it if it goes first.
    acknowledgements_->open();
}

}  // namespace tarnwick
