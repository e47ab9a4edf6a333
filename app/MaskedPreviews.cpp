/*
 * Renders masked copies of files off the main thread and publishes them on their items. A request
 * waits in the item's debouncer, crosses from the timer thread to the main queue, starts a job
 * that renders and writes the file, and returns through the main queue to finish. The maps are
 * touched on the main thread only; requested_ holds the newest key per item, and finish discards a
 * result whose key no longer matches it. Tasks and jobs hold the service and the items weakly, so
 * either may go away while work is under way.
 */
#include "app/MaskedPreviews.hpp"

#include <exception>

#include "app/AppModel.hpp"
#include "core/document/SafeWrite.hpp"
#include "core/document/UncheckedContent.hpp"

namespace tarnwick {

// Carries a job's outcome to finish: the written file on success, the exception on failure.
struct MaskedPreviews::Result {
    std::optional<std::filesystem::path> url;
    std::exception_ptr error;
};

MaskedPreviews::MaskedPreviews(PreviewFiles& files, MainQueue& queue) : files_(files), queue_(queue) {}

MaskedPreviews::~MaskedPreviews() { shutdown(); }

// Revision 7 with metadata removed and attachments kept starts with "7|meta-|" and ends with
// "|attach+". An option that changes the render must appear here, or changing it would leave the
// old preview standing.
std::string MaskedPreviews::key(std::int64_t revision, const RenderOptions& options) {
    return std::to_string(revision) + "|" + (options.removeMetadata ? "meta-" : "meta+") + "|" +
           std::string(rawValue(options.imageRedactionStyle)) + "|" +
           (options.removeUnreadableAttachments ? "attach-" : "attach+");
}

void MaskedPreviews::request(const std::shared_ptr<FileItem>& item, const RenderOptions& options) {
    owner_.check();
    if (shutDown_ || item->status().kind != FileItem::Status::Kind::ready || !item->box()) return;
    std::optional<MaskPlan> plan = item->maskPlan();
    if (!plan) return;
    std::string wanted = key(item->revision(), options);
    if (item->maskedPreviewKey() == wanted && item->maskedPreviewURL()) return;
    const auto pending = requested_.find(item->id());
    // The preparing flag matters: after a failed render requested_ still holds the key, but the
    // flag is off, so asking again retries.
    if (pending != requested_.end() && pending->second == wanted && item->isPreparingMaskedPreview()) return;
    // Replacing the key makes a render already running for an older one stale.
    requested_[item->id()] = wanted;
    item->setPreparingMaskedPreview(true);

    // One debouncer per item, so requests for one file do not hold back another. The entry also
    // marks the item as known: finish takes a missing entry to mean that it was forgotten.
    std::unique_ptr<Debouncer>& debouncer = debouncers_[item->id()];
    if (!debouncer) debouncer = std::make_unique<Debouncer>(delay, queue_.timers());
    // Runs on the timer thread: hand over to the main thread, where the service's state lives.
    debouncer->schedule([queue = &queue_, weak = std::weak_ptr<MaskedPreviews*>(self_), weakItem = std::weak_ptr(item),
                         box = *item->box(), wanted = std::move(wanted), replacements = std::move(plan->replacements), options,
                         fileName = OutputNaming::maskedURL(item->url()).filename().string()]() mutable {
        queue->post([weak, weakItem, box = std::move(box), wanted = std::move(wanted),
                     replacements = std::move(replacements), options, fileName = std::move(fileName)]() mutable {
            // Locked here on the main thread, where the service is also destroyed, so it cannot
            // vanish during the call.
            const auto self = weak.lock();
            const auto item = weakItem.lock();
            if (!self || !item) return;
            (*self)->start(item, std::move(box), std::move(wanted), std::move(replacements), options, std::move(fileName));
        });
    });
}

// Hands the inputs to a job thread. The id is copied out of the item so that finish can clean up
// even when the item is gone.
void MaskedPreviews::start(const std::shared_ptr<FileItem>& item, DocumentBox box, std::string key, ReplacementMap replacements,
                           RenderOptions options, std::string fileName) {
    if (shutDown_) return;
    // Items stay on the main thread: the job holds them weakly.
    jobs_.start([files = &files_, queue = &queue_, weak = std::weak_ptr<MaskedPreviews*>(self_),
                 weakItem = std::weak_ptr(item),
                 box = std::move(box), id = item->id(), key = std::move(key), replacements = std::move(replacements),
                 options, fileName = std::move(fileName)](std::stop_token) {
        Result result;
        // Everything thrown is kept for finish, since an exception leaving the thread would
        // terminate the process.
        try {
            Bytes bytes;
            {
                // Held for the render only; the file is written without blocking other users of
                // the document.
                std::lock_guard guard(*box.lock);
                bytes = box.document->render(replacements, options);
            }
            // A fresh numbered folder, so a canvas never reads a file being written.
            const std::filesystem::path url = files->reserveURL(id, fileName);
            // A failed write gives up the reserved place, then the outer handler records the
            // error.
            try {
                SafeWrite::Options write;
                write.permissionLimit = 0600;
                SafeWrite::writeNewFile(bytes, [&url](const SafeWrite::TakenTest&) { return url; }, write);
                result.url = url;
            } catch (...) {
                files->remove(url);
                throw;
            }
        } catch (...) {
            result.error = std::current_exception();
        }
        queue->post([weak, weakItem, id, key, result = std::move(result)]() mutable {
            const auto self = weak.lock();
            if (!self) return;  // the launch folder went with the service
            (*self)->finish(weakItem.lock(), id, key, std::move(result));
        });
    });
}

void MaskedPreviews::finish(const std::shared_ptr<FileItem>& item, const std::string& id, const std::string& key,
                            Result result) {
    const auto wanted = requested_.find(id);
    // If revision 4 is requested while revision 3 renders, the result for 3 fails the key test and
    // its file is removed. The preparing flag stays on, because the render for 4 is still to come.
    const bool current = item && !shutDown_ && debouncers_.contains(id) && wanted != requested_.end() && wanted->second == key;
    if (!current) {
        if (result.url) files_.remove(*result.url);
        // A render that ended after its file was forgotten may have made the file's folder again.
        if (!debouncers_.contains(id)) files_.removeFolder(id);
        return;
    }
    // On failure the earlier URL and key stay on the item, so its previous preview remains
    // available.
    if (result.error) {
        item->setMaskedPreviewError(AppModel::errorMessage(result.error));
    } else {
        // The item points at the new file before the old one is deleted, so it never names a
        // removed file.
        const std::optional<std::filesystem::path> previous = item->maskedPreviewURL();
        item->setMaskedPreviewURL(result.url);
        item->setMaskedPreviewKey(key);
        item->setMaskedPreviewError(std::nullopt);
        if (previous && previous != result.url) files_.remove(*previous);
    }
    item->setPreparingMaskedPreview(false);
}

// Cancelling reaches only a request still waiting. A render already running finds its entries gone
// in finish, which then deletes its file and folder.
void MaskedPreviews::forget(FileItem& item) {
    owner_.check();
    if (const auto found = debouncers_.find(item.id()); found != debouncers_.end()) {
        found->second->cancel();
        debouncers_.erase(found);
    }
    requested_.erase(item.id());
    files_.removeFolder(item.id());
    item.setMaskedPreviewURL(std::nullopt);
    item.setMaskedPreviewKey(std::nullopt);
    item.setMaskedPreviewError(std::nullopt);
    item.setPreparingMaskedPreview(false);
}

// Does not wait for running renders; finish removes their files as they arrive.
void MaskedPreviews::forgetAll() {
    owner_.check();
    for (auto& [id, debouncer] : debouncers_) debouncer->cancel();
    debouncers_.clear();
    requested_.clear();
    files_.removeAll();
}

void MaskedPreviews::shutdown() {
    owner_.check();
    // Set first, so hand-overs still in the main queue start no new job. Calling shutdown again,
    // as the destructor does, finds nothing left to drop.
    shutDown_ = true;
    for (auto& [id, debouncer] : debouncers_) debouncer->cancel();
    debouncers_.clear();
    requested_.clear();
    // Renders cannot be interrupted; wait for them so none writes after the folder is gone.
    jobs_.joinAll();
    files_.removeAll();
}

}  // namespace tarnwick
