/*
 * Checks where the model folder, the runtime library and the application's own folders are found,
 * and how many threads are chosen for a machine. The location tests build small trees in temporary
 * folders and pass in the environment and start folder, so the order of preference shows in which
 * path comes back. The topology test writes imitation processor files and reads them into core
 * counts. The thread test feeds such counts, with an environment variable and stored defaults, to
 * the policy that picks a number.
 */
#include <gtest/gtest.h>

#include "model/ModelLocator.hpp"
#include "model/ThreadPolicy.hpp"
#include "tests/model/ModelFixtures.hpp"

using namespace tarnwick;
namespace fs = std::filesystem;

namespace {

// Uses the locator's own list of required files, so a file added there is created here too.
void completeModel(const fs::path& folder) {
    for (const char* file : ModelLocator::requiredFiles) fixtures::writeFile(folder / file, "x");
}

// Answers from a fixed map and gives 0 for a key it lacks. The transparent comparison lets find
// take the string_view without building a string.
class FakeDefaults : public UserDefaults {
public:
    explicit FakeDefaults(std::map<std::string, std::int64_t, std::less<>> values) : values_(std::move(values)) {}
    std::int64_t integer(std::string_view key) const override {
        auto it = values_.find(key);
        return it == values_.end() ? 0 : it->second;
    }

private:
    std::map<std::string, std::int64_t, std::less<>> values_;
};

// A sysfs-style devices folder: cpuN/topology with (package, core) ids, and optional hybrid lists.
fs::path devices(const fs::path& root, const std::vector<std::pair<int, int>>& cores, const char* performance = nullptr,
                 const char* efficiency = nullptr) {
    // The position in cores is the processor number. Files from an earlier call are not cleared,
    // so root should be a fresh folder; it is returned so that the call can be passed straight to
    // the reader.
    for (std::size_t cpu = 0; cpu < cores.size(); ++cpu) {
        const fs::path topology = root / "system" / "cpu" / ("cpu" + std::to_string(cpu)) / "topology";
        // A negative package leaves the topology folder in place but empty, which imitates a
        // system that does not report its cores.
        if (cores[cpu].first < 0) {
            fs::create_directories(topology);
            continue;
        }
        fixtures::writeFile(topology / "physical_package_id", std::to_string(cores[cpu].first) + "\n");
        fixtures::writeFile(topology / "core_id", std::to_string(cores[cpu].second) + "\n");
    }
    if (performance) fixtures::writeFile(root / "cpu_core" / "cpus", std::string(performance) + "\n");
    if (efficiency) fixtures::writeFile(root / "cpu_atom" / "cpus", std::string(efficiency) + "\n");
    return root;
}

}  // namespace

