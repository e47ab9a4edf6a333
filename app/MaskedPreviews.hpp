#pragma once
// The masked view's file: what export would write with the current decisions, rendered in the
// background after requests pause, published on the file item, and deleted once it is not needed.

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "app/FileItem.hpp"
#include "app/MainQueue.hpp"
#include "core/document/Options.hpp"
#include "core/preview/Debouncer.hpp"
#include "core/preview/PreviewFiles.hpp"

namespace tarnwick {

class MaskedPreviews {
public:
    static constexpr double delay = 0.4;

    // On the main thread; `files` and `queue` must outlive the service.
    MaskedPreviews(PreviewFiles& files, MainQueue& queue);
    // Shuts down.
    ~MaskedPreviews();
    MaskedPreviews(const MaskedPreviews&) = delete;
    MaskedPreviews& operator=(const MaskedPreviews&) = delete;

    // Renders the item's masked copy once requests for it have paused, unless the preview for
    // this revision and these options is already shown or on its way. Ready items with a
    // document only.
    void request(const std::shared_ptr<FileItem>& item, const RenderOptions& options);
    // Drops what is pending for the item and deletes its previews.
    void forget(FileItem& item);
    // Drops everything and deletes the launch folder; the items are left as they are.
    void forgetAll();
    // At quit (and on SIGTERM): drops what is pending, waits for renders still running and
    // deletes the launch folder. Later requests do nothing.
    void shutdown();

    static std::string key(std::int64_t revision, const RenderOptions& options);

private:
    struct Result;
    void start(const std::shared_ptr<FileItem>& item, DocumentBox box, std::string key, ReplacementMap replacements,
               RenderOptions options, std::string fileName);
    void finish(const std::shared_ptr<FileItem>& item, const std::string& id, const std::string& key, Result result);

    OwningThread owner_;
    PreviewFiles& files_;
    MainQueue& queue_;
    std::map<std::string, std::unique_ptr<Debouncer>> debouncers_;
    std::map<std::string, std::string> requested_;
    bool shutDown_ = false;
    // Tells tasks in the main queue whether the service is alive.
    std::shared_ptr<MaskedPreviews*> self_ = std::make_shared<MaskedPreviews*>(this);
    // Last: destroyed first, so no render outlives the service.
    BackgroundJobs jobs_;
};

}  // namespace tarnwick
