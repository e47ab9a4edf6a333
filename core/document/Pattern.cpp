/*
 * Compiles ICU regular expressions, at once or on first use, and runs them over UTF-16 text the
 * caller owns. The compiled state is shared between copies of a pattern and published through an
 * atomic flag, so several threads can match with it. matcher() joins that state to a text wrapper
 * and an ICU matcher, reusing a spare pair from a per-thread store when there is one; destroying
 * the Matcher offers the pair back. The search helpers on Pattern all go through matcher(). An ICU
 * error during a search comes back as no match, while a built-in expression that does not compile
 * throws.
 */
#include "core/document/Pattern.hpp"

#include <unicode/regex.h>
#include <unicode/utext.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "core/document/Unicode.hpp"

namespace tarnwick {

// Shared through pointers to const, hence the mutable members: compiling fills them in later
// without changing what the pattern means.
struct Pattern::Impl {
    std::u16string expression;
    std::uint32_t options = none;
    // Filled when the pattern is made, or once, under `once`, by its first use; `ready` then lets
    // the uses that follow skip the call.
    mutable std::unique_ptr<icu::RegexPattern> regex;
    mutable std::size_t groups = 0;
    mutable std::atomic<bool> ready{false};
    mutable std::once_flag once;

    const icu::RegexPattern& compiled() const {
        // The acquire load pairs with the release store at the end of compile(), so a thread that
        // sees true also sees the finished regex and groups.
        if (!ready.load(std::memory_order_acquire)) compileOnce();
        return *regex;
    }
    void compileOnce() const;
};

namespace {

// Whether built-in patterns made on this thread now compile on first use.
thread_local bool compilingOnFirstUse = false;

// Translates the option bits of Pattern, which keep ICU's headers out of the public header, into
// ICU's own flags. caseInsensitive | dotAll, which is 1 | 4 = 5, gives UREGEX_CASE_INSENSITIVE |
// UREGEX_DOTALL. Bits with no case here are dropped, so a new option needs a line.
std::uint32_t icuFlags(std::uint32_t options) {
    std::uint32_t flags = 0;
    if (options & Pattern::caseInsensitive) flags |= UREGEX_CASE_INSENSITIVE;
    if (options & Pattern::multiline) flags |= UREGEX_MULTILINE;
    if (options & Pattern::dotAll) flags |= UREGEX_DOTALL;
    if (options & Pattern::comments) flags |= UREGEX_COMMENTS;
    return flags;
}

std::shared_ptr<Pattern::Impl> uncompiled(std::u16string_view expression, std::uint32_t options) {
    auto impl = std::make_shared<Pattern::Impl>();
    impl->expression = std::u16string(expression);
    impl->options = options;
    return impl;
}

// False, with the compiler's reason in `error` when given, when the expression does not compile.
bool compile(const Pattern::Impl& impl, std::string* error) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    const icu::UnicodeString source(impl.expression.data(), static_cast<std::int32_t>(impl.expression.size()));
    std::unique_ptr<icu::RegexPattern> regex(icu::RegexPattern::compile(source, icuFlags(impl.options), parseError, status));
    if (U_FAILURE(status) || !regex) {
        if (error) *error = std::string(u_errorName(status)) + " at offset " + std::to_string(parseError.offset);
        return false;
    }
    // groupCount needs a matcher; make one once here.
    status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(regex->matcher(status));
    // Failing to make this matcher does not fail the compile; the group count then stays 0, and
    // range() answers only for group 0.
    impl.groups = U_SUCCESS(status) && m ? static_cast<std::size_t>(m->groupCount()) : 0;
    impl.regex = std::move(regex);
    // Must stay the last write: once it is true, other threads read regex and groups without any
    // lock.
    impl.ready.store(true, std::memory_order_release);
    return true;
}

void compileBuiltIn(const Pattern::Impl& impl) {
    std::string error;
    if (!compile(impl, &error))
        throw std::logic_error("pattern does not compile (" + error + "): " + unicode::toUtf8(impl.expression));
}

}  // namespace

void Pattern::Impl::compileOnce() const {
    // If compiling throws, call_once leaves the flag unset, so the next use tries again and throws
    // again instead of going on with a null regex.
    std::call_once(once, [this] { compileBuiltIn(*this); });
}

