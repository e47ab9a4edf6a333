/*
 * Picks a read-only view from a file's extension and, for all but PDFs, puts it up empty and fills
 * it when a background task delivers. The work half of each task captures copies and touches no
 * widget. The delivery half checks through a QPointer that its view still exists, since a newer
 * file or a message may have replaced it. showFile resets the old file's state and records the new
 * URL before it starts anything, because the task keys and the HTML fallback both read that URL.
 */
#include "Tarnwick/viewer/FileViewer.hpp"

#include <QFontDatabase>
#include <QLabel>
#include <QLoggingCategory>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTableView>
#include <QTextEdit>
#include <QVBoxLayout>

#include "Tarnwick/canvases/pdf/PdfPagesView.hpp"
#include "Tarnwick/shell/Palette.hpp"
#include "Tarnwick/shell/PlainText.hpp"
#include "Tarnwick/viewer/DelimitedTable.hpp"
#include "Tarnwick/viewer/HtmlMode.hpp"
#include "Tarnwick/viewer/PreviewContainer.hpp"
#include "Tarnwick/viewer/StyledText.hpp"
#include "Tarnwick/viewer/TextReading.hpp"
#include "app/CanvasBuilder.hpp"
#include "core/document/Unicode.hpp"
#include "core/preview/PreviewPreparation.hpp"

Q_LOGGING_CATEGORY(fileViewerLog, "FileViewer")

namespace tarnwick {

namespace {

// A picture scaled down to fit, never up, centred.
class ImageView final : public QWidget {
public:
    using QWidget::QWidget;
    // Only stores the picture and asks for a repaint; all scaling is done in paintEvent, so a
    // resize needs no new decode.
    void setImage(QImage image) {
        image_ = std::move(image);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        // Until the background decode delivers a picture there is nothing to draw.
        if (image_.isNull()) return;
        QSizeF size = image_.deviceIndependentSize();
        // A 1000 x 500 picture in a 400 x 400 view is too wide, so it scales to 400 x 200 and is
        // drawn at (0, 100). A 200 x 100 picture fits and keeps its size, drawn at (100, 150).
        if (size.width() > width() || size.height() > height()) size.scale(QSizeF(this->size()), Qt::KeepAspectRatio);
        const QRectF target((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(), size.height());
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, image_);
    }

private:
    QImage image_;
};

// Gives the extension without its dot and in lower case, so "Notes.TXT" gives "txt". A path
// without an extension gives an empty string; it is tested first because substr(1) throws on an
// empty string.
std::u16string extensionOf(const std::filesystem::path& url) {
    const std::u16string extension = url.extension().u16string();
    return unicode::lowercased(extension.empty() ? extension : extension.substr(1));
}

// Files a reader of their own would show as written text.
bool isWrittenText(std::u16string_view extension) {
    // Compared exactly against lower-case entries, so the caller must pass what extensionOf
    // returns.
    for (std::u16string_view text : {u"txt", u"text", u"md", u"markdown", u"mdown", u"log"})
        if (extension == text) return true;
    return false;
}

// Runs in the background and turns both kinds of caught exception into a message for the user. The
// result holds either a text or a message, and the receiver decides by whether `text` is set.
FileViewer::BuiltText buildStructuredText(const std::filesystem::path& url, const Tarnwick& tarnwick) {
    std::shared_ptr<MaskableDocument> document;
    try {
        document = tarnwick.open(url);
    } catch (const DocumentError& error) {
        return {std::nullopt, unicode::fromUtf8(FileViewer::openFailedPrefix + error.errorDescription())};
    } catch (const std::exception& error) {
        return {std::nullopt, unicode::fromUtf8(FileViewer::openFailedPrefix + std::string(error.what()))};
    }
    const std::vector<Segment>& segments = document->segments();
    // Holds views instead of copies, so `document` must outlive each use of the lookup below. If
    // an id occurs twice, try_emplace keeps the first text.
    std::map<std::int64_t, std::u16string_view> texts;
    for (const Segment& segment : segments) texts.try_emplace(segment.id, segment.text);
    const DocumentOutline outline =
        DocumentOutline::build(DocumentOutline::SegmentInfo::of(segments), document->contextLayout());
    const SegmentTextLookup lookup = [&texts](std::int64_t id) -> std::optional<std::u16string_view> {
        const auto found = texts.find(id);
        if (found == texts.end()) return std::nullopt;
        return found->second;
    };
    return {CanvasText::make(outline, lookup), {}};
}

}  // namespace

FileViewer::FileViewer(Desktop& desktop, QWidget* parent)
    : QWidget(parent), desktop_(desktop), container_(new PreviewContainer({480, 320}, this)),
      textTask_(desktop.queue, desktop.jobs), structuredTask_(desktop.queue, desktop.jobs),
      imageTask_(desktop.queue, desktop.jobs), tableTask_(desktop.queue, desktop.jobs) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(container_);
    // Ignored in both directions makes the surrounding layout disregard the size hint, so a wide
    // view inside can't force the window to grow.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
}

