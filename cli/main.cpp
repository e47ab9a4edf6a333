// Command-line front end: masks each named file and writes the verified copy beside it (or into a
// chosen folder) under a free ".tarned." name. The mapping from placeholders to the masked text is
// never written anywhere.

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/document/SafeWrite.hpp"
#include "core/document/UncheckedContent.hpp"
#include "core/document/Unicode.hpp"
#include "core/scanning/Tarnwick.hpp"
#include "core/document/WorkerPool.hpp"
#include "platform/PlatformSupport.hpp"

using namespace tarnwick;
namespace fs = std::filesystem;

namespace {

constexpr const char* usage =
    "usage: tarnwick [--keep-metadata] [--accept-unchecked] [--output FOLDER] FILE...\n"
    "Writes a masked copy of each FILE (\"name.tarned.ext\") and reads it back before saving.\n"
    "  --keep-metadata     keep authors, comments' authors and thumbnails\n"
    "  --accept-unchecked  also save copies with content that cannot be checked\n"
    "  --output FOLDER     write the copies into FOLDER instead of beside each file\n";

struct Arguments {
    bool keepMetadata = false;
    bool acceptUnchecked = false;
    std::optional<fs::path> output;
    std::vector<fs::path> files;
};

std::optional<Arguments> parse(int argc, char** argv) {
    Arguments arguments;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--keep-metadata") {
            arguments.keepMetadata = true;
        } else if (argument == "--accept-unchecked") {
            arguments.acceptUnchecked = true;
        } else if (argument == "--output" && i + 1 < argc) {
            arguments.output = argv[++i];
        } else if (argument == "--") {
            for (++i; i < argc; ++i) arguments.files.emplace_back(argv[i]);
        } else if (!argument.empty() && argument[0] == '-') {
            return std::nullopt;
        } else {
            arguments.files.emplace_back(argument);
        }
    }
    if (arguments.files.empty()) return std::nullopt;
    return arguments;
}

// Every line names its file once, so the output of several files reads line by line.
std::ostream& line(std::ostream& out, const fs::path& source) { return out << source.string() << ": "; }

// The document's warnings (content kept as it is, replaced or unreadable) and the scan's notices.
void printNotes(std::ostream& out, const fs::path& source, const ScanResult& scan) {
    for (const auto& warning : scan.warnings) line(out, source) << "warning: " << warning << "\n";
    for (const auto& notice : scan.notices) line(out, source) << "note: " << notice << "\n";
}

// Masked entities by category. Nothing is excluded here, so every entity has a placeholder and is
// counted as it is, with no look-up of its id.
std::map<EntityCategory, int> maskedCounts(const Tarnwick::Export& exported) {
    std::array<std::int64_t, entityCategoryCount> totals{};
    for (const Entity& entity : exported.scan.entities) ++totals[static_cast<std::size_t>(entity.category)];
    std::map<EntityCategory, int> counts;
    for (const EntityCategory category : allEntityCategories())
        if (const std::int64_t total = totals[static_cast<std::size_t>(category)]; total > 0)
            counts[category] = static_cast<int>(total);
    return counts;
}

// Frees a document and its result side by side: a large file's are millions of small blocks,
// which one thread would free one after another. The two maps and the document go whole, each on
// a thread of its own, while the other threads free the findings and entities in ranges.
void release(std::shared_ptr<MaskableDocument> document, Tarnwick::Export exported) {
    constexpr std::size_t batch = 4096;
    auto& findings = exported.scan.findings;
    auto& entities = exported.scan.entities;
    const std::size_t findingBatches = (findings.size() + batch - 1) / batch;
    const std::size_t entityBatches = (entities.size() + batch - 1) / batch;
    WorkerPool::shared()->forEach(3 + findingBatches + entityBatches, [&](std::size_t k) {
        const auto range = [&](std::size_t part, std::size_t count, auto&& free) {
            for (std::size_t i = part * batch; i < std::min(count, part * batch + batch); ++i) free(i);
        };
        if (k == 0) {
            decltype(exported.plan.placeholders)().swap(exported.plan.placeholders);
        } else if (k == 1) {
            decltype(exported.plan.replacements)().swap(exported.plan.replacements);
        } else if (k == 2) {
            exported.scan.segments = SharedSegments();
            document.reset();
        } else if (k - 3 < findingBatches) {
            range(k - 3, findings.size(), [&](std::size_t i) { findings[i] = Finding{}; });
        } else {
            range(k - 3 - findingBatches, entities.size(), [&](std::size_t i) { entities[i] = Entity{}; });
        }
    });
}

