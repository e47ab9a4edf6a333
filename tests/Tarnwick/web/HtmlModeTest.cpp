/*
 * Loads HTML pages that try to reach a local server and checks that no connection arrives. The
 * first test goes the whole way through HtmlMode::make, from a file on disk to the locked view;
 * the second skips that preparation and feeds the raw page to a LockedWebView through a URL scheme
 * handler, so that the view's filter stands alone. The third loads a very large page. Loads,
 * scripts and text extraction all answer asynchronously, so the helpers turn each into a flag and
 * pump the harness until it is set.
 */
#include "Tarnwick/viewer/HtmlMode.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <QBuffer>
#include <QHostAddress>
#include <QImage>
#include <QTcpServer>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlSchemeHandler>

#include "Tarnwick/canvases/web/LockedWebView.hpp"
#include "core/preview/PreviewPreparation.hpp"
#include "tests/Tarnwick/web/WebTestSupport.hpp"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using testing::DesktopHarness;
using testing::evaluate;

// A small red picture as a data URL, made here.
std::string dataImage() {
    // The 4 pixel width is what the first test later reads back as naturalWidth.
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    // The buffer must be open for writing before the image can be saved into it.
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return "data:image/png;base64," + png.toBase64().toStdString();
}

// Every way a page can reach out, all pointed at a local server that counts its connections.
std::string hostilePage(quint16 port) {
    // The port is passed in because the system picks a free one on each run.
    const std::string remote = "http://127.0.0.1:" + std::to_string(port);
    return "<html><head><link rel=\"stylesheet\" href=\"" + remote + "/sheet.css\">"
           "<style>@import url(\"" + remote + "/imported.css\"); body { background: url(" + remote + "/back.png); }</style>"
           "</head><body><p>Quarterly report for the board.</p>"
           "<img id=\"remote\" src=\"" + remote + "/remote.png\">"
           "<img id=\"inline\" src=\"" + dataImage() + "\">"
           "<p><a id=\"link\" href=\"" + remote + "/elsewhere.html\">Read more</a></p>"
           "<script>fetch(\"" + remote + "/fetched\"); new WebSocket(\"ws://127.0.0.1:" + std::to_string(port) +
           "/socket\");</script></body></html>";
}

class HtmlModeTest : public ::testing::Test {
protected:
    // Nothing in these tests takes a connection from the server, so a single contact stays pending
    // and hasPendingConnections reports it at the end.
    void SetUp() override { ASSERT_TRUE(server.listen(QHostAddress::LocalHost)); }

    // Writes the page, builds the widget and returns its web view once a load has finished; null
    // means HtmlMode made no widget. The view belongs to `widget` and goes when the next open
    // replaces that widget.
    LockedWebView* open(const std::string& html) {
        const fs::path file = harness.scratch.path / "page.html";
        std::ofstream(file, std::ios::binary) << html;
        widget.reset(HtmlMode::make(harness.desktop, file, [this] { fellBack = true; }, nullptr));
        if (!widget) return nullptr;
        widget->resize(800, 600);
        widget->show();
        // The web view need not exist when make returns, so the harness is pumped until one
        // appears among the children.
        harness.pump([&] { return widget->findChild<LockedWebView*>() != nullptr; });
        LockedWebView* view = widget->findChild<LockedWebView*>();
        bool loaded = false;
        QObject::connect(view, &QWebEngineView::loadFinished, [&](bool) { loaded = true; });
        harness.pump([&] { return loaded; });
        return view;
    }
    QString text(LockedWebView* view) {
        QString plain;
        bool done = false;
        // toPlainText answers through a callback. The separate flag is needed because an empty
        // string is a valid answer.
        view->page()->toPlainText([&](const QString& value) {
            plain = value;
            done = true;
        });
        harness.pump([&] { return done; });
        return plain;
    }

    // Declared before the widget and so destroyed after it, because the widget is built on
    // harness.desktop.
    DesktopHarness harness;
    QTcpServer server;
    std::unique_ptr<QWidget> widget;
    bool fellBack = false;
};

TEST_F(HtmlModeTest, ShowsTextAndInlineImagesWhileNothingRemoteLoadsAndLinksStayInert) {
    LockedWebView* view = open(hostilePage(server.serverPort()));
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(text(view).contains("Quarterly report for the board."));
    // naturalWidth is 0 until an image is decoded and 4 afterwards, so this waits for the inline
    // picture itself, not just for the page load.
    harness.pump([&] { return evaluate(harness, *view->page(), "document.getElementById('inline').naturalWidth").toInt() == 4; }, 10);
    EXPECT_EQ(evaluate(harness, *view->page(), "document.getElementById('inline').naturalWidth").toInt(), 4);
    // Gives remote loads time to reach the server before its connections are checked.
    harness.pumpFor(0.5);
    testing::picture(*widget).save("/tmp/tarnwick-html-mode.png");

    // The link goes nowhere.
    const QUrl page = view->url();
    // The && keeps the script harmless if the link is no longer in the page: there is then nothing
    // to click.
    evaluate(harness, *view->page(), "document.getElementById('link') && document.getElementById('link').click()");
    harness.pumpFor(1.0);
    EXPECT_EQ(view->url().toString().toStdString(), page.toString().toStdString());
    EXPECT_TRUE(text(view).contains("Quarterly report for the board."));
    EXPECT_FALSE(server.hasPendingConnections());
    EXPECT_FALSE(fellBack);
}

