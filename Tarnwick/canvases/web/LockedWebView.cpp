/*
 * Builds web views that refuse by default. Each view makes its own profile, puts a
 * RequestInterceptor on it for every load and a LockedPage on top for every navigation. The
 * interceptor asks a RequestFilter compiled from a JSON rule list, which ruleList() keeps by
 * identifier so that views can share it. The page asks a decider set by its owner, and without one
 * it goes nowhere.
 */
#include "Tarnwick/canvases/web/LockedWebView.hpp"

#include <unistd.h>

#include <cstdlib>

#include <QContextMenuEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QWebEngineDownloadRequest>
#include <QWebEngineFileSystemAccessRequest>
#include <QWebEngineFullScreenRequest>
#include <QWebEngineProfile>
#include <QWebEngineRegisterProtocolHandlerRequest>
#include <QWebEngineSettings>
#include <QWebEngineUrlScheme>

#include "Tarnwick/shell/PlainText.hpp"
#include "core/preview/WordPagePolicy.hpp"

Q_LOGGING_CATEGORY(lcFileViewer, "FileViewer")
Q_LOGGING_CATEGORY(lcWordPage, "WordPage")

namespace tarnwick {

namespace LockedWeb {

void registerSchemes() {
    // Neither secure nor local: the engine would then drop remote loads itself (as mixed content, or
    // as local content reaching out) before the request filter sees and records them.
    for (std::string_view name : {WordPagePolicy::scheme, htmlScheme}) {
        QWebEngineUrlScheme scheme(QByteArray(name.data(), static_cast<qsizetype>(name.size())));
        scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
        scheme.setFlags({});
        QWebEngineUrlScheme::registerScheme(scheme);
    }
}

// Only an effective user id of 0 is a problem. The variable must be exactly "1" to count, while
// the flag may stand anywhere among the engine's flags.
std::optional<std::string> unavailableReason() {
    if (::geteuid() != 0) return std::nullopt;
    const char* disable = std::getenv("QTWEBENGINE_DISABLE_SANDBOX");
    if (disable && std::string_view(disable) == "1") return std::nullopt;
    const char* flags = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (flags && std::string_view(flags).find("--no-sandbox") != std::string_view::npos) return std::nullopt;
    return "the web engine can't run as root without its sandbox switch";
}

}  // namespace LockedWeb

// One bad entry rejects the whole list, since a list with a rule left out could let through what
// it was meant to block. The rules keep their order, on which blocks() depends.
std::shared_ptr<const RequestFilter> RequestFilter::compile(std::string_view encoded) {
    QJsonParseError error;
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray(encoded.data(), static_cast<qsizetype>(encoded.size())), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) return nullptr;
    auto filter = std::make_shared<RequestFilter>();
    for (const QJsonValue& value : document.array()) {
        const QJsonObject trigger = value.toObject().value("trigger").toObject();
        const QString type = value.toObject().value("action").toObject().value("type").toString();
        const QJsonValue expression = trigger.value("url-filter");
        if (!expression.isString() || (type != "block" && type != "ignore-previous-rules")) return nullptr;
        // WebKit matches url-filter without regard to case unless told otherwise.
        const bool caseSensitive = trigger.value("url-filter-is-case-sensitive").toBool(false);
        auto pattern = Pattern::tryCompile(PlainText::toUtf16(expression.toString()),
                                           caseSensitive ? Pattern::none : Pattern::caseInsensitive);
        if (!pattern) return nullptr;
        filter->rules_.push_back(Rule{std::move(*pattern), type == "block"});
    }
    return filter;
}

// Goes through all the rules without stopping, because a later match overrides an earlier one. If
// rule 1 blocks and rule 2 ignores the previous rules, a URL matching both passes and one matching
// only rule 1 is blocked. A URL that matches nothing passes.
bool RequestFilter::blocks(std::u16string_view url) const {
    bool blocked = false;
    for (const Rule& rule : rules_)
        if (rule.filter.foundIn(url)) blocked = rule.block;
    return blocked;
}

std::shared_ptr<const RequestFilter> ruleList(std::string_view identifier, std::string_view encoded) {
    // std::less<> lets the map be searched with a string_view, without making a string for each
    // lookup.
    static std::map<std::string, std::shared_ptr<const RequestFilter>, std::less<>> cache;
    if (const auto found = cache.find(identifier); found != cache.end()) return found->second;
    auto filter = RequestFilter::compile(encoded);
    if (filter) cache.emplace(std::string(identifier), filter);
    return filter;
}

RequestInterceptor::RequestInterceptor(std::shared_ptr<const RequestFilter> filter, QString allowedPrefix,
                                       QObject* parent)
    : QWebEngineUrlRequestInterceptor(parent), filter_(std::move(filter)), allowedPrefix_(std::move(allowedPrefix)) {}

