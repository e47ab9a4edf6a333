/*
 * Keeps the list of files and takes each from queued through scanned to exported. Scans, rescans
 * and exports run as background jobs that post their results to the main queue, where all state of
 * the model is changed. A run number ties each result to its file, so the result of a replaced run
 * is dropped. First scans go one after another through nextInQueue, and a change of the options or
 * session terms starts a rescan pass over the ready files. Exports wait while such rescans are
 * pending, so that a copy is made from a scan with the latest terms.
 */
#include "app/AppModel.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "app/ProgressReporter.hpp"
#include "core/document/CancellationScope.hpp"
#include "core/document/Unicode.hpp"
#include "core/scanning/LeakCheck.hpp"
#include "core/document/WorkerPool.hpp"
#include "platform/PlatformSupport.hpp"

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

// Works on the text of the path: /a/b/../c.txt becomes /a/c.txt, but links are not resolved. If
// the absolute path can't be found, the path as given is normalized.
fs::path standardized(const fs::path& path) {
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    return (error ? path : absolute).lexically_normal();
}

// Something exists under the name, a dangling link too.
bool isTaken(const fs::path& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

// The chosen name, else the same name with " 2", " 3", ... before its extension.
SafeWrite::NameChooser chosenOrNumbered(const fs::path& destination) {
    // The destination is copied, as the chooser runs later on a background job. For a.tar.gz the
    // stem is a.tar, so the first fallback is "a.tar 2.gz".
    return [destination](const SafeWrite::TakenTest& taken) {
        if (!taken(destination)) return destination;
        const std::string stem = destination.stem().string();
        const std::string extension = destination.extension().string();
        for (std::int64_t counter = 2;; ++counter) {
            fs::path candidate = destination.parent_path() / (stem + " " + std::to_string(counter) + extension);
            if (!taken(candidate)) return candidate;
        }
    };
}

}  // namespace

// One export of one or more files, written one at a time. next is the index of the job being
// handled; it moves on when that job is skipped, fails or is saved, so writeStep can stop and
// resume at the same job.
struct AppModel::ExportRun {
    std::vector<ExportJob> jobs;
    RenderOptions renderOptions;
    std::size_t next = 0;
    std::vector<fs::path> saved;
    std::vector<std::string> problems;
    std::function<void()> finished;
};

// A runtime or facade that the services leave out is made by the platform support, and an empty
// preview root means the default one.
AppModel::AppModel(AppServices services)
    : mainQueue_(services.mainQueue),
      panels_(services.panels),
      system_(std::move(services.system)),
      settings_(services.defaults),
      modelRuntime_(services.modelRuntime ? std::move(services.modelRuntime) : PlatformSupport::makeModelRuntime()),
      tarnwick_(services.tarnwick ? std::move(*services.tarnwick) : PlatformSupport::makeTarnwick(modelRuntime_)),
      previewFiles_(std::make_unique<PreviewFiles>(
          services.previewRoot.empty() ? PreviewFiles::defaultRoot() : services.previewRoot, makeUUID())),
      maskedPreviews_(std::make_unique<MaskedPreviews>(*previewFiles_, mainQueue_)) {
    // A change of the stored options rescans every ready file, as a session term does.
    settingsObserver_ = settings_.observers().observe([this](SettingsStore::Field field) {
        if (field == SettingsStore::Field::options) requestRescan();
    });
}

// Asks the running jobs to stop. What they post afterwards goes through a weak pointer to self_
// and does nothing once the model is gone.
AppModel::~AppModel() { jobs_.cancelAll(); }

// Setting an equal value notifies nobody. The value is stored before the notification, so an
// observer that reads the model sees the new one.
template <typename Value>
void AppModel::assign(Value& stored, Value value, Field field) {
    owner_.check();
    if (value == stored) return;
    stored = std::move(value);
    observers_.notify(field);
}

void AppModel::setSelectedFileID(std::optional<std::string> id) { assign(selectedFileID_, std::move(id), Field::selectedFileID); }
void AppModel::setShowingHelp(bool value) { assign(showingHelp_, value, Field::showingHelp); }
void AppModel::setPreviewMode(PreviewMode mode) { assign(previewMode_, mode, Field::previewMode); }
void AppModel::setShowingInspector(bool value) { assign(showingInspector_, value, Field::showingInspector); }
void AppModel::setShowingAcknowledgements(bool value) {
    assign(showingAcknowledgements_, value, Field::showingAcknowledgements);
}
void AppModel::setScanning(bool value) { assign(isScanning_, value, Field::isScanning); }

