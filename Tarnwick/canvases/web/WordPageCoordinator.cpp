/*
 * Takes a Word document through its phases: load() makes a hidden web view, the page reports ready
 * and gets the file, returns its text map, is decorated with the marks and is then shown. Any
 * failure on the way ends in fallBack(), which puts a text canvas in its place. Most steps answer
 * later, so callbacks hold a weak pointer to the coordinator and compare the view or the
 * generation number, which goes up with each load, fallback and teardown. Until a new page is
 * ready, the one shown before stays up as previous_.
 */
#include "Tarnwick/canvases/web/WordPageCoordinator.hpp"

#include <cmath>

#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>

#include "Tarnwick/canvases/text/TextCanvas.hpp"
#include "Tarnwick/canvases/web/WordPageResources.hpp"
#include "Tarnwick/shell/Palette.hpp"
#include "Tarnwick/shell/PlainText.hpp"
#include "core/document/Unicode.hpp"
#include "core/preview/RenderedPageDecoration.hpp"
#include "core/preview/WordPagePolicy.hpp"

namespace tarnwick {
namespace {

QString qs(std::string_view text) { return PlainText::fromUtf8(text); }

// A JSON text as a script literal: U+2028 and U+2029 end lines in older script grammars.
QString scriptSafe(QString json) {
    json.replace(QChar(0x2028), QStringLiteral("\\u2028"));
    json.replace(QChar(0x2029), QStringLiteral("\\u2029"));
    return json;
}

// JSON numbers arrive as doubles, so a fraction is cut off: 3.7 gives 3. A missing value or
// another type gives nothing.
std::optional<std::int64_t> integer(const QJsonValue& value) {
    if (!value.isDouble()) return std::nullopt;
    return static_cast<std::int64_t>(value.toDouble());
}

// Missing or non-numeric fields count as 0 and the sides are at least 1, so an empty object gives
// a 1 by 1 rectangle at the origin.
Rect rectOf(const QJsonValue& value) {
    const QJsonObject dict = value.toObject();
    const auto number = [&](const char* key) { return dict.value(key).isDouble() ? dict.value(key).toDouble() : 0.0; };
    // The view's coordinates start at the top-left corner, as the page's do.
    return Rect{number("x"), number("y"), std::max(number("width"), 1.0), std::max(number("height"), 1.0)};
}

// Line breaks and em spaces become plain spaces, zero-width spaces go, and the ends are trimmed:
// "one", a line break, "two" and an em space give "one two". Runs of spaces inside the text are
// not merged.
std::u16string cleanedSelection(const QString& text) {
    QString joined = text.split(QChar('\n')).join(QChar(' '));
    joined.replace(QChar(0x2003), QChar(' '));
    joined.remove(QChar(0x200B));
    return PlainText::toUtf16(joined.trimmed());
}

// These words are sent to the page script by applyLooks(), so they have to agree with what the
// script expects.
const char* styleName(HighlightStyle style) {
    switch (style) {
        case HighlightStyle::masked:
            return "masked";
        case HighlightStyle::unsure:
            return "unsure";
        case HighlightStyle::kept:
            return "kept";
    }
    return "masked";
}

}  // namespace

// The renderer is itself a script, so scripts are on. No prefix is exempt, so even the start page
// has to pass the rule list.
WordPageWebView::WordPageWebView(std::shared_ptr<const RequestFilter> filter, QWidget* parent)
    : LockedWebView(std::move(filter), true, QString(), parent) {}

// One state for all coordinators: a renderer turned off by one document is off for the others too.
WordPageRenderer& WordPageRenderer::shared() {
    static WordPageRenderer renderer;
    return renderer;
}

// The first reason stands and later calls do nothing. load() checks it before making a view, and
// from then on goes straight to text.
void WordPageRenderer::turnOff(const std::string& reason) {
    WordPageRenderer& r = shared();
    if (r.offReason) return;
    r.offReason = reason;
    qCCritical(lcWordPage, "Word page renderer off for this session: %s", reason.c_str());
}

// show() sets the count back to 0, so only timeouts with no page shown in between add up. A
// timeout, a shown page and another timeout leave it at 1; two timeouts in a row reach 2 and turn
// the renderer off.
void WordPageRenderer::noteTimeout() {
    WordPageRenderer& r = shared();
    r.timeoutCount += 1;
    if (r.timeoutCount >= 2) turnOff("pages timed out " + std::to_string(r.timeoutCount) + " times");
}

// Logs each renderer name once, with the reason of its first use.
void WordPageRenderer::noteRenderer(const std::string& renderer, const std::string& reason) {
    if (shared().notedRenderers.insert(renderer).second)
        qCInfo(lcWordPage, "Word page renderer used this session: %s (%s)", renderer.c_str(), reason.c_str());
}

WordPageCoordinator::WordPageCoordinator(Desktop& desktop, QWidget& container)
    : desktop_(desktop), container_(&container), build_(desktop.queue, desktop.jobs) {}

WordPageCoordinator::~WordPageCoordinator() { tearDown(); }

// The content is left out of the copied inputs and goes to load() instead. An unchanged key means
// only the looks can differ, so the page is kept; after a teardown there is no key and the same
// content loads afresh. Content that isn't a Word page gives a null source, and load() then shows
// nothing new.
void WordPageCoordinator::update(const CanvasInputs& inputs) {
    inputs_.state = inputs.state;
    inputs_.entities = inputs.entities;
    inputs_.placeholders = inputs.placeholders;
    inputs_.callbacks = inputs.callbacks;
    if (contentKey_ && inputs.content && *contentKey_ == inputs.content->key) return applyLooks();
    const auto* body = inputs.content ? std::get_if<CanvasContent::WordPage>(&inputs.content->body) : nullptr;
    load(inputs.content, body ? body->source : nullptr);
    applyLooks();
}

void WordPageCoordinator::load(std::shared_ptr<const CanvasContent> content, std::shared_ptr<const WordPageSource> source) {
    // From here on, callbacks that carry an older number find themselves outdated and do nothing.
    const std::int64_t generation = ++generation_;
    contentKey_ = content ? std::optional(content->key) : std::nullopt;
    content_ = std::move(content);
    source_ = std::move(source);
    page_.reset();
    markIndex_ = {};
    shown_.clear();
    lastExcluded_.reset();
    build_.cancel();

    // Only a page that has been shown is worth keeping on screen. If A is shown and B is still
    // loading when C arrives, B is retired and A stays as previous_ until C is ready.
    if (phase_ == Phase::shown && webView_) {
        if (previous_) retire(previous_);
        previous_ = webView_;
    } else if (webView_) {
        retire(webView_);
    }
    webView_ = nullptr;

    if (!WordPageRenderer::shared().offReason)
        if (auto unavailable = LockedWeb::unavailableReason()) WordPageRenderer::turnOff(*unavailable);
    if (const auto& off = WordPageRenderer::shared().offReason) return fallBack(*off);
    if (!source_) return;
    // Checked before a view is made, so an oversized file is never encoded or handed to the
    // engine.
    if (static_cast<std::int64_t>(source_->data.size()) > WordPagePolicy::maximumBytes)
        return fallBack(std::string(WordPagePolicy::tooLargeReason));

    phase_ = Phase::loading;
    started_ = std::chrono::steady_clock::now();
    std::weak_ptr<WordPageCoordinator*> weak = self_;
    // Started before the view is made, so the limit covers the whole way to a shown page. The
    // timer is never stopped; the generation number makes a late one harmless, and it ends with
    // the container.
    QTimer::singleShot(static_cast<int>(WordPageRenderer::shared().timeoutSeconds * 1000), container_.data(),
                       [weak, generation] {
                           if (const auto self = weak.lock()) (*self)->watchdogFired(generation);
                       });
    auto filter = ruleList(LockedWeb::wordPageRulesIdentifier, WordPagePolicy::contentRuleList());
    if (!filter) return fallBack("the content rule list didn't compile");
    makeWebView(std::move(filter), *contentKey_);
}

// Everything the page needs, from scheme handler to decider, is in place before load() at the end.
// The helpers are children of the view or its profile and go with them.
void WordPageCoordinator::makeWebView(std::shared_ptr<const RequestFilter> filter, const std::string& key) {
    auto* view = new WordPageWebView(std::move(filter), container_);
    view->profile()->installUrlSchemeHandler(QByteArray(WordPagePolicy::scheme.data()),
                                             new WordPageSchemeHandler(view->profile()));
    auto* bridge = new WordPageBridge(view);
    auto* channel = new QWebChannel(view);
    channel->registerObject(QStringLiteral("tarnwick"), bridge);
    view->page()->setWebChannel(channel);

    std::weak_ptr<WordPageCoordinator*> weak = self_;
    QPointer<WordPageWebView> guarded(view);
    // The callbacks can outlast both sides, so each tests that the coordinator and the view still
    // exist. Messages that aren't JSON objects are dropped.
    bridge->receive = [weak, guarded](const QString& message) {
        const auto self = weak.lock();
        const QJsonDocument document = QJsonDocument::fromJson(message.toUtf8());
        if (self && guarded && document.isObject()) (*self)->handleMessage(document.object(), guarded);
    };
    view->lockedPage()->setDecider([weak, guarded](const QUrl& url, QWebEnginePage::NavigationType, bool mainFrame) {
        const auto self = weak.lock();
        return self && guarded && (*self)->decidePolicy(guarded, url, mainFrame);
    });
    QObject::connect(view->page(), &QWebEnginePage::loadingChanged, view, [weak, guarded](const QWebEngineLoadingInfo& info) {
        const auto self = weak.lock();
        if (!self || !guarded) return;
        // A finished load proves only that the page arrived, not that its scripts ran, so that is
        // asked separately.
        if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus) (*self)->checkScripts(guarded);
        if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus) (*self)->loadFailed(guarded, info.errorCode());
    });
    QObject::connect(view->page(), &QWebEnginePage::renderProcessTerminated, view,
                     [weak, guarded](QWebEnginePage::RenderProcessTerminationStatus, int) {
                         const auto self = weak.lock();
                         if (self && guarded) (*self)->processTerminated(guarded);
                     });

    view->contentKey = key;
    view->setAccessibleName(QStringLiteral("Document"));
    view->setGeometry(container_->rect());
    // Out of sight until shown, but not hidden: a hidden page's timers are slowed down.
    if (!curtain_) {
        curtain_ = new QWidget(container_);
        curtain_->setAutoFillBackground(true);
        QPalette palette = curtain_->palette();
        palette.setColor(QPalette::Window, Palette::underPageBackground(container_->palette()));
        curtain_->setPalette(palette);
    }
    curtain_->setGeometry(container_->rect());
    curtain_->show();
    // Lowering the curtain first and the view second leaves the view at the very bottom, covered
    // by the curtain. An earlier page or the fallback stays above both.
    curtain_->lower();
    view->show();
    view->lower();
    webView_ = view;
    // Both this flag and webView_ must be set before load(), because decidePolicy() tests them for
    // the page's own first navigation.
    allowsFirstLoad_ = true;
    view->load(QUrl(qs(WordPagePolicy::startURL)));
}

