/*
 * Checks how long token lists are cut into overlapping windows, how the windows' scores are merged
 * again, and how a model folder is loaded and used for detection. A temporary folder supplies the
 * tokenizer and label files, while a fake runtime takes the place of the ONNX session: it scores
 * tokens by id and keeps the ids of each run. Tests call the model and then compare its spans,
 * statistics and progress with what the fake recorded. The fake is declared before the models that
 * use it, because their sessions refer back to it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "model/ModelLocator.hpp"
#include "model/PrivacyFilterModel.hpp"
#include "tests/model/ModelFixtures.hpp"

using namespace tarnwick;
using fixtures::Json;
using Windowing::Range;
using Windowing::Strategy;
using Configuration = PrivacyFilterModel::Configuration;

namespace {

// Scores each token from its id alone; records every run.
struct FakeRuntime {
    // Read at every run, not fixed when the session opens, so a test can change it after loading
    // to make the output disagree with the labels.
    std::int64_t classes = 33;
    std::vector<std::vector<std::int64_t>> runs;
    std::filesystem::path library, model;
    std::int32_t threads = 0;
    // Digits lean to B/I/E of the phone entity (labels 21-23), everything else to O.
    std::function<std::vector<float>(std::int64_t)> row = [this](std::int64_t id) {
        std::vector<float> r(static_cast<std::size_t>(classes), 0.0f);
        // The three phone labels get equal scores, so only the transitions between labels can
        // order them as begin, inside, end. The size check keeps the writes inside the row when a
        // test lowers the class count to 9.
        if (id >= '0' && id <= '9' && classes > 23)
            r[21] = r[22] = r[23] = 5;
        else
            r[0] = 5;
        return r;
    };

    // Holds a reference to the fake, so the fake has to outlive any model that owns such a
    // session.
    class Session : public InferenceSession {
    public:
        explicit Session(FakeRuntime& runtime) : runtime_(runtime) {}
        Output run(std::span<const std::int64_t> ids) override {
            // Recorded before scoring, so a run whose output the model then refuses still counts.
            runtime_.runs.emplace_back(ids.begin(), ids.end());
            Output out;
            out.classes = runtime_.classes;
            // Rows are appended in token order, giving ids.size() * classes values: two tokens
            // with 33 classes make 66.
            for (std::int64_t id : ids) {
                const auto r = runtime_.row(id);
                out.logits.insert(out.logits.end(), r.begin(), r.end());
            }
            return out;
        }
        std::string version() const override { return "fake 1.0"; }

    private:
        FakeRuntime& runtime_;
    };

    // The returned function captures this object's address, as the default row function does, so
    // the fake must stay where it is and not be copied or moved while either is in use.
    SessionOpener opener() {
        // Each opening overwrites the recorded arguments, so a test has to check them before it
        // loads a second model through the same fake.
        return [this](const std::filesystem::path& lib, const std::filesystem::path& file, std::int32_t count) {
            library = lib;
            model = file;
            threads = count;
            return std::make_unique<Session>(*this);
        };
    }
};

// A complete, loadable folder on disk. Tests that need a faulty one build this first and then
// damage a single file, so that only that fault can explain the error.
struct ModelFolder {
    fixtures::TempDir dir;
    ModelFolder(const Json& config = fixtures::configJson(fixtures::privacyLabels())) {
        fixtures::writeModelFolder(dir.path(), fixtures::tokenizerJson(), config);
    }
    const std::filesystem::path& path() const { return dir.path(); }
};

// Turns the outcome of a load into text, so that one string comparison covers both the exact
// message and the case where nothing was thrown.
std::string describe(const std::function<void()>& load) {
    try {
        load();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(loaded)";
}

// For calls where neither progress nor cancellation matters: it ignores the fraction and never
// asks to stop.
const DetectionContext quiet([](double) {}, [] { return false; });

}  // namespace

// With fixed stride each window starts window - 2 * margin after the previous one, and the last is
// pulled back to end at the last token. For 5000 tokens the stride is 2048 - 512 = 1536, giving
// starts 0 and 1536, then 2952 in place of 3072. The balanced plans shown for 3000 and 4000 tokens
// use equal, shorter windows instead: 2012 and 2016 tokens wide.
TEST(Windowing, PlansMatchTheWindowArithmetic) {
    using Ranges = std::vector<Range>;
    struct Case {
        std::int64_t n, window, margin;
        Strategy strategy;
        Ranges windows;
    };
    // A window of zero or less means no windowing, so the margin of 999 is ignored and one range
    // covers everything. A token count of zero or less gives no ranges at all.
    const Case cases[] = {
        {3000, 2048, 256, Strategy::balanced, {{0, 2012}, {988, 3000}}},
        {3000, 2048, 256, Strategy::fixedStride, {{0, 2048}, {952, 3000}}},
        {4000, 2048, 256, Strategy::balanced, {{0, 2016}, {992, 3008}, {1984, 4000}}},
        // No balanced plan fits: fixed stride takes over.
        {5000, 2048, 256, Strategy::balanced, {{0, 2048}, {1536, 3584}, {2952, 5000}}},
        {5000, 2048, 256, Strategy::fixedStride, {{0, 2048}, {1536, 3584}, {2952, 5000}}},
        {1500, 1024, 256, Strategy::balanced, {{0, 1024}, {476, 1500}}},
        {2048, 2048, 256, Strategy::balanced, {{0, 2048}}},
        {10, 0, 999, Strategy::balanced, {{0, 10}}},
        {10, -1, 999, Strategy::fixedStride, {{0, 10}}},
        {0, 2048, 256, Strategy::balanced, {}},
        {-3, 2048, 256, Strategy::balanced, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.n << "/" << c.window << "/" << c.margin << " "
                                        << Windowing::rawValue(c.strategy));
        const Windowing::Plan plan = Windowing::plan(c.n, c.window, c.margin, c.strategy);
        EXPECT_EQ(plan.windows, c.windows);
    }
    // Tokens in an overlap count once per window: 2012 + 2012 = 4024 for a text of 3000.
    EXPECT_EQ(Windowing::plan(3000, 2048, 256, Strategy::balanced).tokenTotal(), 4024);
    // An empty result has two meanings here, no fitting plan or no need for one. The combined plan
    // function has to tell them apart, as it answers the first with fixed stride and the second
    // with a single window.
    EXPECT_FALSE(Windowing::balanced(5000, 2048, 256).has_value());
    EXPECT_FALSE(Windowing::balanced(2000, 2048, 256).has_value());  // one window is enough

    // A margin of half the window or more would never advance.
    EXPECT_THROW(Windowing::plan(3000, 512, 256, Strategy::fixedStride), std::invalid_argument);
    // Here the stride would even be negative: 512 - 600 = -88.
    EXPECT_THROW(Windowing::fixedStride(3000, 512, 300), std::invalid_argument);
    EXPECT_THROW(Windowing::plan(3000, 512, -1, Strategy::balanced), std::invalid_argument);
    // The configuration applies the same limits when it is built, so a bad pair is refused before
    // any model is loaded. It also refuses a thread count of zero.
    EXPECT_THROW(Configuration(512, 256, 4), std::invalid_argument);
    EXPECT_THROW(Configuration(2048, -1, 4), std::invalid_argument);
    EXPECT_THROW(Configuration(2048, 256, 0), std::invalid_argument);
    EXPECT_NO_THROW(Configuration(0, 999, 4));  // no windowing, no limit on the margin

    EXPECT_EQ(Windowing::strategyFromRaw("fixed"), Strategy::fixedStride);
    EXPECT_EQ(Windowing::strategyFromRaw("balanced"), Strategy::balanced);
    // Names match by exact case, and an unknown one gives no value instead of a default.
    EXPECT_EQ(Windowing::strategyFromRaw("Balanced"), std::nullopt);
    // The boundary belongs to the smaller window: exactly 2^33 gives 1024, and one more gives
    // 2048.
    EXPECT_EQ(Configuration::defaultWindow(8'589'934'592ULL), 1024);
    EXPECT_EQ(Configuration::defaultWindow(8'589'934'593ULL), 2048);
}

// A token's depth is its distance to the nearer edge of a window. In the balanced plan for 3000
// tokens the windows are [0, 2012) and [988, 3000): token 1499 is 512 from the end of the first
// and 511 from the start of the second, so the first wins, while for token 1500 the two distances
// swap.
TEST(Windowing, EachTokenKeepsTheScoresOfItsDeepestWindow) {
    struct Case {
        std::int64_t n, window, margin;
        Strategy strategy;
        std::vector<std::pair<std::int64_t, float>> sources;  // token, window number (from 1)
    };
    const Case cases[] = {
        {3000, 2048, 256, Strategy::balanced, {{0, 1}, {1499, 1}, {1500, 2}, {2999, 2}}},
        {3000, 2048, 256, Strategy::fixedStride, {{1499, 1}, {1500, 2}}},
        // [0, 6) and [3, 9): token 4 is one from either edge and stays with the first window.
        {9, 6, 1, Strategy::balanced, {{3, 1}, {4, 1}, {5, 2}, {8, 2}}},
        {5000, 2048, 256, Strategy::balanced, {{1791, 1}, {1792, 2}, {3267, 2}, {3268, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        // Counts the runs from 1 and is written into the scores, so it names the window only
        // because windows run from left to right. The values are small enough for a float to hold
        // exactly, which permits the equality checks below.
        float number = 0;
        std::vector<double> progress;
        const std::vector<float> scores = PrivacyFilterModel::mergeWindows(
            c.n, 2, c.window, c.margin, c.strategy, [&](double f) { progress.push_back(f); },
            [&](Range range) {
                number += 1;
                std::vector<float> rows;
                // Each row holds the window number and the token's position in the whole text, not
                // in the window, so a row copied to the wrong place shows up in the second column.
                for (std::int64_t t = range.lower; t < range.upper; ++t) {
                    rows.push_back(number);
                    rows.push_back(static_cast<float>(t));
                }
                return rows;
            });
        ASSERT_EQ(scores.size(), static_cast<std::size_t>(c.n * 2));
        for (auto [token, window] : c.sources) {
            EXPECT_EQ(scores[static_cast<std::size_t>(token * 2)], window) << "token " << token;
            EXPECT_EQ(scores[static_cast<std::size_t>(token * 2 + 1)], static_cast<float>(token));
        }
        // Progress is reported once per window as finished / total, and the last value has to be
        // exactly 1.
        ASSERT_EQ(progress.size(), static_cast<std::size_t>(number));
        EXPECT_EQ(progress.front(), 1.0 / number);
        EXPECT_EQ(progress.back(), 1.0);
    }
    // With no tokens the result is empty and the run function, which would throw, is never called.
    EXPECT_TRUE(PrivacyFilterModel::mergeWindows(0, 2, 2048, 256, Strategy::balanced, nullptr,
                                                 [](Range) -> std::vector<float> { throw std::logic_error("run"); })
                    .empty());
    // A run that returns the wrong number of values is refused rather than read past its end.
    EXPECT_THROW(PrivacyFilterModel::mergeWindows(4, 2, 0, 0, Strategy::balanced, nullptr,
                                                  [](Range) { return std::vector<float>(7); }),
                 InferenceSession::RuntimeError);
}

// Covers the arguments handed to the opener, the labels read from the configuration, and the exact
// message for each kind of damaged folder.
TEST(PrivacyFilterModel, LoadsFromAFolderOrSaysWhyNot) {
    ModelFolder folder;
    FakeRuntime runtime;
    PrivacyFilterModel model(folder.path(), "/opt/ort/libonnxruntime.so.1", Configuration(2048, 256, 3),
                             runtime.opener());
    EXPECT_EQ(runtime.library, "/opt/ort/libonnxruntime.so.1");
    EXPECT_EQ(runtime.model, folder.path() / "model_q4.onnx");
    EXPECT_EQ(runtime.threads, 3);
    EXPECT_EQ(model.runtimeVersion(), "fake 1.0");
    EXPECT_EQ(model.labels().size(), 33u);
    // Confirms the label order the fake relies on when it raises scores 21 to 23.
    EXPECT_EQ(model.labels().labels()[22], u"I-private_phone");
    EXPECT_GE(model.loadSeconds(), 0.0);
    // Loading alone does not count as work.
    EXPECT_EQ(model.stats(), PrivacyFilterModel::Statistics{});

    // Missing keys read as "O"; members beyond the count are never read.
    ModelFolder gappy(Json{{"id2label", {{"0", "O"}, {"2", "B-x"}}}});
    PrivacyFilterModel gap(gappy.path(), "lib", Configuration(0, 0, 1), runtime.opener());
    // Two entries make two labels, numbered 0 and 1. Key 1 is missing and becomes "O", and key 2
    // lies past the end, so "B-x" does not appear.
    EXPECT_EQ(gap.labels().labels(), (std::vector<std::u16string>{u"O", u"O"}));

    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> damage;
        std::string message;
    };
    // Shared by four kinds of damage: a configuration that is not an object, labels given as a
    // list, a label that is not a string, and an empty label table.
    const std::string noLabels = "config.json has no id2label";
    const Case cases[] = {
        {"no tokenizer", [](const auto& p) { std::filesystem::remove(p / "tokenizer.json"); },
         "tokenizer.json unreadable: No such file or directory"},
        {"tokenizer without merges",
         [](const auto& p) {
             Json t = fixtures::tokenizerJson();
             // Only this member is removed from an otherwise valid tokenizer, so the message must
             // name it.
             t["model"].erase("merges");
             fixtures::writeFile(p / "tokenizer.json", t.dump());
         },
         "tokenizer.json unreadable: merges"},
        {"config not an object", [](const auto& p) { fixtures::writeFile(p / "config.json", "[]"); }, noLabels},
        {"labels as a list", [](const auto& p) { fixtures::writeFile(p / "config.json", R"({"id2label":["O"]})"); },
         noLabels},
        {"label not a string", [](const auto& p) { fixtures::writeFile(p / "config.json", R"({"id2label":{"0":1}})"); },
         noLabels},
        {"no labels", [](const auto& p) { fixtures::writeFile(p / "config.json", R"({"id2label":{}})"); }, noLabels},
        {"unusable label",
         [](const auto& p) { fixtures::writeFile(p / "config.json", R"({"id2label":{"0":"O","1":"--"}})"); },
         "config.json has an unusable label \"--\""},
    };
    for (const Case& c : cases) {
        // A new folder for each case, so damage does not add up and hide which fault was reported.
        ModelFolder broken;
        c.damage(broken.path());
        EXPECT_EQ(describe([&] { PrivacyFilterModel(broken.path(), "lib", Configuration(0, 0, 1), runtime.opener()); }),
                  c.message)
            << c.name;
    }
    {
        ModelFolder broken;
        // Unlike a missing tokenizer, which is reported under a message of its own, an unreadable
        // or malformed config.json lets the original exception type through.
        std::filesystem::remove(broken.path() / "config.json");
        EXPECT_THROW(PrivacyFilterModel(broken.path(), "lib", Configuration(0, 0, 1), runtime.opener()),
                     std::system_error);
        fixtures::writeFile(broken.path() / "config.json", "{");
        EXPECT_THROW(PrivacyFilterModel(broken.path(), "lib", Configuration(0, 0, 1), runtime.opener()),
                     nlohmann::json::parse_error);
    }
    // An opener's error must leave the model's constructor with its message unchanged, since that
    // text says why the library failed.
    const SessionOpener failing = [](const auto&, const auto&, std::int32_t) -> std::unique_ptr<InferenceSession> {
        throw InferenceSession::RuntimeError("could not load ONNX Runtime: nope");
    };
    EXPECT_EQ(describe([&] { PrivacyFilterModel(folder.path(), "lib", Configuration(0, 0, 1), failing); }),
              "could not load ONNX Runtime: nope");
}

// The recall push is taken off the bias for staying in the background, and half of it is added to
// the bias for starting an entity. These changes come on top of the calibration file: 0.25 - 1 =
// -0.75 and -0.5 + 0.5 = 0. All these values are exact in binary, so plain equality works.
TEST(PrivacyFilterModel, CalibrationAndRecallPushShapeTheTransitions) {
    ModelFolder folder;
    FakeRuntime runtime;
    // Both helpers read the first transition into a label, 0 for background and 1 for a start, so
    // they depend on the order in which the transitions are stored.
    auto stay = [](const PrivacyFilterModel& model) { return model.labels().incoming()[0].front().bias; };
    auto toStart = [](const PrivacyFilterModel& model) { return model.labels().incoming()[1].front().bias; };

    PrivacyFilterModel plain(folder.path(), "lib", Configuration(0, 0, 1, 2.0f), runtime.opener());
    EXPECT_EQ(stay(plain), -2.0f);
    EXPECT_EQ(toStart(plain), 1.0f);

    fixtures::writeFile(folder.path() / "viterbi_calibration.json",
                        R"({"operating_points":{"default":{"biases":{"transition_bias_background_stay":0.25,)"
                        R"("transition_bias_background_to_start":-0.5}}}})");
    PrivacyFilterModel calibrated(folder.path(), "lib", Configuration(0, 0, 1, 1.0f), runtime.opener());
    EXPECT_EQ(stay(calibrated), -0.75f);
    EXPECT_EQ(toStart(calibrated), 0.0f);

    // An unreadable calibration file does not stop the load: the model falls back to a bias of
    // zero.
    fixtures::writeFile(folder.path() / "viterbi_calibration.json", "not json");
    PrivacyFilterModel broken(folder.path(), "lib", Configuration(0, 0, 1), runtime.opener());
    EXPECT_EQ(stay(broken), 0.0f);
}

// The tokenizer makes one token per character here, so text offsets and token indexes agree. The
// fake scores by id alone, so running with and without windows must find the same spans, even
// where a number lies across a window edge: [18, 26) starts in the middle of 777.
TEST(PrivacyFilterModel, DetectsAcrossWindowsAndCountsTheWork) {
    ModelFolder folder;
    const std::u16string text = u"call 555 now and 777 later";
    const std::vector<std::pair<std::int64_t, std::int64_t>> expected{{5, 8}, {17, 20}};

    for (const std::int64_t window : {0, 8}) {
        SCOPED_TRACE(window);
        FakeRuntime runtime;
        PrivacyFilterModel model(folder.path(), "lib", Configuration(window, 2, 1), runtime.opener());
        std::vector<double> progress;
        const auto spans = model.detect(text, std::nullopt, [&](double f) { progress.push_back(f); },
                                        [] { return false; });
        ASSERT_EQ(spans.size(), expected.size());
        for (std::size_t i = 0; i < spans.size(); ++i) {
            EXPECT_EQ((std::pair{spans[i].start, spans[i].end}), expected[i]);
            EXPECT_EQ(spans[i].entity, u"private_phone");
        }
        // Softmax over one digit's row: three labels score 5 and the other thirty score 0, so each
        // phone label gets e^5 / (3 * e^5 + 30), about 0.312.
        const double p = std::exp(5.0) / (3 * std::exp(5.0) + 30);
        EXPECT_NEAR(spans[0].score, p, 1e-5);

        // 26 tokens in windows of 8 with stride 4: [0,8) ... [16,24), [18,26).
        const std::size_t runs = window == 0 ? 1 : 6;
        EXPECT_EQ(runtime.runs.size(), runs);
        EXPECT_EQ(progress.size(), runs);
        const auto stats = model.stats();
        EXPECT_EQ(stats.tokens, 26);
        EXPECT_EQ(stats.windows, static_cast<std::int64_t>(runs));
        // Six windows of 8 tokens make 48 scored tokens for a text of 26.
        EXPECT_EQ(stats.windowTokens, window == 0 ? 26 : 48);
        if (window == 8) {
            EXPECT_EQ(runtime.runs.back(), (std::vector<std::int64_t>{'7', '7', ' ', 'l', 'a', 't', 'e', 'r'}));
        }
    }

    FakeRuntime runtime;
    PrivacyFilterModel model(folder.path(), "lib", Configuration(8, 2, 1), runtime.opener());
    // Empty text returns before any run and leaves the statistics at zero.
    EXPECT_TRUE(model.detect(u"", std::nullopt, quiet).empty());
    EXPECT_TRUE(runtime.runs.empty());
    EXPECT_EQ(model.stats(), PrivacyFilterModel::Statistics{});

    // The strategy passed wins over the configuration's.
    model.detect(std::u16string(30, u'a'), Strategy::fixedStride, quiet);
    EXPECT_EQ(runtime.runs.size(), 7u);  // 30 tokens: stride 4, the last window [22, 30)

    // Direct scoring returns the raw rows, 2 tokens * 33 classes, and the ids reach the session
    // widened to 64 bits.
    EXPECT_EQ(model.logits(std::vector<std::int32_t>{'7', 'x'}).size(), 66u);
    EXPECT_EQ(runtime.runs.back(), (std::vector<std::int64_t>{'7', 'x'}));
}

// Statistics may change only once a detection has finished, so neither a cancelled run nor a
// refused output may add to them.
TEST(PrivacyFilterModel, FailedDetectionLeavesNoTrace) {
    ModelFolder folder;
    const std::u16string text(20, u'x');  // windows [0,8) [4,12) [8,16) [12,20)

    FakeRuntime runtime;
    PrivacyFilterModel model(folder.path(), "lib", Configuration(8, 2, 1), runtime.opener());
    std::vector<double> progress;
    EXPECT_THROW(model.detect(text, std::nullopt, [&](double f) { progress.push_back(f); },
                              [&] { return runtime.runs.size() == 2; }),
                 CancellationError);
    // Cancellation is checked between windows: it turns true after the second run, so the third of
    // the four never starts and progress stops at 2 / 4.
    EXPECT_EQ(runtime.runs.size(), 2u);
    EXPECT_EQ(progress, (std::vector<double>{0.25, 0.5}));
    EXPECT_EQ(model.stats(), PrivacyFilterModel::Statistics{});

    EXPECT_THROW(model.detect(text, std::nullopt, DetectionContext([](double) {}, [] { return true; })),
                 CancellationError);
    EXPECT_EQ(runtime.runs.size(), 2u);  // checked before the first window too

    // The labels were matched to 33 classes at loading, so the mismatch can only be noticed when
    // output arrives.
    runtime.classes = 9;
    EXPECT_EQ(describe([&] { model.detect(text, std::nullopt, quiet); }), "model returned 9 classes, expected 33");
    EXPECT_EQ(model.stats(), PrivacyFilterModel::Statistics{});
}

// Loads the files written by the generator script, with the fake still in place of the session, so
// the tokenizer and labels are tested but the network is never run.
TEST(PrivacyFilterModel, ReadsTheGeneratedTestModelFolder) {
    const std::filesystem::path script =
        std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "scripts" / "make-test-model.py";
    fixtures::TempDir tmp;
    const std::string command = "/usr/bin/python3 '" + script.string() + "' '" + tmp.path().string() + "' 2>&1";
    // Tested before the script runs, so a missing Python module skips the test while a failure of
    // the script itself fails it.
    if (std::system("/usr/bin/python3 -c 'import onnx' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3-onnx is not installed (scripts/setup.sh)";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    EXPECT_EQ(ModelLocator::modelDirectory({}, {{"TARNWICK_MODEL_DIR", tmp.path().string()}}), tmp.path());
    FakeRuntime runtime;
    PrivacyFilterModel model(tmp.path(), "lib", Configuration(2048, 256, 1), runtime.opener());
    EXPECT_EQ(model.labels().size(), 33u);
    // Each token is an id with its start and end in the text. The 13 characters of the special
    // marker become one token, " the" merges with its leading space, and "12" merges without one,
    // which leaves that space as its own byte token.
    const std::vector<BPETokenizer::Token> expected{{260, 0, 13}, {258, 13, 17}, {' ', 17, 18}, {259, 18, 20}};
    EXPECT_EQ(model.tokenizer().encode(u"<|endoftext|> the 12"), expected);
}
