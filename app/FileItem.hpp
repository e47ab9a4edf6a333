#pragma once
// One added file: its place in the scan queue, the scan, the user's keep/mask decisions, export and
// masked-preview bookkeeping, what the review pane points at, and the opened document.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/MainQueue.hpp"
#include "app/Observers.hpp"
#include "core/preview/HighlightMarks.hpp"
#include "core/scanning/MaskPlan.hpp"
#include "core/scanning/ScanResult.hpp"

namespace tarnwick {

// The size and modification time of a file, to tell whether it changed.
struct FileStamp {
    std::uintmax_t size = 0;
    std::filesystem::file_time_type modified;
    // Nothing when the file cannot be asked.
    static std::optional<FileStamp> read(const std::filesystem::path& file);
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The opened document and the lock held around every render, leak check and page-region query of
// it. Copies share both.
struct DocumentBox {
    std::shared_ptr<const MaskableDocument> document;
    std::shared_ptr<std::mutex> lock;
    // The source file as it was just before it was opened.
    std::optional<FileStamp> source;

    static DocumentBox make(std::shared_ptr<const MaskableDocument> document);

    // Page regions of each mark by finding id (a later mark with the same id wins; marks without
    // regions leave no entry); empty for documents without pages.
    std::map<std::int64_t, std::vector<PageRegion>> pageRegions(const std::vector<HighlightMark>& marks) const;
};

// What the review pane points at in one file.
class ReviewFocus {
public:
    enum class Field : std::uint8_t { hoveredEntityID, selectedEntityID, request };

    // Asks a canvas to scroll to one finding and flash it; the token tells a repeated request
    // from one already served.
    struct Request {
        std::int64_t findingID = 0;
        std::int64_t token = 0;
        friend bool operator==(const Request&, const Request&) = default;
    };

    const std::optional<std::u16string>& hoveredEntityID() const { return hovered_; }
    const std::optional<std::u16string>& selectedEntityID() const { return selected_; }
    const std::optional<Request>& request() const { return request_; }
    void setHoveredEntityID(std::optional<std::u16string> id);
    void setSelectedEntityID(std::optional<std::u16string> id);
    void setRequest(std::optional<Request> request);

    // Selects the entity and requests one of its findings: the first, or the one after the
    // finding last requested when the entity was already selected, so repeated selection walks
    // through its occurrences.
    void select(const Entity& entity);

    Observers<Field>& observers() { return observers_; }

private:
    OwningThread owner_;
    std::optional<std::u16string> hovered_;
    std::optional<std::u16string> selected_;
    std::optional<Request> request_;
    Observers<Field> observers_;
};

class FileItem {
public:
    enum class Field : std::uint8_t {
        status,
        progress,
        cancelScan,
        box,
        scan,
        excludedEntityIDs,
        hasBeenReviewed,
        manualReviewConfirmed,
        exportedURL,
        revision,
        scanRevision,
        maskedPreviewURL,
        maskedPreviewKey,
        isPreparingMaskedPreview,
        maskedPreviewError,
    };

    struct Status {
        enum class Kind : std::uint8_t { queued, scanning, ready, failed };
        Kind kind = Kind::queued;
        // The failure's text; empty otherwise.
        std::string message;

        static Status failed(std::string message) { return {Kind::failed, std::move(message)}; }
        friend bool operator==(const Status&, const Status&) = default;
    };

    // A fresh id; queued.
    explicit FileItem(std::filesystem::path url);
    FileItem(const FileItem&) = delete;
    FileItem& operator=(const FileItem&) = delete;

    const std::string& id() const { return id_; }
    const std::filesystem::path& url() const { return url_; }
    ReviewFocus& focus() { return focus_; }
    const ReviewFocus& focus() const { return focus_; }

    const Status& status() const { return status_; }
    double progress() const { return progress_; }
    const std::function<void()>& cancelScan() const { return cancelScan_; }
    const std::optional<DocumentBox>& box() const { return box_; }
    const std::shared_ptr<const ScanResult>& scan() const { return scan_; }
    const std::set<std::u16string>& excludedEntityIDs() const { return excluded_; }
    bool hasBeenReviewed() const { return hasBeenReviewed_; }
    bool manualReviewConfirmed() const { return manualReviewConfirmed_; }
    const std::optional<std::filesystem::path>& exportedURL() const { return exportedURL_; }
    std::int64_t revision() const { return revision_; }
    std::int64_t scanRevision() const { return scanRevision_; }
    const std::optional<std::filesystem::path>& maskedPreviewURL() const { return maskedPreviewURL_; }
    const std::optional<std::string>& maskedPreviewKey() const { return maskedPreviewKey_; }
    bool isPreparingMaskedPreview() const { return isPreparingMaskedPreview_; }
    const std::optional<std::string>& maskedPreviewError() const { return maskedPreviewError_; }

    // These announce a change only when the value differs (a NaN progress always differs).
    void setStatus(Status status);
    void setProgress(double progress);
    void setHasBeenReviewed(bool value);
    void setManualReviewConfirmed(bool value);
    void setExportedURL(std::optional<std::filesystem::path> url);
    void setMaskedPreviewURL(std::optional<std::filesystem::path> url);
    void setMaskedPreviewKey(std::optional<std::string> key);
    void setPreparingMaskedPreview(bool value);
    void setMaskedPreviewError(std::optional<std::string> message);
    // These always announce.
    void setCancelScan(std::function<void()> cancel);
    void setBox(std::optional<DocumentBox> box);
    // Also advances both revisions.
    void setScan(std::shared_ptr<const ScanResult> scan);
    // Advances the revision even when the set is the same; its own observers hear only of a change.
    void setExcludedEntityIDs(std::set<std::u16string> ids);
    // Keeps (masked false) or masks the entity; advances the revision every time.
    void setMasked(bool masked, const std::u16string& entityID);

    // Ready, scanned, and the scan left content unchecked.
    bool needsManualReview() const;
    std::optional<MaskPlan> maskPlan() const;
    std::int64_t maskedEntityCount() const;
    std::optional<Entity> entity(const std::u16string& entityID) const;
    // The file list's status line.
    std::string statusText() const;
    // The folder holding the file, with the home folder shown as "~".
    std::string displayPath(const std::filesystem::path& homeFolder) const;

    Observers<Field>& observers() { return observers_; }

private:
    template <typename Value>
    void assign(Value& stored, Value value, Field field);
    void advanceRevision();

    OwningThread owner_;
    const std::string id_;
    const std::filesystem::path url_;
    ReviewFocus focus_;
    Status status_;
    double progress_ = 0;
    std::function<void()> cancelScan_;
    std::optional<DocumentBox> box_;
    std::shared_ptr<const ScanResult> scan_;
    std::set<std::u16string> excluded_;
    bool hasBeenReviewed_ = false;
    bool manualReviewConfirmed_ = false;
    std::optional<std::filesystem::path> exportedURL_;
    std::int64_t revision_ = 0;
    std::int64_t scanRevision_ = 0;
    std::optional<std::filesystem::path> maskedPreviewURL_;
    std::optional<std::string> maskedPreviewKey_;
    bool isPreparingMaskedPreview_ = false;
    std::optional<std::string> maskedPreviewError_;
    Observers<Field> observers_;
};

// The folder of `file` for display: a leading home folder becomes "~", matched by whole path
// components only.
std::string displayFolder(const std::filesystem::path& file, const std::filesystem::path& homeFolder);

// A fresh random (version 4) UUID in its usual text form.
std::string makeUUID();

}  // namespace tarnwick