Pattern::Pattern(std::u16string_view expression, std::uint32_t options) {
    auto impl = uncompiled(expression, options);
    // The thread's flag is consulted only here. tryCompile always compiles at once, because its
    // caller needs the verdict, and onFirstUse always defers.
    if (!compilingOnFirstUse) compileBuiltIn(*impl);
    impl_ = std::move(impl);
}

Pattern Pattern::onFirstUse(std::u16string_view expression, std::uint32_t options) {
    return Pattern(uncompiled(expression, options));
}

// Saving the earlier value lets these scopes nest: when an inner one ends, the outer one still
// defers compiling. The flag is per thread, so a scope has to end on the thread that began it.
Pattern::CompileOnFirstUse::CompileOnFirstUse() : previous_(compilingOnFirstUse) { compilingOnFirstUse = true; }
Pattern::CompileOnFirstUse::~CompileOnFirstUse() { compilingOnFirstUse = previous_; }

std::optional<Pattern> Pattern::tryCompile(std::u16string_view expression, std::uint32_t options, std::string* error) {
    auto impl = uncompiled(expression, options);
    if (!compile(*impl, error)) return std::nullopt;
    return Pattern(std::move(impl));
}

std::u16string Pattern::escape(std::u16string_view literal) {
    // Escape every ASCII character that is not a letter or digit; the rest stands for itself.
    std::u16string out;
    out.reserve(literal.size() * 2);
    for (char16_t c : literal) {
        // "a.b" becomes "a\.b". Spaces and "#" are escaped too, which keeps them literal when the
        // expression is compiled with the comments option.
        if (c < 0x80 && !unicode::isAsciiLetter(c) && !unicode::isAsciiDigit(c) && c != u'_') {
            // Control characters are written as two hex digits: a tab, 0x09, has the halves 0 and
            // 9 and becomes "\x{09}".
            if (c < 0x20 || c == 0x7F) {
                static const char16_t hex[] = u"0123456789ABCDEF";
                out += u"\\x{";
                out.push_back(hex[(c >> 4) & 0xF]);
                out.push_back(hex[c & 0xF]);
                out.push_back(u'}');
                continue;
            }
            out.push_back(u'\\');
        }
        out.push_back(c);
    }
    return out;
}

// The count is known only after compiling, so a deferred pattern is compiled by this call and may
// throw here.
std::size_t Pattern::groupCount() const {
    (void)impl_->compiled();
    return impl_->groups;
}
const std::u16string& Pattern::expression() const { return impl_->expression; }

namespace {

// A matcher and its text wrapper, kept after a run for the next run of the same pattern on the
// same thread: short texts (table cells) would otherwise spend most of their time making them.
struct Spare {
    // Weak, so that a kept matcher does not keep its pattern alive; a failed lock or expired()
    // shows that the pattern is gone.
    std::weak_ptr<const Pattern::Impl> pattern;
    std::unique_ptr<icu::RegexMatcher> matcher;
    // Owned by hand, as Spare has no destructor. Whoever holds a spare must close() it or pass the
    // pointer on, and moving a Spare copies this pointer without clearing the source.
    UText* utext = nullptr;

    void close() {
        matcher.reset();
        if (utext) utext_close(utext);
        utext = nullptr;
    }
};

class SpareMatchers {
public:
    ~SpareMatchers() {
        for (auto& [key, list] : spares_)
            for (auto& spare : list) spare.close();
    }

    // A spare of this pattern, or one with no matcher.
    Spare take(const std::shared_ptr<const Pattern::Impl>& pattern) {
        // The map is keyed by address, so each spare found is checked against the live pattern
        // before use. With none left, the empty spare returned makes matcher() create both parts.
        const auto found = spares_.find(pattern.get());
        if (found != spares_.end()) {
            auto& list = found->second;
            while (!list.empty()) {
                Spare spare = std::move(list.back());
                list.pop_back();
                // A pattern made at the address of one that is gone is another pattern.
                if (spare.pattern.lock() == pattern) return spare;
                spare.close();
            }
        }
        return Spare{pattern, nullptr, nullptr};
    }

