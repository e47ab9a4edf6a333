#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "core/document/Pattern.hpp"
#include "core/document/Unicode.hpp"

using namespace tarnwick;
namespace u = tarnwick::unicode;

TEST(Unicode, Utf8RoundTripAndRepair) {
    const std::string text = "Caf\xC3\xA9 \xF0\x9F\x98\x80 M\xC3\xBCller";
    const std::u16string wide = u::fromUtf8(text);
    EXPECT_EQ(wide, u"Caf\u00E9 \U0001F600 M\u00FCller");
    EXPECT_EQ(u::toUtf8(wide), text);

    struct Case {
        std::string bytes;
        std::u16string lenient;
    };
    const Case bad[] = {
        {"a\xC3", u"a\uFFFD"},                   // truncated sequence
        {"\xFF" "b", u"\uFFFDb"},               // never valid
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"}, // encoded surrogate
        {"\xC0\xAF", u"\uFFFD\uFFFD"},           // overlong
    };
    for (const auto& c : bad) {
        EXPECT_EQ(u::fromUtf8(c.bytes), c.lenient);
        EXPECT_FALSE(u::fromUtf8Strict(c.bytes).has_value());
    }
    // A lone surrogate cannot be written as UTF-8.
    EXPECT_EQ(u::toUtf8(std::u16string(1, char16_t(0xD800)) + u"x"), "\xEF\xBF\xBDx");
}