// The flag is cleared with the first accepted navigation, so the policy can tell that one from
// those that follow.
bool WordPageCoordinator::decidePolicy(WordPageWebView* view, const QUrl& url, bool isMainFrame) {
    const std::string text = url.toString(QUrl::FullyEncoded).toStdString();
    if (view != webView_ || !WordPagePolicy::isPageRequest(text, isMainFrame, allowsFirstLoad_)) return false;
    allowsFirstLoad_ = false;
    return true;
}

void WordPageCoordinator::checkScripts(WordPageWebView* view) {
    if (view != webView_) return;
    std::weak_ptr<WordPageCoordinator*> weak = self_;
    const std::int64_t generation = generation_;
    view->page()->runJavaScript(QStringLiteral("typeof window.tarnwick"), [weak, generation](const QVariant& result) {
        const auto self = weak.lock();
        if (!self) return;
        WordPageCoordinator& c = **self;
        // The page may have reported ready before this answer comes. The phase has then moved on,
        // and the answer no longer matters.
        if (c.generation_ != generation || c.phase_ != Phase::loading) return;
        if (result.toString() != QStringLiteral("object")) c.fallBack("the renderer scripts didn't load");
    });
}

void WordPageCoordinator::loadFailed(WordPageWebView* view, int code) {
    // A refused later navigation also reports a failure here; only the page's own load counts.
    if (view != webView_ || phase_ != Phase::loading) return;
    fallBack("the page failed to load (" + std::to_string(code) + ")");
}