// Unlike assign, this and the next two setters compare nothing: each call notifies, even when the
// value is the same.
void AppModel::setFileSheet(std::optional<FileSheet> sheet) {
    owner_.check();
    fileSheet_ = std::move(sheet);
    observers_.notify(Field::fileSheet);
}

void AppModel::setExportMessage(std::optional<ExportMessage> message) {
    owner_.check();
    exportMessage_ = std::move(message);
    observers_.notify(Field::exportMessage);
}

void AppModel::setManualReviewRequest(std::optional<ManualReviewRequest> request) {
    owner_.check();
    manualReviewRequest_ = std::move(request);
    observers_.notify(Field::manualReviewRequest);
}

bool AppModel::isListed(const FileItem& item) const {
    return std::any_of(files_.begin(), files_.end(), [&](const auto& f) { return f->id() == item.id(); });
}

// Null when nothing is selected and also when the selected id belongs to no listed file.
std::shared_ptr<FileItem> AppModel::selectedFile() const {
    if (!selectedFileID_) return nullptr;
    for (const auto& item : files_)
        if (item->id() == *selectedFileID_) return item;
    return nullptr;
}

// ---- File list

void AppModel::add(const std::vector<fs::path>& urls) {
    owner_.check();
    std::shared_ptr<FileItem> first;
    for (const fs::path& url : urls) {
        const fs::path key = standardized(url);
        // Compares normalized paths, so /a/./b.txt is skipped when /a/b.txt is listed. This also
        // catches duplicates within urls, since files_ grows during the loop.
        if (std::any_of(files_.begin(), files_.end(), [&](const auto& f) { return standardized(f->url()) == key; }))
            continue;
        // Only regular files: a folder adds nothing, and a pipe or device would block or never end.
        struct stat info;
        // stat follows links, so a link to a folder is skipped as well. A path that can't be
        // examined passes this test and is still listed.
        if (::stat(url.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) continue;
        auto item = std::make_shared<FileItem>(url);
        const std::string extension = lowercasedExtension(url);
        // Such a file stays in the list with its reason. As its status is failed and not queued,
        // nextInQueue passes over it.
        if (!tarnwick_.formats.formatForExtension(extension))
            item->setStatus(FileItem::Status::failed("Tarnwick can't open " +
                                                     (extension.empty() ? std::string("this kind of") : "." + extension) +
                                                     " files yet."));
        files_.push_back(item);
        observers_.notify(Field::files);
        if (!first) first = item;
    }
    // An existing selection is kept; otherwise the first file added by this call is selected.
    if (first && !selectedFile()) setSelectedFileID(first->id());
    // Posted even when nothing was added. If a scan is under way, processQueue returns at once and
    // the running chain finds the new files, as it searches the list again after each scan.
    mainQueue_.post([weak = std::weak_ptr<AppModel*>(self_)] {
        if (const auto self = weak.lock()) (*self)->processQueue();
    });
}

void AppModel::forgetItem(FileItem& item) { maskedPreviews_->forget(item); }

void AppModel::remove(const std::shared_ptr<FileItem>& item) {
    owner_.check();
    popovers_.close();
    // Cancelling only asks the job to stop. Its outcome still arrives in finishRun, which calls
    // the run's callback, so the queue goes on with the next file.
    if (const std::function<void()> cancel = item->cancelScan()) cancel();
    forgetItem(*item);
    // Copied first, because the erase below may move or destroy the entry that the parameter
    // refers to.
    const std::string id = item->id();
    std::erase_if(files_, [&](const auto& f) { return f->id() == id; });
    currentRun_.erase(id);
    observers_.notify(Field::files);
    if (selectedFileID_ == id)
        setSelectedFileID(files_.empty() ? std::nullopt : std::optional<std::string>(files_.front()->id()));
}

// Ends the session: the files, their previews and the session terms go, while the stored options
// stay. No rescan is requested, as no file is left to scan.
void AppModel::clear() {
    owner_.check();
    popovers_.close();
    for (const auto& item : files_)
        if (const std::function<void()> cancel = item->cancelScan()) cancel();
    for (const auto& item : files_) forgetItem(*item);
    maskedPreviews_->forgetAll();
    files_.clear();
    currentRun_.clear();
    observers_.notify(Field::files);
    setSelectedFileID(std::nullopt);
    assign(sessionTerms_, std::vector<CustomTerm>(), Field::sessionTerms);
}

void AppModel::openFiles() {
    owner_.check();
    PanelRequest request;
    request.title = "Choose Files to Mask";
    request.prompt = "Open";
    request.extensions = allowedExtensions();
    const std::vector<fs::path> chosen = panels_.chooseFiles(request);
    if (!chosen.empty()) add(chosen);
}

std::vector<std::string> AppModel::allowedExtensions() const {
    const std::set<std::string> extensions = tarnwick_.formats.allFileExtensions();
    return std::vector<std::string>(extensions.begin(), extensions.end());
}

void AppModel::didLaunch(bool active) {
    owner_.check();
    modelRuntime_->setAppIsFrontmost(active);
}

// Loads the model ahead of the first scan, but not under the test harness, without large memory,
// or while a file is being scanned.
void AppModel::prewarm() {
    owner_.check();
    if (system_.environment.contains(testHarnessVariable)) return;
    if (!system_.hasLargeMemory) return;
    if (isScanning_) return;
    if (std::any_of(files_.begin(), files_.end(),
                    [](const auto& f) { return f->status().kind == FileItem::Status::Kind::scanning; }))
        return;
    modelRuntime_->prewarm();
}

// The order of the handlers matters: std::system_error derives from std::exception, so the general
// handler placed first would take its errors too.
std::string AppModel::errorMessage(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::system_error& e) {
        // The system's own words, without the call and path a filesystem error adds.
        return e.code().message();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "An unknown error occurred.";
}

// ---- Scans and rescans

MaskingOptions AppModel::effectiveOptions() const {
    MaskingOptions options = settings_.options();
    std::set<std::u16string> keys;
    for (const CustomTerm& term : options.alwaysMask) keys.insert(term.id());
    for (const CustomTerm& term : sessionTerms_)
        if (keys.insert(term.id()).second) options.alwaysMask.push_back(term);
    return options;
}

// isScanning_ keeps it to one chain of first scans, however many calls are posted.
void AppModel::processQueue() {
    owner_.check();
    if (isScanning_) return;
    setScanning(true);
    nextInQueue();
}

// Starts the first queued file in list order and returns; the callback comes back here when that
// scan has ended, well or not. startScan changes the status from queued, so the same file is not
// picked twice.
void AppModel::nextInQueue() {
    for (const auto& item : files_) {
        if (item->status().kind != FileItem::Status::Kind::queued) continue;
        startScan(item, [this] { nextInQueue(); });
        return;
    }
    setScanning(false);
}

// Registers a run under a new number and makes it the current one of its file. An older run keeps
// its entry in runs_ until its outcome arrives, but currentRun_ no longer points to it. The caller
// fills in the handle once the job is started.
std::uint64_t AppModel::beginRun(const std::shared_ptr<FileItem>& item, const MaskingOptions& options, bool first,
                                 std::function<void()> done) {
    const std::uint64_t run = ++lastRun_;
    runs_[run] = Run{item, options, first, std::move(done), {}};
    currentRun_[item->id()] = run;
    return run;
}

// The returned function is called from a scan job. It holds a weak pointer and the run number, and
// looks both up on the main queue, so progress that arrives after the run or the model has ended
// is ignored.
std::function<void(double)> AppModel::progressPublisher(std::uint64_t run) {
    return [queue = &mainQueue_, weak = std::weak_ptr<AppModel*>(self_), run](double value) {
        queue->post([weak, run, value] {
            const auto self = weak.lock();
            if (!self) return;
            AppModel& model = **self;
            const auto found = model.runs_.find(run);
            if (found == model.runs_.end()) return;
            const auto item = found->second.item.lock();
            // A run that a newer one replaced no longer moves the bar.
            if (item && model.currentRun_.contains(item->id()) && model.currentRun_.at(item->id()) == run)
                item->setProgress(value);
        });
    };
}

// Called on the job's thread. Each scan job posts one outcome, on failure or cancellation too;
// without it the run's callback would never be called and the queue would stand still.
void AppModel::postOutcome(std::uint64_t run, Outcome outcome) {
    mainQueue_.post([weak = std::weak_ptr<AppModel*>(self_), run, outcome = std::move(outcome)]() mutable {
        if (const auto self = weak.lock()) (*self)->finishRun(run, std::move(outcome));
    });
}

void AppModel::startScan(const std::shared_ptr<FileItem>& item, std::function<void()> done) {
    item->setStatus(FileItem::Status{FileItem::Status::Kind::scanning, {}});
    item->setProgress(0);
    // Kept with the run, so that finishScan can tell whether the options changed while the file
    // was being scanned.
    const MaskingOptions options = effectiveOptions();
    const std::uint64_t run = beginRun(item, options, true, std::move(done));
    auto reporter = std::make_shared<ProgressReporter>(progressPublisher(run));
    BackgroundJobs::Handle handle =
        jobs_.start([this, facade = tarnwick_, url = item->url(), options, reporter, run](std::stop_token stop) {
            Outcome outcome;
            try {
                const CancellationTest cancelled = [stop] { return stop.stop_requested(); };
                // Slow work inside opening (text recognition) stops with the scan.
                const CancellationScope scope(cancelled);
                // Taken first: a change while the file is read shows up as a different stamp later.
                const std::optional<FileStamp> stamp = FileStamp::read(url);
                std::shared_ptr<MaskableDocument> document = facade.open(url);
                // The stop may have been asked for while the file was being opened; this saves
                // starting a scan that nobody wants.
                if (stop.stop_requested()) throw CancellationError();
                outcome.scan = std::make_shared<const ScanResult>(facade.scan(
                    *document, options, [reporter](double fraction) { reporter->report(fraction); }, cancelled));
                // The document moves into the box only now, because the scan above still reads it.
                outcome.box = DocumentBox::make(std::move(document));
                outcome.box->source = stamp;
            } catch (...) {
                outcome.error = std::current_exception();
            }
            postOutcome(run, std::move(outcome));
        });
    // The outcome is handled by a later task of the main queue, so the entry is still there even
    // if the job has already ended.
    runs_[run].handle = handle;
    item->setCancelScan([handle]() mutable { handle.cancel(); });
}

// Scans the already opened document again with other options. Without a document there is nothing
// to do, but done is still called, as a caller may be waiting to go on.
void AppModel::scan(const std::shared_ptr<FileItem>& item, const MaskingOptions& options, std::function<void()> done) {
    owner_.check();
    if (!item->box()) {
        if (done) done();
        return;
    }
    // The newest options win: an older run of this file stops, and its outcome is dropped.
    if (const auto current = currentRun_.find(item->id()); current != currentRun_.end())
        if (const auto older = runs_.find(current->second); older != runs_.end()) older->second.handle.cancel();
    const std::uint64_t run = beginRun(item, options, false, std::move(done));
    // Counted down in finishRun for each rescan, cancelled or replaced ones included, so the count
    // returns to zero when all have reported.
    ++rescansRunning_;
    auto reporter = std::make_shared<ProgressReporter>(progressPublisher(run));
    // The document is read without the box's lock: renders never change a document.
    BackgroundJobs::Handle handle =
        jobs_.start([this, facade = tarnwick_, box = *item->box(), options, reporter, run](std::stop_token stop) {
            Outcome outcome;
            try {
                outcome.scan = std::make_shared<const ScanResult>(facade.scan(
                    *box.document, options, [reporter](double fraction) { reporter->report(fraction); },
                    [stop] { return stop.stop_requested(); }));
            } catch (...) {
                outcome.error = std::current_exception();
            }
            postOutcome(run, std::move(outcome));
        });
    runs_[run].handle = handle;
    item->setCancelScan([handle]() mutable { handle.cancel(); });
}

// The single place where runs end. The first scan of a file goes to finishScan; a rescan is taken
// over here if it is still the current run of a listed file. In both cases the callback is called
// and exports that wait for rescans get a chance to resume.
void AppModel::finishRun(std::uint64_t run, Outcome outcome) {
    owner_.check();
    const auto found = runs_.find(run);
    if (found == runs_.end()) return;
    // Moved out and erased before any callback, since a callback may start another run and so
    // change runs_.
    Run record = std::move(found->second);
    runs_.erase(found);
    const std::shared_ptr<FileItem> item = record.item.lock();
    if (record.first) {
        if (item) {
            finishScan(item, record.options, std::move(outcome), std::move(record.done));
        } else if (record.done) {
            // The file was removed and its item is gone, but the queue must still move on.
            record.done();
        }
        settleIfIdle();
        return;
    }
    --rescansRunning_;
    const auto current = item ? currentRun_.find(item->id()) : currentRun_.end();
    // A replaced run fails this test and leaves the cancel function alone, because that now
    // belongs to the newer run.
    if (current != currentRun_.end() && current->second == run) {
        item->setCancelScan({});
        // A scan made with options that changed meanwhile is never taken: the change has started
        // a newer rescan, and export waits for that one.
        if (!outcome.error && isListed(*item) && record.options == effectiveOptions()) {
            // If the rescan failed, the old scan and the old entry in scannedWith_ stay, so
            // hasStaleScan still holds back an export.
            item->setScan(std::move(outcome.scan));
            // The copy saved earlier was made from the old scan, so it no longer counts as the
            // export of this file.
            item->setExportedURL(std::nullopt);
            scannedWith_[item->id()] = record.options;
        }
    }
    if (record.done) record.done();
    settleIfIdle();
}

// Takes the first scan of a file: box and scan are set before the status, so whoever reacts to
// ready finds both. A failed or stopped scan leaves the file in the list with a message.
void AppModel::finishScan(const std::shared_ptr<FileItem>& item, const MaskingOptions& options, Outcome outcome,
                          std::function<void()> done) {
    item->setCancelScan({});
    if (!isListed(*item)) {
        if (done) done();
        return;
    }
    if (outcome.error) {
        std::string message;
        try {
            std::rethrow_exception(outcome.error);
        } catch (const CancellationError&) {
            // A stop is thrown as CancellationError and gets its own message, apart from real
            // errors.
            message = stoppedMessage;
        } catch (...) {
            message = errorMessage(outcome.error);
        }
        item->setStatus(FileItem::Status::failed(std::move(message)));
        if (done) done();
        return;
    }
    item->setBox(std::move(outcome.box));
    item->setScan(std::move(outcome.scan));
    scannedWith_[item->id()] = options;
    item->setStatus(FileItem::Status{FileItem::Status::Kind::ready, {}});
    const MaskingOptions now = effectiveOptions();
    // A rescan pass skips files that are not ready, so a term added during the first scan would be
    // missed. The file is scanned again here, and done goes along, so the queue waits for this as
    // well.
    if (now != options) {
        scan(item, now, std::move(done));
        return;
    }
    if (done) done();
}

// Counted at once and run later, so that rescansPending is already true between the change and the
// start of the pass.
void AppModel::requestRescan() {
    ++requestedPasses_;
    mainQueue_.post([weak = std::weak_ptr<AppModel*>(self_)] {
        const auto self = weak.lock();
        if (!self) return;
        --(*self)->requestedPasses_;
        (*self)->rescanReadyFiles();
    });
}

void AppModel::rescanReadyFiles() {
    owner_.check();
    // The new number ends an older pass. With two terms added in a row, pass 1 starts on the first
    // ready file, then pass 2 cancels that run and starts its own; when the old run reports,
    // rescanStep sees 1 against 2 and stops.
    const std::uint64_t pass = ++pass_;
    passRunning_ = true;
    rescanStep(pass, files_, 0, effectiveOptions());
}

// Rescans one file and continues from its callback with the next index. It works on a copy of the
// list, so files removed meanwhile have to be skipped by the isListed test. An outdated pass
// returns without clearing passRunning_, which then describes the newer pass.
void AppModel::rescanStep(std::uint64_t pass, std::vector<std::shared_ptr<FileItem>> files, std::size_t next,
                          MaskingOptions options) {
    // A newer pass took over.
    if (pass != pass_) return;
    for (; next < files.size(); ++next) {
        const std::shared_ptr<FileItem> item = files[next];
        if (item->status().kind != FileItem::Status::Kind::ready || !isListed(*item)) continue;
        scan(item, options, [this, pass, files, next, options]() mutable {
            rescanStep(pass, std::move(files), next + 1, std::move(options));
        });
        return;
    }
    passRunning_ = false;
    settleIfIdle();
}

// Covers the whole way of a change: a pass that is posted, a pass that is between files, and
// single rescans, including those started by finishScan outside a pass.
bool AppModel::rescansPending() const { return requestedPasses_ > 0 || passRunning_ || rescansRunning_ > 0; }

void AppModel::settleIfIdle() {
    if (rescansPending() || waitingForRescans_.empty()) return;
    std::vector<std::function<void()>> waiting;
    // Emptied before the calls, because a resumed export may have to wait again and adds itself to
    // the same list.
    waiting.swap(waitingForRescans_);
    for (auto& resume : waiting) resume();
}

// Compares by value, so a term added and taken back leaves the scan up to date. A file that was
// never scanned is not stale.
bool AppModel::hasStaleScan(const FileItem& item) const {
    const auto found = scannedWith_.find(item.id());
    return found != scannedWith_.end() && found->second != effectiveOptions();
}

// Adds a term for this session or, with remember, to the stored options. The text is trimmed
// first; an empty one is ignored, and so is a session term with the same key.
void AppModel::addTerm(std::u16string_view text, EntityCategory category, bool remember) {
    owner_.check();
    const std::u16string term = unicode::trimmed(text);
    if (term.empty()) return;
    if (remember) {
        // The change of the stored options starts the rescan.
        settings_.addAlways(term, category);
        return;
    }
    const std::u16string key = CustomTerm::key(term, category);
    if (std::any_of(sessionTerms_.begin(), sessionTerms_.end(), [&](const CustomTerm& t) { return t.id() == key; }))
        return;
    // Changed as a copy, so that assign sees a difference and notifies the observers.
    std::vector<CustomTerm> terms = sessionTerms_;
    terms.push_back(CustomTerm{term, category});
    assign(sessionTerms_, std::move(terms), Field::sessionTerms);
    requestRescan();
}

void AppModel::setSessionTermCategory(const Entity& entity, EntityCategory category) {
    owner_.check();
    if (entity.category == category) return;
    const std::u16string text = unicode::lowercased(entity.text);
    std::vector<CustomTerm> terms = sessionTerms_;
    // Drops the session terms with this text in any category and regardless of case, so one
    // category per text remains. With "Falcon" in one category and "falcon" in another, both give
    // way to the new term. Stored terms are not touched.
    std::erase_if(terms, [&](const CustomTerm& t) { return unicode::lowercased(t.text) == text; });
    terms.push_back(CustomTerm{entity.text.string(), category});
    assign(sessionTerms_, std::move(terms), Field::sessionTerms);
    requestRescan();
}

// ---- Export

std::optional<AppModel::ManualReviewRequest> AppModel::manualReviewCheck(
    const std::vector<std::shared_ptr<FileItem>>& items, bool allReviewed) const {
    std::vector<std::pair<std::string, UncheckedContent>> pending;
    ManualReviewRequest request;
    for (const auto& item : items) {
        if (item->status().kind != FileItem::Status::Kind::ready || !item->scan() ||
            !item->scan()->uncheckedContent || item->manualReviewConfirmed())
            continue;
        pending.emplace_back(item->url().filename().string(), *item->scan()->uncheckedContent);
        request.itemIDs.push_back(item->id());
    }
    if (pending.empty()) return std::nullopt;
    request.id = makeUUID();
    request.allReviewed = allReviewed;
    request.message = UncheckedContent::exportConfirmation(pending);
    return request;
}

// Asks for the manual review before the save panel opens. After a confirmation the method is
// called again from the start and then gets past that check.
void AppModel::exportSelected() {
    owner_.check();
    const std::shared_ptr<FileItem> item = selectedFile();
    if (!item || item->status().kind != FileItem::Status::Kind::ready || !item->box()) return;
    if (auto request = manualReviewCheck({item}, false)) {
        setManualReviewRequest(std::move(request));
        return;
    }
    PanelRequest panel;
    panel.title = "Export Masked Copy";
    panel.prompt = "Export";
    panel.startFolder = item->url().parent_path();
    panel.proposedName = OutputNaming::maskedURL(item->url()).filename().string();
    const std::optional<fs::path> chosen = panels_.chooseSaveLocation(panel);
    if (!chosen || chosen->empty()) return;
    // Refused here so the user hears of it at once; writeStep tests again just before writing.
    if (isSameFile(*chosen, item->url())) {
        setExportMessage(ExportMessage{makeUUID(), overwriteMessage, {}, true});
        return;
    }
    mainQueue_.post([weak = std::weak_ptr<AppModel*>(self_), job = ExportJob{item, *chosen, chosenOrNumbered(*chosen)}] {
        if (const auto self = weak.lock()) (*self)->writeCopies({job});
    });
}

void AppModel::exportAll() {
    owner_.check();
    std::vector<std::shared_ptr<FileItem>> reviewed;
    for (const auto& item : files_)
        if (item->status().kind == FileItem::Status::Kind::ready && item->hasBeenReviewed()) reviewed.push_back(item);
    if (reviewed.empty()) return;
    if (auto request = manualReviewCheck(reviewed, true)) {
        setManualReviewRequest(std::move(request));
        return;
    }
    PanelRequest panel;
    panel.title = "Choose a Folder for the Masked Copies";
    panel.prompt = "Save Here";
    panel.startFolder = reviewed.front()->url().parent_path();
    const std::optional<fs::path> folder = panels_.chooseFolder(panel);
    if (!folder || folder->empty()) return;

    // The names given out so far. None of these files is on disk yet, so two sources with the same
    // file name from different folders would otherwise get the same destination.
    std::set<fs::path> reserved;
    std::vector<ExportJob> jobs;
    for (const auto& item : reviewed) {
        const fs::path destination = OutputNaming::availableMaskedURL(item->url(), *folder, [&](const fs::path& p) {
            return reserved.contains(standardized(p)) || isTaken(p);
        });
        reserved.insert(standardized(destination));
        jobs.push_back(ExportJob{item, destination, {}});
    }
    // Should a name be taken meanwhile, the next free one that no other job holds.
    for (ExportJob& job : jobs) {
        std::set<fs::path> others = reserved;
        // Its own name must not count as taken by another job.
        others.erase(standardized(job.destination));
        job.choose = [source = job.item->url(), destination = job.destination, folder = *folder,
                      others = std::move(others)](const SafeWrite::TakenTest& taken) {
            if (!taken(destination)) return destination;
            return OutputNaming::availableMaskedURL(
                source, folder, [&](const fs::path& p) { return taken(p) || others.contains(standardized(p)); });
        };
    }
    mainQueue_.post([weak = std::weak_ptr<AppModel*>(self_), jobs = std::move(jobs)] {
        if (const auto self = weak.lock()) (*self)->writeCopies(jobs);
    });
}

void AppModel::confirmManualReview(const ManualReviewRequest& request) {
    owner_.check();
    setManualReviewRequest(std::nullopt);
    // The confirmation is kept on each item, so the repeated export no longer finds these files
    // pending.
    for (const auto& item : files_)
        if (std::find(request.itemIDs.begin(), request.itemIDs.end(), item->id()) != request.itemIDs.end())
            item->setManualReviewConfirmed(true);
    mainQueue_.post([weak = std::weak_ptr<AppModel*>(self_), all = request.allReviewed] {
        const auto self = weak.lock();
        if (!self) return;
        if (all)
            (*self)->exportAll();
        else
            (*self)->exportSelected();
    });
}

// Three tests, from cheap to thorough: equal paths, equal names in the same real folder, and the
// same file on disk. With /link pointing to /data, /link/a.pdf and /data/a.pdf are caught by the
// second.
bool AppModel::isSameFile(const fs::path& destination, const fs::path& source) {
    const fs::path target = standardized(destination);
    const fs::path original = standardized(source);
    if (target == original) return true;
    // The folder reached through a link.
    std::error_code error;
    // The folder is resolved and not the file, because the destination usually doesn't exist yet
    // and canonical would fail on it.
    const fs::path targetFolder = fs::canonical(target.parent_path(), error);
    if (!error) {
        const fs::path sourceFolder = fs::canonical(original.parent_path(), error);
        if (!error && targetFolder / target.filename() == sourceFolder / original.filename()) return true;
    }
    // A link to the source or a hard link of it; only looked up, never opened.
    return fs::equivalent(target, original, error) && !error;
}

void AppModel::writeCopies(std::vector<ExportJob> jobs, std::function<void()> finished) {
    owner_.check();
    auto run = std::make_shared<ExportRun>();
    run->jobs = std::move(jobs);
    // Read once, so all copies of this export use the same render options even if the settings
    // change on the way.
    run->renderOptions = settings_.renderOptions();
    run->finished = std::move(finished);
    writeStep(run);
}

// Handles jobs until one has to wait or is handed to the background, then returns; the rescan or
// the finished write calls it again. When no job is left, it reports the result and calls
// finished.
void AppModel::writeStep(const std::shared_ptr<ExportRun>& run) {
    while (run->next < run->jobs.size()) {
        const ExportJob& job = run->jobs[run->next];
        const std::shared_ptr<FileItem>& item = job.item;
        const std::string name = item->url().filename().string();
        if (!item->box() || !item->scan()) {
            ++run->next;
            continue;
        }
        if (item->needsManualReview() && !item->manualReviewConfirmed()) {
            run->problems.push_back(name + ": not exported, part of it couldn’t be checked");
            ++run->next;
            continue;
        }
        if (isSameFile(job.destination, item->url())) {
            run->problems.push_back(name + ": refused to overwrite the original");
            ++run->next;
            continue;
        }
        if (hasStaleScan(*item)) {
            // The scan lacks the latest terms: wait for the rescan that brings them.
            if (rescansPending()) {
                // next stays where it is, so after the rescan all checks run again on the new
                // scan, the one for unchecked content included.
                waitingForRescans_.push_back([this, run] { writeStep(run); });
                return;
            }
            // Stale with no rescan on the way means that the rescan failed. A copy made now would
            // lack the latest terms, so none is written.
            run->problems.push_back(name + ": not exported, it couldn’t be scanned again with your latest changes");
            ++run->next;
            continue;
        }
        // Made from the scan and the excluded entities as they are now; changes during the write
        // don't reach this copy.
        const MaskPlan plan = MaskPlan::make(*item->scan(), item->excludedEntityIDs(), {});
        struct Written {
            std::optional<fs::path> url;
            std::exception_ptr error;
        };
        jobs_.start([queue = &mainQueue_, weak = std::weak_ptr<AppModel*>(self_), weakRun = std::weak_ptr<ExportRun>(run),
                     box = *item->box(), scan = item->scan(), plan, renderOptions = run->renderOptions,
                     source = item->url(), choose = job.choose ? job.choose : chosenOrNumbered(job.destination)](
                        std::stop_token) {
            Written written;
            try {
                written.url = writeMaskedCopy(box, *scan, plan, renderOptions, source, choose);
            } catch (...) {
                written.error = std::current_exception();
            }
            queue->post([weak, weakRun, written = std::move(written)] {
                const auto self = weak.lock();
                const auto run = weakRun.lock();
                if (!self || !run) return;
                // next still points to the job that was started, as each run has one write under
                // way at a time.
                const ExportJob& job = run->jobs[run->next];
                if (written.error) {
                    // A failed file is noted and the rest of the export goes on.
                    run->problems.push_back(job.item->url().filename().string() + ": " + errorMessage(written.error));
                } else {
                    job.item->setExportedURL(*written.url);
                    run->saved.push_back(*written.url);
                }
                ++run->next;
                (*self)->writeStep(run);
            });
        });
        // The job holds the run weakly, so this set keeps it alive until the last job is done.
        // Inserting the same run again for the next file changes nothing.
        exports_.insert(run);
        return;
    }
    exports_.erase(run);
    reportExport(*run);
    if (run->finished) run->finished();
}

// Problems win over successes: with three jobs and one refused, the text lists the one and the
// message still carries the two saved paths. If every job was skipped without a problem, there is
// no message.
void AppModel::reportExport(const ExportRun& run) {
    if (!run.problems.empty()) {
        std::string text = "Some files could not be saved:";
        for (const std::string& problem : run.problems) text += "\n" + problem;
        setExportMessage(ExportMessage{makeUUID(), std::move(text), run.saved, true});
    } else if (run.saved.size() == 1) {
        setExportMessage(ExportMessage{makeUUID(), "Saved " + run.saved.front().filename().string(), run.saved, false});
    } else if (!run.saved.empty()) {
        setExportMessage(ExportMessage{makeUUID(), "Saved " + std::to_string(run.saved.size()) + " masked copies",
                                       run.saved, false});
    }
}

// Renders, checks and only then writes. An exception from the first two steps leaves this method
// before anything reaches the disk, and writeStep reports it for the file.
fs::path AppModel::writeMaskedCopy(const DocumentBox& box, const ScanResult& scan, const MaskPlan& plan,
                                   const RenderOptions& renderOptions, const fs::path& source,
                                   const SafeWrite::NameChooser& choose) {
    Bytes bytes;
    {
        std::lock_guard guard(*box.lock);
        bytes = box.document->render(plan.replacements, renderOptions);
    }
    {
        // Released in between, so a preview render of the same document may go first.
        std::lock_guard guard(*box.lock);
        // Checks the rendered bytes in memory against the document, the scan and the plan, before
        // a name is chosen for the copy.
        LeakCheck::verify(bytes, *box.document, scan, plan, WordTests::standard(), WorkerPool::shared().get());
    }
    // Runs without the lock, so a slow disk doesn't hold up a preview of the same document.
    return SafeWrite::writeMaskedCopy(source, bytes, choose);
}

}  // namespace tarnwick