TEST(ModelLocator, FindsTheFirstCompleteModelFolder) {
    fixtures::TempDir tmp;
    const fs::path resources = tmp.path() / "share" / "tarnwick";
    const fs::path override = tmp.path() / "override";
    const fs::path project = tmp.path() / "project";
    // Lies two levels below project, so the project's model can only be found by climbing through
    // the parents.
    const fs::path start = project / "build" / "app";
    fs::create_directories(start);
    completeModel(override);
    // The override now lacks one required file, and must be passed over as a whole rather than
    // accepted in part.
    fs::remove(override / "config.json");
    completeModel(project / "Models" / "PrivacyFilter");
    const ApplicationFolders installed{resources, std::nullopt};
    const ApplicationFolders none{};

    struct Case {
        const char* name;
        bool completeResources;
        Environment environment;
        const ApplicationFolders* folders;
        std::optional<fs::path> found;
    };
    const Environment incomplete{{"TARNWICK_MODEL_DIR", override.string()}};
    const Environment incompleteDev{{"TARNWICK_MODEL_DIR", override.string()}, {"TARNWICK_DEV_PATHS", "1"}};
    // The resources folder wins over the project folder, which is searched only when
    // TARNWICK_DEV_PATHS is exactly 1; "true" does not count.
    const Case cases[] = {
        {"override lacking config.json is passed over", true, incomplete, &installed, resources / "PrivacyFilter"},
        {"development folders are off by default", false, incomplete, &installed, std::nullopt},
        {"development folders when asked for", false, incompleteDev, &installed, project / "Models" / "PrivacyFilter"},
        {"other values do not enable them", false, {{"TARNWICK_DEV_PATHS", "true"}}, &none, std::nullopt},
        {"no resources folder", false, {{"TARNWICK_DEV_PATHS", "1"}}, &none, project / "Models" / "PrivacyFilter"},
    };
    for (const Case& c : cases) {
        // Clears what the previous case made, so completeResources alone decides whether the
        // installed model exists.
        fs::remove_all(resources);
        if (c.completeResources) completeModel(resources / "PrivacyFilter");
        EXPECT_EQ(ModelLocator::modelDirectory(*c.folders, c.environment, start), c.found) << c.name;
    }
    // Completes the override. The last case left no resources, so the next check shows the
    // override going ahead of the project folder.
    fixtures::writeFile(override / "config.json", "{}");
    EXPECT_EQ(ModelLocator::modelDirectory(installed, incompleteDev, start), override);

    EXPECT_EQ(ModelLocator::developmentRoots(fs::path("/a/b/c/d")),
              (std::vector<fs::path>{"/a/b/c/d", "/a/b/c", "/a/b", "/a"}));
    // Without an argument the search begins at the current folder. With one, as above, the start
    // folder comes first and its parents follow, nearest first.
    EXPECT_EQ(ModelLocator::developmentRoots().front(), fs::current_path());
}

TEST(ModelLocator, FindsTheRuntimeLibrary) {
    fixtures::TempDir tmp;
    const fs::path libraries = tmp.path() / "lib" / "tarnwick";
    const fs::path start = tmp.path() / "project" / "x";
    // Reached from start through its parent. Both a linux-x64 copy and a plain one are written, so
    // the check below shows which is preferred.
    const fs::path devFolder = tmp.path() / "project" / "Models" / "onnxruntime";
    fs::create_directories(start);
    fixtures::writeFile(devFolder / "linux-x64" / "libonnxruntime.so.1", "");
    fixtures::writeFile(devFolder / "libonnxruntime.so.1", "");
    const Environment dev{{"TARNWICK_DEV_PATHS", "1"}};

    // The override is taken as it stands, existing or not.
    EXPECT_EQ(ModelLocator::runtimeLibrary({}, {{"TARNWICK_ORT_LIBRARY", "/no/such/libonnxruntime.so.1"}}, start),
              fs::path("/no/such/libonnxruntime.so.1"));
    // A relative override is made absolute against the current folder, not against start.
    EXPECT_EQ(ModelLocator::runtimeLibrary({}, {{"TARNWICK_ORT_LIBRARY", "rel/lib.so"}}, start),
              fs::current_path() / "rel" / "lib.so");
    EXPECT_EQ(ModelLocator::runtimeLibrary({}, dev, start), devFolder / "linux-x64" / "libonnxruntime.so.1");
    EXPECT_EQ(ModelLocator::runtimeLibrary({}, {}, start), std::nullopt);
    // Written only now, because the earlier checks depend on there being no installed library.
    // From here on it wins even with development folders enabled.
    fixtures::writeFile(libraries / "libonnxruntime.so.1", "");
    EXPECT_EQ(ModelLocator::runtimeLibrary({std::nullopt, libraries}, dev, start), libraries / "libonnxruntime.so.1");
}

