/*
 * Shows the licence notices in a read-only text sheet. The constructor fills the text from
 * notices(), which decodes each file strictly and joins those that could be read, then adds the
 * shared footer.
 */
#include "Tarnwick/help/AcknowledgementsView.hpp"

#include <optional>

#include <QFile>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QStringDecoder>
#include <QStringList>
#include <QTextDocument>
#include <QVBoxLayout>

#include "Tarnwick/help/HelpSheetFooter.hpp"
#include "Tarnwick/settings/TextStyle.hpp"

namespace tarnwick {

namespace {

std::optional<QString> readUtf8(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = file.readAll();
    // Stateless makes a character cut off at the end of the file count as an error, where a
    // stateful decoder would wait for more bytes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder returns a lazy result, and converting it to QString does the work; with auto
    // here, hasError would be asked before anything was decoded.
    QString text = decoder(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

}  // namespace

QString AcknowledgementsView::notices(const QString& folder) {
    QStringList parts;
    if (auto text = readUtf8(folder + QStringLiteral("/Acknowledgements.txt"))) parts.push_back(*text);
    // The rule of 32 dashes is as long as the heading above it.
    if (auto text = readUtf8(folder + QStringLiteral("/ONNXRuntime-ThirdPartyNotices.txt")))
        parts.push_back(QStringLiteral("ONNX Runtime third-party notices\n") + QString(32, u'-') + u'\n' + *text);
    // An empty but readable file still counts as a part, so this message means that neither file
    // could be read.
    if (parts.isEmpty()) return QStringLiteral("Acknowledgements are missing from this build.");
    return parts.join(QStringLiteral("\n\n"));
}

AcknowledgementsView::AcknowledgementsView(Desktop&, QWidget* parent) : QDialog(parent), text_(new QPlainTextEdit(this)) {
    setWindowTitle(QStringLiteral("Acknowledgements"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    text_->setReadOnly(true);
    // Comes after setReadOnly, which resets these flags and would drop selection by keyboard.
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text_->setFrameShape(QFrame::NoFrame);
    text_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    text_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    text_->document()->setDocumentMargin(20);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // A little under the callout size, so the notices' hundred-column lines fit the sheet.
    TextStyle::apply(*text_, TextStyle::Style::caption);
    // Only the size is taken from the style just applied; the family stays fixed-pitch, which
    // keeps columns in the notices aligned.
    font.setPointSizeF(text_->font().pointSizeF());
    text_->setFont(font);
    text_->setBackgroundVisible(false);
    text_->viewport()->setAutoFillBackground(false);
    text_->setPlainText(notices());
    text_->setAccessibleName(QStringLiteral("Acknowledgements"));
    layout->addWidget(text_, 1);

    finishHelpSheet(*this, *layout, QSize(640, 560));
}

}  // namespace tarnwick