// A crash turns the renderer off whichever view it came from, but only a view still in use is
// replaced. That includes the previous page, which may be the one on screen.
void WordPageCoordinator::processTerminated(WordPageWebView* view) {
    WordPageRenderer::turnOff("the web content process ended");
    if (view == webView_ || view == previous_) fallBack("the web content process ended");
}

void WordPageCoordinator::watchdogFired(std::int64_t generation) {
    // Loading, rendering and decorating all count as too slow; a page already shown or replaced by
    // text doesn't.
    if (generation != generation_ || phase_ == Phase::shown || phase_ == Phase::fallback) return;
    WordPageRenderer::noteTimeout();
    fallBack("the page took longer than 15 s");
}

// Cuts the view off before it goes: with no decider it can't navigate, and with no receiver its
// bridge leads nowhere.
void WordPageCoordinator::retire(WordPageWebView* view) {
    if (!view) return;
    view->lockedPage()->setDecider(nullptr);
    view->stop();
    if (auto* bridge = view->findChild<WordPageBridge*>()) bridge->receive = nullptr;
    view->isShowingPage = false;
    view->hide();
    // The call may come from inside one of the view's own callbacks, so deleting it at once would
    // pull it from under the running code.
    view->deleteLater();
}

// May run twice, once from dismantle() and again from the destructor; the pointers are null by
// then and retire() ignores them. Emptying the callbacks keeps the caller from being called
// afterwards.
void WordPageCoordinator::tearDown() {
    ++generation_;
    build_.cancel();
    retire(webView_);
    retire(previous_);
    webView_ = nullptr;
    previous_ = nullptr;
    removeFallback();
    phase_ = Phase::idle;
    contentKey_.reset();
    inputs_.callbacks = {};
}

