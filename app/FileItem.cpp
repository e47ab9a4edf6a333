/*
 * Holds the state of one file under review and announces changes to it field by field. Setters
 * check the owning thread, store the value and then notify; the simple ones stop early when
 * nothing changed, while a new scan or a keep/mask decision also advances the revision. The scan
 * and the set of excluded entities together determine the mask plan and the masked count. Document
 * queries take the box's lock, because copies of a box share one document.
 */
#include "app/FileItem.hpp"

#include <sys/random.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

#include "app/LayoutMetrics.hpp"
#include "core/document/Unicode.hpp"

namespace tarnwick {

// Each call creates a new mutex, so code sharing a document must copy the box; a second box made
// from the same document would not exclude the first. The source stamp is left for the caller to
// fill in.
DocumentBox DocumentBox::make(std::shared_ptr<const MaskableDocument> document) {
    return DocumentBox{std::move(document), std::make_shared<std::mutex>(), std::nullopt};
}

// The error_code overloads report failure without throwing. A stamp is returned only when both
// size and time could be read.
std::optional<FileStamp> FileStamp::read(const std::filesystem::path& file) {
    std::error_code error;
    FileStamp stamp;
    stamp.size = std::filesystem::file_size(file, error);
    if (error) return std::nullopt;
    stamp.modified = std::filesystem::last_write_time(file, error);
    if (error) return std::nullopt;
    return stamp;
}

// The lock must be set, as make does, and the caller must not already hold it, since std::mutex is
// not recursive.
std::map<std::int64_t, std::vector<PageRegion>> DocumentBox::pageRegions(const std::vector<HighlightMark>& marks) const {
    std::lock_guard guard(*lock);
    std::map<std::int64_t, std::vector<PageRegion>> regions;
    const auto* paged = dynamic_cast<const PagedDocument*>(document.get());
    if (!paged) return regions;
    for (const HighlightMark& mark : marks) {
        std::vector<PageRegion> found = paged->pageRegions(mark.segmentID, mark.span);
        if (!found.empty()) regions[mark.findingID] = std::move(found);
    }
    return regions;
}

void ReviewFocus::setHoveredEntityID(std::optional<std::u16string> id) {
    owner_.check();
    if (id == hovered_) return;
    hovered_ = std::move(id);
    observers_.notify(Field::hoveredEntityID);
}

void ReviewFocus::setSelectedEntityID(std::optional<std::u16string> id) {
    owner_.check();
    if (id == selected_) return;
    selected_ = std::move(id);
    observers_.notify(Field::selectedEntityID);
}

void ReviewFocus::setRequest(std::optional<Request> request) {
    owner_.check();
    if (request == request_) return;
    request_ = request;
    observers_.notify(Field::request);
}

// Repeated selection cycles through the findings. With findings 4, 7 and 9 and 7 last requested,
// the index goes from 1 to 2 and picks 9; the next call computes 3 % 3 = 0 and returns to 4. An
// entity without findings is selected but makes no request.
void ReviewFocus::select(const Entity& entity) {
    const std::vector<std::int64_t>& findings = entity.findingIDs;
    if (findings.empty()) {
        setSelectedEntityID(entity.id.string());
        return;
    }
    std::int64_t target = findings.front();
    // Must be tested before the selection is updated below, or every entity would look already
    // selected.
    if (selected_ == entity.id && request_) {
        const auto at = std::find(findings.begin(), findings.end(), request_->findingID);
        if (at != findings.end()) target = findings[static_cast<std::size_t>(at - findings.begin() + 1) % findings.size()];
    }
    // A new token makes the request differ even when the entity has a single finding; otherwise
    // setRequest would drop the repeat as unchanged.
    const std::int64_t token = request_ ? request_->token + 1 : 1;
    setSelectedEntityID(entity.id.string());
    setRequest(Request{target, token});
}

FileItem::FileItem(std::filesystem::path url) : id_(makeUUID()), url_(std::move(url)) {}

template <typename Value>
void FileItem::assign(Value& stored, Value value, Field field) {
    // The value is stored before the notification, so an observer that reads the item back gets
    // the new one.
    owner_.check();
    if (value == stored) return;
    stored = std::move(value);
    observers_.notify(field);
}

void FileItem::setStatus(Status status) { assign(status_, std::move(status), Field::status); }

void FileItem::setProgress(double progress) {
    owner_.check();
    if (progress == progress_) return;  // false whenever either side is NaN
    progress_ = progress;
    observers_.notify(Field::progress);
}

void FileItem::setHasBeenReviewed(bool value) { assign(hasBeenReviewed_, value, Field::hasBeenReviewed); }
void FileItem::setManualReviewConfirmed(bool value) {
    assign(manualReviewConfirmed_, value, Field::manualReviewConfirmed);
}
void FileItem::setExportedURL(std::optional<std::filesystem::path> url) {
    assign(exportedURL_, std::move(url), Field::exportedURL);
}
void FileItem::setMaskedPreviewURL(std::optional<std::filesystem::path> url) {
    assign(maskedPreviewURL_, std::move(url), Field::maskedPreviewURL);
}
void FileItem::setMaskedPreviewKey(std::optional<std::string> key) {
    assign(maskedPreviewKey_, std::move(key), Field::maskedPreviewKey);
}
void FileItem::setPreparingMaskedPreview(bool value) {
    assign(isPreparingMaskedPreview_, value, Field::isPreparingMaskedPreview);
}
void FileItem::setMaskedPreviewError(std::optional<std::string> message) {
    assign(maskedPreviewError_, std::move(message), Field::maskedPreviewError);
}

// Two std::function objects cannot be compared, so there is no test for an unchanged value here.
void FileItem::setCancelScan(std::function<void()> cancel) {
    owner_.check();
    cancelScan_ = std::move(cancel);
    observers_.notify(Field::cancelScan);
}

void FileItem::setBox(std::optional<DocumentBox> box) {
    owner_.check();
    box_ = std::move(box);
    observers_.notify(Field::box);
}

// Does not check the thread itself; each caller has already done so.
void FileItem::advanceRevision() {
    ++revision_;
    observers_.notify(Field::revision);
}

// When the scan and the revision are announced, scanRevision_ still has its old value. Anything
// that builds a key from it should wait for Field::scanRevision. Exclusions are left as they were.
void FileItem::setScan(std::shared_ptr<const ScanResult> scan) {
    owner_.check();
    scan_ = std::move(scan);
    observers_.notify(Field::scan);
    advanceRevision();
    ++scanRevision_;
    observers_.notify(Field::scanRevision);
}

void FileItem::setExcludedEntityIDs(std::set<std::u16string> ids) {
    owner_.check();
    // Compared before the move, which leaves ids unusable for the test.
    const bool changed = ids != excluded_;
    excluded_ = std::move(ids);
    if (changed) observers_.notify(Field::excludedEntityIDs);
    advanceRevision();
}

// Observers of the exclusions are told even when the entity was already in the wanted state,
// unlike with setExcludedEntityIDs.
void FileItem::setMasked(bool masked, const std::u16string& entityID) {
    owner_.check();
    if (masked)
        excluded_.erase(entityID);
    else
        excluded_.insert(entityID);
    observers_.notify(Field::excludedEntityIDs);
    advanceRevision();
}

bool FileItem::needsManualReview() const {
    return status_.kind == Status::Kind::ready && scan_ && scan_->hasUncheckedContent();
}

std::optional<MaskPlan> FileItem::maskPlan() const {
    if (!scan_) return std::nullopt;
    return MaskPlan::make(*scan_, excluded_, {});
}

// Counts over the scan's entities instead of subtracting set sizes, because the exclusions may
// hold IDs the scan lacks. With entities A, B, C and exclusions B, X the result is 2, not 1.
std::int64_t FileItem::maskedEntityCount() const {
    if (!scan_) return 0;
    return std::count_if(scan_->entities.begin(), scan_->entities.end(),
                         [&](const Entity& e) { return !excluded_.contains(e.id.string()); });
}

// Returns a copy, which stays usable after the scan is replaced.
std::optional<Entity> FileItem::entity(const std::u16string& entityID) const {
    if (!scan_) return std::nullopt;
    for (const Entity& e : scan_->entities)
        if (e.id == entityID) return e;
    return std::nullopt;
}

namespace {

// Lowercases only the first Unicode scalar, which may take two UTF-16 units, and keeps later
// capitals.
std::string withLowercaseStart(const std::string& text) {
    const std::u16string wide = unicode::fromUtf8(text);
    if (wide.empty()) return text;
    std::size_t first = 0;
    unicode::scalarAt(wide, 0, &first);
    return unicode::toUtf8(unicode::lowercased(std::u16string_view(wide).substr(0, first)) + wide.substr(first));
}

}  // namespace

std::string FileItem::statusText() const {
    switch (status_.kind) {
        case Status::Kind::queued:
            return "Waiting…";
        case Status::Kind::scanning:
            // Written as a negation so that a NaN progress also lands here and never reaches the
            // percentage.
            if (!(progress_ > 0.01)) return "Scanning…";
            return "Scanning… " + std::to_string(ProgressSteps::percent(progress_)) + "%";
        case Status::Kind::failed:
            return status_.message;
        case Status::Kind::ready:
            break;
    }
    // An export takes precedence over the review counts and the manual-check notice.
    if (exportedURL_) return "Exported as " + exportedURL_->filename().string();
    if (!scan_) return "Ready";
    const std::size_t n = scan_->entities.size();
    // Tested before the plain counts, so a file with no entities but unchecked content is not
    // reported as "Nothing found".
    if (scan_->uncheckedContent) {
        if (n > 0) return std::to_string(n) + " to review, plus a manual check";
        return "Needs manual review – " + withLowercaseStart(scan_->uncheckedContent->title);
    }
    if (n == 0) return "Nothing found";
    if (n == 1) return "1 item to review";
    return std::to_string(n) + " items to review";
}

std::string FileItem::displayPath(const std::filesystem::path& homeFolder) const {
    return displayFolder(url_, homeFolder);
}

// Compares path text only; links and ".." are not resolved. With home "/home/al/", the file
// "/home/al/docs/a.txt" gives "~/docs".
std::string displayFolder(const std::filesystem::path& file, const std::filesystem::path& homeFolder) {
    const std::string folder = file.parent_path().string();
    std::string home = homeFolder.string();
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    if (home.empty()) return folder;
    if (folder == home) return "~";
    // '/home/al' is no prefix of '/home/alice': the match must end at a separator.
    if (home == "/") return "~" + folder;
    if (folder.size() > home.size() && folder.compare(0, home.size(), home) == 0 && folder[home.size()] == '/')
        return "~" + folder.substr(home.size());
    return folder;
}

std::string makeUUID() {
    std::uint8_t bytes[16];
    // A failed or short read falls back to random_device, which refills all 16 bytes.
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        std::random_device device;
        for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(device());
    }
    // The high four bits become the version, so 0xAB turns into 0x4B. In the next line the top two
    // bits become the variant, so 0xC5 turns into 0x85.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    // Room for 32 hex digits, 4 hyphens and the terminating null.
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                  bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

}  // namespace tarnwick