// Cancels the loads while the members are still intact; showImage's delivery uses a plain `this`.
FileViewer::~FileViewer() { reset(); }

QWidget* FileViewer::content() const { return container_->content(); }

void FileViewer::showFile(const std::filesystem::path& url, const Tarnwick& tarnwick) {
    // An empty currentURL_ equals no path, so after reset the same file is loaded again.
    if (currentURL_ == url) return;
    // Must come before the assignment: reset clears currentURL_, and taskKey would then build keys
    // without a path.
    reset();
    currentURL_ = url;
    // Records the mode chosen from the extension, not the view that ends up on screen. It stays
    // `web` when an HTML file falls back to structured text, and reset leaves it as it was.
    viewer_ = previewViewer(extensionOf(url));
    switch (*viewer_) {
        case PreviewViewer::quickLook:
            showWithoutQuickLook(url, tarnwick);
            break;
        case PreviewViewer::pdf:
            showPdf(url);
            break;
        case PreviewViewer::image:
            showImage(url);
            break;
        case PreviewViewer::table:
            showTable(url);
            break;
        case PreviewViewer::json:
        case PreviewViewer::plainText:
            showText(url, *viewer_);
            break;
        case PreviewViewer::web:
            showHtml(url, tarnwick);
            break;
        case PreviewViewer::structuredText:
            showStructuredText(url, tarnwick);
            break;
    }
}

void FileViewer::reset() {
    textTask_.cancel();
    structuredTask_.cancel();
    imageTask_.cancel();
    tableTask_.cancel();
    // Clearing this and currentURL_ also disarms a pending HTML fallback, which returns early
    // without them.
    webTarnwick_.reset();
    currentURL_.reset();
}

void FileViewer::dismantle() {
    reset();
    // The old view is hidden now and deleted once control returns to the event loop.
    container_->setContent(nullptr);
}

// Joins mode and path, as in "text:/tmp/a.txt", so a key differs by file as well as by mode. It
// reads currentURL_, which showFile must have set.
std::string FileViewer::taskKey(std::string_view mode) const {
    return std::string(mode) + ":" + (currentURL_ ? currentURL_->string() : std::string());
}

// There is no Quick Look here: written text shows as plain text, documents a format reads as
// structured text.
void FileViewer::showWithoutQuickLook(const std::filesystem::path& url, const Tarnwick& tarnwick) {
    const std::u16string extension = extensionOf(url);
    // Written text is tested first, so an "md" file shows as plain text even if a format could
    // read it too.
    if (isWrittenText(extension))
        showText(url, PreviewViewer::plainText);
    else if (tarnwick.formats.formatForExtension(unicode::toUtf8(extension)))
        showStructuredText(url, tarnwick);
    else
        showMessage(QString::fromUtf8(noReader));
}

// Replaces whatever the container holds, which is how showPdf and showImage take down a view they
// have already put up.
void FileViewer::showMessage(const QString& text) {
    auto* view = new QWidget;
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(24, 0, 24, 0);
    QLabel* label = PlainText::label(text, view);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Palette::color(ColorToken::secondaryLabel, palette));
    label->setPalette(palette);
    // Equal stretches above and below keep the label in the vertical middle.
    layout->addStretch();
    layout->addWidget(label);
    layout->addStretch();
    container_->setContent(view);
}

void FileViewer::showPdf(const std::filesystem::path& url) {
    auto* view = new PdfPagesView(desktop_);
    container_->setContent(view);
    // Opened right here and not through a task, so a failure is known at once and the message
    // replaces the view just added.
    if (!view->open(url)) showMessage(QString::fromUtf8(pdfUnreadable));
}

void FileViewer::showImage(const std::filesystem::path& url) {
    auto* view = new ImageView;
    container_->setContent(view);
    imageTask_.start(
        taskKey("image"),
        [url](std::stop_token) {
            // The worker makes a QImage because, unlike a QPixmap, it may be created outside the
            // GUI thread.
            const auto bytes = CanvasBuilder::readPrefix(url, TextReading::noLimit);
            // An unreadable file and bytes that don't decode both end as a null image, and so in
            // the same message.
            if (!bytes) return QImage();
            return QImage::fromData(bytes->data(), static_cast<int>(bytes->size()));
        },
        [this, view = QPointer<ImageView>(view)](QImage image) {
            if (!view) return;
            if (image.isNull())
                showMessage(QString::fromUtf8(imageUnreadable));
            else
                view->setImage(std::move(image));
        });
}

QPlainTextEdit* FileViewer::makePlainTextView() {
    auto* view = new QPlainTextEdit;
    view->setReadOnly(true);
    // Must follow setReadOnly, which sets these flags itself and would drop selection by keyboard.
    view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    view->setUndoRedoEnabled(false);
    view->setFrameShape(QFrame::NoFrame);
    view->document()->setDocumentMargin(12);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // One point smaller than the general font, so 13 becomes 12. A font sized in pixels reports
    // -1, which would give -2; the floor of 1 keeps the size valid.
    font.setPointSizeF(std::max(1.0, QFontDatabase::systemFont(QFontDatabase::GeneralFont).pointSizeF() - 1));
    view->setFont(font);
    container_->setContent(view);
    return view;
}