// ---- The page's messages ----------------------------------------------------------------

void WordPageCoordinator::handleMessage(const QJsonObject& body, WordPageWebView* view) {
    const QJsonValue typeValue = body.value("type");
    // A view being replaced may still send messages, and they must not move the new one's phase
    // on.
    if (!typeValue.isString() || view != webView_) return;
    const QString type = typeValue.toString();
    if (type == "ready") {
        // Each step is taken only from the phase before it, so a repeated message can't start it
        // again.
        if (phase_ != Phase::loading || !source_) return;
        phase_ = Phase::rendering;
        // fromRawData() doesn't copy the file; the bytes stay valid through source_ while
        // toBase64() makes its own.
        const QByteArray base64 =
            QByteArray::fromRawData(reinterpret_cast<const char*>(source_->data.data()),
                                    static_cast<qsizetype>(source_->data.size()))
                .toBase64();
        // Base64 has no quotes, backslashes or line breaks, so it can stand in a script string
        // without escaping.
        view->page()->runJavaScript(QStringLiteral("tarnwick.start(\"") + QString::fromLatin1(base64) +
                                    QStringLiteral("\")"));
    } else if (type == "rendered") {
        if (phase_ == Phase::rendering && body.value("map").isString()) handleTextMap(body.value("map").toString(), view);
    } else if (type == "failed") {
        qCCritical(lcWordPage, "Word page: docx-preview failed: %s", qPrintable(body.value("message").toString()));
        fallBack("the renderer couldn't read the file");
    } else if (type == "decorate") {
        // The page's answer to the decorate call made in matchPage(). Missing counts become 0 and
        // don't hold up the page.
        if (phase_ != Phase::decorating) return;
        view->placedMarks = integer(body.value("placed")).value_or(0);
        view->placeholderCount = integer(body.value("placeholders")).value_or(0);
        finishShowing(view);
    } else if (type == "activate") {
        const auto finding = integer(body.value("finding"));
        // The view fills the container, so a rectangle on the page also holds in the container.
        if (phase_ == Phase::shown && finding && inputs_.callbacks.activate)
            inputs_.callbacks.activate(*finding, container_.data(), rectOf(body.value("rect")));
    } else if (type == "hover") {
        if (phase_ != Phase::shown) return;
        std::optional<std::u16string> entity;
        if (body.value("entity").isString()) entity = PlainText::toUtf16(body.value("entity").toString());
        std::weak_ptr<WordPageCoordinator*> weak = self_;
        // The callback is looked up when the posted job runs, not now, so a teardown in between
        // silences it.
        desktop_.queue.post([weak, entity] {
            const auto self = weak.lock();
            if (self && (*self)->inputs_.callbacks.hover) (*self)->inputs_.callbacks.hover(entity);
        });
    } else if (type == "select") {
        if (phase_ == Phase::shown) handleSelection(body, view);
    }
}