TEST(ModelLocator, ApplicationFoldersOfInstalledAndBuildTrees) {
    fixtures::TempDir tmp;
    const fs::path prefix = tmp.path() / "usr";
    fs::create_directories(prefix / "share" / "tarnwick");
    fs::create_directories(prefix / "bin");
    // Works from the path alone: no executable is ever created, only the folders around it.
    auto folders = ApplicationFolders::forExecutable(prefix / "bin" / "tarnwick");
    EXPECT_EQ(folders.resources, prefix / "share" / "tarnwick");
    EXPECT_EQ(folders.privateLibraries, std::nullopt);
    // The library folder is reported only once it exists, hence the lookup before and after
    // creating it.
    fs::create_directories(prefix / "lib" / "tarnwick");
    EXPECT_EQ(ApplicationFolders::forExecutable(prefix / "bin" / "tarnwick").privateLibraries,
              prefix / "lib" / "tarnwick");

    const fs::path build = tmp.path() / "build";
    // A CMakeCache.txt above the executable's folder, with resources beside app, stands for a
    // build tree. Its libraries are then looked for in resources/runtime instead of lib/tarnwick.
    fixtures::writeFile(build / "CMakeCache.txt", "");
    fs::create_directories(build / "resources");
    fs::create_directories(build / "app");
    folders = ApplicationFolders::forExecutable(build / "app" / "tarnwick");
    EXPECT_EQ(folders.resources, build / "resources");
    EXPECT_EQ(folders.privateLibraries, std::nullopt);
    fs::create_directories(build / "resources" / "runtime");
    EXPECT_EQ(ApplicationFolders::forExecutable(build / "app" / "tarnwick").privateLibraries,
              build / "resources" / "runtime");

    // Neither layout surrounds this path, and its folder does not exist either, so the result is
    // empty rather than an error.
    folders = ApplicationFolders::forExecutable(tmp.path() / "loose" / "tarnwick");
    EXPECT_EQ(folders.resources, std::nullopt);
}

TEST(CPUTopology, ReadsCoresFromSystemFiles) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> cores;  // per processor: package, core (-1: no topology)
        const char* performance;
        const char* efficiency;
        std::vector<int> usable;
        CPUTopology expected;
    };
    // Processors n and n + 4 are two threads of one core. With only 0 and 4 usable, that makes one
    // core and two logical processors.
    const std::vector<std::pair<int, int>> smt4{{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 0}, {0, 1}, {0, 2}, {0, 3}};
    // Core ids restart in the second package, so a core is known by its package and core id
    // together. Counting core ids alone would give 2 instead of 4.
    const std::vector<std::pair<int, int>> twoSockets{{0, 0}, {0, 1}, {1, 0}, {1, 1}};
    // Two performance cores with two threads each, then four efficiency cores.
    const std::vector<std::pair<int, int>> hybrid{{0, 0}, {0, 0}, {0, 4}, {0, 4}, {0, 8}, {0, 9}, {0, 10}, {0, 11}};
    // The expected values are performance cores, efficiency cores and logical processors. Usable
    // {1, 2, 5} of the hybrid touches cores 0 and 4 on the fast side and 9 on the other, giving
    // (2, 1, 3). When only efficiency cores are usable they are counted in the first number.
    // Without topology files each processor counts as a core, and a malformed list is ignored.
    const Case cases[] = {
        {"hyperthreads share a core", smt4, nullptr, nullptr, {0, 1, 2, 3, 4, 5, 6, 7}, CPUTopology(4, 0, 8)},
        {"core ids repeat across packages", twoSockets, nullptr, nullptr, {0, 1, 2, 3}, CPUTopology(4, 0, 4)},
        {"affinity caps the cores", smt4, nullptr, nullptr, {0, 4}, CPUTopology(1, 0, 2)},
        {"hybrid", hybrid, "0-3", "4-7", {0, 1, 2, 3, 4, 5, 6, 7}, CPUTopology(2, 4, 8)},
        {"hybrid under affinity", hybrid, "0-3", "4-7", {1, 2, 5}, CPUTopology(2, 1, 3)},
        {"efficiency cores only", hybrid, "0-3", "4-7", {4, 5}, CPUTopology(2, 0, 2)},
        {"no topology files", {{-1, 0}, {-1, 0}, {-1, 0}}, nullptr, nullptr, {0, 1, 2}, CPUTopology(3, 0, 3)},
        {"malformed core list", smt4, "0-x", nullptr, {0, 1, 2, 3, 4, 5, 6, 7}, CPUTopology(4, 0, 8)},
    };
    for (const Case& c : cases) {
        // A new folder for each case, so the hybrid lists of one do not leak into the next.
        fixtures::TempDir tmp;
        EXPECT_EQ(CPUTopology::read(devices(tmp.path(), c.cores, c.performance, c.efficiency), c.usable), c.expected)
            << c.name << ": " << CPUTopology::read(tmp.path(), c.usable).description();
    }
    const CPUTopology& current = CPUTopology::current();
    // This reads the real machine, so only relations that hold on any host can be checked.
    EXPECT_GE(current.logicalCores(), current.physicalCores());
    EXPECT_GE(current.physicalCores(), 1);
}