// ASCII goes over in blocks: a piece that is not ASCII, well-formed or not, may sit anywhere in
// or across a block. ICU's own converters, which write U+FFFD the same way, are the reference.
TEST(Unicode, Utf8ConversionAtEveryOffsetOfAnAsciiRun) {
    const std::string pieces[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xC3", "\xFF", "\xED\xA0\x80", "\xE2\x82"};
    const std::string ascii = "abcdefghijklmnopqrstuvw";
    for (const std::string& piece : pieces) {
        for (std::size_t at = 0; at <= ascii.size(); ++at) {
            for (const std::string& bytes : {ascii.substr(0, at) + piece + ascii.substr(at),
                                             ascii.substr(0, at) + piece + piece + ascii.substr(at)}) {
                const icu::UnicodeString reference = icu::UnicodeString::fromUTF8(bytes);
                const std::u16string wide = u::fromUtf8(bytes);
                EXPECT_EQ(wide, std::u16string(reference.getBuffer(), static_cast<std::size_t>(reference.length())))
                    << at << " " << bytes;
                std::string back;
                reference.toUTF8String(back);
                EXPECT_EQ(u::toUtf8(wide), back) << at << " " << bytes;
            }
        }
    }
    const std::u16string lone[] = {std::u16string(1, char16_t(0xD83D)), std::u16string(1, char16_t(0xDE00)), u"\U0001F600", u"\u00E9"};
    const std::u16string text = u"abcdefghijklmnopqrstuvw";
    for (const std::u16string& unit : lone) {
        for (std::size_t at = 0; at <= text.size(); ++at) {
            const std::u16string wide = text.substr(0, at) + unit + text.substr(at);
            std::string reference;
            icu::UnicodeString(false, wide.data(), static_cast<std::int32_t>(wide.size())).toUTF8String(reference);
            EXPECT_EQ(u::toUtf8(wide), reference) << at;
        }
    }
}

TEST(Unicode, TrimSetAndProperties) {
    EXPECT_EQ(u::trimmed(u"\u00A0\t\n Name \u2028\u0085"), u"Name");
    EXPECT_EQ(u::trimmed(u"\u200B x"), u"\u200B x");  // ZERO WIDTH SPACE is Cf, not Z
    EXPECT_TRUE(u::isAlphabetic(U'\u00E9'));
    EXPECT_TRUE(u::isNumeric(U'\u0663'));   // Arabic-Indic three
    EXPECT_TRUE(u::isNumeric(U'\u00BD'));   // vulgar fraction
    EXPECT_TRUE(u::isWhiteSpace(U'\u00A0'));
    EXPECT_FALSE(u::isWhiteSpace(U'\u200B'));
    EXPECT_TRUE(u::isPunctuation(U'\u2019'));
    EXPECT_FALSE(u::isPunctuation(U'+'));  // Sm
}

TEST(Unicode, CasingIgnoresProcessLocale) {
    EXPECT_EQ(u::lowercased(u"ACME GmbH"), u"acme gmbh");
    EXPECT_EQ(u::lowercased(u"\u0130STANBUL"), u"i\u0307stanbul");  // root mapping, not Turkish
    EXPECT_EQ(u::uppercased(u"stra\u00DFe"), u"STRASSE");           // full mapping
}

// Every Latin letter, alone and among others of other scripts, lowers as ICU's root locale lowers it.
TEST(Unicode, LatinLowersAsTheRootLocale) {
    for (char16_t c = 0x80; c < 0x250; ++c) {
        const std::u16string alone{u'A', c, u'z'};
        const std::u16string mixed{c, u'\u0416'};
        for (const std::u16string& text : {alone, mixed}) {
            icu::UnicodeString expected(text.data(), static_cast<std::int32_t>(text.size()));
            expected.toLower(icu::Locale::getRoot());
            EXPECT_EQ(u::lowercased(text), std::u16string(expected.getBuffer(), static_cast<std::size_t>(expected.length())))
                << static_cast<int>(c);
        }
    }
}

TEST(Unicode, CanonicalEquivalence) {
    EXPECT_TRUE(u::canonicallyEqual(u"Mu\u0308ller", u"M\u00FCller"));
    EXPECT_FALSE(u::canonicallyEqual(u"Muller", u"M\u00FCller"));
    EXPECT_EQ(u::nfc(u"e\u0301"), u"\u00E9");
}

TEST(Unicode, GraphemeCount) {
    struct Case {
        std::u16string text;
        std::size_t count;
    };
    const Case cases[] = {
        {u"", 0},
        {u"abc", 3},
        {u"a\r\nb", 3},
        {u"e\u0301", 1},
        {u"\U0001F468\u200D\U0001F469\u200D\U0001F467", 1},  // family emoji
        {u"\U0001F1F5\U0001F1F1x", 2},                        // flag + letter
        {u"\r\r\n\n", 3},
        {u"\u00E9\u0300", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(u::graphemeCount(c.text), c.count);
}

TEST(Unicode, GraphemeCountBelowCombiningMarksAgreesWithTheBreakIterator) {
    // Such text is counted without the break iterator: every pair of its units must agree.
    const auto iterated = [](std::u16string_view text) {
        std::size_t n = 0;
        u::forEachGrapheme(text, [&](std::size_t, std::size_t) { return ++n, true; });
        return n;
    };
    std::u16string pair(2, u' ');
    for (char16_t a = 0; a < 0x300; ++a)
        for (char16_t b = 0; b < 0x300; ++b) {
            pair[0] = a;
            pair[1] = b;
            ASSERT_EQ(u::graphemeCount(pair), iterated(pair)) << int(a) << " " << int(b);
        }
}

TEST(Pattern, MatchesInUtf16Units) {
    static const Pattern word(u"\\p{L}+");
    const std::u16string text = u"\U0001F600 J\u00FCrgen, Ola";
    const auto matches = word.allMatches(text);
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(matches[0].range(), (Span{3, 6}));
    EXPECT_EQ(matches[0].text(text), u"J\u00FCrgen");
    EXPECT_EQ(matches[1].range(), (Span{11, 3}));
}

TEST(Pattern, GroupsThatDidNotTakePart) {
    const Pattern p(u"(a)|(b)");
    const auto m = p.firstMatch(u"xb");
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->participated(1));
    EXPECT_TRUE(m->participated(2));
    EXPECT_EQ(m->group(2), (Span{1, 1}));
}

TEST(Pattern, CompileFailures) {
    EXPECT_THROW(Pattern(u"(unclosed"), std::logic_error);
    EXPECT_FALSE(Pattern::tryCompile(u"[z-a]").has_value());
}

TEST(Pattern, EscapeMatchesOnlyTheLiteral) {
    const std::u16string literals[] = {u"a.b*c", u"(x)[y]{2}", u"\\Q\\E$^|?+", u"tab\there", u"#1 - \u00E9"};
    for (const auto& literal : literals) {
        const auto p = Pattern::tryCompile(Pattern::escape(literal));
        ASSERT_TRUE(p) << u::toUtf8(literal);
        EXPECT_TRUE(p->matchesEntirely(literal));
        EXPECT_FALSE(p->matchesEntirely(literal + u"x"));
    }
    const auto dot = Pattern::tryCompile(Pattern::escape(u"a.b"));
    EXPECT_FALSE(dot->foundIn(u"axb"));
}

TEST(Pattern, DollarAndRegions) {
    const Pattern tail(u"Tel:\\s*$");
    // ICU's $ also matches before a final line break.
    EXPECT_TRUE(tail.foundIn(u"Tel:\n"));
    // A region with anchoring bounds anchors "$" at its end; transparent bounds let look-behind see before it.
    const std::u16string text = u"Phone: 123";
    const Pattern label(u"(?<=Pho)ne:\\s*$");
    auto m = label.matcher(text);
    m.setRegion(3, 7);
    m.useTransparentBounds(true);
    EXPECT_TRUE(m.find());
    EXPECT_EQ(m.range(), (Span{3, 4}));
    m.useAnchoringBounds(false);
    m.setRegion(3, 7);
    EXPECT_FALSE(m.find());  // "$" no longer matches at the region end
}

// Matchers are reused run after run; a run must behave as on a pattern never used before, whatever
// bounds and region an earlier run set, and a pattern made where a dropped one was is its own.
TEST(Pattern, EachRunStartsAfresh) {
    const std::u16string text = u"Phone: 123";
    const std::u16string expression = u"(?<=Pho)ne:\\s*$";
    const Pattern used(expression);
    auto run = [&](const Pattern& p, bool transparent, bool anchoring) {
        auto m = p.matcher(text);
        std::vector<Span> found;
        found.push_back(m.find() ? m.range() : Span{-1, 0});
        m.setRegion(3, 7);
        found.push_back(m.find() ? m.range() : Span{-1, 0});
        m.useTransparentBounds(transparent);
        m.useAnchoringBounds(anchoring);
        m.setRegion(3, 7);
        found.push_back(m.find() ? m.range() : Span{-1, 0});
        return found;
    };
    for (bool transparent : {true, false})
        for (bool anchoring : {false, true}) {
            (void)run(used, !transparent, !anchoring);
            EXPECT_EQ(run(used, transparent, anchoring), run(Pattern(expression), transparent, anchoring))
                << transparent << anchoring;
        }
    for (int k = 0; k < 4; ++k) {
        const Pattern passing(k % 2 ? u"a+" : u"b+");
        EXPECT_EQ(passing.allMatches(u"aab").front().range(), (k % 2 ? Span{0, 2} : Span{2, 1})) << k;
    }
}

TEST(Pattern, SharedAcrossThreads) {
    static const Pattern email(u"[\\p{L}0-9._%+-]+@[\\p{L}0-9.-]+\\.\\p{L}{2,}", Pattern::caseInsensitive);
    std::u16string text;
    for (int i = 0; i < 200; ++i) text += u"mail jane" + u::decimal(i) + u"@example.org or noise; ";
    const auto expected = email.allMatches(text).size();
    ASSERT_EQ(expected, 200u);
    std::vector<std::thread> threads;
    std::vector<std::size_t> counts(8);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int r = 0; r < 20; ++r) counts[t] += email.allMatches(text).size();
        });
    for (auto& th : threads) th.join();
    for (auto c : counts) EXPECT_EQ(c, expected * 20);
}