    void give(Spare spare) {
        const std::shared_ptr<const Pattern::Impl> pattern = spare.pattern.lock();
        if (!pattern) {
            spare.close();
            return;
        }
        auto& list = spares_[pattern.get()];
        // At most four spares are kept per pattern and thread. If five matchers of one pattern are
        // alive together, the fifth to be destroyed is closed.
        if (list.size() >= perPattern) {
            spare.close();
            return;
        }
        list.push_back(std::move(spare));
        // Patterns made for one use (a user's terms) leave spares behind; drop those of dead
        // patterns once there are many.
        if (spares_.size() > sweepAt) {
            for (auto it = spares_.begin(); it != spares_.end();) {
                if (it->second.empty() || it->second.front().pattern.expired()) {
                    for (auto& s : it->second) s.close();
                    it = spares_.erase(it);
                } else {
                    ++it;
                }
            }
            // Doubling keeps sweeps rare when many patterns are alive: if 200 entries survive, the
            // next sweep waits until there are more than 400; if 100 survive, the floor of 256
            // applies.
            sweepAt = std::max<std::size_t>(256, spares_.size() * 2);
        }
    }

private:
    static constexpr std::size_t perPattern = 4;
    std::size_t sweepAt = 256;
    std::unordered_map<const Pattern::Impl*, std::vector<Spare>> spares_;
};

SpareMatchers& spareMatchers() {
    // One store per thread, so take and give need no lock. A Matcher moved to another thread
    // leaves its spare with the thread that destroys it.
    thread_local SpareMatchers spares;
    return spares;
}

}  // namespace

struct Pattern::Matcher::State {
    std::shared_ptr<const Pattern::Impl> pattern;  // keeps the compiled pattern alive
    std::u16string_view text;
    UText* utext = nullptr;
    std::unique_ptr<icu::RegexMatcher> matcher;
    bool matched = false;
    bool failed = false;

    ~State() {
        // The pattern member is still held at this point, so give() can lock it. When matcher()
        // failed or threw before a matcher existed, the text wrapper alone is closed below.
        if (matcher && utext) {
            spareMatchers().give(Spare{pattern, std::move(matcher), utext});
            return;
        }
        matcher.reset();
        if (utext) utext_close(utext);
    }
};

