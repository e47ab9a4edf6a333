#pragma once
// The processor layout of this machine and the number of threads inference may use.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "model/ModelLocator.hpp"

namespace tarnwick {

class CPUTopology {
public:
    // Clamps: at least 1 performance core, no negative efficiency count, at least 1 logical processor.
    CPUTopology(std::int64_t performanceCores, std::int64_t efficiencyCores, std::int64_t logicalCores);

    // This machine, read once and kept until the process ends.
    static const CPUTopology& current();
    // From a sysfs-style devices folder ("/sys/devices") for the processors the process may use:
    // performance and efficiency cores where the CPU reports hybrid cores ("cpu_core"/"cpu_atom"),
    // else physical cores (distinct package and core ids); only cores with a usable processor count.
    static CPUTopology read(const std::filesystem::path& devices, const std::vector<int>& usableProcessors);

    std::int64_t performanceCores() const { return performanceCores_; }
    std::int64_t efficiencyCores() const { return efficiencyCores_; }
    std::int64_t logicalCores() const { return logicalCores_; }
    // min(logical, performance + efficiency).
    std::int64_t physicalCores() const;
    // "10 physical cores (8 performance + 2 efficiency), 10 logical" or "6 physical cores, 12 logical".
    std::string description() const;

    friend bool operator==(const CPUTopology&, const CPUTopology&) = default;

private:
    std::int64_t performanceCores_;
    std::int64_t efficiencyCores_;
    std::int64_t logicalCores_;
};

// Integer settings the user can change; the application supplies the store.
class UserDefaults {
public:
    virtual ~UserDefaults() = default;
    // The integer under `key`; 0 when absent or not a number.
    virtual std::int64_t integer(std::string_view key) const = 0;
};

namespace ThreadPolicy {

inline constexpr const char* environmentKey = "TARNWICK_THREADS";
inline constexpr const char* defaultsKey = "TarnwickModelThreads";

// The environment's count, else the user default, else the default count; always 1...logical cores.
std::int64_t resolve(const CPUTopology& topology, const Environment& environment, const UserDefaults* defaults);
// Performance cores on hybrid machines, else physical cores; at most the logical count.
std::int64_t defaultThreads(const CPUTopology& topology);
// "performance cores" or "physical cores".
std::string defaultLabel(const CPUTopology& topology);
// Candidate counts, ascending, without repeats.
std::vector<std::int64_t> choices(const CPUTopology& topology);

}  // namespace ThreadPolicy

}  // namespace tarnwick