// The group count, then every group of every match; the count asked first or last.
std::vector<std::vector<Span>> everyGroup(const Pattern& pattern, std::u16string_view text, bool countFirst = true) {
    std::vector<std::vector<Span>> out(1);
    if (countFirst) out.front().push_back(Span{static_cast<std::int64_t>(pattern.groupCount()), 0});
    for (const auto& m : pattern.allMatches(text)) out.push_back(m.groups);
    if (!countFirst) out.front().push_back(Span{static_cast<std::int64_t>(pattern.groupCount()), 0});
    return out;
}

// Left to their first use, which eight threads make at once, patterns match as when compiled at
// once: same options, same groups, whether first asked for a group count or a match.
TEST(Pattern, CompiledOnFirstUseMatchesAsCompiledAtOnce) {
    struct Case {
        std::u16string expression;
        std::uint32_t options;
        std::u16string text;
    };
    const Case cases[] = {
        {u"(?<![\\p{L}\\p{N}])(\\p{Lu}\\p{Ll}+)(?:\\s+(\\p{Lu}\\p{Ll}+))?", Pattern::none,
         u"J\u00FCrgen M\u00FCller, anna, Ola"},
        {u"\\bname:\\s*(\\w+)", Pattern::caseInsensitive, u"NAME: Jan\nName:Ola"},
        {u"^(\\d{3})([ \\-]?)\\d{3}\\2\\d{4}$", Pattern::multiline, u"123-456-7890\n123 4567890\n555 123 4567"},
        {u"a.b", Pattern::dotAll, u"a\nb axb"},
        {u"(x)|(y)", Pattern::none, u"-y-x"},
    };
    constexpr int threadCount = 8;
    std::vector<std::vector<Pattern>> deferred(threadCount / 2 + 1);
    for (auto& patterns : deferred) {
        const Pattern::CompileOnFirstUse onFirstUse;
        for (const auto& c : cases) patterns.push_back(Pattern(c.expression, c.options));
    }
    // Copies share their pattern's first compile.
    const std::vector<Pattern> copies = deferred.back();
    std::vector<std::vector<std::vector<std::vector<Span>>>> found(threadCount);
    std::atomic<int> waiting{threadCount};
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back([&, t] {
            for (--waiting; waiting > 0;) std::this_thread::yield();
            for (std::size_t i = 0; i < std::size(cases); ++i) {
                // Two threads race on each pattern, and all of them on the copies.
                found[t].push_back(everyGroup(deferred[t / 2][i], cases[i].text, t % 2 == 0));
                found[t].push_back(everyGroup(copies[i], cases[i].text, t % 3 == 0));
            }
        });
    for (auto& th : threads) th.join();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto expected = everyGroup(Pattern(cases[i].expression, cases[i].options), cases[i].text);
        ASSERT_GT(expected.size(), 1u) << i;
        EXPECT_EQ(everyGroup(Pattern::onFirstUse(cases[i].expression, cases[i].options), cases[i].text), expected) << i;
        for (int t = 0; t < threadCount; ++t) {
            EXPECT_EQ(found[t][2 * i], expected) << i << " thread " << t;
            EXPECT_EQ(found[t][2 * i + 1], expected) << i << " thread " << t;
        }
    }
}