void RequestInterceptor::interceptRequest(QWebEngineUrlRequestInfo& info) {
    const QString url = info.requestUrl().toString(QUrl::FullyEncoded);
    // Every string starts with the empty string, so without the first test an empty prefix would
    // let every request through.
    if (!allowedPrefix_.isEmpty() && url.startsWith(allowedPrefix_)) return;
    // A missing filter blocks everything outside the prefix rather than nothing.
    if (!filter_ || filter_->blocks(PlainText::toUtf16(url))) {
        info.block(true);
        std::lock_guard lock(mutex_);
        blocked_.push_back(url);
    }
}

std::vector<QString> RequestInterceptor::blockedLoads() const {
    // Returns a copy made under the lock, so the caller can read it while further loads are being
    // refused.
    std::lock_guard lock(mutex_);
    return blocked_;
}

// These requests wait for an answer from the program, and each gets a refusal at once, so the user
// is never asked.
LockedPage::LockedPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {
    connect(this, &QWebEnginePage::featurePermissionRequested, this,
            [this](const QUrl& origin, Feature feature) {
                setFeaturePermission(origin, feature, PermissionDeniedByUser);
            });
    connect(this, &QWebEnginePage::fullScreenRequested, this,
            [](QWebEngineFullScreenRequest request) { request.reject(); });
    connect(this, &QWebEnginePage::fileSystemAccessRequested, this,
            [](QWebEngineFileSystemAccessRequest request) { request.reject(); });
    connect(this, &QWebEnginePage::registerProtocolHandlerRequested, this,
            [](QWebEngineRegisterProtocolHandlerRequest request) { request.reject(); });
}

bool LockedPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    // Without a decider every navigation is refused, so an owner can shut the page by setting an
    // empty one.
    return decider_ && decider_(url, type, isMainFrame);
}

LockedWebView::LockedWebView(std::shared_ptr<const RequestFilter> filter, bool allowsJavaScript,
                             QString allowedPrefix, QWidget* parent)
    : QWebEngineView(parent), profile_(new QWebEngineProfile(this)) {
    // A profile made without a storage name is off the record; the cookie and cache settings say
    // the same outright, so both stay in memory.
    profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    profile_->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    profile_->setSpellCheckEnabled(false);
    connect(profile_, &QWebEngineProfile::downloadRequested, this,
            [](QWebEngineDownloadRequest* download) { download->cancel(); });
    interceptor_ = new RequestInterceptor(std::move(filter), std::move(allowedPrefix), this);
    // The profile doesn't take ownership of the interceptor, which is therefore a child of the
    // view. It is installed before the page exists, so no load can come ahead of it.
    profile_->setUrlRequestInterceptor(interceptor_);

    QWebEngineSettings* settings = profile_->settings();
    using S = QWebEngineSettings;
    // Set on the profile, these are the defaults of the page made from it below. Scripts are the
    // one setting left to the caller.
    settings->setAttribute(S::JavascriptEnabled, allowsJavaScript);
    for (S::WebAttribute off :
         {S::JavascriptCanOpenWindows, S::JavascriptCanAccessClipboard, S::JavascriptCanPaste, S::LocalStorageEnabled,
          S::LocalContentCanAccessRemoteUrls, S::LocalContentCanAccessFileUrls, S::HyperlinkAuditingEnabled,
          S::ErrorPageEnabled, S::PluginsEnabled, S::FullScreenSupportEnabled, S::ScreenCaptureEnabled,
          S::WebGLEnabled, S::Accelerated2dCanvasEnabled, S::AutoLoadIconsForPage, S::TouchIconsEnabled,
          S::AllowRunningInsecureContent, S::AllowGeolocationOnInsecureOrigins,
          S::AllowWindowActivationFromJavaScript, S::DnsPrefetchEnabled, S::PdfViewerEnabled,
          S::NavigateOnDropEnabled, S::FocusOnNavigationEnabled})
        settings->setAttribute(off, false);
    settings->setAttribute(S::PlaybackRequiresUserGesture, true);
    settings->setUnknownUrlSchemePolicy(S::DisallowUnknownUrlSchemes);

    page_ = new LockedPage(profile_, this);
    setPage(page_);
    setAcceptDrops(false);
    setContextMenuPolicy(Qt::DefaultContextMenu);
}

LockedWebView::~LockedWebView() {
    // The page must go before the profile it was made with.
    delete page_;
    // Deleting a child takes it off its parent's list, so the base class doesn't delete the page
    // or the profile a second time.
    delete profile_;
}

QMenu* LockedWebView::makeContextMenu() {
    auto* menu = new QMenu(this);
    // The action belongs to the page and the menu only shows it, so deleting the menu leaves it in
    // place.
    QAction* copy = page_->action(QWebEnginePage::Copy);
    copy->setText(QStringLiteral("Copy"));
    menu->addAction(copy);
    return menu;
}

void LockedWebView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = makeContextMenu();
    // popup() returns while the menu is still open, so the menu has to delete itself on closing;
    // otherwise one would pile up on the view for each right click.
    menu->setAttribute(Qt::WA_DeleteOnClose, true);
    menu->popup(event->globalPos());
}

}  // namespace tarnwick
