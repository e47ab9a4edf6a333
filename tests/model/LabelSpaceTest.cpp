/*
 * Checks how a label list becomes tags, entities, permitted moves and biases, and how the decoder
 * turns per-token scores into entity spans. A LabelSpace supplies the tables; logSoftmax turns raw
 * scores into log probabilities, viterbi picks one label index per token, tagSpans groups those
 * indices into token ranges, and spans runs from logits to scored text ranges. Score arrays are
 * laid out token by token, with one value per label in label order. The hand-worked cases come
 * first. After them, plain reference versions of the search and the grouping are compared with the
 * real ones on random input, with one workspace reused throughout.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <random>

#include "model/LabelSpace.hpp"

using namespace tarnwick;
using Tag = LabelSpace::Tag;
using Incoming = LabelSpace::Incoming;

namespace {

LabelSpace space(std::vector<std::u16string> labels, const std::map<std::string, float>& biases = {}) {
    return LabelSpace(std::move(labels), biases);
}

// Logits that make each token's named label far more likely than every other one.
std::vector<float> oneHot(const LabelSpace& labels, const std::vector<std::u16string>& path, float high = 10) {
    // Row t begins at t * labels.size(), and the other labels stay at 0. With five labels, label 3
    // of token 1 sits at index 8.
    std::vector<float> logits(path.size() * labels.size(), 0.0f);
    for (std::size_t t = 0; t < path.size(); ++t) {
        const auto& names = labels.labels();
        // Each name in path must be one of the labels. For an unknown name find returns the end,
        // so j would equal the label count and point into the next token's row, or past the buffer
        // for the last token.
        const auto j = static_cast<std::size_t>(std::find(names.begin(), names.end(), path[t]) - names.begin());
        logits[t * labels.size() + j] = high;
    }
    return logits;
}

// Gives each token one UTF-16 unit, so token i covers [i, i + 1) and token ranges equal text
// ranges. The text passed along must have count units. The ids are all 0, as the tests using these
// tokens look at offsets alone.
std::vector<BPETokenizer::Token> unitTokens(std::size_t count) {
    std::vector<BPETokenizer::Token> tokens;
    for (std::size_t i = 0; i < count; ++i)
        tokens.push_back({0, static_cast<std::int64_t>(i), static_cast<std::int64_t>(i + 1)});
    return tokens;
}

}  // namespace

TEST(LabelSpace, TagsEntitiesAndAllowedMoves) {
    struct Case {
        std::u16string label;
        Tag tag;
        std::optional<std::u16string> entity;
    };
    // The entity is what follows the first dash, so E-x-y yields x-y. An unknown prefix such as Q
    // counts as outside but keeps its entity, and so does a B carrying a combining accent. Nothing
    // after the dash means no entity rather than an empty one.
    const Case cases[] = {
        {u"O", Tag::outside, std::nullopt},           {u"B-private_person", Tag::begin, u"private_person"},
        {u"E-x-y", Tag::end, u"x-y"},                 {u"B", Tag::begin, std::nullopt},
        {u"Q-name", Tag::outside, u"name"},           {u"S-", Tag::single, std::nullopt},
        {u"I-x", Tag::inside, u"x"},                  {u"B\u0301-x", Tag::outside, u"x"},
    };
    for (const Case& c : cases) {
        // A space of one label puts the result at index 0, and shows that a lone end or inside
        // label is accepted although no path could properly consist of it.
        const LabelSpace s = space({c.label});
        EXPECT_EQ(s.tags()[0], c.tag) << std::string(c.label.begin(), c.label.end());
        EXPECT_EQ(s.entities()[0], c.entity) << std::string(c.label.begin(), c.label.end());
    }
    for (const auto& bad : std::vector<std::vector<std::u16string>>{{}, {u"O", u""}, {u"--"}})
        EXPECT_THROW(space(bad), std::invalid_argument);

    // The six biases have different values, so an expected entry shows which bias was used for a
    // move. The 100 must not turn up anywhere in the tables.
    const std::map<std::string, float> biases{
        {"transition_bias_background_stay", 1},   {"transition_bias_background_to_start", 2},
        {"transition_bias_inside_to_continue", 3}, {"transition_bias_inside_to_end", 4},
        {"transition_bias_end_to_background", 5},  {"transition_bias_end_to_start", 6},
        {"unused", 100},
    };
    //                     0     1       2       3       4       5       6     7
    const LabelSpace s = space({u"O", u"B-x", u"I-x", u"E-x", u"S-x", u"B-y", u"I-y", u"I"}, biases);
    // Start and end limits are penalties of -1e9, not exclusions: inside and end labels are
    // penalised at the start of a text, begin and inside labels at its end.
    EXPECT_EQ(s.start(), (std::vector<float>{0, 0, -1e9f, -1e9f, 0, 0, -1e9f, -1e9f}));
    EXPECT_EQ(s.end(), (std::vector<float>{0, -1e9f, -1e9f, 0, 0, -1e9f, -1e9f, -1e9f}));
    // One list per target label, holding {source label, bias} in rising source order. B-x can be
    // reached from O with background_to_start (2) and from E-x or S-x with end_to_start (6). Begin
    // and inside sources share the inside biases, so both B-x and I-x lead to E-x with 4.
    const std::vector<std::vector<Incoming>> incoming{
        {{0, 1}, {3, 5}, {4, 5}},          // O
        {{0, 2}, {3, 6}, {4, 6}},          // B-x
        {{1, 3}, {2, 3}},                  // I-x
        {{1, 4}, {2, 4}},                  // E-x
        {{0, 2}, {3, 6}, {4, 6}},          // S-x
        {{0, 2}, {3, 6}, {4, 6}},          // B-y
        {{5, 3}, {6, 3}},                  // I-y
        {{7, 3}},                          // I (no entity) follows only itself
    };
    EXPECT_EQ(s.incoming(), incoming);
}

TEST(LabelSpace, BiasMapFromCalibrationAndRecallPush) {
    // Nests the given object under operating_points, default, biases, the place biasMap reads. The
    // extra key x checks that unrelated content does no harm.
    auto file = [](const std::string& biases) {
        return std::optional<std::string>(R"({"operating_points":{"default":{"biases":)" + biases + R"(}},"x":1})");
    };
    using Map = std::map<std::string, float>;
    struct Case {
        const char* name;
        std::optional<std::string> json;
        float push;
        Map expected;
    };
    // A push p takes p off background_stay and adds p / 2 to background_to_start, on top of the
    // file's values: 0.5 with push 1 becomes -0.5, and the absent start bias becomes 0.5. A push
    // of 0 adds no keys. One bad value empties the whole result, so the valid -0.5 beside "bad" is
    // lost too.
    const Case cases[] = {
        {"no file", std::nullopt, 0, {}},
        {"push only", std::nullopt, 2,
         {{"transition_bias_background_stay", -2}, {"transition_bias_background_to_start", 1}}},
        {"values", file(R"({"transition_bias_end_to_start":-0.5,"other":3})"), 0,
         {{"transition_bias_end_to_start", -0.5f}, {"other", 3}}},
        {"values and push", file(R"({"transition_bias_background_stay":0.5})"), 1,
         {{"transition_bias_background_stay", -0.5f}, {"transition_bias_background_to_start", 0.5f}}},
        {"a non-number", file(R"({"transition_bias_end_to_start":-0.5,"bad":"1"})"), 0, {}},
        {"beyond float range", file(R"({"transition_bias_end_to_start":1e300})"), 0, {}},
        {"missing level", std::optional<std::string>(R"({"operating_points":{"biases":{}}})"), 0, {}},
        {"not JSON", std::optional<std::string>("{"), 0, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(LabelSpace::biasMap(c.json, c.push), c.expected) << c.name;

    // A NaN push still yields both entries. This stands outside the table because NaN is unequal
    // to itself, so comparing maps would fail even on the right result.
    const Map nan = LabelSpace::biasMap(std::nullopt, std::nanf(""));
    // Stops the test here if the entries are absent, before at() can throw.
    ASSERT_EQ(nan.size(), 2u);
    EXPECT_TRUE(std::isnan(nan.at("transition_bias_background_stay")));
}

TEST(SpanDecoder, TagSpansCutsPathsIntoEntityRuns) {
    const LabelSpace s = space({u"O", u"B-x", u"I-x", u"E-x", u"S-x", u"B-y", u"I-y", u"E-y", u"B", u"E"});
    auto index = [&](std::u16string_view name) {
        const auto& names = s.labels();
        return static_cast<std::int32_t>(std::find(names.begin(), names.end(), name) - names.begin());
    };
    using Spans = std::vector<SpanDecoder::TokenSpan>;
    struct Case {
        std::vector<std::u16string_view> path;
        Spans spans;
    };
    // Ranges are half-open token positions. An O drops a span that has not reached its end label,
    // while the end of the path keeps it, so B-x, I-x gives nothing before an O but {1, 3} at the
    // end. A new begin or a single drops the open span as well. A change of entity starts afresh:
    // B-x, I-y, E-y leaves only y from token 1.
    const Case cases[] = {
        {{u"O", u"B-x", u"I-x", u"E-x", u"O"}, {{1, 4, u"x"}}},
        {{u"O", u"B-x", u"I-x", u"O"}, {}},
        {{u"O", u"B-x", u"I-x"}, {{1, 3, u"x"}}},
        {{u"B-x", u"I-y", u"E-y"}, {{1, 3, u"y"}}},
        {{u"S-x", u"S-x"}, {{0, 1, u"x"}, {1, 2, u"x"}}},
        {{u"B-x", u"I-x", u"B-x", u"E-x"}, {{2, 4, u"x"}}},
        {{u"B-x", u"S-x", u"E-x"}, {{1, 2, u"x"}, {2, 3, u"x"}}},
        // A label without an entity never continues a span.
        {{u"B", u"E"}, {{1, 2, u""}}},
    };
    for (const Case& c : cases) {
        std::vector<std::int32_t> path;
        for (auto name : c.path) path.push_back(index(name));
        EXPECT_EQ(SpanDecoder::tagSpans(path, s.tags(), s.entities()), c.spans) << testing::PrintToString(path);
    }
}

TEST(SpanDecoder, ViterbiKeepsToAllowedPathsAndBreaksTiesLow) {
    const LabelSpace s = space({u"O", u"B-x", u"I-x", u"E-x", u"S-x"});
    // Takes the logits by value because logSoftmax works in place. In the first check below, the
    // middle token can only collect its 5 for I-x after a B-x, and the -1e9 end penalty then makes
    // E-x the only reasonable last label.
    auto decode = [&](std::vector<float> logits) {
        SpanDecoder::logSoftmax(logits, s.size());
        return SpanDecoder::viterbi(logits, s);
    };
    // The scores favour I-x, I-x, B-x, but a path cannot start inside or end on a begin.
    EXPECT_EQ(decode(oneHot(s, {u"I-x", u"I-x", u"B-x"}, 5)), (std::vector<std::int32_t>{1, 2, 3}));
    EXPECT_EQ(decode(oneHot(s, {u"O", u"B-x", u"E-x", u"O"})), (std::vector<std::int32_t>{0, 1, 3, 0}));
    EXPECT_TRUE(SpanDecoder::viterbi({}, s).empty());

    // Equal final scores take the lower label; equal steps the lower source.
    const std::vector<float> flat{0, 0};
    // Two values for two labels make one token. The same scores are tried with both label orders,
    // so the winner has to come from the index and not from the tag.
    EXPECT_EQ(SpanDecoder::viterbi(flat, space({u"S-x", u"O"})), std::vector<std::int32_t>{0});
    EXPECT_EQ(SpanDecoder::viterbi(flat, space({u"O", u"S-x"})), std::vector<std::int32_t>{0});
    const std::vector<float> thenOutside{0, 0, -50, 0};  // token 1 must be O (index 1 here)
    // Token 1 is settled as O, which both S-x and O may precede at an equal total of 0. The back
    // pointer must name the lower source, here S-x at index 0.
    EXPECT_EQ(SpanDecoder::viterbi(thenOutside, space({u"S-x", u"O"})), (std::vector<std::int32_t>{0, 1}));
    const std::vector<float> thenOutsideFirst{0, 0, 0, -50};
    EXPECT_EQ(SpanDecoder::viterbi(thenOutsideFirst, space({u"O", u"S-x"})), (std::vector<std::int32_t>{0, 0}));

    // A label that no label may precede scores -2e9 after the first token, not minus infinity.
    EXPECT_EQ(SpanDecoder::viterbi(std::vector<float>{0, 0, -1e10f, 0}, space({u"O", u"E-z"})),
              (std::vector<std::int32_t>{0, 1}));

    // A recall push makes leaving the background cheap enough to outweigh slightly lower scores.
    std::vector<float> slight{0, -1, 0, -1};
    SpanDecoder::logSoftmax(slight, 2);
    // Apart from a constant shared by all paths, staying in O scores 0 and ending on S-x scores
    // -1. With a push of 8 staying costs 8 and leaving gains 4, so O, O falls to -8 while O, S-x
    // rises to 3 and wins.
    EXPECT_EQ(SpanDecoder::viterbi(slight, space({u"O", u"S-x"})), (std::vector<std::int32_t>{0, 0}));
    EXPECT_EQ(SpanDecoder::viterbi(slight, space({u"O", u"S-x"}, LabelSpace::biasMap(std::nullopt, 8))),
              (std::vector<std::int32_t>{0, 1}));
}

TEST(SpanDecoder, SpansTrimBlanksAndScoreByMeanProbability) {
    const LabelSpace s = space({u"O", u"B-person", u"I-person", u"E-person", u"S-person"});
    // Tokens: "Hi", " Ann", "a", " ", "😀", "x" over "Hi Anna 😀x".
    const std::u16string text = u"Hi Anna \U0001F600x";
    // Offsets count UTF-16 units, so the emoji takes two, 8 to 10. The token " Ann" carries its
    // leading blank, as byte-level tokens do, which is why a span from it begins at 2 before
    // trimming and at 3 after.
    const std::vector<BPETokenizer::Token> tokens{{1, 0, 2}, {2, 2, 6}, {3, 6, 7}, {4, 7, 8}, {5, 8, 10}, {6, 10, 11}};
    struct Case {
        const char* name;
        std::vector<std::u16string> path;
        std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    };
    // In the trailing case tokens 1 to 3 cover units 2 to 8, and a blank is cut from both ends to
    // leave 3 to 7. A span of nothing but blanks would be empty after trimming and is left out.
    const Case cases[] = {
        {"leading blank trimmed", {u"O", u"B-person", u"E-person", u"O", u"O", u"O"}, {{3, 7}}},
        {"trailing blank trimmed", {u"O", u"B-person", u"I-person", u"E-person", u"O", u"O"}, {{3, 7}}},
        {"blank only dropped", {u"O", u"O", u"O", u"S-person", u"O", u"O"}, {}},
        {"whole surrogate pair", {u"O", u"O", u"O", u"O", u"S-person", u"O"}, {{8, 10}}},
        {"up to the last token", {u"O", u"O", u"O", u"O", u"B-person", u"E-person"}, {{8, 11}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto spans = SpanDecoder::spans(text, oneHot(s, c.path), tokens, s);
        // Must stop on a mismatch, since the loop below indexes c.ranges by the number of spans
        // returned.
        ASSERT_EQ(spans.size(), c.ranges.size());
        for (std::size_t i = 0; i < spans.size(); ++i) {
            EXPECT_EQ((std::pair{spans[i].start, spans[i].end}), c.ranges[i]);
            EXPECT_EQ(spans[i].entity, u"person");
        }
    }

    // Score: mean over the span's tokens of the chosen label's probability.
    std::vector<float> logits(2 * s.size(), 0.0f);
    logits[1] = 2;                  // token 0: B-person at 2, the rest 0
    logits[s.size() + 3] = 1;       // token 1: E-person at 1
    const auto spans = SpanDecoder::spans(u"ab", logits, unitTokens(2), s);
    ASSERT_EQ(spans.size(), 1u);
    // The four other labels stay at 0 and add e^0 = 1 each to the sum. That gives about 0.649 for
    // token 0 and 0.405 for token 1, a mean near 0.527.
    const double p0 = std::exp(2.0) / (std::exp(2.0) + 4);
    const double p1 = std::exp(1.0) / (std::exp(1.0) + 4);
    EXPECT_NEAR(spans[0].score, (p0 + p1) / 2, 1e-6);
    // The score is copied from the result because it was compared with a tolerance above, so this
    // line checks the range and the entity.
    EXPECT_EQ((ModelSpan{0, 2, u"person", spans[0].score}), spans[0]);

    // Logits that do not match the tokens give nothing.
    logits.pop_back();
    // Nine values cannot fill two rows of five labels.
    EXPECT_TRUE(SpanDecoder::spans(u"ab", logits, unitTokens(2), s).empty());
    EXPECT_TRUE(SpanDecoder::spans(u"", {}, {}, s).empty());
}

namespace {

// The decoding written out plainly, for comparison: every label pair is looked at, with the move
// rules and biases taken from the tags and entities alone.
std::vector<std::int32_t> referenceViterbi(const std::vector<float>& lp, const LabelSpace& s,
                                           const std::map<std::string, float>& biases) {
    const std::size_t k = s.size();
    const std::size_t rows = lp.size() / k;
    // Needed before the path is built, as rows - 1 would wrap around for an unsigned zero.
    if (rows == 0) return {};
    // A bias missing from the map counts as 0, which differs from a forbidden move.
    auto bias = [&](const char* name) {
        auto it = biases.find(name);
        return it == biases.end() ? 0.0f : it->second;
    };
    // The move's bias, or nothing when it is forbidden.
    auto move = [&](std::size_t i, std::size_t j) -> std::optional<float> {
        const Tag a = s.tags()[i], b = s.tags()[j];
        // After a closed label no span is open, so only a label that opens one, or O, may follow.
        // After a begin or inside label, only inside or end may follow.
        const bool closed = a == Tag::outside || a == Tag::end || a == Tag::single;
        const bool opens = b == Tag::outside || b == Tag::begin || b == Tag::single;
        if (closed && opens) {
            if (a == Tag::outside)
                return bias(b == Tag::outside ? "transition_bias_background_stay" : "transition_bias_background_to_start");
            return bias(b == Tag::outside ? "transition_bias_end_to_background" : "transition_bias_end_to_start");
        }
        // Entities are compared as optionals, so two labels without an entity match and B may lead
        // to E. The span grouping is stricter and starts a new span there.
        if ((a == Tag::begin || a == Tag::inside) && (b == Tag::inside || b == Tag::end) &&
            s.entities()[i] == s.entities()[j])
            return bias(b == Tag::inside ? "transition_bias_inside_to_continue" : "transition_bias_inside_to_end");
        return std::nullopt;
    };
    std::vector<std::vector<std::optional<float>>> matrix(k, std::vector<std::optional<float>>(k));
    for (std::size_t i = 0; i < k; ++i)
        for (std::size_t j = 0; j < k; ++j) matrix[i][j] = move(i, j);

    std::vector<float> delta(k);
    // The start penalty is finite, so a label set made only of inside and end labels still
    // produces a path.
    for (std::size_t j = 0; j < k; ++j) {
        const Tag t = s.tags()[j];
        delta[j] = lp[j] + (t == Tag::inside || t == Tag::end ? -1e9f : 0.0f);
    }
    // back[t][j] holds the label at token t - 1 on the best path reaching label j at token t. Row
    // 0 is never read.
    std::vector<std::vector<std::int32_t>> back(rows, std::vector<std::int32_t>(k));
    for (std::size_t t = 1; t < rows; ++t) {
        std::vector<float> next(k);
        for (std::size_t j = 0; j < k; ++j) {
            float best = -std::numeric_limits<float>::infinity();
            std::int32_t arg = 0;
            bool any = false;
            for (std::size_t i = 0; i < k; ++i) {
                if (!matrix[i][j]) continue;
                any = true;
                // The sums stay in float. Near 1e9 neighbouring floats lie 64 apart, so small
                // scores vanish beside a penalty and create ties, and another precision or order
                // of adding could break them differently.
                const float v = *matrix[i][j] + delta[i];
                // Strictly greater keeps the first source found, which is the lowest index among
                // equals.
                if (v > best) {
                    best = v;
                    arg = static_cast<std::int32_t>(i);
                }
            }
            // Applies to labels such as E-lone, which no label may precede. The value is finite,
            // so the label can still win when the rest score worse, for example at -1e10; its back
            // pointer is then 0.
            if (!any) best = -2e9f;
            back[t][j] = arg;
            next[j] = best + lp[t * k + j];
        }
        // Replaced only after the whole row is done, because each target label needs the previous
        // token's totals.
        delta = next;
    }
    std::size_t last = 0;
    for (std::size_t j = 0; j < k; ++j) {
        const Tag t = s.tags()[j];
        // The end penalty has to be added before the comparison. Since last is never above j,
        // delta[last] already includes its own penalty, and strict comparison again favours the
        // lower label.
        delta[j] += t == Tag::begin || t == Tag::inside ? -1e9f : 0.0f;
        if (delta[j] > delta[last]) last = j;
    }
    std::vector<std::int32_t> path(rows);
    path[rows - 1] = static_cast<std::int32_t>(last);
    // Walks from the last token to the first, each back pointer naming the label one token
    // earlier.
    for (std::size_t t = rows - 1; t > 0; --t) path[t - 1] = back[t][static_cast<std::size_t>(path[t])];
    return path;
}

// Keeps at most one open span while going through the path. Outside, begin and single labels
// discard an unfinished span, and an end label closes and stores it.
std::vector<SpanDecoder::TokenSpan> referenceTagSpans(const std::vector<std::int32_t>& path, const LabelSpace& s) {
    std::vector<SpanDecoder::TokenSpan> out;
    std::optional<SpanDecoder::TokenSpan> open;
    for (std::size_t t = 0; t < path.size(); ++t) {
        const auto label = static_cast<std::size_t>(path[t]);
        const auto& entity = s.entities()[label];
        const auto at = static_cast<std::int64_t>(t);
        const SpanDecoder::TokenSpan here{at, at + 1, entity.value_or(u"")};
        switch (s.tags()[label]) {
            case Tag::outside: open.reset(); break;
            case Tag::begin: open = here; break;
            case Tag::single:
                out.push_back(here);
                open.reset();
                break;
            case Tag::inside:
            case Tag::end:
                // Restarts at this token when there is nothing to continue. A missing entity
                // always restarts, so B followed by E gives just the E token with an empty entity,
                // {1, 2}.
                if (!open || !entity || *entity != open->entity) open = here;
                open->after = at + 1;
                if (s.tags()[label] == Tag::end) {
                    out.push_back(*open);
                    open.reset();
                }
                break;
        }
    }
    // A span still open when the path runs out is kept, unlike one interrupted by an outside
    // label.
    if (open) out.push_back(*open);
    return out;
}

}  // namespace

TEST(SpanDecoder, DecodesAsThePlainSearchOverEveryLabelPair) {
    // The model's own layout, and a shuffled one with labels that never continue a span, an end
    // label nothing may precede and a begin without an entity.
    std::vector<std::u16string> model{u"O"};
    for (const char16_t* entity : {u"account_number", u"private_address", u"private_date", u"private_email",
                                   u"private_person", u"private_phone", u"private_url", u"secret"})
        for (const char16_t* tag : {u"B-", u"I-", u"E-", u"S-"}) model.push_back(tag + std::u16string(entity));
    // The background label sits at index 4, so code that takes index 0 for O would show up here.
    // Q-z adds a second label tagged outside.
    const std::vector<std::u16string> odd{u"E-x", u"S-y", u"B",   u"I-x", u"O",   u"E-lone", u"B-x",
                                          u"Q-z", u"I-y", u"B-y", u"E-y", u"S-x", u"E"};

    // The fixed seed repeats the same cases with a given standard library; the distributions may
    // draw differently in another. All cases share this generator, so an added draw changes the
    // ones after it.
    std::mt19937 random(20240611);
    SpanDecoder::Workspace workspace;  // shared by every case, long texts and short ones
    // The cast gives both pointers the same type, which the braced list needs. The 33 labels run
    // before the 13, so the workspace shrinks in label count as well as in text length.
    for (const std::vector<std::u16string>* labels : {const_cast<const std::vector<std::u16string>*>(&model), &odd}) {
        // The variable is a case number, not a generator seed. Remainders by 3 and by 2 pair each
        // kind of bias with both coarse and fine scores, ten cases for each pair.
        for (int seed = 0; seed < 60; ++seed) {
            SCOPED_TRACE(testing::Message() << labels->size() << " labels, case " << seed);
            // Biases: none, a recall push, or six random ones with repeats.
            std::map<std::string, float> biases;
            if (seed % 3 == 1) biases = LabelSpace::biasMap(std::nullopt, 1.5f);
            // Gives values from -1 to 1 in steps of a half, which float holds exactly, so equal
            // totals really are equal.
            if (seed % 3 == 2)
                for (std::string_view name : LabelSpace::biasNames())
                    biases[std::string(name)] = static_cast<float>(std::uniform_int_distribution<int>(-2, 2)(random)) / 2;
            const LabelSpace s(*labels, biases);
            const std::size_t k = s.size();
            const std::size_t tokens = std::uniform_int_distribution<std::size_t>(1, 48)(random);
            // Coarse scores make many ties, fine ones few.
            const bool coarse = seed % 2 == 0;
            std::vector<float> logits(tokens * k);
            for (float& x : logits)
                x = coarse ? static_cast<float>(std::uniform_int_distribution<int>(0, 3)(random))
                           : std::uniform_real_distribution<float>(-8, 8)(random);

            // A copy, because logSoftmax overwrites its input and spans needs the raw logits
            // later.
            std::vector<float> lp = logits;
            SpanDecoder::logSoftmax(lp, k);
            const std::vector<std::int32_t> expected = referenceViterbi(lp, s, biases);
            EXPECT_EQ(SpanDecoder::viterbi(lp, s), expected);
            // This overload leaves its result in workspace.path, which must match whatever an
            // earlier, longer text left behind.
            SpanDecoder::viterbi(lp, s, workspace);
            EXPECT_EQ(workspace.path, expected);
            EXPECT_EQ(SpanDecoder::tagSpans(expected, s.tags(), s.entities()), referenceTagSpans(expected, s));

            // Any label sequence, allowed or not, is cut the same way.
            std::vector<std::int32_t> scrambled(tokens);
            for (auto& label : scrambled)
                label = std::uniform_int_distribution<std::int32_t>(0, static_cast<std::int32_t>(k) - 1)(random);
            EXPECT_EQ(SpanDecoder::tagSpans(scrambled, s.tags(), s.entities()), referenceTagSpans(scrambled, s));

            // Whole decoding with reused buffers: the same spans as a fresh decoding.
            const std::u16string text(tokens, u'a');
            // The span overload may write to its buffer. The copy keeps logits intact for the
            // other call, as the two arguments of the comparison have no fixed order of
            // evaluation.
            std::vector<float> inPlace = logits;
            EXPECT_EQ(SpanDecoder::spans(text, std::span<float>(inPlace), unitTokens(tokens), s, workspace),
                      SpanDecoder::spans(text, logits, unitTokens(tokens), s));
        }
    }
}