TEST(ThreadPolicy, CountsFromEnvironmentDefaultsAndTopology) {
    const CPUTopology hybrid(8, 2, 10);
    const CPUTopology plain(6, 0, 12);
    // Counts are raised to at least one core, no efficiency cores and one logical processor.
    EXPECT_EQ(CPUTopology(0, -1, 0), CPUTopology(1, 0, 1));
    EXPECT_EQ(hybrid.description(), "10 physical cores (8 performance + 2 efficiency), 10 logical");
    EXPECT_EQ(plain.description(), "6 physical cores, 12 logical");
    EXPECT_EQ(ThreadPolicy::defaultLabel(hybrid), "performance cores");
    EXPECT_EQ(ThreadPolicy::defaultLabel(plain), "physical cores");

    const FakeDefaults two({{"TarnwickModelThreads", 2}});
    struct Case {
        std::optional<std::string> environment;
        const UserDefaults* defaults;
        const CPUTopology* topology;
        std::int64_t threads;
    };
    // A valid positive environment value wins and is capped at the logical count, so 64 becomes
    // 10. Zero, negative numbers, blanks and text fall through to the stored default, then to the
    // performance cores. A leading plus is accepted. The twenty-digit value does not fit 64 bits
    // and is treated as invalid, while the largest one that fits is merely capped.
    const Case cases[] = {
        {"3", nullptr, &hybrid, 3},        {"64", nullptr, &hybrid, 10},   {"+3", nullptr, &hybrid, 3},
        {"0", nullptr, &hybrid, 8},        {"-2", nullptr, &hybrid, 8},    {"", nullptr, &hybrid, 8},
        {"four", nullptr, &hybrid, 8},     {" 3", nullptr, &hybrid, 8},    {"3 ", nullptr, &hybrid, 8},
        {"99999999999999999999", nullptr, &hybrid, 8},
        {"9223372036854775807", nullptr, &hybrid, 10},
        {std::nullopt, nullptr, &hybrid, 8}, {std::nullopt, nullptr, &plain, 6},
        {std::nullopt, &two, &hybrid, 2},  {"3", &two, &hybrid, 3},        {"0", &two, &hybrid, 2},
    };
    for (const Case& c : cases) {
        Environment environment{{"HOME", "/root"}};
        // Set only when the case has a value, which keeps an unset variable apart from an empty
        // one.
        if (c.environment) environment["TARNWICK_THREADS"] = *c.environment;
        EXPECT_EQ(ThreadPolicy::resolve(*c.topology, environment, c.defaults), c.threads)
            << c.environment.value_or("(unset)");
    }
    const FakeDefaults huge({{"TarnwickModelThreads", 1000}});
    // A stored value is capped too, at the 12 logical processors and not at the 6 cores.
    EXPECT_EQ(ThreadPolicy::resolve(plain, {}, &huge), 12);

    using Counts = std::vector<std::int64_t>;
    // The offered counts stop at the physical cores, so plain ends at 6 although resolve would
    // allow 12. Fewer logical processors lower that limit: 8 cores with 4 logical offer just 4. A
    // machine with two cores still gets one choice.
    EXPECT_EQ(ThreadPolicy::choices(hybrid), (Counts{4, 6, 8, 10}));
    EXPECT_EQ(ThreadPolicy::choices(plain), (Counts{4, 6}));
    EXPECT_EQ(ThreadPolicy::choices(CPUTopology(2, 0, 2)), (Counts{2}));
    EXPECT_EQ(ThreadPolicy::choices(CPUTopology(8, 0, 4)), (Counts{4}));
}
