#pragma once
// Compiled ICU regular expressions over UTF-16 text. A Pattern is immutable and
// may be matched from many threads at once; each match run gets its own matcher
// over a read-only alias of the caller's text (no copy).

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/document/Span.hpp"

namespace tarnwick {

class Pattern {
public:
    enum Option : std::uint32_t {
        none = 0,
        caseInsensitive = 1u << 0,
        multiline = 1u << 1,
        dotAll = 1u << 2,
        comments = 1u << 3,
    };

    // For built-in expressions: a failure to compile is a programming error and throws std::logic_error.
    // Made while a CompileOnFirstUse lives on this thread, it compiles on first use instead.
    explicit Pattern(std::u16string_view expression, std::uint32_t options = none);
    // A built-in expression compiled when first matched (or asked its group count), once, from
    // whichever thread comes first; a failure to compile then throws std::logic_error there.
    static Pattern onFirstUse(std::u16string_view expression, std::uint32_t options = none);
    // While one lives, the built-in patterns made on its thread compile on first use: for making
    // objects that hold many patterns of which a text needs few.
    class CompileOnFirstUse {
    public:
        CompileOnFirstUse();
        ~CompileOnFirstUse();
        CompileOnFirstUse(const CompileOnFirstUse&) = delete;
        CompileOnFirstUse& operator=(const CompileOnFirstUse&) = delete;

    private:
        bool previous_;
    };
    // For expressions built from outside text: nothing when it does not compile; `error`, when
    // given, then receives the compiler's reason.
    static std::optional<Pattern> tryCompile(std::u16string_view expression, std::uint32_t options = none,
                                             std::string* error = nullptr);
    // The literal as an expression that matches exactly itself.
    static std::u16string escape(std::u16string_view literal);

    // One match: group 0 is the whole match; a group that did not take part has location -1.
    struct Match {
        std::vector<Span> groups;
        Span range() const { return groups.front(); }
        Span group(std::size_t index) const { return index < groups.size() ? groups[index] : Span{-1, 0}; }
        bool participated(std::size_t index) const { return index < groups.size() && groups[index].location >= 0; }
        std::u16string_view text(std::u16string_view source, std::size_t index = 0) const {
            Span g = group(index);
            return g.location < 0 ? std::u16string_view{} : source.substr(g.location, g.length);
        }
    };

    class Matcher;

    // A matcher over `text`, which must outlive it.
    Matcher matcher(std::u16string_view text) const;

    // Every non-overlapping match, left to right, over the whole text.
    std::vector<Match> allMatches(std::u16string_view text) const;
    // The first match starting at or after `from`.
    std::optional<Match> firstMatch(std::u16string_view text, std::size_t from = 0) const;
    bool foundIn(std::u16string_view text) const;
    // The whole text matches.
    bool matchesEntirely(std::u16string_view text) const;
    std::size_t groupCount() const;
    const std::u16string& expression() const;

    struct Impl;

private:
    explicit Pattern(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<const Impl> impl_;
};

class Pattern::Matcher {
public:
    ~Matcher();
    Matcher(Matcher&&) noexcept;
    Matcher& operator=(Matcher&&) noexcept;

    // Next match after the previous one (from the region start at first).
    bool find();
    // Resets and finds the first match at or after `from`.
    bool find(std::size_t from);
    // Matches at the region start / the whole region.
    bool lookingAt();
    bool matches();
    // Restricts matching to [start, end); anchors and look-around obey the bounds options.
    void setRegion(std::size_t start, std::size_t end);
    void useTransparentBounds(bool on);
    void useAnchoringBounds(bool on);
    // Caps each match run at `steps` of ICU's match engine (0: no cap); a run that hits the cap
    // finds nothing and sets failed().
    void setTimeLimit(std::int32_t steps);
    // The last match run stopped on an error (such as the time limit) rather than finding nothing.
    bool failed() const;

    Span range(std::size_t group = 0) const;
    bool participated(std::size_t group) const { return range(group).location >= 0; }
    std::u16string_view text(std::size_t group = 0) const;
    Match match() const;
    std::size_t groupCount() const;

private:
    friend class Pattern;
    struct State;
    explicit Matcher(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// A pattern compiled when first asked for, from any thread: of tables with a pattern per leading
// character, a text seldom needs more than a few, and compiling each costs far more than a search.
class PatternOnFirstUse {
public:
    explicit PatternOnFirstUse(std::u16string_view expression) : pattern_(Pattern::onFirstUse(expression)) {}
    PatternOnFirstUse(const PatternOnFirstUse&) = delete;
    PatternOnFirstUse& operator=(const PatternOnFirstUse&) = delete;

    const Pattern& get() const { return pattern_; }

private:
    Pattern pattern_;
};

}  // namespace tarnwick
