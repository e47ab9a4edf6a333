/*
 * Turns per-token class scores into labelled stretches of text. Building a LabelSpace splits each
 * label into a tag and an entity, works out which label may follow which and at what bias, and
 * folds labels with identical incoming moves into shared groups. Decoding then runs in a fixed
 * order: scores become log-probabilities in place, viterbi picks a path through the moves,
 * tagSpans joins its labels into token spans, and these become trimmed text offsets with a mean
 * probability. A Workspace carries the buffers and the resulting path between the steps.
 */
#include "model/LabelSpace.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "core/document/Unicode.hpp"
#include "model/JsonNumbers.hpp"

namespace tarnwick {

namespace {

// These strings are both the keys read from the calibration JSON and the names the constructor
// looks up; entries under other names stay in the map but affect no move.
constexpr std::string_view backgroundStay = "transition_bias_background_stay";
constexpr std::string_view backgroundToStart = "transition_bias_background_to_start";
constexpr std::string_view insideToContinue = "transition_bias_inside_to_continue";
constexpr std::string_view insideToEnd = "transition_bias_inside_to_end";
constexpr std::string_view endToBackground = "transition_bias_end_to_background";
constexpr std::string_view endToStart = "transition_bias_end_to_start";

using Tag = LabelSpace::Tag;

// After a closed tag no span is open, so the next label must be one that needs none; after a
// continuing tag the span has to go on or end.
bool opensOrStays(Tag t) { return t == Tag::outside || t == Tag::begin || t == Tag::single; }
bool closed(Tag t) { return t == Tag::outside || t == Tag::end || t == Tag::single; }
bool continuing(Tag t) { return t == Tag::begin || t == Tag::inside; }
bool continuation(Tag t) { return t == Tag::inside || t == Tag::end; }

// The name of an allowed move's bias, or nothing when the move is forbidden.
std::optional<std::string_view> moveBias(Tag from, const std::optional<std::u16string>& fromEntity, Tag to,
                                         const std::optional<std::u16string>& toEntity) {
    // Entities are not compared here, since a new span may have any entity. E-PER to B-LOC takes
    // the end-to-start bias, and a single tag is treated like an end.
    if (closed(from) && opensOrStays(to)) {
        if (from == Tag::outside) return to == Tag::outside ? backgroundStay : backgroundToStart;
        return to == Tag::outside ? endToBackground : endToStart;
    }
    // Within a span the entity must stay the same: B-PER to E-PER is allowed, while B-PER to I-LOC
    // and B-PER to O are forbidden. Two labels without an entity compare equal.
    if (continuing(from) && continuation(to) && fromEntity == toEntity)
        return to == Tag::inside ? insideToContinue : insideToEnd;
    return std::nullopt;
}

}  // namespace

std::u16string_view LabelSpace::rawValue(Tag tag) {
    switch (tag) {
        case Tag::outside: return u"O";
        case Tag::begin: return u"B";
        case Tag::inside: return u"I";
        case Tag::end: return u"E";
        case Tag::single: return u"S";
    }
    return u"O";
}

// Compares exactly with the rawValue spellings, so a lower-case b yields nothing and the caller
// chooses the fallback.
std::optional<LabelSpace::Tag> LabelSpace::tagFromRaw(std::u16string_view raw) {
    for (Tag tag : {Tag::outside, Tag::begin, Tag::inside, Tag::end, Tag::single})
        if (raw == rawValue(tag)) return tag;
    return std::nullopt;
}

const std::array<std::string_view, 6>& LabelSpace::biasNames() {
    static const std::array<std::string_view, 6> names{backgroundStay, backgroundToStart, insideToContinue,
                                                       insideToEnd,    endToBackground,   endToStart};
    return names;
}

// Refuses an empty label and one made up only of hyphens; "-B" still passes.
bool LabelSpace::isUsableLabel(std::u16string_view label) {
    return label.find_first_not_of(u'-') != std::u16string_view::npos;
}

std::map<std::string, float> LabelSpace::biasMap(const std::optional<std::string>& calibrationJson, float recallPush) {
    std::map<std::string, float> biases;
    if (calibrationJson) {
        using Json = nlohmann::json;
        // Exceptions are turned off, so malformed text gives a discarded value that is not an
        // object; the walk below then stops at its first step and no biases are read.
        const Json root = Json::parse(calibrationJson->begin(), calibrationJson->end(), nullptr, false);
        const Json* level = &root;
        for (const char* name : {"operating_points", "default", "biases"}) {
            if (!level->is_object()) {
                level = nullptr;
                break;
            }
            auto it = level->find(name);
            if (it == level->end()) {
                level = nullptr;
                break;
            }
            level = &*it;
        }
        if (level && level->is_object()) {
            for (auto it = level->begin(); it != level->end(); ++it) {
                const auto value = json_numbers::finiteFloat(it.value());
                // One value that is not a number or does not fit a float, such as 1e40, also
                // discards those already stored: the calibration applies in full or not at all.
                // The recall push below is still applied.
                if (!value) {
                    biases.clear();
                    break;
                }
                biases[it.key()] = *value;
            }
        }
    }
    if (recallPush != 0 || std::isnan(recallPush)) {
        // A positive push makes leaving the background cheaper and staying in it dearer.
        float& stay = biases[std::string(backgroundStay)];
        // A missing bias starts at 0, so a push of 2 without calibration gives -2 for staying and,
        // at half weight, +1 for starting a span.
        stay = stay - recallPush;
        float& toStart = biases[std::string(backgroundToStart)];
        toStart = toStart + recallPush * 0.5f;
    }
    return biases;
}

// Fills labels_, tags_ and entities_ as parallel arrays, then derives the start and end terms, the
// moves and the groups from them. The label order must match the class order of the logits,
// because viterbi uses one index for both.
LabelSpace::LabelSpace(std::vector<std::u16string> labels, const std::map<std::string, float>& biases)
    : labels_(std::move(labels)) {
    if (labels_.empty()) throw std::invalid_argument("a label space needs at least one label");
    // Moves, groups and paths store label indices as int32, so the count has to fit.
    if (labels_.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw std::invalid_argument("too many labels");
    const std::size_t count = labels_.size();
    tags_.reserve(count);
    entities_.reserve(count);
    for (const std::u16string& label : labels_) {
        if (!isUsableLabel(label))
            throw std::invalid_argument("label \"" + unicode::toUtf8(label) + "\" has no tag");
        if (label == u"O") {
            tags_.push_back(Tag::outside);
            entities_.emplace_back();
            continue;
        }
        // Cut at the first hyphen that has text before it.
        const std::size_t cut = label.find(u'-', 1);
        // B-PER gives the head B and the entity PER. Without such a hyphen, cut is npos and the
        // head is the whole label.
        const std::u16string_view head = std::u16string_view(label).substr(0, cut);
        std::size_t firstLength = 0;
        // Only the first grapheme of the head is compared, so BEGIN-PER also counts as a begin
        // tag.
        unicode::forEachGrapheme(head, [&](std::size_t, std::size_t end) {
            firstLength = end;
            return false;
        });
        const auto tag = tagFromRaw(head.substr(0, firstLength));
        // An unknown tag, as in X-PER, is treated as outside instead of being refused; its entity
        // is stored but plays no part in moves or spans.
        tags_.push_back(tag.value_or(Tag::outside));
        // A trailing hyphen, as in "B-", leaves no entity rather than an empty one.
        if (cut != std::u16string::npos && cut + 1 < label.size())
            entities_.emplace_back(label.substr(cut + 1));
        else
            entities_.emplace_back();
    }

    start_.resize(count);
    end_.resize(count);
    for (std::size_t j = 0; j < count; ++j) {
        const Tag t = tags_[j];
        // Viterbi adds these terms to the first and last scores, so that a path neither starts in
        // the middle of a span nor stops before its end.
        start_[j] = (t == Tag::inside || t == Tag::end) ? forbidden : 0.0f;
        end_[j] = (t == Tag::begin || t == Tag::inside) ? forbidden : 0.0f;
    }

    auto bias = [&](std::string_view name) {
        // A move whose bias is not in the map stays allowed, at 0.
        auto it = biases.find(std::string(name));
        return it == biases.end() ? 0.0f : it->second;
    };
    incoming_.resize(count);
    for (std::size_t j = 0; j < count; ++j) {
        // Sources are visited in ascending order, which the source-list keys below and the
        // tie-break in viterbi rely on.
        for (std::size_t i = 0; i < count; ++i) {
            if (auto name = moveBias(tags_[i], entities_[i], tags_[j], entities_[j]))
                incoming_[j].push_back(Incoming{static_cast<std::int32_t>(i), bias(*name)});
        }
    }

    // Equal lists compare bit for bit, so a shared maximum is exactly each label's own.
    auto sameMoves = [](std::span<const Incoming> a, const std::vector<Incoming>& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Incoming& x, const Incoming& y) {
            return x.source == y.source && std::bit_cast<std::uint32_t>(x.bias) == std::bit_cast<std::uint32_t>(y.bias);
        });
    };
    std::map<std::vector<std::int32_t>, std::vector<std::int32_t>> groupsBySources;  // sources -> groups
    groupOf_.resize(count);
    for (std::size_t j = 0; j < count; ++j) {
        std::vector<std::int32_t> sources;
        sources.reserve(incoming_[j].size());
        for (const Incoming& move : incoming_[j]) sources.push_back(move.source);
        std::vector<std::int32_t>& candidates = groupsBySources[sources];
        std::optional<std::int32_t> found;
        for (std::int32_t g : candidates) {
            const auto g0 = groupMoves_.begin() + groupBounds_[static_cast<std::size_t>(g)];
            const auto g1 = groupMoves_.begin() + groupBounds_[static_cast<std::size_t>(g) + 1];
            if (sameMoves(std::span<const Incoming>(g0, g1), incoming_[j])) {
                found = g;
                break;
            }
        }
        if (!found) {
            // Group g owns the moves from groupBounds_[g] up to groupBounds_[g + 1], so there is
            // one more bound than groups, and a leading bound must exist before the first group is
            // added.
            found = static_cast<std::int32_t>(groupBounds_.size() - 1);
            groupMoves_.insert(groupMoves_.end(), incoming_[j].begin(), incoming_[j].end());
            groupBounds_.push_back(static_cast<std::uint32_t>(groupMoves_.size()));
            candidates.push_back(*found);
        }
        groupOf_[j] = *found;
    }
}

