#pragma once
// The model's BIOES label space and the decoding of its per-token scores into spans of text.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/BPETokenizer.hpp"

namespace tarnwick {

// One span found by the model: UTF-16 offsets into the decoded text, end exclusive.
struct ModelSpan {
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::u16string entity;  // empty when the label names none
    double score = 0;       // 0...1
    friend bool operator==(const ModelSpan&, const ModelSpan&) = default;
};

class LabelSpace {
public:
    enum class Tag { outside, begin, inside, end, single };
    // "O", "B", "I", "E" or "S".
    static std::u16string_view rawValue(Tag tag);
    // Exactly one of the five letters; nothing otherwise.
    static std::optional<Tag> tagFromRaw(std::u16string_view raw);

    // The calibration names that take part in the transitions, in this order.
    static const std::array<std::string_view, 6>& biasNames();

    // Score of starting or ending on a forbidden label.
    static constexpr float forbidden = -1e9f;
    // Score of a label that no label may precede.
    static constexpr float unreachable = -2e9f;

    struct Incoming {
        std::int32_t source = 0;
        float bias = 0;
        friend bool operator==(const Incoming&, const Incoming&) = default;
    };

    // Throws std::invalid_argument for an empty list or a label with no text to take a tag from
    // (empty, or hyphens only). Bias names not listed in biasNames are ignored; absent ones count as 0.
    LabelSpace(std::vector<std::u16string> labels, const std::map<std::string, float>& biases);

    std::size_t size() const { return labels_.size(); }
    const std::vector<std::u16string>& labels() const { return labels_; }
    const std::vector<Tag>& tags() const { return tags_; }
    const std::vector<std::optional<std::u16string>>& entities() const { return entities_; }
    const std::vector<float>& start() const { return start_; }
    const std::vector<float>& end() const { return end_; }
    // Per target label, the labels that may precede it (ascending) with the bias of the move.
    const std::vector<std::vector<Incoming>>& incoming() const { return incoming_; }

    // Labels with equal incoming lists (all the labels that open a span, say) share one list here,
    // so that a decoding step takes each maximum once. Group g's moves are
    // groupMoves()[groupBounds()[g] .. groupBounds()[g + 1]); groupOf() gives each label's group.
    std::size_t groupCount() const { return groupBounds_.size() - 1; }
    const std::vector<Incoming>& groupMoves() const { return groupMoves_; }
    const std::vector<std::uint32_t>& groupBounds() const { return groupBounds_; }
    const std::vector<std::int32_t>& groupOf() const { return groupOf_; }

    // The transition biases of a model: the "operating_points" / "default" / "biases" numbers of its
    // calibration file (none when the file is absent or any part is malformed), then the recall push:
    // background_stay -= push, background_to_start += push / 2.
    static std::map<std::string, float> biasMap(const std::optional<std::string>& calibrationJson, float recallPush);

    // Whether a label string can be part of a label space.
    static bool isUsableLabel(std::u16string_view label);

private:
    std::vector<std::u16string> labels_;
    std::vector<Tag> tags_;
    std::vector<std::optional<std::u16string>> entities_;
    std::vector<float> start_;
    std::vector<float> end_;
    std::vector<std::vector<Incoming>> incoming_;
    std::vector<Incoming> groupMoves_;
    std::vector<std::uint32_t> groupBounds_{0};
    std::vector<std::int32_t> groupOf_;
};

namespace SpanDecoder {

// A run of tokens [first, after) with its entity name.
struct TokenSpan {
    std::int64_t first = 0;
    std::int64_t after = 0;
    std::u16string entity;
    friend bool operator==(const TokenSpan&, const TokenSpan&) = default;
};

// Buffers of the search, kept by a caller that decodes again and again.
struct Workspace {
    std::vector<float> delta, next, groupBest;
    std::vector<std::int32_t> back;  // per step and incoming group
    std::vector<std::int32_t> path;
};

// Per token row of `labelCount` scores, in place: x - max - ln(sum of exp(x - max)).
void logSoftmax(std::span<float> scores, std::size_t labelCount);
// The best allowed label path over token-major log-probabilities; empty for fewer than one row.
std::vector<std::int32_t> viterbi(std::span<const float> logProbabilities, const LabelSpace& labels);
// The same path, left in workspace.path.
void viterbi(std::span<const float> logProbabilities, const LabelSpace& labels, Workspace& workspace);
// Cuts a label path into entity runs, in token order.
std::vector<TokenSpan> tagSpans(std::span<const std::int32_t> path, const std::vector<LabelSpace::Tag>& tags,
                                const std::vector<std::optional<std::u16string>>& entities);
// Decodes token-major logits (one row of labels.size() values per token) into spans of `text`.
// Takes the logits by value and normalises them in place; never throws for a size mismatch.
std::vector<ModelSpan> spans(std::u16string_view text, std::vector<float> logits,
                             std::span<const BPETokenizer::Token> tokens, const LabelSpace& labels);
// The same over logits the caller gives up (normalised in place), with reused buffers.
std::vector<ModelSpan> spans(std::u16string_view text, std::span<float> logits,
                             std::span<const BPETokenizer::Token> tokens, const LabelSpace& labels,
                             Workspace& workspace);

}  // namespace SpanDecoder

}  // namespace tarnwick
