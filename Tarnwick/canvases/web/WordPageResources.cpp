/*
 * Finds the folder that holds the renderer page's files and answers the web engine's requests from
 * it. A request's URL becomes a resource name and then a MIME type through the policy, and only
 * then a path, so a name the policy doesn't know never reaches the disk.
 */
#include "Tarnwick/canvases/web/WordPageResources.hpp"

#include <QBuffer>
#include <QFile>
#include <QWebEngineUrlRequestJob>

#include "Tarnwick/shell/PlainText.hpp"
#include "core/preview/WordPagePolicy.hpp"
#include "model/ModelLocator.hpp"

namespace tarnwick {

namespace WordPageResources {
namespace {

std::optional<std::filesystem::path>& replacement() {
    static std::optional<std::filesystem::path> folder;
    return folder;
}

}  // namespace

std::filesystem::path folder() {
    if (replacement()) return *replacement();
    // The search runs once, but the replacement is checked before it on each call, so setFolder
    // still takes effect after a first lookup, and passing nullopt brings the found folder back.
    static const std::filesystem::path found = [] {
        const auto resources = ApplicationFolders::current().resources;
        if (resources && std::filesystem::is_directory(*resources / WordPagePolicy::resourceFolder))
            return *resources / WordPagePolicy::resourceFolder;
        return std::filesystem::path(TARNWICK_SOURCE_RESOURCES) / WordPagePolicy::resourceFolder;
    }();
    return found;
}

void setFolder(std::optional<std::filesystem::path> folder) { replacement() = std::move(folder); }

}  // namespace WordPageResources

void WordPageSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    const std::string url = job->requestUrl().toString(QUrl::FullyEncoded).toStdString();
    const auto name = WordPagePolicy::resourceName(url);
    const auto mime = name ? WordPagePolicy::mimeType(*name) : std::nullopt;
    if (!name || !mime) return job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    // The bridge script comes from Qt's own resources, so a replacement folder doesn't need a
    // copy.
    QFile file(*name == WordPagePolicy::bridgeScript
                   ? QStringLiteral(":/qtwebchannel/qwebchannel.js")
                   : PlainText::fromPath(WordPageResources::folder() / std::string(*name)));
    if (!file.open(QIODevice::ReadOnly)) return job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    // The job is the parent, so the buffer outlives this call and goes when the job does.
    auto* buffer = new QBuffer(job);
    buffer->setData(file.readAll());
    // readAll returns whatever it got before an error, so without this check a cut-off file would
    // be sent as complete.
    if (file.error() != QFileDevice::NoError) return job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    buffer->open(QIODevice::ReadOnly);
    job->reply(QByteArray(mime->data(), static_cast<qsizetype>(mime->size())), buffer);
}

}  // namespace tarnwick