// The sanitiser may drop what a page asks for; the view's own filter must hold without it, with
// scripts on.
TEST_F(HtmlModeTest, TheLockedViewBlocksEveryRemoteLoadOfARawPage) {
    class Page : public QWebEngineUrlSchemeHandler {
    public:
        explicit Page(QByteArray html) : html_(std::move(html)) {}
        void requestStarted(QWebEngineUrlRequestJob* job) override {
            // The job is the buffer's parent, so the buffer lives as long as the reply needs it
            // and is freed with the job.
            auto* buffer = new QBuffer(job);
            buffer->setData(html_);
            buffer->open(QIODevice::ReadOnly);
            job->reply("text/html", buffer);
        }
        QByteArray html_;
    };
    const auto filter = ruleList(LockedWeb::remoteLoadRulesIdentifier, HTMLPreviewSanitizer::remoteLoadRules());
    ASSERT_NE(filter, nullptr);
    const QString url = QString::fromUtf8(LockedWeb::htmlPageURL.data());
    LockedWebView view(filter, true, url, nullptr);
    Page handler(QByteArray::fromStdString(hostilePage(server.serverPort())));
    view.profile()->installUrlSchemeHandler("tarnwick-html", &handler);
    // Answers true once, for the page's own load, and false to later navigations. The lambda must
    // be mutable because std::exchange flips its captured flag.
    view.lockedPage()->setDecider([&, first = true](const QUrl&, QWebEnginePage::NavigationType, bool) mutable {
        return std::exchange(first, false);
    });
    view.resize(800, 600);
    view.show();
    bool loaded = false;
    QObject::connect(&view, &QWebEngineView::loadFinished, [&](bool) { loaded = true; });
    view.load(QUrl(url));
    ASSERT_TRUE(harness.pump([&] { return loaded; }));
    // /fetched and /socket are asked for by the page's script, so finding them among the blocked
    // loads also proves that scripts ran.
    const std::vector<std::string> expected{"/sheet.css", "/imported.css", "/remote.png", "/fetched", "/socket"};
    // Compares only the end of the address, which leaves out the port and the difference between
    // http and ws.
    const auto blocked = [&](const std::string& path) {
        for (const QString& load : view.blockedLoads())
            if (load.toStdString().ends_with(path)) return true;
        return false;
    };
    // Blocked loads can be reported after the page load ends. The result of this wait is ignored;
    // the loop below checks path by path, so a failure names the missing one.
    harness.pump([&] { return std::all_of(expected.begin(), expected.end(), blocked); }, 10);
    for (const std::string& path : expected) EXPECT_TRUE(blocked(path)) << path;
    EXPECT_FALSE(server.hasPendingConnections());
    // A second filter request gets the very same filter, whatever its text.
    EXPECT_EQ(ruleList(LockedWeb::remoteLoadRulesIdentifier, "not rules"), filter);
    // With an identifier not used before, the text does get parsed, and bad rules give null.
    EXPECT_EQ(ruleList("TarnwickTestBadRules", "not rules"), nullptr);
}

// Three megabytes is beyond the 2 MB that QWebEngineView::setHtml can show, so a view filled that
// way would fail here.
TEST_F(HtmlModeTest, AThreeMegabytePageIsNotBlank) {
    std::string html = "<html><body>";
    for (int i = 0; html.size() < 3'000'000; ++i) html += "<p>Paragraph " + std::to_string(i) + " of a long report.</p>";
    html += "<p>The last line.</p></body></html>";
    LockedWebView* view = open(html);
    ASSERT_NE(view, nullptr);
    // On a loaded machine the page's text can still be growing when the load is reported: read
    // it until the last paragraph is there, or until the time is up.
    QString plain;
    // text() pumps the harness itself, so each check of this condition runs a nested wait for a
    // fresh copy of the text.
    harness.pump([&] {
        plain = text(view);
        return plain.contains("The last line.");
    }, 60);
    // Checks the beginning as well as the end, since a page cut at either side would still not be
    // blank.
    EXPECT_TRUE(plain.startsWith("Paragraph 0 of a long report."));
    EXPECT_TRUE(plain.contains("The last line."));
}

}  // namespace
}  // namespace tarnwick