QTextEdit* FileViewer::makeTextView() {
    auto* view = new QTextEdit;
    view->setReadOnly(true);
    view->setAcceptRichText(false);
    view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    view->setUndoRedoEnabled(false);
    view->setFrameShape(QFrame::NoFrame);
    view->document()->setDocumentMargin(12);
    // StyledText::set starts each run from this font, so the family chosen here carries over to
    // the styled text.
    view->setFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont));
    container_->setContent(view);
    return view;
}

void FileViewer::showText(const std::filesystem::path& url, PreviewViewer mode) {
    QPlainTextEdit* view = makePlainTextView();
    const std::u16string extension = extensionOf(url);
    const bool json = mode == PreviewViewer::json;
    // Matters only in JSON mode, where it is passed to the formatter.
    const bool lineDelimited = extension == u"jsonl" || extension == u"ndjson";
    textTask_.start(
        taskKey("text"),
        [url, json, lineDelimited](std::stop_token) {
            TextReading::Read read = TextReading::read(url, TextReading::byteLimit);
            std::u16string text = json ? JSONPretty::format(read.text, u"  ", lineDelimited) : std::move(read.text);
            // Added after the formatting, so the JSON formatter never sees words that aren't in
            // the file. A file of 5,000,000 bytes shows what its first 4,000,000 decode to, then
            // an empty line and the note.
            if (read.cut) {
                text += u"\n\n";
                text += TextReading::cutNote;
            }
            return text;
        },
        [view = QPointer<QPlainTextEdit>(view)](std::u16string text) {
            if (view) view->setPlainText(PlainText::fromUtf16(text));
        });
}

void FileViewer::showStructuredText(const std::filesystem::path& url, const Tarnwick& tarnwick) {
    QTextEdit* view = makeTextView();
    // `tarnwick` is captured by value, because the caller's reference need not last until the
    // worker runs.
    structuredTask_.start(
        taskKey("structured"), [url, tarnwick](std::stop_token) { return buildStructuredText(url, tarnwick); },
        [view = QPointer<QTextEdit>(view)](BuiltText built) {
            if (!view) return;
            if (built.text)
                StyledText::set(*view, *built.text);
            else
                view->setPlainText(PlainText::fromUtf16(built.message));
        });
}

void FileViewer::showTable(const std::filesystem::path& url) {
    QTableView* view = DelimitedTable::makeView(nullptr);
    // The view owns the model, so both go together and the QPointer check on the view below also
    // covers the raw `model` pointer.
    auto* model = new DelimitedTable(view);
    view->setModel(model);
    container_->setContent(view);
    const std::u16string extension = extensionOf(url);
    tableTask_.start(
        taskKey("table"),
        [url, extension](std::stop_token) {
            // Read without a byte limit; the table is bounded by rows instead. The limit of
            // 200,000 counts the header, which leaves at most 199,999 data rows.
            const std::u16string text = TextReading::read(url, TextReading::noLimit).text;
            // The delimiter is chosen from the beginning of the text alone. A text shorter than
            // the sample is used whole, since substr stops at its end.
            const std::u16string_view sample = std::u16string_view(text).substr(0, DelimitedText::sniffedCharacters);
            const char16_t delimiter = DelimitedText::delimiter(extension, sample);
            return Table{DelimitedText::rows(text, delimiter, tableRowLimit)};
        },
        [view = QPointer<QTableView>(view), model](Table table) {
            if (view) model->fill(std::move(table.rows), *view);
        });
}

void FileViewer::showHtml(const std::filesystem::path& url, const Tarnwick& tarnwick) {
    // Kept in the viewer for a fallback that may run long after this call returned, and where
    // reset can withdraw it.
    webTarnwick_ = tarnwick;
    // When the web view gives up later, the same file shows as structured text.
    auto fallback = [self = QPointer<FileViewer>(this), url] {
        // The call can come after the viewer is gone, has been reset or shows another file; it
        // must then leave the screen alone.
        if (!self || self->currentURL_ != url || !self->webTarnwick_) return;
        qCCritical(fileViewerLog) << "HTML viewer: the web content process ended; showing text";
        const Tarnwick facade = *self->webTarnwick_;
        self->showStructuredText(url, facade);
    };
    if (QWidget* web = HtmlMode::make(desktop_, url, std::move(fallback), nullptr)) {
        container_->setContent(web);
        return;
    }
    qCCritical(fileViewerLog) << "HTML viewer: content rule list didn't compile; showing text";
    // No web view exists here, so nothing will call the fallback and the text is started directly.
    showStructuredText(url, tarnwick);
}

}  // namespace tarnwick
