// Peak memory of masking one large generated file end to end, as the front end does it (open,
// scan, plan, render, read back, leak check), measured in a child process of its own so that
// neither the corpus generation nor another run counts:
//   tarnwick_masking_peak text MEGABYTES | table ROWS | dense-text MEGABYTES | dense-table ROWS | file PATH
// "text" and "table" are the sparse corpus, the "dense-" ones about one personal item every 40 bytes.
// Prints the file size, the seconds, the child's peak resident memory and its ratio to the size.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "bench/DenseCorpus.hpp"
#include "bench/ScanningCorpus.hpp"
#include "platform/PlatformSupport.hpp"

using namespace tarnwick;
namespace fs = std::filesystem;

namespace {

// Runs `body` in a child; its exit status, and its peak resident set in KiB.
template <typename Body>
std::pair<int, long> inChild(const Body& body) {
    std::cout.flush();
    const pid_t child = ::fork();
    if (child == 0) {
        int status = 1;
        try {
            status = body();
        } catch (const std::exception& error) {
            std::cerr << error.what() << "\n";
        }
        std::cout.flush();
        std::_Exit(status);
    }
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128, usage.ru_maxrss};
}

int mask(const fs::path& file) {
    const Tarnwick tarnwick =
        PlatformSupport::makeTarnwick(PlatformSupport::makeModelRuntime(ModelResidencyPolicy{0, 0}));
    const auto document = tarnwick.open(file);
    const auto exported = tarnwick.exportCopy(*document, MaskingOptions::defaultOptions(), RenderOptions{});
    std::cout << "  " << exported.plan.maskedOccurrenceCount << " items masked, copy "
              << exported.bytes.size() / 1e6 << " MB\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string kind = argc == 3 ? argv[1] : "";
    const bool dense = kind.rfind("dense-", 0) == 0;
    const std::string shape = dense ? kind.substr(6) : kind;
    if (shape != "text" && shape != "table" && kind != "file") {
        std::cerr << "usage: tarnwick_masking_peak text MEGABYTES | table ROWS | dense-text MEGABYTES | "
                     "dense-table ROWS | file PATH\n";
        return 2;
    }
    fs::path file = argv[2];
    fs::path made;
    if (kind != "file") {
        const auto amount = static_cast<std::size_t>(std::strtoull(argv[2], nullptr, 10));
        made = fs::temp_directory_path() /
               ("tarnwick-peak-" + std::to_string(::getpid()) + (shape == "text" ? ".txt" : ".csv"));
        file = made;
        const auto [written, unused] = inChild([&] {
            std::ofstream out(file, std::ios::binary);
            if (dense) {
                bench::DenseCorpus corpus;
                out << (shape == "text" ? corpus.prose(amount << 20) : corpus.customers(amount));
            } else {
                bench::Corpus corpus(1);
                out << (shape == "text" ? corpus.prose(amount << 20) : corpus.customers(amount));
            }
            return out.good() ? 0 : 1;
        });
        (void)unused;
        if (written != 0) return 1;
    }
    const double megabytes = static_cast<double>(fs::file_size(file)) / 1e6;
    std::cout << file.filename().string() << ": " << megabytes << " MB\n";
    const auto start = std::chrono::steady_clock::now();
    const auto [status, peakKiB] = inChild([&] { return mask(file); });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!made.empty()) fs::remove(made);
    const double peak = static_cast<double>(peakKiB) * 1024 / 1e6;
    std::printf("  seconds %.1f  peak_rss_mb %.0f  peak/size %.1fx%s\n", seconds, peak, peak / megabytes,
                status == 0 ? "" : "  (failed)");
    return status;
}