void report(const fs::path& source, const fs::path& copy, const Tarnwick::Export& exported) {
    const auto counts = maskedCounts(exported);
    std::cout << source.string() << " -> " << copy.string() << "\n";
    line(std::cout, source) << exported.plan.maskedOccurrenceCount << " item(s) masked";
    for (const auto& [category, count] : counts) std::cout << ", " << count << " " << title(category);
    std::cout << "\n";
    printNotes(std::cout, source, exported.scan);
}

// The last file's document and result are left to the end of the process, which takes all its
// memory back at once. They stay reachable, so a leak checker does not count them.
void keepToTheEnd(std::shared_ptr<MaskableDocument> document, Tarnwick::Export exported) {
    static auto* kept = new std::pair<std::shared_ptr<MaskableDocument>, Tarnwick::Export>();
    *kept = {std::move(document), std::move(exported)};
}

// A file opened before the facade was ready, or why it could not be.
struct Opened {
    std::shared_ptr<MaskableDocument> document;
    std::exception_ptr error;

    static Opened from(const Tarnwick& opener, const fs::path& source) {
        try {
            return {opener.open(source), nullptr};
        } catch (...) {
            return {nullptr, std::current_exception()};
        }
    }
    std::shared_ptr<MaskableDocument> take() {
        if (error) std::rethrow_exception(error);
        return std::move(document);
    }
};

bool maskOne(const Tarnwick& tarnwick, const fs::path& source, const Arguments& arguments, bool last,
             std::optional<Opened> opened = std::nullopt) {
    try {
        auto document = opened ? opened->take() : tarnwick.open(source);
        RenderOptions renderOptions;
        renderOptions.removeMetadata = !arguments.keepMetadata;
        auto exported = tarnwick.exportCopy(*document, MaskingOptions::defaultOptions(), renderOptions);
        if (const auto& unchecked = exported.scan.uncheckedContent) {
            line(std::cerr, source) << unchecked->title << ". " << unchecked->summary << "\n";
            if (!arguments.acceptUnchecked) {
                printNotes(std::cerr, source, exported.scan);
                line(std::cerr, source) << "not saved (use --accept-unchecked to save it anyway)\n";
                return false;
            }
        }
        const fs::path copy = SafeWrite::writeMaskedCopy(source, arguments.output.value_or(fs::path()), exported.bytes);
        report(source, copy, exported);
        if (last) keepToTheEnd(std::move(document), std::move(exported));
        else release(std::move(document), std::move(exported));
        return true;
    } catch (const std::exception& error) {
        line(std::cerr, source) << error.what() << "\n";
    }
    return false;
}


}  // namespace

int main(int argc, char** argv) {
    const auto arguments = parse(argc, argv);
    if (!arguments) {
        std::cerr << usage;
        return 2;
    }
    if (arguments->output && !fs::is_directory(*arguments->output)) {
        std::cerr << arguments->output->string() << ": not a folder\n";
        return 2;
    }
    // No idle unload: the process ends when the files are done.
    auto runtime = PlatformSupport::makeModelRuntime(ModelResidencyPolicy{0, 0});
    const auto formats = PlatformSupport::formats();
    // Making the detectors compiles their patterns, which takes a while: the first file is opened
    // meanwhile, by the same formats, with no detectors.
    auto making = std::async(std::launch::async,
                             [&runtime, &formats] { return PlatformSupport::assemble(std::move(runtime), formats); });
    std::optional<Opened> first = Opened::from(Tarnwick(PlatformSupport::formatRegistry(formats), DetectionEngine({})),
                                               arguments->files.front());
    const Tarnwick tarnwick = making.get();
    int failures = 0;
    for (std::size_t i = 0; i < arguments->files.size(); ++i) {
        std::optional<Opened> opened;
        if (i == 0) opened.swap(first);
        if (!maskOne(tarnwick, arguments->files[i], *arguments, i + 1 == arguments->files.size(), std::move(opened)))
            ++failures;
    }
    return failures == 0 ? 0 : 1;
}
