// A few hundred truncated, bit-flipped and random inputs, and some large pathological ones, through
// the markup tokenizer, the XML extraction and the HTML document.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "fuzz/markup_checks.hpp"

namespace tarnwick {
namespace {

const char* const seeds[] = {
    "<!DOCTYPE html><html><head><title>Caf&eacute;</title><meta name=author content='Varu Smith'>"
    "<style>p{color:red}</style></head><body><p class=x>Call <b>Varu</b> Smith.<br>Line&nbsp;2</p>"
    "<a href=\"mailto:v@x.org\" title='V &amp; S'>mail</a><!-- reviewed --><script>if (a<b) x='</p>';</script>"
    "<input disabled value=v><![CDATA[c]]></body></html>",
    "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY e \"v\">]><w:document><w:p><w:r><w:t>Ann</w:t><w:br/>"
    "<w:t xml:space=\"preserve\"> Lee </w:t></w:r><x><w:t>hidden</w:t></x><a href=\"h\" title='t'/></w:p>"
    "<si><t>A<!--c--> B</t></si><dc:creator>Ann</dc:creator><c author=\"Ann\"/></w:document>",
};

std::vector<std::string> inputs() {
    std::vector<std::string> out;
    std::mt19937 random(20240501);
    for (const std::string seed : seeds) {
        for (std::size_t cut = 0; cut < seed.size(); cut += 1 + seed.size() / 60) out.push_back(seed.substr(0, cut));
        for (int i = 0; i < 60; ++i) {
            std::string flipped = seed;
            for (int k = 0; k < 1 + i % 4; ++k)
                flipped[random() % flipped.size()] ^= static_cast<char>(1 + random() % 255);
            out.push_back(std::move(flipped));
        }
    }
    // Markup-shaped noise reaches more of the tokenizer than random bytes do.
    const std::string_view pieces[] = {"<",  ">",   "</",  "/>", "<!--", "-->", "<![CDATA[", "]]>", "<?", "?>",
                                       "<!", "[",   "]",   "=",  "'",    "\"",  " ",         "\t",  "&amp;", "&#x",
                                       ";",  "p",   "t",   "w:", "br",   "x",   "script",    "SCRIPT", "<script>",
                                       "</script", "style", "title", "href", "meta", "content", "\xC3\xA9", "\xFF", "\n"};
    for (int i = 0; i < 150; ++i) {
        std::string noise;
        const std::size_t count = random() % 80;
        for (std::size_t k = 0; k < count; ++k) noise += pieces[random() % std::size(pieces)];
        out.push_back(std::move(noise));
    }
    for (int i = 0; i < 50; ++i) {
        std::string noise(random() % 300, '\0');
        for (char& c : noise) c = static_cast<char>(random());
        out.push_back(std::move(noise));
    }
    return out;
}

TEST(MarkupReaders, SurviveArbitraryBytes) {
    const auto all = inputs();
    ASSERT_GE(all.size(), 300u);
    for (const std::string& input : all) {
        const auto broken = markup_checks::readersHold(input);
        EXPECT_FALSE(broken) << *broken << " for: " << ::testing::PrintToString(input);
    }
}

long peakResidentKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

std::string repeated(std::string_view unit, std::size_t bytes) {
    std::string out;
    out.reserve(bytes + unit.size());
    while (out.size() < bytes) out += unit;
    return out;
}

// Unclosed constructs, stray brackets and long searches stay linear in the input size. Each case
// is timed against a quarter of itself, so a loaded machine slows both alike: linear work takes
// about four times as long, quadratic work sixteen.
TEST(MarkupReaders, LargeMalformedInputsStayLinear) {
    // Large enough that quadratic work would take minutes, small enough for a sanitizer build.
    const std::size_t size = 256 << 10;
    const std::string_view units[] = {
        "<", "<a ", "<a b='", "</", "<!", "<!--", "<![CDATA[", "<script><", "<script></scrip",
        "<p><t>", "<p>a<b>&amp", "&#x41;&", "<a href=x title=y alt=z>",
    };
    const auto timed = [](const std::string& input) {
        const auto start = std::chrono::steady_clock::now();
        const auto broken = markup_checks::readersHold(input);
        EXPECT_FALSE(broken) << *broken;
        return std::chrono::steady_clock::now() - start;
    };
    for (const std::string_view unit : units) {
        SCOPED_TRACE(unit);
        const auto quarter = timed(repeated(unit, size / 4));
        const std::string input = repeated(unit, size);
        const long before = peakResidentKiB();
        const auto whole = timed(input);
        EXPECT_LT(whole, quarter * 8 + std::chrono::milliseconds(500));
        EXPECT_LT(peakResidentKiB() - before, 512 * 1024);
    }
}

}  // namespace
}  // namespace tarnwick
