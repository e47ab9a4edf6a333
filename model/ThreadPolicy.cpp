/*
 * Works out how many threads inference may use, from the processors this process may run on and a
 * sysfs folder that describes them. CPUTopology::read intersects the kernel's hybrid CPU lists
 * with the usable processors and counts distinct cores, and the ThreadPolicy functions work only
 * on the resulting counts. A missing file or malformed text becomes an empty value instead of an
 * error, so a thread count of at least 1 comes out in each case. The one piece of shared state is
 * the topology cached by current(), which does not follow later changes of the affinity mask.
 */
#include "model/ThreadPolicy.hpp"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <optional>
#include <set>
#include <sstream>
#include <tuple>

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> readText(const fs::path& file) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Reads the leading number and ignores what follows it, such as the newline sysfs adds. A missing
// file and a file without a number give the same empty result.
std::optional<long long> readNumber(const fs::path& file) {
    auto text = readText(file);
    if (!text) return std::nullopt;
    std::istringstream in(*text);
    long long value = 0;
    if (!(in >> value)) return std::nullopt;
    return value;
}

// A kernel CPU list such as "0-3,8,10-11"; empty when malformed.
std::set<int> parseList(std::string_view text) {
    std::set<int> cpus;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    std::size_t at = 0;
    // Reads digits from `at` and moves past them. It fails when there is no digit, so "3-" makes
    // the whole list empty instead of giving processor 3.
    auto number = [&](int& out) {
        const std::size_t begin = at;
        long long value = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            value = value * 10 + (text[at] - '0');
            // Tested after each digit, so `value` stays near ten million at most: neither it nor
            // the cast to int can overflow.
            if (value > 1'000'000) return false;
            ++at;
        }
        out = static_cast<int>(value);
        return at > begin;
    };
    while (at < text.size()) {
        int first = 0, last = 0;
        if (!number(first)) return {};
        last = first;
        if (at < text.size() && text[at] == '-') {
            ++at;
            if (!number(last) || last < first) return {};
        }
        for (int cpu = first; cpu <= last; ++cpu) cpus.insert(cpu);
        if (at < text.size()) {
            // Any other character after an item discards what was collected: "0-7:2" reads 0 to 7,
            // meets the colon and returns an empty set.
            if (text[at] != ',') return {};
            ++at;
        }
    }
    return cpus;
}

std::set<int> readList(const fs::path& file) {
    auto text = readText(file);
    return text ? parseList(*text) : std::set<int>{};
}

// Physical cores among `cpus`: distinct (package, core) pairs; a processor without
// topology counts as a core of its own.
std::int64_t countCores(const fs::path& devices, const std::set<int>& cpus) {
    // The third element keeps the two kinds apart. Processors 0 and 1 on package 0, core 0 both
    // become (0, 0, -1) and count once; without topology files they become (-1, -1, 0) and (-1,
    // -1, 1) and count twice.
    std::set<std::tuple<long long, long long, int>> cores;
    for (int cpu : cpus) {
        const fs::path topology = devices / "system" / "cpu" / ("cpu" + std::to_string(cpu)) / "topology";
        const auto package = readNumber(topology / "physical_package_id");
        const auto core = readNumber(topology / "core_id");
        if (package && core)
            cores.emplace(*package, *core, -1);
        else
            cores.emplace(-1, -1, cpu);
    }
    return static_cast<std::int64_t>(cores.size());
}

std::vector<int> usableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
    }
    // When the mask could not be read, processors 0 to online - 1 stand in. sysconf may return -1,
    // and the lower bound of 1 still yields processor 0, so the result is never empty.
    if (cpus.empty()) {
        const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
        for (long cpu = 0; cpu < std::max(1L, online); ++cpu) cpus.push_back(static_cast<int>(cpu));
    }
    return cpus;
}

// An optional sign and one or more ASCII digits, nothing else, within 64 bits.
std::optional<std::int64_t> parseInteger(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // Accumulate as a negative number so that the minimum is reachable.
    std::int64_t value = 0;
    constexpr std::int64_t minimum = std::numeric_limits<std::int64_t>::min();
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        // Division truncates toward zero, so this bound is exact. For digit 8 it is
        // -922337203685477580, which lets the 64-bit minimum through; for digit 9 it is
        // -922337203685477579, which rejects the number one below.
        if (value < (minimum + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        // The minimum has no positive counterpart and negating it would overflow, so
        // 9223372036854775808 without a minus sign is refused.
        if (value == minimum) return std::nullopt;
        value = -value;
    }
    return value;
}

}  // namespace

