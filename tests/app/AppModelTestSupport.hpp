/*
 * Lets a test run the application model with scans it can predict, hold and inspect. Text files
 * are split into line segments, one stub detector finds fixed names, and a second one can be held
 * mid-run by a shared gate. ModelHarness owns the pieces: a test writes input with file(), adds it
 * to the model, then calls settle() or pumpUntil() so that queued work is drained. The Gate is
 * reached from both the test and running detectors, so its counters are atomic and its list sits
 * behind a mutex.
 */
#pragma once
// The application model over fakes: file panels that answer from a list, a main queue drained by
// hand, a settings file in a scratch folder, and a small facade whose documents are lines of text.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/AppModel.hpp"
#include "app/SettingsFile.hpp"
#include "core/document/Unicode.hpp"
#include "tests/app/AppTestSupport.hpp"

namespace tarnwick::testing {

// Each call records its request before looking for an answer, so a test can check what was asked
// even when nothing was queued. An empty queue answers as if the panel had been cancelled: no
// files, or no location.
class FakePanels final : public FilePanels {
public:
    std::vector<std::filesystem::path> chooseFiles(const PanelRequest& request) override {
        requests.push_back(request);
        if (files.empty()) return {};
        auto chosen = files.front();
        files.pop_front();
        return chosen;
    }
    std::optional<std::filesystem::path> chooseSaveLocation(const PanelRequest& request) override {
        requests.push_back(request);
        if (saves.empty()) return std::nullopt;
        auto chosen = saves.front();
        saves.pop_front();
        return chosen;
    }
    std::optional<std::filesystem::path> chooseFolder(const PanelRequest& request) override {
        requests.push_back(request);
        if (folders.empty()) return std::nullopt;
        auto chosen = folders.front();
        folders.pop_front();
        return chosen;
    }

    std::deque<std::vector<std::filesystem::path>> files;
    // The elements are optional, so a test can queue a cancelled panel between two real answers;
    // the queue running dry gives the same result.
    std::deque<std::optional<std::filesystem::path>> saves;
    std::deque<std::optional<std::filesystem::path>> folders;
    std::vector<PanelRequest> requests;
};

// Holds document-detector runs while closed; counts how many run at once and what they read.
struct Gate {
    // Starts open, so tests that don't care about timing never wait here.
    std::atomic<bool> open{true};
    std::atomic<int> inside{0};
    // A high-water mark: it is raised by detect() and not lowered when a run leaves, so it can be
    // read after the scans have finished.
    std::atomic<int> mostInside{0};
    std::mutex lock;
    std::vector<std::u16string> seen;