void WordPageCoordinator::handleTextMap(const QString& map, WordPageWebView* view) {
    if (!source_ || !content_) return;
    // Set before the job starts, so a second "rendered" message can't start another.
    phase_ = Phase::decorating;
    const std::int64_t generation = generation_;
    std::weak_ptr<WordPageCoordinator*> weak = self_;
    QPointer<WordPageWebView> guarded(view);
    build_.start(
        *contentKey_,
        [text = map.toStdString(), source = source_, content = content_](std::stop_token) {
            Built built;
            // A map that can't be decoded or matched must not let an exception out of the job; it
            // becomes a reason that matchPage() turns into a fallback.
            try {
                RenderedText rendered = RenderedText::decode(text);
                auto page = std::make_shared<RenderedPage>(
                    RenderedPage::make(std::move(rendered), source->segments.list(), source->required));
                const auto decoration = RenderedPageDecoration::make(
                    *page, content->marks, content->placeholders, RenderedPageDecoration::canvasLook,
                    [](const HighlightMark&) { return std::optional<std::u16string>(); });
                built.json = decoration.json();
                built.page = std::move(page);
            } catch (const std::exception& error) {
                built.error = RenderedText::notValidReason(error);
            }
            return built;
        },
        [weak, generation, guarded](Built built) {
            const auto self = weak.lock();
            // A new load, a fallback or a teardown may have come while the job ran, and the result
            // then belongs to a page no longer wanted.
            if (!self || (*self)->generation_ != generation || !guarded || guarded != (*self)->webView_) return;
            (*self)->matchPage(std::move(built), guarded);
        });
}

void WordPageCoordinator::matchPage(Built built, WordPageWebView* view) {
    if (built.error) return fallBack(*built.error);
    if (built.page->coverage < RenderedPage::minimumCoverage) {
        // The share is cut to a whole percentage for the message: 0.876 would read as 87%.
        const auto percent = static_cast<std::int64_t>(built.page->coverage * 100);
        return fallBack("only " + std::to_string(percent) + "% of the text could be matched on the page");
    }
    page_ = built.page;
    // One mark can fall on several stretches of the page, each with its own entry. The index is in
    // page positions, the same ones a selection reports.
    std::vector<RangeIndex<HighlightMark>::Item> items;
    for (const HighlightMark& mark : content_->marks)
        for (const Span& range : page_->ranges(mark.segmentID, mark.span))
            items.push_back({range.location, range.length, mark});
    markIndex_ = RangeIndex<HighlightMark>(std::move(items));
    view->page()->runJavaScript(QStringLiteral("tarnwick.decorate(") + scriptSafe(qs(built.json)) + QStringLiteral(")"));
}

