#pragma once
// The application's one model: the added files and the selection, the scan queue and rescans, the
// terms masked for this session, export, and the flags the views bind to. Lives on the main
// thread; background work gets copies and hands its results back through the main queue.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/CanvasPopovers.hpp"
#include "app/FileItem.hpp"
#include "app/MainQueue.hpp"
#include "app/MaskedPreviews.hpp"
#include "app/Observers.hpp"
#include "app/SettingsStore.hpp"
#include "app/SystemServices.hpp"
#include "core/document/SafeWrite.hpp"
#include "core/preview/PreviewFiles.hpp"
#include "core/preview/ViewerChoice.hpp"
#include "core/scanning/Tarnwick.hpp"
#include "model/PrivacyFilterRuntime.hpp"

namespace tarnwick {

// What the model is built over. The desktop passes the real ones; tests their own.
struct AppServices {
    MainQueue& mainQueue;
    FilePanels& panels;
    DefaultsStore& defaults;
    SystemInformation system;
    // None: the program's own runtime, nothing loaded.
    std::shared_ptr<PrivacyFilterRuntime> modelRuntime;
    // None: the platform assembly over the model runtime.
    std::optional<Tarnwick> tarnwick;
    // Empty: PreviewFiles::defaultRoot().
    std::filesystem::path previewRoot;
};

class AppModel {
public:
    enum class Field : std::uint8_t {
        files,
        selectedFileID,
        sessionTerms,
        showingHelp,
        previewMode,
        showingInspector,
        fileSheet,
        showingAcknowledgements,
        exportMessage,
        manualReviewRequest,
        isScanning,
    };

    // The read-only sheet that shows a source file.
    struct FileSheet {
        std::string id;
        std::filesystem::path url;
        std::string title;
        friend bool operator==(const FileSheet&, const FileSheet&) = default;
    };
    // The result of one export, shown as an alert.
    struct ExportMessage {
        std::string id;
        std::string text;
        // The copies written.
        std::vector<std::filesystem::path> urls;
        bool isError = false;
    };
    // Asks the user to confirm exporting files that were not fully checked.
    struct ManualReviewRequest {
        std::string id;
        std::vector<std::string> itemIDs;
        // From exporting all reviewed files, not the selected one.
        bool allReviewed = false;
        std::string message;
    };
    // One masked copy to write: the file and where.
    struct ExportJob {
        std::shared_ptr<FileItem> item;
        std::filesystem::path destination;
        // The name to use when the destination was taken meanwhile; the destination itself when empty.
        SafeWrite::NameChooser choose;
    };

    inline static const std::string stoppedMessage = "Scanning was stopped. Remove the file and add it again to retry.";
    inline static const std::string overwriteMessage = "Tarnwick never overwrites the original. Choose a different name.";
    // Set in the environment of test runs: no model warm-up.
    inline static const std::string testHarnessVariable = "TARNWICK_TEST_HARNESS";

    explicit AppModel(AppServices services);
    // Stops every background job and waits for it.
    ~AppModel();
    AppModel(const AppModel&) = delete;
    AppModel& operator=(const AppModel&) = delete;

    SettingsStore& settings() { return settings_; }
    const std::shared_ptr<PrivacyFilterRuntime>& modelRuntime() const { return modelRuntime_; }
    const Tarnwick& tarnwick() const { return tarnwick_; }
    const std::vector<std::shared_ptr<FileItem>>& files() const { return files_; }
    const std::optional<std::string>& selectedFileID() const { return selectedFileID_; }
    const std::vector<CustomTerm>& sessionTerms() const { return sessionTerms_; }
    bool showingHelp() const { return showingHelp_; }
    PreviewMode previewMode() const { return previewMode_; }
    bool showingInspector() const { return showingInspector_; }
    const std::optional<FileSheet>& fileSheet() const { return fileSheet_; }
    CanvasPopovers& popovers() { return popovers_; }
    PreviewFiles& previewFiles() { return *previewFiles_; }
    MaskedPreviews& maskedPreviews() { return *maskedPreviews_; }
    bool showingAcknowledgements() const { return showingAcknowledgements_; }
    const std::optional<ExportMessage>& exportMessage() const { return exportMessage_; }
    const std::optional<ManualReviewRequest>& manualReviewRequest() const { return manualReviewRequest_; }
    bool isScanning() const { return isScanning_; }

    // These announce a change only when the value differs.
    void setSelectedFileID(std::optional<std::string> id);
    void setShowingHelp(bool value);
    void setPreviewMode(PreviewMode mode);
    void setShowingInspector(bool value);
    void setShowingAcknowledgements(bool value);
    // These always announce.
    void setFileSheet(std::optional<FileSheet> sheet);
    void setExportMessage(std::optional<ExportMessage> message);
    void setManualReviewRequest(std::optional<ManualReviewRequest> request);

    Observers<Field>& observers() { return observers_; }

    // File list.
    // Lists each regular file not listed yet, in order (folders, pipes, devices and sockets are
    // skipped; a missing file fails when it is opened), selects the first new one when nothing
    // listed is selected, and starts the scan queue.
    void add(const std::vector<std::filesystem::path>& urls);
    void remove(const std::shared_ptr<FileItem>& item);
    void clear();
    void openFiles();
    // Every extension a format opens, sorted, without dots.
    std::vector<std::string> allowedExtensions() const;
    std::shared_ptr<FileItem> selectedFile() const;

    // Launch hooks.
    void didLaunch(bool active);
    void prewarm();