    // Returns a copy made under the lock, so the caller can walk it while detectors are still
    // appending.
    std::vector<std::u16string> texts() {
        std::lock_guard guard(lock);
        return seen;
    }
};

class GateDetector final : public DocumentDetector {
public:
    explicit GateDetector(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
    std::u16string_view identifier() const override { return u"test.gate"; }
    CategorySet categories() const override { return CategorySet{EntityCategory::person}; }
    // Counts itself in, notes the text, then waits for the gate. It reports no detections, so it
    // affects a scan's timing but adds no entities.
    std::vector<Detection> detect(std::u16string_view text, const DetectionContext& context) const override {
        const int now = ++gate_->inside;
        int most = gate_->mostInside.load();
        // A failed exchange reloads most with the stored value. If runs 1 and 2 race and 2 is
        // stored first, run 1 sees 2, finds 1 > 2 false and stops, so the larger count stays.
        while (now > most && !gate_->mostInside.compare_exchange_weak(most, now)) {
        }
        {
            std::lock_guard guard(gate_->lock);
            gate_->seen.emplace_back(text);
        }
        // The count is lowered by a destructor so that it also falls when checkCancellation()
        // leaves by an exception.
        struct Leave {
            Gate& gate;
            ~Leave() { --gate.inside; }
        } leave{*gate_};
        while (!gate_->open.load()) {
            // Checked on each turn, so a cancelled scan can get out while the gate is still closed
            // instead of waiting for it to open.
            context.checkCancellation();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // With an open gate the loop body never runs, so this is the check that notices a
        // cancellation in that case.
        context.checkCancellation();
        return {};
    }

private:
    std::shared_ptr<Gate> gate_;
};

// Finds "Alice" and "Bob" as people.
class NameDetector final : public Detector {
public:
    std::u16string_view identifier() const override { return u"test.names"; }
    CategorySet categories() const override { return CategorySet{EntityCategory::person}; }
    // Matches are case-sensitive, may sit inside longer words, and are grouped by name, not by
    // position: "Bob, Alice" gives Alice at 5 first, then Bob at 0.
    std::vector<Detection> detect(std::u16string_view text) const override {
        std::vector<Detection> found;
        for (std::u16string_view name : {std::u16string_view(u"Alice"), std::u16string_view(u"Bob")})
            for (auto at = text.find(name); at != std::u16string_view::npos; at = text.find(name, at + 1))
                found.push_back(Detection{.span = Span{static_cast<std::int64_t>(at), static_cast<std::int64_t>(name.size())},
                                          .text = std::u16string(name),
                                          .confidence = 0.95,
                                          .source = u"test.names",
                                          .detail = std::nullopt,
                                          .category = EntityCategory::person,
                                          .strength = DetectionStrength::pattern});
        return found;
    }
};

// One segment per line. ".leak" copies keep the source text; ".unchecked" documents report an
// image they could not read.
class LinesDocument final : public MaskableDocument {
public:
    // Ids count up from 0 in line order. "a\n" gives two segments, "a" and an empty one; empty
    // data gives one empty segment.
    LinesDocument(const Bytes& data, std::string extension) : extension_(std::move(extension)) {
        std::u16string text = unicode::fromUtf8(std::string(data.begin(), data.end()));
        std::int64_t id = 0;
        std::size_t start = 0;
        // The test is <= so that the empty line after a final newline is kept; without it render()
        // would drop that newline.
        while (start <= text.size()) {
            // find() gives npos on the last line, the largest possible value, so min() turns it
            // into the end of the text.
            const auto end = std::min(text.find(u'\n', start), text.size());
            Segment segment;
            segment.id = id++;
            segment.text = text.substr(start, end - start);
            segments_.push_back(std::move(segment));
            start = end + 1;
        }
    }
    const std::vector<Segment>& segments() const override { return segments_; }
    std::vector<std::string> warnings() const override { return {}; }
    Bytes render(const ReplacementMap& replacements, const RenderOptions&) const override {
        std::u16string out;
        for (const Segment& segment : segments_) {
            std::u16string text = segment.text;
            const auto found = replacements.find(segment.id);
            // Replacements run from last to first, which needs them sorted and not overlapping. In
            // "Bob met Alice", putting [PERSON_1] over Bob first would push Alice from 8 to 15 and
            // make her span wrong.
            if (found != replacements.end() && extension_ != "leak")
                for (auto r = found->second.rbegin(); r != found->second.rend(); ++r)
                    text.replace(static_cast<std::size_t>(r->span.location), static_cast<std::size_t>(r->span.length),
                                 r->text);
            // The newline goes before every segment but the first, so a render without
            // replacements gives the input text back.
            if (segment.id > 0) out += u'\n';
            out += text;
        }
        const std::string utf8 = unicode::toUtf8(out);
        return Bytes(utf8.begin(), utf8.end());
    }
    std::optional<UncheckedContent> uncheckedContent() const override {
        if (extension_ != "unchecked") return std::nullopt;
        return UncheckedContent::image(false, "no reader");
    }
    // Decodes the rendered bytes themselves, so a name left in a ".leak" copy shows up in this
    // text.
    std::optional<std::u16string> outputText(const Bytes& rendered) const override {
        return unicode::fromUtf8(std::string(rendered.begin(), rendered.end()));
    }

private:
    std::string extension_;
    std::vector<Segment> segments_;
};

class LinesFormat final : public BasicFormat {
public:
    // "pdf" is listed too, so a test can use that extension with plain text as content.
    LinesFormat() : BasicFormat("test.lines", "Lines", {"txt", "pdf", "leak", "unchecked"}) {}
    std::shared_ptr<MaskableDocument> open(Bytes data, std::string_view extension) const override {
        return std::make_shared<LinesDocument>(data, std::string(extension));
    }
};

// The gate is shared with the caller, which can then open, close and read it while the engine
// holds the detector.
inline Tarnwick fakeTarnwick(const std::shared_ptr<Gate>& gate) {
    return Tarnwick(FormatRegistry({std::make_shared<LinesFormat>()}),
                    DetectionEngine({std::make_shared<NameDetector>()}, {std::make_shared<GateDetector>(gate)}));
}

inline void writeText(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    // The temporary stream closes at the end of this statement, so the text is in the file on
    // return. Binary mode keeps newlines as given.
    std::ofstream(file, std::ios::binary) << text;
}

// A file that can't be opened reads as an empty string, so a test that needs to tell the two apart
// must check that it exists.
inline std::string readText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

// Every name in a folder, hidden ones too.
inline std::set<std::string> namesIn(const std::filesystem::path& folder) {
    std::set<std::string> names;
    // Looks one level deep, lists subfolders as well, and throws if the folder does not exist.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// A model over fakes in a scratch folder; `pumpUntil` drains the main queue until a condition holds.
struct ModelHarness {
    // Member order matters. Later members are built from earlier ones, and destruction runs
    // backwards: the model goes first, while the queue, panels and settings it was given still
    // exist, and the scratch folder goes last.
    ScratchFolder scratch;
    ManualTimerQueue timers;
    MainQueue queue{timers};
    FakePanels panels;
    SettingsFile defaults{scratch.path / "config" / "settings.json"};
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    SystemInformation system;
    std::unique_ptr<AppModel> model;

    // A Tarnwick passed in replaces the fake one, and the harness's gate then holds nothing unless
    // that instance was built with it.
    explicit ModelHarness(std::optional<Tarnwick> tarnwick = std::nullopt, SystemInformation info = {}) : system(info) {
        model = std::make_unique<AppModel>(AppServices{
            queue, panels, defaults, system,
            std::make_shared<PrivacyFilterRuntime>(std::nullopt, std::nullopt, PrivacyFilterModel::Configuration(0, 0, 1), 0.0),
            tarnwick ? std::move(tarnwick) : std::optional<Tarnwick>(fakeTarnwick(gate)), scratch.path / "previews"});
    }

    std::filesystem::path file(const std::string& name, const std::string& text) {
        const auto path = scratch.path / "in" / name;
        writeText(path, text);
        return path;
    }

    // Drains before each check, because results show only once their queued work has run. The
    // limit is real time; work waiting on the manual timers needs the caller to advance them.
    template <typename Condition>
    bool pumpUntil(Condition condition, double seconds = 30) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            queue.drain();
            if (condition()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // One last try, since the condition may have come true during the final sleep; it also
        // gives a zero limit one check.
        queue.drain();
        return condition();
    }

    // Until no scan runs and nothing waits in the queue.
    bool settle() {
        // All three conditions must hold in the same pass. After 30 seconds it gives up and
        // returns false, so callers should assert the result.
        return pumpUntil([&] {
            if (model->isScanning()) return false;
            for (const auto& item : model->files())
                if (item->cancelScan()) return false;
            return queue.pendingCount() == 0;
        });
    }

    std::shared_ptr<FileItem> item(std::size_t index) const { return model->files().at(index); }
};

inline bool isReady(const FileItem& item) { return item.status().kind == FileItem::Status::Kind::ready; }

// The result is empty both for an item without a scan and for a scan that found nothing.
inline std::vector<std::u16string> entityTexts(const FileItem& item) {
    std::vector<std::u16string> texts;
    if (item.scan())
        for (const Entity& e : item.scan()->entities) texts.push_back(e.text.string());
    return texts;
}

}  // namespace tarnwick::testing
