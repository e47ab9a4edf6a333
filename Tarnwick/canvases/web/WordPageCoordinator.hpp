#pragma once
// The state of one Word-page canvas: the page views it owns, the phases a document version walks
// through (loading, rendering, decorating, shown, or the text-canvas fallback), the conversation
// with the renderer page, the looks sent to it, and the bookkeeping shared by all Word-page canvases
// of the run. Every step that outlives its call carries the generation it started in.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <QJsonObject>
#include <QPointer>

#include "Tarnwick/canvases/DocumentCanvas.hpp"
#include "Tarnwick/canvases/web/LockedWebView.hpp"
#include "Tarnwick/shell/KeyedTask.hpp"
#include "app/CanvasBuilder.hpp"
#include "core/preview/RenderedPage.hpp"
#include "core/preview/WordPagePolicy.hpp"

namespace tarnwick {

// One page view per document version.
class WordPageWebView : public LockedWebView {
public:
    WordPageWebView(std::shared_ptr<const RequestFilter> filter, QWidget* parent);

    bool isShowingPage = false;
    std::int64_t placedMarks = 0;
    std::int64_t placeholderCount = 0;
    std::string contentKey;
};

// The object the page reaches over the web channel: one method, one JSON message per call.
class WordPageBridge : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    std::function<void(const QString&)> receive;
    Q_INVOKABLE void post(const QString& message) {
        if (receive) receive(message);
    }
};

// Shared by every Word-page canvas of the run; main thread only.
struct WordPageRenderer {
    std::optional<std::string> offReason;
    int timeoutCount = 0;
    std::set<std::string> notedRenderers;
    // Seconds from the start of a load to the time-out.
    double timeoutSeconds = WordPagePolicy::renderTimeoutSeconds;

    static WordPageRenderer& shared();
    static void turnOff(const std::string& reason);
    static void noteTimeout();
    static void noteRenderer(const std::string& renderer, const std::string& reason);
};

class WordPageCoordinator {
public:
    enum class Phase { idle, loading, rendering, decorating, shown, fallback };

    WordPageCoordinator(Desktop& desktop, QWidget& container);
    ~WordPageCoordinator();
    WordPageCoordinator(const WordPageCoordinator&) = delete;
    WordPageCoordinator& operator=(const WordPageCoordinator&) = delete;

    // The canvas's inputs changed: restyle, or load when the content's key is new.
    void update(const CanvasInputs& inputs);
    void tearDown();

    Phase phase() const { return phase_; }
    WordPageWebView* webView() const { return webView_; }
    DocumentCanvas* fallbackView() const { return fallbackView_; }

private:
    struct ShownLook {
        HighlightLook look;
        std::string tooltip;
        friend bool operator==(const ShownLook&, const ShownLook&) = default;
    };
    struct Built {
        std::shared_ptr<const RenderedPage> page;
        std::string json;
        std::optional<std::string> error;
    };

    void load(std::shared_ptr<const CanvasContent> content, std::shared_ptr<const WordPageSource> source);
    void makeWebView(std::shared_ptr<const RequestFilter> filter, const std::string& key);
    bool decidePolicy(WordPageWebView* view, const QUrl& url, bool isMainFrame);
    void checkScripts(WordPageWebView* view);
    void loadFailed(WordPageWebView* view, int code);
    void processTerminated(WordPageWebView* view);
    void watchdogFired(std::int64_t generation);
    void retire(WordPageWebView* view);

    void handleMessage(const QJsonObject& body, WordPageWebView* view);
    void handleTextMap(const QString& map, WordPageWebView* view);
    void matchPage(Built built, WordPageWebView* view);
    void finishShowing(WordPageWebView* view);
    void show(std::optional<double> fraction, std::int64_t generation, WordPageWebView* view);
    void handleSelection(const QJsonObject& body, WordPageWebView* view);

    void fallBack(const std::string& reason);
    void removeFallback();
    void applyLooks();
    CanvasInputs fallbackInputs() const;

    Desktop& desktop_;
    QPointer<QWidget> container_;
    // Covers a page that is loading while nothing else is on screen.
    QPointer<QWidget> curtain_;
    Phase phase_ = Phase::idle;
    std::optional<std::string> contentKey_;
    std::shared_ptr<const CanvasContent> content_;
    std::shared_ptr<const WordPageSource> source_;
    QPointer<WordPageWebView> webView_;
    QPointer<WordPageWebView> previous_;
    std::shared_ptr<const RenderedPage> page_;
    RangeIndex<HighlightMark> markIndex_;
    std::int64_t generation_ = 0;
    bool allowsFirstLoad_ = false;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    CanvasInputs inputs_;
    std::map<std::int64_t, ShownLook> shown_;
    std::optional<std::int64_t> requestToken_;
    std::optional<std::set<std::u16string>> lastExcluded_;
    QPointer<DocumentCanvas> fallbackView_;
    std::optional<std::string> fallbackKey_;
    KeyedTask<Built> build_;
    // Held weakly by every continuation.
    std::shared_ptr<WordPageCoordinator*> self_ = std::make_shared<WordPageCoordinator*>(this);
};

}  // namespace tarnwick