// ---- Decoding -----------------------------------------------------------------------------

namespace SpanDecoder {

// Normalises each row in place. Subtracting the row's maximum first keeps the exponentials of
// finite scores at 1 or below, so they cannot overflow: a row of 1000 and 1000 gives 1 and 1, a
// sum of 2, and about -0.693 for each.
void logSoftmax(std::span<float> scores, std::size_t labelCount) {
    if (labelCount == 0) return;
    const std::size_t rows = scores.size() / labelCount;
    for (std::size_t t = 0; t < rows; ++t) {
        float* row = scores.data() + t * labelCount;
        float m = -std::numeric_limits<float>::infinity();
        for (std::size_t j = 0; j < labelCount; ++j) m = std::max(m, row[j]);
        // The exponentials first, then their sum in label order: the calls do not wait on the sum.
        constexpr std::size_t chunk = 64;
        float exps[chunk];
        float sum = 0;
        for (std::size_t j0 = 0; j0 < labelCount; j0 += chunk) {
            const std::size_t count = std::min(chunk, labelCount - j0);
            for (std::size_t j = 0; j < count; ++j) exps[j] = std::exp(row[j0 + j] - m);
            // The sum runs on across chunks in label order, so the chunk size does not change the
            // rounding.
            for (std::size_t j = 0; j < count; ++j) sum += exps[j];
        }
        const float logSum = std::log(sum);
        for (std::size_t j = 0; j < labelCount; ++j) row[j] = row[j] - m - logSum;
    }
}

std::vector<std::int32_t> viterbi(std::span<const float> lp, const LabelSpace& labels) {
    Workspace workspace;
    viterbi(lp, labels, workspace);
    return std::move(workspace.path);
}

// For each label, delta holds the best score of a path ending there. Each step finds the best
// predecessor once per group, then adds each label's own score; back records the winners and is
// followed in reverse at the end. Input shorter than one row leaves the path empty.
void viterbi(std::span<const float> lp, const LabelSpace& labels, Workspace& workspace) {
    const std::size_t k = labels.size();
    const std::size_t rows = k == 0 ? 0 : lp.size() / k;
    std::vector<std::int32_t>& path = workspace.path;
    path.clear();
    if (rows == 0) return;

    const float* start = labels.start().data();
    const float* end = labels.end().data();
    const LabelSpace::Incoming* moves = labels.groupMoves().data();
    const std::uint32_t* bounds = labels.groupBounds().data();
    const std::int32_t* groupOf = labels.groupOf().data();
    const std::size_t groups = labels.groupCount();
    workspace.delta.resize(k);
    workspace.next.resize(k);
    workspace.groupBest.resize(groups);
    // Every slot is written before it is read: no need to clear what a longer text left behind.
    if (workspace.back.size() < (rows - 1) * groups) workspace.back.resize((rows - 1) * groups);
    float* delta = workspace.delta.data();
    float* next = workspace.next.data();
    float* groupBest = workspace.groupBest.data();

    for (std::size_t j = 0; j < k; ++j) delta[j] = lp[j] + start[j];
    for (std::size_t t = 1; t < rows; ++t) {
        const float* row = lp.data() + t * k;
        // The first token has no predecessor, so step t writes row t - 1. With 100 tokens and two
        // groups, back needs 198 entries, however many labels there are.
        std::int32_t* pointers = workspace.back.data() + (t - 1) * groups;
        for (std::size_t g = 0; g < groups; ++g) {
            float best = -std::numeric_limits<float>::infinity();
            std::int32_t arg = 0;
            if (bounds[g] == bounds[g + 1]) {
                // No label may precede this group, as for E-PER in a set with neither B-PER nor
                // I-PER. The pointer stays 0, a valid label index, so the walk back stays in
                // range.
                best = LabelSpace::unreachable;
            } else {
                // Sources are ascending and only a strictly better one replaces the choice.
                for (std::uint32_t m = bounds[g]; m < bounds[g + 1]; ++m) {
                    const float v = moves[m].bias + delta[static_cast<std::size_t>(moves[m].source)];
                    if (v > best) {
                        best = v;
                        arg = moves[m].source;
                    }
                }
            }
            groupBest[g] = best;
            pointers[g] = arg;
        }
        for (std::size_t j = 0; j < k; ++j) next[j] = groupBest[static_cast<std::size_t>(groupOf[j])] + row[j];
        // Only the local pointers swap; after the loop delta refers to the last row's scores,
        // whichever buffer holds them.
        std::swap(delta, next);
    }
    std::size_t last = 0;
    for (std::size_t j = 0; j < k; ++j) {
        // The end term must be added before the comparison. On a tie the lowest label index wins.
        delta[j] += end[j];
        if (j > 0 && delta[j] > delta[last]) last = j;
    }
    path.resize(rows);
    path[rows - 1] = static_cast<std::int32_t>(last);
    // The test also decrements t, so three rows visit t = 1 and then 0. Row t of back holds the
    // choices made for token t + 1, found through the group of that token's label.
    for (std::size_t t = rows - 1; t-- > 0;) {
        const auto group = static_cast<std::size_t>(groupOf[static_cast<std::size_t>(path[t + 1])]);
        path[t] = workspace.back[t * groups + group];
    }
}

// Keeps at most one span open. It is emitted at its end tag or when the path runs out, while an
// outside, begin or single label discards it. B-PER, I-PER, E-PER gives one span with first 0 and
// after 3.
std::vector<TokenSpan> tagSpans(std::span<const std::int32_t> path, const std::vector<LabelSpace::Tag>& tags,
                                const std::vector<std::optional<std::u16string>>& entities) {
    std::vector<TokenSpan> out;
    // The open span, if any: its first token and its entity (empty when none). Names are copied
    // only for the spans that are emitted.
    bool open = false;
    std::int64_t openFirst = 0;
    std::u16string_view openEntity;
    auto entityOf = [&](std::size_t label) {
        const auto& entity = entities[label];
        return entity ? std::u16string_view(*entity) : std::u16string_view();
    };
    for (std::size_t t = 0; t < path.size(); ++t) {
        const auto label = static_cast<std::size_t>(path[t]);
        const auto position = static_cast<std::int64_t>(t);
        switch (tags[label]) {
            case Tag::outside:
                open = false;
                break;
            case Tag::begin:
                open = true;
                openFirst = position;
                openEntity = entityOf(label);
                break;
            case Tag::single:
                out.push_back(TokenSpan{position, position + 1, std::u16string(entityOf(label))});
                open = false;
                break;
            case Tag::inside:
            case Tag::end:
                // A continuation that does not fit the open span starts a new one here: I-PER
                // followed by E-LOC yields only the second token, as LOC. A label without an
                // entity never joins an open span.
                if (!open || !entities[label] || *entities[label] != openEntity) {
                    open = true;
                    openFirst = position;
                    openEntity = entityOf(label);
                }
                if (tags[label] == Tag::end) {
                    out.push_back(TokenSpan{openFirst, position + 1, std::u16string(openEntity)});
                    open = false;
                }
                break;
        }
    }
    if (open) out.push_back(TokenSpan{openFirst, static_cast<std::int64_t>(path.size()), std::u16string(openEntity)});
    return out;
}

// Takes the logits by value because decoding overwrites them.
std::vector<ModelSpan> spans(std::u16string_view text, std::vector<float> logits,
                             std::span<const BPETokenizer::Token> tokens, const LabelSpace& labels) {
    Workspace workspace;
    return spans(text, std::span<float>(logits), tokens, labels, workspace);
}

// Leaves log-probabilities in the caller's logits, which the score below reads back. Unless there
// is exactly one row per token, the result is empty and the logits stay untouched.
std::vector<ModelSpan> spans(std::u16string_view text, std::span<float> logits,
                             std::span<const BPETokenizer::Token> tokens, const LabelSpace& labels,
                             Workspace& workspace) {
    std::vector<ModelSpan> out;
    const std::size_t k = labels.size();
    if (tokens.empty() || logits.size() != tokens.size() * k) return out;
    logSoftmax(logits, k);
    viterbi(logits, labels, workspace);
    const std::vector<std::int32_t>& path = workspace.path;
    const auto textLength = static_cast<std::int64_t>(text.size());
    auto isSpace = [&](std::int64_t at) {
        // A surrogate is only half of a character, so it is never treated as white space.
        const char16_t c = text[static_cast<std::size_t>(at)];
        return !unicode::isSurrogate(c) && unicode::isWhiteSpace(c);
    };
    for (const TokenSpan& span : tagSpans(path, labels.tags(), labels.entities())) {
        std::int64_t a = tokens[static_cast<std::size_t>(span.first)].start;
        std::int64_t b = tokens[static_cast<std::size_t>(span.after - 1)].end;
        a = std::clamp<std::int64_t>(a, 0, textLength);
        // The lower bound a turns an inverted range into an empty one, which is dropped below.
        b = std::clamp<std::int64_t>(b, a, textLength);
        while (a < b && isSpace(a)) ++a;
        while (a < b && isSpace(b - 1)) --b;
        if (a >= b) continue;
        // The score is the mean probability of the chosen labels: 0.9 and 0.8 give 0.85. Tokens
        // trimmed away as white space still count, and tagSpans puts at least one token in each
        // span, so the divisor is not zero.
        double sum = 0;
        for (std::int64_t t = span.first; t < span.after; ++t) {
            const auto row = static_cast<std::size_t>(t);
            sum += std::exp(static_cast<double>(logits[row * k + static_cast<std::size_t>(path[row])]));
        }
        out.push_back(ModelSpan{a, b, span.entity, sum / static_cast<double>(span.after - span.first)});
    }
    return out;
}

}  // namespace SpanDecoder

}  // namespace tarnwick