Pattern::Matcher::Matcher(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defined here because State is incomplete in the header. A moved-from Matcher has no state and
// may only be destroyed or assigned to.
Pattern::Matcher::~Matcher() = default;
Pattern::Matcher::Matcher(Matcher&&) noexcept = default;
Pattern::Matcher& Pattern::Matcher::operator=(Matcher&&) noexcept = default;

Pattern::Matcher Pattern::matcher(std::u16string_view text) const {
    auto state = std::make_unique<Matcher::State>();
    state->pattern = impl_;
    state->text = text;
    Spare spare = spareMatchers().take(impl_);
    UErrorCode status = U_ZERO_ERROR;
    // Reopens the spare's wrapper on the new text, or allocates one when it is null. A spare may
    // still point at its previous text, so this and the reset below must both come before any
    // search.
    state->utext = utext_openUChars(spare.utext, text.data(), static_cast<std::int64_t>(text.size()), &status);
    if (spare.matcher) {
        state->matcher = std::move(spare.matcher);
        // A spare keeps the bounds it was last given.
        state->matcher->useTransparentBounds(false);
        state->matcher->useAnchoringBounds(true);
        UErrorCode limitStatus = U_ZERO_ERROR;
        state->matcher->setTimeLimit(0, limitStatus);
    } else {
        state->matcher.reset(impl_->compiled().matcher(status));
        // ICU's default backtrack limit (8 MB) makes a match across a long run of one character
        // class fail silently; let the stack grow with the input instead. A spare keeps its limit.
        if (U_SUCCESS(status) && state->matcher) state->matcher->setStackLimit(0, status);
    }
    if (U_FAILURE(status) || !state->matcher || !state->utext)
        throw std::runtime_error("cannot create a regular-expression matcher");
    // Attaches the text and puts the region back to all of it, so a region set during the spare's
    // last use does not carry over.
    state->matcher->reset(state->utext);
    return Matcher(std::move(state));
}

bool Pattern::Matcher::find() {
    UErrorCode status = U_ZERO_ERROR;
    // find can report a hit only when the status is good too; otherwise matched stays false and
    // range() gives no stale span.
    state_->matched = state_->matcher->find(status) && U_SUCCESS(status);
    state_->failed = U_FAILURE(status);
    return state_->matched;
}

bool Pattern::Matcher::find(std::size_t from) {
    state_->failed = false;
    // ICU treats a start past the end as an error, so it is answered here as a plain miss. A start
    // equal to the size goes on, since an empty match can still sit at the end. The reset done by
    // ICU's find also drops any region set before.
    if (from > state_->text.size()) return state_->matched = false;
    UErrorCode status = U_ZERO_ERROR;
    state_->matched = state_->matcher->find(static_cast<std::int64_t>(from), status) && U_SUCCESS(status);
    state_->failed = U_FAILURE(status);
    return state_->matched;
}

void Pattern::Matcher::setTimeLimit(std::int32_t steps) {
    UErrorCode status = U_ZERO_ERROR;
    // ICU rejects negative limits, so they become 0, no cap. The cap holds for this Matcher's
    // later runs, and matcher() clears it before a spare is reused.
    state_->matcher->setTimeLimit(steps < 0 ? 0 : steps, status);
}

bool Pattern::Matcher::failed() const { return state_->failed; }

bool Pattern::Matcher::lookingAt() {
    UErrorCode status = U_ZERO_ERROR;
    state_->matched = state_->matcher->lookingAt(status) && U_SUCCESS(status);
    return state_->matched;
}

bool Pattern::Matcher::matches() {
    UErrorCode status = U_ZERO_ERROR;
    state_->matched = state_->matcher->matches(status) && U_SUCCESS(status);
    return state_->matched;
}

void Pattern::Matcher::setRegion(std::size_t start, std::size_t end) {
    const std::size_t size = state_->text.size();
    // Clamped because ICU refuses bounds outside the text or in reverse order. On 10 units, (2,
    // 100) becomes [2, 10) and (5, 3) becomes the empty region at 3.
    end = std::min(end, size);
    start = std::min(start, end);
    UErrorCode status = U_ZERO_ERROR;
    state_->matcher->region(static_cast<std::int64_t>(start), static_cast<std::int64_t>(end), status);
    state_->matched = false;
}

void Pattern::Matcher::useTransparentBounds(bool on) { state_->matcher->useTransparentBounds(on); }
void Pattern::Matcher::useAnchoringBounds(bool on) { state_->matcher->useAnchoringBounds(on); }

Span Pattern::Matcher::range(std::size_t group) const {
    // Location -1 stands for no current match, a group number too high, or a group that took no
    // part. Reading groups directly is fine because a matcher exists only once its pattern is
    // compiled.
    if (!state_->matched || group > state_->pattern->groups) return Span{-1, 0};
    UErrorCode status = U_ZERO_ERROR;
    const auto g = static_cast<std::int32_t>(group);
    const std::int64_t start = state_->matcher->start64(g, status);
    const std::int64_t end = state_->matcher->end64(g, status);
    if (U_FAILURE(status) || start < 0) return Span{-1, 0};
    // Offsets count UTF-16 units from the start of the whole text, even with a region set. A match
    // over units 2 and 3 has start 2 and end 4, giving Span{2, 2}.
    return Span{start, end - start};
}

std::u16string_view Pattern::Matcher::text(std::size_t group) const {
    const Span r = range(group);
    // An empty result can also be a group that matched nothing but took part; participated() tells
    // the two apart.
    if (r.location < 0) return {};
    return state_->text.substr(static_cast<std::size_t>(r.location), static_cast<std::size_t>(r.length));
}

Pattern::Match Pattern::Matcher::match() const {
    Match m;
    // One entry per group plus the whole match, so range() on the result always has a front
    // element. The spans are copied out and stay valid after the matcher moves on.
    m.groups.reserve(state_->pattern->groups + 1);
    for (std::size_t g = 0; g <= state_->pattern->groups; ++g) m.groups.push_back(range(g));
    return m;
}

std::size_t Pattern::Matcher::groupCount() const { return state_->pattern->groups; }

std::vector<Pattern::Match> Pattern::allMatches(std::u16string_view text) const {
    std::vector<Match> out;
    // One matcher serves the whole loop, each find going on from the last match. ICU steps forward
    // after an empty match, so the loop ends: "a*" on "baa" gives {0, 0}, {1, 2} and {3, 0}.
    Matcher m = matcher(text);
    while (m.find()) out.push_back(m.match());
    return out;
}

std::optional<Pattern::Match> Pattern::firstMatch(std::u16string_view text, std::size_t from) const {
    Matcher m = matcher(text);
    if (!m.find(from)) return std::nullopt;
    return m.match();
}

bool Pattern::foundIn(std::u16string_view text) const { return matcher(text).find(); }

bool Pattern::matchesEntirely(std::u16string_view text) const { return matcher(text).matches(); }

}  // namespace tarnwick