CPUTopology::CPUTopology(std::int64_t performanceCores, std::int64_t efficiencyCores, std::int64_t logicalCores)
    : performanceCores_(std::max<std::int64_t>(1, performanceCores)),
      efficiencyCores_(std::max<std::int64_t>(0, efficiencyCores)),
      logicalCores_(std::max<std::int64_t>(1, logicalCores)) {}

// The constructor accepts counts that disagree, and the logical count wins: 8 performance and 2
// efficiency cores with 4 logical processors give 4.
std::int64_t CPUTopology::physicalCores() const {
    return std::min(logicalCores_, performanceCores_ + efficiencyCores_);
}

std::string CPUTopology::description() const {
    std::string text = std::to_string(physicalCores()) + " physical cores";
    if (efficiencyCores_ > 0)
        text += " (" + std::to_string(performanceCores_) + " performance + " + std::to_string(efficiencyCores_) +
                " efficiency)";
    return text + ", " + std::to_string(logicalCores_) + " logical";
}

CPUTopology CPUTopology::read(const fs::path& devices, const std::vector<int>& usableProcessors) {
    const std::set<int> usable(usableProcessors.begin(), usableProcessors.end());
    const auto logical = static_cast<std::int64_t>(usable.size());
    // std::set keeps both inputs sorted, as set_intersection requires. A list of 0-7 with only 2
    // and 3 usable gives 2 and 3.
    auto usableOf = [&](const std::set<int>& cpus) {
        std::set<int> out;
        std::set_intersection(cpus.begin(), cpus.end(), usable.begin(), usable.end(), std::inserter(out, out.end()));
        return out;
    };
    const std::set<int> performance = usableOf(readList(devices / "cpu_core" / "cpus"));
    // Empty also when the process is confined to efficiency cores of a hybrid machine. Its usable
    // cores are then counted below as plain physical cores, with an efficiency count of 0.
    if (!performance.empty()) {
        const std::set<int> efficiency = usableOf(readList(devices / "cpu_atom" / "cpus"));
        return CPUTopology(countCores(devices, performance), countCores(devices, efficiency), logical);
    }
    const std::int64_t physical = countCores(devices, usable);
    // countCores gives at least 1 for a non-empty set, so 0 means no usable processor at all; the
    // constructor then raises the zero counts to 1.
    return CPUTopology(physical > 0 ? physical : logical, 0, logical);
}

const CPUTopology& CPUTopology::current() {
    static const CPUTopology topology = read("/sys/devices", usableProcessors());
    return topology;
}

namespace ThreadPolicy {

std::int64_t resolve(const CPUTopology& topology, const Environment& environment, const UserDefaults* defaults) {
    // Text that is not an integer, and a count of 0 or less, fall through to the next source. A
    // count that is too high is lowered instead: "64" with 12 logical processors gives 12.
    if (auto it = environment.find(environmentKey); it != environment.end()) {
        if (auto value = parseInteger(it->second); value && *value > 0) return std::min(*value, topology.logicalCores());
    }
    if (defaults) {
        const std::int64_t value = defaults->integer(defaultsKey);
        if (value > 0) return std::min(value, topology.logicalCores());
    }
    return defaultThreads(topology);
}

std::int64_t defaultThreads(const CPUTopology& topology) {
    if (topology.efficiencyCores() > 0) return std::min(topology.logicalCores(), topology.performanceCores());
    return std::min(topology.logicalCores(), topology.performanceCores() + topology.efficiencyCores());
}

// Must branch on the same test as defaultThreads, or the label would describe a different count
// from the one used.
std::string defaultLabel(const CPUTopology& topology) {
    return topology.efficiencyCores() > 0 ? "performance cores" : "physical cores";
}

std::vector<std::int64_t> choices(const CPUTopology& topology) {
    const std::int64_t physical = topology.physicalCores();
    std::set<std::int64_t> counts;
    // The upper bound matters for the performance count, which may exceed the logical one: with 8
    // performance cores and 4 logical processors the 8 is dropped and only 4 remains.
    auto add = [&](std::int64_t n) {
        if (n >= 1 && n <= topology.logicalCores()) counts.insert(n);
    };
    // Even counts from 4 up; smaller machines get their entries from the two calls below. Two
    // cores with 4 logical processors give just 2, and 6 cores with 12 give 4 and 6.
    for (std::int64_t n = 4; n <= physical; n += 2) add(n);
    add(topology.performanceCores());
    add(physical);
    return {counts.begin(), counts.end()};
}

}  // namespace ThreadPolicy

}  // namespace tarnwick
