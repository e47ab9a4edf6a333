#pragma once
// Every web view of the program goes through here. Page content is hostile and the engine gets
// no security updates, so the boundary is: an off-the-record profile, a request filter that lets
// only the allowed schemes through (compiled once per identifier and kept), scripts only where the
// caller asks, one navigation per view, and no windows, full screen, plugins, permissions or drops.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QLoggingCategory>
#include <QWebEnginePage>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

#include "core/document/Pattern.hpp"

class QMenu;
class QWebEngineProfile;

Q_DECLARE_LOGGING_CATEGORY(lcFileViewer)
Q_DECLARE_LOGGING_CATEGORY(lcWordPage)

namespace tarnwick {

namespace LockedWeb {

inline constexpr std::string_view htmlScheme = "tarnwick-html";
inline constexpr std::string_view htmlPageURL = "tarnwick-html://preview/index.html";
inline constexpr std::string_view wordPageRulesIdentifier = "TarnwickWordPageRules";
inline constexpr std::string_view remoteLoadRulesIdentifier = "TarnwickBlockRemoteLoads";

// The program's URL schemes. Must run before the QApplication is made.
void registerSchemes();

// Why web views can't be used in this run, or nothing. As root the engine needs its sandbox
// switch (QTWEBENGINE_DISABLE_SANDBOX=1) or it ends the process.
std::optional<std::string> unavailableReason();

}  // namespace LockedWeb

// A content-rule list (WebKit's JSON: "block" and "ignore-previous-rules" actions on url-filter
// expressions) as a filter: the last matching rule decides.
class RequestFilter {
public:
    // Nothing when the text is not such a list or an expression doesn't compile.
    static std::shared_ptr<const RequestFilter> compile(std::string_view encoded);
    bool blocks(std::u16string_view url) const;

private:
    struct Rule {
        Pattern filter;
        bool block;
    };
    std::vector<Rule> rules_;
};

// The filter of an identifier, compiled on its first successful request and kept for the run; the
// rule text of later requests is not looked at. A failure keeps nothing, so the next request tries
// again. Main thread.
std::shared_ptr<const RequestFilter> ruleList(std::string_view identifier, std::string_view encoded);

// Refuses what the filter blocks, except `allowedPrefix` (the view's own page), and remembers the
// refused URLs.
class RequestInterceptor : public QWebEngineUrlRequestInterceptor {
public:
    RequestInterceptor(std::shared_ptr<const RequestFilter> filter, QString allowedPrefix, QObject* parent);
    void interceptRequest(QWebEngineUrlRequestInfo& info) override;
    std::vector<QString> blockedLoads() const;

private:
    std::shared_ptr<const RequestFilter> filter_;
    QString allowedPrefix_;
    mutable std::mutex mutex_;
    std::vector<QString> blocked_;
};

// A page that asks its owner about every navigation and opens nothing else.
class LockedPage : public QWebEnginePage {
public:
    using Decider = std::function<bool(const QUrl& url, NavigationType type, bool isMainFrame)>;
    LockedPage(QWebEngineProfile* profile, QObject* parent);
    void setDecider(Decider decider) { decider_ = std::move(decider); }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }

private:
    Decider decider_;
};

// A web view with its own off-the-record profile and locked page. The caller installs its scheme
// handler on profile() and sets the page's decider before it loads anything.
class LockedWebView : public QWebEngineView {
public:
    LockedWebView(std::shared_ptr<const RequestFilter> filter, bool allowsJavaScript, QString allowedPrefix,
                  QWidget* parent);
    ~LockedWebView() override;

    QWebEngineProfile* profile() const { return profile_; }
    LockedPage* lockedPage() const { return page_; }
    std::vector<QString> blockedLoads() const { return interceptor_->blockedLoads(); }
    // The context menu: "Copy" and nothing else.
    QMenu* makeContextMenu();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    QWebEngineProfile* profile_;
    RequestInterceptor* interceptor_;
    LockedPage* page_;
};

}  // namespace tarnwick