    // Scans and rescans.
    // Scans the queued files one at a time in list order; returns at once when already running.
    void processQueue();
    // The stored options with the session terms added to the always-mask terms.
    MaskingOptions effectiveOptions() const;
    // Scans the opened document again with `options`, replacing any older run of the file; `done`
    // runs on the main thread once the outcome has been handled.
    void scan(const std::shared_ptr<FileItem>& item, const MaskingOptions& options, std::function<void()> done = {});
    // Scans every ready file again, one after another, with the current options; a newer call
    // takes over from an older one.
    void rescanReadyFiles();
    // Remembered in the settings, or masked for this session; ready files are scanned again.
    void addTerm(std::u16string_view text, EntityCategory category, bool remember);
    void setSessionTermCategory(const Entity& entity, EntityCategory category);
    // The options the file's current scan was made with do not match the current ones.
    bool hasStaleScan(const FileItem& item) const;

    // Export.
    void exportSelected();
    void exportAll();
    void confirmManualReview(const ManualReviewRequest& request);
    std::optional<ManualReviewRequest> manualReviewCheck(const std::vector<std::shared_ptr<FileItem>>& items,
                                                        bool allReviewed) const;
    // Writes the jobs one after another and reports the outcome in `exportMessage`; a job of a
    // file whose rescan is on its way waits for it. `finished` runs on the main thread at the end.
    void writeCopies(std::vector<ExportJob> jobs, std::function<void()> finished = {});
    // Renders, checks and writes one copy (off the main thread); returns where it was written.
    static std::filesystem::path writeMaskedCopy(const DocumentBox& box, const ScanResult& scan, const MaskPlan& plan,
                                                 const RenderOptions& renderOptions,
                                                 const std::filesystem::path& source,
                                                 const SafeWrite::NameChooser& choose);
    // Whether writing to `destination` would touch `source`: the same path, the same folder reached
    // through a link, or another name (a link, a hard link) of the same file.
    static bool isSameFile(const std::filesystem::path& destination, const std::filesystem::path& source);

    // The user's words for an error.
    static std::string errorMessage(const std::exception_ptr& error);

private:
    struct Outcome {
        std::optional<DocumentBox> box;
        std::shared_ptr<const ScanResult> scan;
        std::exception_ptr error;
    };
    // A first scan or rescan whose outcome is awaited.
    struct Run {
        std::weak_ptr<FileItem> item;
        MaskingOptions options;
        bool first = false;
        std::function<void()> done;
        BackgroundJobs::Handle handle;
    };
    struct ExportRun;

    template <typename Value>
    void assign(Value& stored, Value value, Field field);
    bool isListed(const FileItem& item) const;
    void setScanning(bool value);
    void nextInQueue();
    void startScan(const std::shared_ptr<FileItem>& item, std::function<void()> done);
    std::uint64_t beginRun(const std::shared_ptr<FileItem>& item, const MaskingOptions& options, bool first,
                           std::function<void()> done);
    std::function<void(double)> progressPublisher(std::uint64_t run);
    void postOutcome(std::uint64_t run, Outcome outcome);
    void finishRun(std::uint64_t run, Outcome outcome);
    void finishScan(const std::shared_ptr<FileItem>& item, const MaskingOptions& options, Outcome outcome,
                    std::function<void()> done);
    void requestRescan();
    void rescanStep(std::uint64_t pass, std::vector<std::shared_ptr<FileItem>> files, std::size_t next,
                    MaskingOptions options);
    bool rescansPending() const;
    void settleIfIdle();
    void writeStep(const std::shared_ptr<ExportRun>& run);
    void reportExport(const ExportRun& run);
    void forgetItem(FileItem& item);

    OwningThread owner_;
    MainQueue& mainQueue_;
    FilePanels& panels_;
    SystemInformation system_;

    SettingsStore settings_;
    std::shared_ptr<PrivacyFilterRuntime> modelRuntime_;
    Tarnwick tarnwick_;
    std::vector<std::shared_ptr<FileItem>> files_;
    std::optional<std::string> selectedFileID_;
    std::vector<CustomTerm> sessionTerms_;
    bool showingHelp_ = false;
    PreviewMode previewMode_ = PreviewMode::original;
    bool showingInspector_ = true;
    std::optional<FileSheet> fileSheet_;
    CanvasPopovers popovers_;
    std::unique_ptr<PreviewFiles> previewFiles_;
    // After the store: its renders end before the store goes.
    std::unique_ptr<MaskedPreviews> maskedPreviews_;
    bool showingAcknowledgements_ = false;
    std::optional<ExportMessage> exportMessage_;
    std::optional<ManualReviewRequest> manualReviewRequest_;
    bool isScanning_ = false;
    Observers<Field> observers_;

    // Scan runs by number, the newest run of each file, and the options each file's scan was made with.
    std::map<std::uint64_t, Run> runs_;
    std::uint64_t lastRun_ = 0;
    std::map<std::string, std::uint64_t> currentRun_;
    std::map<std::string, MaskingOptions> scannedWith_;
    // Rescans asked for and not yet started, the newest pass over the ready files, rescans running.
    std::size_t requestedPasses_ = 0;
    std::uint64_t pass_ = 0;
    bool passRunning_ = false;
    std::size_t rescansRunning_ = 0;
    // Exports waiting for the rescans to end.
    std::vector<std::function<void()>> waitingForRescans_;
    // Exports with a copy being written.
    std::set<std::shared_ptr<ExportRun>> exports_;
    std::uint64_t settingsObserver_ = 0;

    // Tells tasks still in the main queue whether the model is alive.
    std::shared_ptr<AppModel*> self_ = std::make_shared<AppModel*>(this);
    // Last: destroyed first, so no job outlives what it reports to.
    BackgroundJobs jobs_;
};

}  // namespace tarnwick
