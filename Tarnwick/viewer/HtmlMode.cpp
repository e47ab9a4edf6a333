/*
 * Shows an HTML file by serving its sanitised text from memory at a single address. `make` returns
 * null before building anything if web views or the request filter are unavailable. Otherwise
 * HtmlPreview starts out empty, reads and sanitises the file in a task, and then creates the view,
 * installs the handler and loads the page. If the render process ends later, the preview drops its
 * view and calls the fallback.
 */
#include "Tarnwick/viewer/HtmlMode.hpp"

#include <fstream>

#include <QBuffer>
#include <QPointer>
#include <QVBoxLayout>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlSchemeHandler>

#include "Tarnwick/canvases/web/LockedWebView.hpp"
#include "Tarnwick/shell/KeyedTask.hpp"
#include "Tarnwick/shell/PlainText.hpp"
#include "core/document/TextDecoding.hpp"
#include "core/document/Unicode.hpp"
#include "core/preview/PreviewPreparation.hpp"

namespace tarnwick::HtmlMode {
namespace {

QString pageURL() { return PlainText::fromUtf8(LockedWeb::htmlPageURL); }

// Serves the one sanitised page and nothing else.
class PageHandler : public QWebEngineUrlSchemeHandler {
public:
    PageHandler(QByteArray html, QObject* parent) : QWebEngineUrlSchemeHandler(parent), html_(std::move(html)) {}
    void requestStarted(QWebEngineUrlRequestJob* job) override {
        // The whole encoded URL must match, so another path or an added query gets UrlNotFound.
        if (job->requestUrl().toString(QUrl::FullyEncoded) != pageURL())
            return job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        // The job owns the buffer, which must stay readable until the reply has been sent. The
        // data is set before opening, because QBuffer refuses it while open.
        auto* buffer = new QBuffer(job);
        buffer->setData(html_);
        buffer->open(QIODevice::ReadOnly);
        job->reply(QByteArrayLiteral("text/html; charset=utf-8"), buffer);
    }

private:
    QByteArray html_;
};

QByteArray readSanitised(const std::filesystem::path& file) {
    std::string bytes(static_cast<std::size_t>(readLimit), '\0');
    std::ifstream in(file, std::ios::binary);
    in.read(bytes.data(), readLimit);
    // A full read keeps the stream good and the whole buffer. A shorter file sets the fail state,
    // and gcount gives the true length: 1,200 bytes shrink the buffer to 1,200. A file that didn't
    // open gives 0 and so an empty page.
    bytes.resize(in ? static_cast<std::size_t>(readLimit) : static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    const std::u16string page = HTMLPreviewSanitizer::sanitize(DecodedText::decode(std::string_view(bytes)).string);
    // Encoded as UTF-8 whatever the file used, to match the charset that PageHandler announces.
    return QByteArray::fromStdString(unicode::toUtf8(page));
}

class HtmlPreview : public QWidget {
public:
    HtmlPreview(Desktop& desktop, const std::filesystem::path& file, std::shared_ptr<const RequestFilter> filter,
                std::function<void()> fallback, QWidget* parent)
        : QWidget(parent), filter_(std::move(filter)), fallback_(std::move(fallback)), loading_(desktop.queue, desktop.jobs) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        loading_.start(
            PlainText::toUtf8(PlainText::fromPath(file)), [file](std::stop_token) { return readSanitised(file); },
            [this](QByteArray html) { showPage(std::move(html)); });
    }

private:
    void showPage(QByteArray html) {
        auto* view = new LockedWebView(filter_, false, pageURL(), this);
        // Installing doesn't pass ownership, so the handler is made a child of the profile that
        // calls it.
        view->profile()->installUrlSchemeHandler(QByteArray(LockedWeb::htmlScheme.data()),
                                                 new PageHandler(std::move(html), view->profile()));
        view->setAccessibleName(QStringLiteral("Web page"));
        view->lockedPage()->setDecider([this](const QUrl& url, QWebEnginePage::NavigationType, bool mainFrame) {
            // The page's own load is the only navigation ever allowed.
            const bool allowed = allowsInitialLoad_ && mainFrame && url.toString(QUrl::FullyEncoded) == pageURL();
            // Used up by the first load, so a later navigation to the same address is refused too.
            if (allowed) allowsInitialLoad_ = false;
            return allowed;
        });
        connect(view->page(), &QWebEnginePage::renderProcessTerminated, this,
                [this, view](QWebEnginePage::RenderProcessTerminationStatus, int) {
                    // Ignores a signal from a view that has already been dropped.
                    if (view != view_) return;
                    qCCritical(lcFileViewer, "HTML viewer: the web content process ended; showing text");
                    // The decider captures `this`, while the view lives on until the event loop
                    // deletes it. It isn't deleted directly because its own page is sending this
                    // signal.
                    view_->lockedPage()->setDecider(nullptr);
                    view_->deleteLater();
                    view_ = nullptr;
                    // Comes last because the fallback may have this whole preview replaced.
                    if (fallback_) fallback_();
                });
        layout()->addWidget(view);
        view_ = view;
        // Must be set before load, or the decider would refuse the page itself.
        allowsInitialLoad_ = true;
        view->load(QUrl(pageURL()));
    }

    std::shared_ptr<const RequestFilter> filter_;
    std::function<void()> fallback_;
    QPointer<LockedWebView> view_;
    bool allowsInitialLoad_ = false;
    KeyedTask<QByteArray> loading_;
};

}  // namespace

// Null means the caller must show something else itself; `fallback` isn't called for that and
// serves only a view that fails later.
QWidget* make(Desktop& desktop, const std::filesystem::path& file, std::function<void()> fallback, QWidget* parent) {
    if (const auto reason = LockedWeb::unavailableReason()) {
        qCWarning(lcFileViewer, "HTML viewer: %s; showing text", reason->c_str());
        return nullptr;
    }
    auto filter = ruleList(LockedWeb::remoteLoadRulesIdentifier, HTMLPreviewSanitizer::remoteLoadRules());
    if (!filter) {
        qCCritical(lcFileViewer, "HTML viewer: content rule list didn't compile; showing text");
        return nullptr;
    }
    return new HtmlPreview(desktop, file, std::move(filter), std::move(fallback), parent);
}

}  // namespace tarnwick::HtmlMode
