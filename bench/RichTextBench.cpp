// RTF documents of 5, 10 and 20 MB: opening (reading every run into segments) and rendering a
// copy with a replacement in every paragraph. Both should grow linearly with the size.
// bytes_per_second is the input consumed.

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>

#include "core/document/Unicode.hpp"
#include "platform/richtext/RichTextDocument.hpp"

using namespace tarnwick;

namespace {

// Letters of the usual mix: formatting groups, code-page and Unicode escapes, fields, notes.
const std::string& letter(std::int64_t megabytes) {
    // Texts are kept by size, so opening and rendering share them. References to map elements stay
    // valid when other sizes are added later.
    static std::map<std::int64_t, std::string> made;
    std::string& text = made[megabytes];
    if (!text.empty()) return text;
    const std::size_t size = static_cast<std::size_t>(megabytes) << 20;
    text = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\froman Times;}}{\\colortbl;\\red255\\green0\\blue0;}"
           "{\\info{\\author Piotr Nowak}}\n";
    // Whole paragraphs are added until the size is reached, so the text ends slightly above it; 5
    // means at least 5,242,880 bytes.
    for (std::size_t i = 0; text.size() < size; ++i) {
        const std::string n = std::to_string(i);
        text += "\\pard\\plain\\f0\\fs24 Dear {\\b\\cf1 Johanna Kowalczyk " + n +
                "}, the invoice no. " + n + " for Zo\\'eb M\\u252?ller is attached{\\super\\chftn}"
                "{\\footnote \\pard Sent by Piotr Nowak.} and mailed to {\\field{\\*\\fldinst {HYPERLINK "
                "\"mailto:jk" + n + "@example.com\"}}{\\fldrslt {\\ul jk" + n + "@example.com}}}.\\par\n";
    }
    // Closes the group opened by {\rtf1.
    text += "}";
    return text;
}

void BM_RtfOpen(benchmark::State& state) {
    const std::string& rtf = letter(state.range(0));
    for (auto _ : state) {
        // The byte copy made for the constructor is part of the measured time.
        RtfDocument document(Bytes(rtf.begin(), rtf.end()));
        benchmark::DoNotOptimize(document.segments().size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(rtf.size()));
}
BENCHMARK(BM_RtfOpen)->Arg(5)->Arg(10)->Arg(20)->Unit(benchmark::kMillisecond);

void BM_RtfRender(benchmark::State& state) {
    const std::string& rtf = letter(state.range(0));
    // Parsed once before the loop, so only rendering is measured.
    const RtfDocument document(Bytes(rtf.begin(), rtf.end()));
    ReplacementLists replacements;
    // Segments without the name get no entry. The span covers the 17 units of "Johanna Kowalczyk"
    // (7 + 1 + 9), so the number after the name stays in place.
    for (const Segment& segment : document.segments()) {
        const auto at = segment.text.find(u"Johanna Kowalczyk");
        if (at != std::u16string::npos)
            replacements[segment.id] = {Replacement{Span{static_cast<std::int64_t>(at), 17}, u"[PERSON_1]"}};
    }
    for (auto _ : state) {
        const Bytes copy = document.render(replacements, RenderOptions{});
        benchmark::DoNotOptimize(copy.size());
    }
    // Counts the RTF read, not the size of the rendered copy.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(rtf.size()));
    state.counters["segments"] = static_cast<double>(document.segments().size());
}
BENCHMARK(BM_RtfRender)->Arg(5)->Arg(10)->Arg(20)->Unit(benchmark::kMillisecond);

}  // namespace