void WordPageCoordinator::finishShowing(WordPageWebView* view) {
    const std::int64_t generation = generation_;
    // The page being replaced tells how far it was scrolled, so that the new one can open at the
    // same place. The answer comes later, and show() runs from that callback instead of the line
    // below.
    if (previous_ && previous_->isShowingPage) {
        std::weak_ptr<WordPageCoordinator*> weak = self_;
        QPointer<WordPageWebView> guarded(view);
        previous_->page()->runJavaScript(QStringLiteral("tarnwick.scrollFraction()"),
                                         [weak, generation, guarded](const QVariant& result) {
                                             const auto self = weak.lock();
                                             if (!self || !guarded) return;
                                             bool ok = false;
                                             const double fraction = result.toDouble(&ok);
                                             // A string such as "0.5" would also convert, so the
                                             // type is tested too; anything but a double means no
                                             // scrolling.
                                             const bool number = ok && result.typeId() == QMetaType::Double;
                                             (*self)->show(number ? std::optional(fraction) : std::nullopt,
                                                           generation, guarded);
                                         });
        return;
    }
    show(std::nullopt, generation, view);
}

void WordPageCoordinator::show(std::optional<double> fraction, std::int64_t generation, WordPageWebView* view) {
    // The scroll answer may come after another load has begun, so the generation and view are
    // checked again.
    if (generation != generation_ || view != webView_) return;
    // A new page starts at the top, so a fraction of 0 needs no call. 17 digits carry a double
    // over without loss.
    if (fraction && *fraction > 0)
        view->page()->runJavaScript(QStringLiteral("tarnwick.scrollToFraction(") + QString::number(*fraction, 'g', 17) +
                                    QStringLiteral(")"));
    phase_ = Phase::shown;
    view->isShowingPage = true;
    // Raised above the curtain, the fallback and the previous page before those are removed, so no
    // empty canvas shows in between.
    view->raise();
    if (previous_) retire(previous_);
    previous_ = nullptr;
    removeFallback();
    WordPageRenderer::shared().timeoutCount = 0;
    WordPageRenderer::noteRenderer("web", "docx-preview in the locked-down web view");
    qCDebug(lcWordPage, "Word page shown in %f s",
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count());
    // Earlier calls returned early because the phase wasn't shown yet, so this is the first time
    // the new page gets its looks and any waiting scroll request.
    applyLooks();
}

void WordPageCoordinator::handleSelection(const QJsonObject& body, WordPageWebView* view) {
    // Only content whose key starts with "original" offers its selections to the caller.
    if (!content_ || !content_->key.starts_with("original")) return;
    const auto start = integer(body.value("start"));
    const auto length = integer(body.value("length"));
    if (!start || !length || !body.value("text").isString()) return;
    if (*length < 1 || *length > 300) return;
    // A selection wholly inside the first mark it touches is already covered and is ignored. With
    // a mark from 10 to 20, a selection from 12 to 17 is dropped, while one from 12 to 24 goes on.
    const auto overlapping = markIndex_.entries(Span{*start, *length});
    if (!overlapping.empty() && overlapping.front()->location <= *start &&
        overlapping.front()->end() >= *start + *length)
        return;
    const std::u16string text = cleanedSelection(body.value("text").toString());
    if (text.empty() || !inputs_.callbacks.selectText) return;
    (void)view;
    inputs_.callbacks.selectText(text, container_.data(), rectOf(body.value("rect")));
}

// ---- The fallback -------------------------------------------------------------------------

CanvasInputs WordPageCoordinator::fallbackInputs() const {
    CanvasInputs inputs = inputs_;
    // This pointer points at the fallback inside the source but shares ownership of the whole
    // source, so the source lives as long as the text canvas holds its content. Callers make sure
    // that source_ is set.
    inputs.content = std::shared_ptr<const CanvasContent>(source_, &source_->fallback);
    return inputs;
}

