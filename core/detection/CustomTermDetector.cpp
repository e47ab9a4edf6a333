#include "core/detection/CustomTermDetector.hpp"

#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "core/detection/DetectionEngine.hpp"
#include "core/document/Unicode.hpp"

namespace tarnwick {

namespace {

bool isLetterOrNumberAt(std::u16string_view text, std::size_t index) {
    return unicode::isLetterOrNumber(unicode::scalarAt(text, index));
}

std::u16string wholeWordExpression(std::u16string_view trimmed) {
    std::size_t lastCharacter = 0;
    unicode::forEachGrapheme(trimmed, [&](std::size_t start, std::size_t) {
        lastCharacter = start;
        return true;
    });
    std::u16string expression;
    if (isLetterOrNumberAt(trimmed, 0)) expression += u"(?<![\\p{L}\\p{N}_])";
    // The case-insensitive flag covers only the literal: on the boundary classes it would make ICU
    // case-close all of \p{L} and \p{N}, which costs milliseconds per compile.
    expression += u"(?i:";
    bool first = true;
    for (const std::u16string& word : whitespaceSplit(trimmed)) {
        // Possessive: a word never starts with whitespace, so giving some back cannot help a match.
        if (!first) expression += u"\\s++";
        expression += Pattern::escape(word);
        first = false;
    }
    expression += u")";
    if (isLetterOrNumberAt(trimmed, lastCharacter)) expression += u"(?![\\p{L}\\p{N}_])";
    return expression;
}

// Compiled term patterns by trimmed text. The engine builds a term detector for every text it
// scans, and compiling even the narrow expression costs a tenth of a millisecond.
class TermPatternCache {
public:
    std::optional<Pattern> patternFor(std::u16string_view trimmed) {
        std::u16string key(trimmed);
        {
            std::shared_lock lock(mutex_);
            if (auto it = patterns_.find(key); it != patterns_.end()) return it->second;
        }
        std::optional<Pattern> pattern = Pattern::tryCompile(wholeWordExpression(trimmed));
        std::unique_lock lock(mutex_);
        if (patterns_.size() >= capacity) patterns_.clear();
        patterns_.emplace(std::move(key), pattern);
        return pattern;
    }

private:
    static constexpr std::size_t capacity = 4096;
    std::shared_mutex mutex_;
    std::unordered_map<std::u16string, std::optional<Pattern>> patterns_;
};

TermPatternCache& termPatternCache() {
    static TermPatternCache cache;
    return cache;
}

}  // namespace

CustomTermDetector::CustomTermDetector(std::vector<CustomTerm> terms) : terms_(std::move(terms)) {
    for (const CustomTerm& term : terms_) {
        categories_.insert(term.category);
        if (auto pair = wholeWordPattern(term)) patterns_.push_back(std::move(*pair));
    }
}

std::optional<std::pair<CustomTerm, Pattern>> CustomTermDetector::wholeWordPattern(const CustomTerm& term) {
    const std::u16string_view trimmed = unicode::trimmedView(term.text);
    if (trimmed.empty()) return std::nullopt;
    // Escaping makes every term compile; should one still not, it is skipped rather than fatal.
    std::optional<Pattern> pattern = termPatternCache().patternFor(trimmed);
    if (!pattern) return std::nullopt;
    return std::pair<CustomTerm, Pattern>{term, std::move(*pattern)};
}

std::vector<Detection> CustomTermDetector::detect(std::u16string_view text) const {
    std::vector<Detection> out;
    if (text.empty()) return out;
    for (const auto& [term, pattern] : patterns_) {
        Pattern::Matcher matcher = pattern.matcher(text);
        while (matcher.find()) {
            const Span range = matcher.range();
            out.push_back(Detection{.span = range,
                                    .text = matcher.text(),
                                    .confidence = 1.0,
                                    .source = std::u16string(identifier()),
                                    .detail = u"Added by you",
                                    .category = term.category,
                                    .strength = DetectionStrength::user});
        }
    }
    return out;
}

}  // namespace tarnwick