// Deferring holds for the thread that asked, while it asks: a broken built-in expression then
// throws at its first use, every use, and is caught at once again after the scope, and on other
// threads; an outside expression is always tried at once.
TEST(Pattern, CompileOnFirstUseHoldsOnItsThreadWhileItLives) {
    {
        const Pattern::CompileOnFirstUse outer;
        const Pattern broken(u"(unclosed");
        { const Pattern::CompileOnFirstUse inner; }
        const Pattern stillDeferred(u"[z-a]");
        EXPECT_FALSE(Pattern::tryCompile(u"(unclosed").has_value());
        std::thread([] { EXPECT_THROW(Pattern(u"(unclosed"), std::logic_error); }).join();
        EXPECT_THROW((void)broken.foundIn(u"x"), std::logic_error);
        EXPECT_THROW((void)broken.groupCount(), std::logic_error);
        EXPECT_THROW((void)stillDeferred.matcher(u"x"), std::logic_error);
        EXPECT_TRUE(Pattern(u"b+").foundIn(u"abba"));
    }
    EXPECT_THROW(Pattern(u"(unclosed"), std::logic_error);
    EXPECT_THROW((void)Pattern::onFirstUse(u"(unclosed").firstMatch(u"x"), std::logic_error);
}

TEST(Pattern, MatchesAcrossVeryLongRuns) {
    static const Pattern words(u"a\\s+b");
    std::u16string text = u"a" + std::u16string(1'500'000, u' ') + u"b and a b";
    // The second run gets the first one's matcher back, which must keep its unbounded stack.
    for (int run = 0; run < 2; ++run) {
        const auto matches = words.allMatches(text);
        ASSERT_EQ(matches.size(), 2u) << run;
        EXPECT_EQ(matches[0].range().length, 1'500'002) << run;
    }
}