void WordPageCoordinator::fallBack(const std::string& reason) {
    if (!container_ || !source_) return;
    // Several failures can follow one another for the same document; only the first switches to
    // text.
    if (phase_ == Phase::fallback && fallbackKey_ == contentKey_) return;
    qCInfo(lcWordPage, "Word page: text rendering instead (%s)", reason.c_str());
    WordPageRenderer::noteRenderer("text", reason);
    // Outdates the watchdog and every answer still on its way from the retired pages.
    ++generation_;
    build_.cancel();
    phase_ = Phase::fallback;
    retire(webView_);
    retire(previous_);
    webView_ = nullptr;
    previous_ = nullptr;
    // A text canvas left from the document before is used again with the new content.
    if (!fallbackView_) {
        fallbackView_ = new TextCanvas(desktop_, container_);
        fallbackView_->setGeometry(container_->rect());
        fallbackView_->show();
    }
    fallbackView_->raise();
    fallbackKey_ = contentKey_;
    applyLooks();
}

void WordPageCoordinator::removeFallback() {
    if (!fallbackView_) return;
    // The canvas is told to let go first, since its deletion waits for the event loop.
    fallbackView_->dismantle();
    fallbackView_->hide();
    fallbackView_->deleteLater();
    fallbackView_ = nullptr;
    fallbackKey_.reset();
}

// ---- Looks --------------------------------------------------------------------------------

void WordPageCoordinator::applyLooks() {
    if (phase_ == Phase::fallback) {
        // The text canvas works out for itself what changed, so it gets the full inputs each time.
        if (fallbackView_ && source_) fallbackView_->setInputs(fallbackInputs());
        return;
    }
    if (phase_ != Phase::shown || !webView_ || !content_) return;
    const HighlightState& state = inputs_.state;
    // With the same exclusions, only marks whose look or tooltip changed are sent. After a change,
    // or on a page's first pass, every mark is sent.
    const bool unchanged = lastExcluded_ && *lastExcluded_ == state.excluded;
    lastExcluded_ = state.excluded;

    QJsonArray entries;
    for (const HighlightMark& mark : content_->marks) {
        const HighlightLook look = HighlightLook::of(mark, state);
        const auto entity = inputs_.entities->find(mark.entityID);
        const auto placeholder = inputs_.placeholders->find(mark.entityID);
        const std::string tooltip = highlightTooltip(
            entity == inputs_.entities->end() ? nullptr : &entity->second,
            placeholder == inputs_.placeholders->end() ? std::nullopt : std::optional(placeholder->second), look.style);
        const ShownLook now{look, tooltip};
        const auto before = shown_.find(mark.findingID);
        if (unchanged && before != shown_.end() && before->second == now) continue;
        shown_[mark.findingID] = now;
        // Each entry is the finding's number, style, emphasis and tooltip, in the order the page
        // script reads them, such as [7, "masked", false, "..."].
        entries.append(QJsonArray{static_cast<double>(mark.findingID), QString::fromLatin1(styleName(look.style)),
                                  look.emphasized, qs(tooltip)});
    }
    if (!entries.isEmpty())
        webView_->page()->runJavaScript(
            QStringLiteral("tarnwick.setLooks(") +
            scriptSafe(QString::fromUtf8(QJsonDocument(entries).toJson(QJsonDocument::Compact))) + QStringLiteral(")"));

    // Each token is served once. It isn't cleared by load(), so a new page doesn't repeat an old
    // scroll, while a request made during loading waits until the page is shown. The looks go
    // first, so the finding is already styled when it comes into view.
    if (state.request && (!requestToken_ || *requestToken_ != state.request->token)) {
        requestToken_ = state.request->token;
        webView_->page()->runJavaScript(QStringLiteral("tarnwick.reveal(") + QString::number(state.request->findingID) +
                                        QStringLiteral(")"));
    }
}

}  // namespace tarnwick
