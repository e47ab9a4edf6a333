/*
 * Tests the settings store together with the JSON file behind it: what is trimmed, merged, written
 * and announced, and what a later start reads back. Most tests build a SettingsFile and a store on
 * it in an inner scope, then build both again on the same path to stand for the next launch. The
 * store reads and reconciles its records while it is being constructed, so those effects are
 * checked straight after construction. A counting wrapper around the file shows how often and
 * under which keys the store writes.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/SettingsStore.hpp"
#include "core/document/Unicode.hpp"
#include "tests/app/AppTestSupport.hpp"

using namespace tarnwick;
using namespace tarnwick::testing;
using Field = SettingsStore::Field;

namespace {

std::string readAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The temporary stream is closed at the end of the statement, so the content is complete before a
// SettingsFile opens it.
void writeAll(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// The file, with every write counted.
class CountingDefaults final : public DefaultsStore {
public:
    explicit CountingDefaults(const std::filesystem::path& file) : file(file) {}
    std::optional<nlohmann::json> value(std::string_view key) const override { return file.value(key); }
    bool set(const std::vector<std::pair<std::string, nlohmann::json>>& values) override {
        // Counts calls rather than successes, since it goes up before the file is tried. The keys
        // of all calls are collected in one list.
        ++writes;
        for (const auto& v : values) written.push_back(v.first);
        return file.set(values);
    }
    std::optional<std::filesystem::path> keepAside() override { return file.keepAside(); }
    std::optional<std::filesystem::path> takeUnreadable() override { return file.takeUnreadable(); }

    SettingsFile file;
    int writes = 0;
    std::vector<std::string> written;
};


// Keeps the order given, which matters because JSON arrays are compared element by element.
nlohmann::json names(std::initializer_list<EntityCategory> categories) {
    nlohmann::json list = nlohmann::json::array();
    for (EntityCategory c : categories) list.push_back(std::string(rawValue(c)));
    return list;
}

// Builds the stored form of the default known set, which has neither date nor accountNumber in it.
nlohmann::json knownBeforeDatesAndAccounts() {
    nlohmann::json list = nlohmann::json::array();
    SettingsStore::defaultKnownCategories().forEach([&](EntityCategory c) { list.push_back(std::string(rawValue(c))); });
    return list;
}

}  // namespace

TEST(SettingsStore, TermsAreTrimmedDeduplicatedAndSurviveARestart) {
    ScratchFolder scratch;
    // Neither config nor tarnwick exists yet, so the store has to create the folders as well as
    // the file.
    const auto file = scratch.path / "config" / "tarnwick" / "settings.json";
    {
        SettingsFile defaults(file);
        SettingsStore store(defaults);
        std::vector<Field> heard;
        store.observers().observe([&](Field f) { heard.push_back(f); });
        store.addAlways(u"  Alice Smith \n", EntityCategory::person);
        store.addAlways(u"Alice Smith", EntityCategory::person);
        store.addAlways(u"ALICE SMITH", EntityCategory::person);
        store.addAlways(u"Alice Smith", EntityCategory::organization);
        store.addAlways(u" \n\t ", EntityCategory::person);
        store.addNever(u"Acme");
        store.addNever(u" aCME ");
        store.addNever(u"\n  ");
        // Eight calls lead to three announcements: the person term, the same text as an
        // organization, and Acme. Repeats that differ only in case or outer spaces are dropped,
        // and so is text that is nothing but whitespace.
        EXPECT_EQ(heard, (std::vector<Field>{Field::options, Field::options, Field::options}));
    }
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // Only the owner may read or write the file, and below only the owner may enter its folder.
    // The mask cuts off the file type bits.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(file.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    SettingsFile defaults(file);
    SettingsStore store(defaults);
    // The first spelling is the one kept, trimmed.
    EXPECT_EQ(store.options().alwaysMask, (std::vector<CustomTerm>{{u"Alice Smith", EntityCategory::person},
                                                                   {u"Alice Smith", EntityCategory::organization}}));
    EXPECT_EQ(store.options().neverMask, std::vector<std::u16string>{u"Acme"});
    EXPECT_FALSE(store.notice());
}

TEST(SettingsStore, TermsSurviveAProcessKilledWhileWriting) {
    ScratchFolder scratch;
    const auto file = scratch.path / "settings.json";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        SettingsFile defaults(file);
        SettingsStore store(defaults);
        // The child stays in this loop until it is killed, so it does not return into the test
        // framework. Each round adds a new term and thereby changes the file again.
        for (int i = 0;; ++i) store.addAlways(u"term " + unicode::fromUtf8(std::to_string(i)), EntityCategory::custom);
    }
    // Let it write for a while, then kill it wherever it is.
    for (int i = 0; i < 2000 && !std::filesystem::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    ::kill(child, SIGKILL);
    // The child is reaped before the file is opened, so nothing is still writing to it.
    int status = 0;
    ::waitpid(child, &status, 0);

    SettingsFile defaults(file);
    // No unreadable file means the kill did not leave half-written JSON behind.
    EXPECT_FALSE(defaults.takeUnreadable());
    SettingsStore store(defaults);
    EXPECT_FALSE(store.notice());
    const auto& terms = store.options().alwaysMask;
    ASSERT_FALSE(terms.empty());
    // The terms must run 0, 1, 2 and so on without a gap. How many there are depends on timing, so
    // only the sequence is checked.
    for (std::size_t i = 0; i < terms.size(); ++i) EXPECT_EQ(terms[i].text, u"term " + unicode::fromUtf8(std::to_string(i)));
}

TEST(SettingsStore, NewCategoriesTurnOnExactlyOnceAndAUserChoiceStays) {
    ScratchFolder scratch;
    const auto file = scratch.path / "settings.json";
    // An earlier version: it knew neither date nor accountNumber and the user kept only person on.
    MaskingOptions onlyPerson;
    onlyPerson.enabledCategories = {EntityCategory::person};
    writeAll(file, nlohmann::json{{"maskingOptions.v1", nlohmann::json::parse(toJson(onlyPerson))},
                                  {"knownCategories.v1", knownBeforeDatesAndAccounts()}}
                       .dump());
    // Person was on already. Date and accountNumber are missing from the stored known list and are
    // turned on as new. Organization, for example, is on that list but was off, which counts as
    // the user's choice, so it stays off.
    const CategorySet upgraded{EntityCategory::person, EntityCategory::date, EntityCategory::accountNumber};
    {
        SettingsFile defaults(file);
        SettingsStore store(defaults);
        EXPECT_EQ(store.options().enabledCategories, upgraded);
    }
    {
        SettingsFile defaults(file);
        // The first start has extended the list to every category. The comparison covers the order
        // as well as the contents.
        EXPECT_EQ(*defaults.value("knownCategories.v1"), names({EntityCategory::person, EntityCategory::organization,
            EntityCategory::location, EntityCategory::email, EntityCategory::phone, EntityCategory::address,
            EntityCategory::businessAddress, EntityCategory::dateOfBirth, EntityCategory::date,
            EntityCategory::nationalID, EntityCategory::creditCard, EntityCategory::iban, EntityCategory::accountNumber,
            EntityCategory::ipAddress, EntityCategory::url, EntityCategory::secret, EntityCategory::custom}));
        SettingsStore store(defaults);  // the user changed nothing: they stay on
        EXPECT_EQ(store.options().enabledCategories, upgraded);
        // Date is on the known list by now, so the next start takes its absence as a choice and
        // does not turn it on again.
        store.setCategory(EntityCategory::date, false);
    }
    SettingsFile defaults(file);
    SettingsStore store(defaults);
    EXPECT_EQ(store.options().enabledCategories, (CategorySet{EntityCategory::person, EntityCategory::accountNumber}));
}

TEST(SettingsStore, ReconcilesTheKnownListAsStored) {
    struct Case {
        const char* name;
        std::optional<nlohmann::json> known;
        CategorySet enabled;
        bool optionsWritten;
    };
    MaskingOptions onlyPerson;
    onlyPerson.enabledCategories = {EntityCategory::person};
    CategorySet allButNone = CategorySet::all();
    // Without a list, or with one holding something other than text, the default known set is
    // assumed, so just date and accountNumber are new. A list of texts is taken at its word:
    // unknown names like planet are ignored, and whatever it leaves out is new. With only person
    // listed, all the others are turned on. An empty list makes every category new, which is not
    // the same as having no list.
    const std::vector<Case> cases{
        {"no list", std::nullopt, {EntityCategory::person, EntityCategory::date, EntityCategory::accountNumber}, true},
        {"unknown name and person", nlohmann::json::array({"planet", "person"}), allButNone, true},
        {"not a list of texts", nlohmann::json::array({1, "person"}),
         {EntityCategory::person, EntityCategory::date, EntityCategory::accountNumber}, true},
        {"everything known", names({}), allButNone, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder scratch;
        const auto file = scratch.path / "settings.json";
        nlohmann::json stored{{"maskingOptions.v1", nlohmann::json::parse(toJson(onlyPerson))}};
        if (c.known) stored["knownCategories.v1"] = *c.known;
        writeAll(file, stored.dump());
        CountingDefaults defaults(file);
        SettingsStore store(defaults);
        EXPECT_EQ(store.options().enabledCategories, c.enabled);
        // Construction makes a single set call, and the options record is among its keys.
        EXPECT_EQ(defaults.writes, 1);
        EXPECT_EQ(std::count(defaults.written.begin(), defaults.written.end(), "maskingOptions.v1"), c.optionsWritten ? 1 : 0);
    }
    // Nothing new: only the list is written.
    ScratchFolder scratch;
    const auto file = scratch.path / "settings.json";
    nlohmann::json all = nlohmann::json::array();
    for (EntityCategory c : allEntityCategories()) all.push_back(std::string(rawValue(c)));
    writeAll(file, nlohmann::json{{"maskingOptions.v1", nlohmann::json::parse(toJson(onlyPerson))},
                                  {"knownCategories.v1", all}}.dump());
    CountingDefaults defaults(file);
    SettingsStore store(defaults);
    // Every category is on the known list, so the ones the user left off stay off.
    EXPECT_EQ(store.options().enabledCategories, CategorySet{EntityCategory::person});
    EXPECT_EQ(defaults.written, std::vector<std::string>{"knownCategories.v1"});
}

TEST(SettingsStore, AnUnreadableFileIsKeptAsideAndReportedOnce) {
    struct Case {
        const char* name;
        std::string content;
    };
    // The first content is cut off in the middle and is not JSON at all. The other two parse, but
    // a record inside lacks the neverMask key or is a text instead of an object. All three are
    // treated alike: the whole file is set aside, not just the bad record.
    const std::vector<Case> cases{
        {"not JSON", "{\"maskingOptions.v1\": {\"enabledCategories\": [\"person\"], \"alwaysMask\": [{\"te"},
        {"record without a key", R"({"maskingOptions.v1": {"enabledCategories": ["person"], "alwaysMask": []},
                                     "TarnwickModelThreads": 3})"},
        {"render record of the wrong type", R"({"renderOptions.v1": "blur"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder scratch;
        const auto file = scratch.path / "settings.json";
        writeAll(file, c.content);
        {
            SettingsFile defaults(file);
            SettingsStore store(defaults);
            ASSERT_TRUE(store.notice());
            EXPECT_NE(store.notice()->find("settings.json.bad"), std::string::npos) << *store.notice();
            // The defaults are used in full; the categories that can still be read in the content
            // are not picked out of it.
            EXPECT_EQ(store.options(), MaskingOptions::defaultOptions());
            EXPECT_EQ(readAll(scratch.path / "settings.json.bad"), c.content);
        }
        SettingsFile defaults(file);  // the next launch, with nothing changed
        SettingsStore store(defaults);
        // The first start left something readable behind, or nothing, so the second has no reason
        // for a notice and leaves the copy alone.
        EXPECT_FALSE(store.notice());
        EXPECT_EQ(readAll(scratch.path / "settings.json.bad"), c.content);
    }
}

TEST(SettingsStore, StoresEveryChangeButAnnouncesOnlyRealOnes) {
    ScratchFolder scratch;
    CountingDefaults defaults(scratch.path / "settings.json");
    SettingsStore store(defaults);
    std::vector<Field> heard;
    store.observers().observe([&](Field f) { heard.push_back(f); });
    // Construction can write too, so the later counts are taken from here.
    const int start = defaults.writes;

    store.setOptions(store.options());  // equal: stored, not announced
    EXPECT_EQ(defaults.writes, start + 1);
    EXPECT_TRUE(heard.empty());
    store.setCategory(EntityCategory::person, true);  // already on: still stored and announced
    EXPECT_EQ(defaults.writes, start + 2);
    EXPECT_EQ(heard, std::vector<Field>{Field::options});
    RenderOptions blur;
    blur.imageRedactionStyle = RenderOptions::ImageRedactionStyle::blur;
    store.setRenderOptions(blur);
    store.setRenderOptions(blur);
    // Both calls are stored, but only the first changes the value, so renderOptions is heard once.
    EXPECT_EQ(defaults.writes, start + 4);
    EXPECT_EQ(heard, (std::vector<Field>{Field::options, Field::renderOptions}));
    // An edit that leaves the options equal is not even stored, unlike setOptions with an equal
    // value above.
    store.editOptions([](MaskingOptions&) {});
    EXPECT_EQ(defaults.writes, start + 4);
    store.editOptions([](MaskingOptions& o) { o.neverMask.push_back(u"Acme"); });
    EXPECT_EQ(defaults.writes, start + 5);
    EXPECT_EQ(heard.back(), Field::options);
    // A key that is not in the file reads as 0.
    EXPECT_EQ(defaults.integer("TarnwickModelThreads"), 0);
    defaults.set({{"TarnwickModelThreads", 6}});
    // Read through a new SettingsFile, so the 6 has to come from the disk and not from memory.
    EXPECT_EQ(SettingsFile(scratch.path / "settings.json").integer("TarnwickModelThreads"), 6);
}
