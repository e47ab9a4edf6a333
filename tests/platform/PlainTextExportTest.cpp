// Plain-text documents of everyday kinds through the assembled facade, as the application runs
// them (without the model): what must be masked is, what only looks like personal data stays
// readable, and the copy is saved.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "core/document/Unicode.hpp"
#include "core/scanning/Tarnwick.hpp"
#include "platform/PlatformSupport.hpp"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

// Runs small UTF-8 documents through open and exportCopy and checks the bytes that come out
// against lists of expectations. Each case is a row of data: its text is written to a file,
// exported, and searched for strings that must be gone or must remain. Two further lists look up
// an item's placeholder through the entities and the plan that come back with the export. One
// facade and one temporary folder serve all the cases, which run in order and overwrite the same
// file.
struct Case {
    std::string name;
    std::string text;
    std::vector<std::string> masked;    // nowhere in the copy
    std::vector<std::string> readable;  // in the copy as written
    std::vector<std::string> apart;     // each with a placeholder of its own
    std::vector<std::pair<std::string, std::string>> kinds;  // an item and how its placeholder begins
};

// Finds the first entity that has a variant equal to the whole given text, then reads its
// placeholder from the plan by the entity's id. A part of a variant does not match, so callers
// must give the item exactly as the scan recorded it. With no match, the returned text starts with
// "<" and so fails a check for a kind such as "[ID_", while naming the item.
std::string placeholderOf(const Tarnwick::Export& made, const std::string& variant) {
    for (const auto& entity : made.scan.entities)
        for (const auto& v : entity.variants)
            if (unicode::toUtf8(v) == variant) return unicode::toUtf8(made.plan.placeholders.at(entity.id.string()));
    return "<no entity for " + variant + ">";
}

TEST(PlainTextExport, MasksWhatIsPersonalAndLeavesWhatOnlyLooksLikeIt) {
    // Several rows set the same word in both roles: "May Smith" must go while "in May" stays, and
    // "11. Mai 1956" stays beside "Mai Nguyen". Addresses in the kinds list keep their closing
    // full stop, because placeholderOf compares whole variants.
    const std::vector<Case> cases = {
        {"two people with one given name",
         "Grace Baker met Grace Kowalczyk in Leeds. Later Grace Kowalczyk wrote to Grace Baker.\n",
         {"Grace", "Baker", "Kowalczyk"},
         {},
         {"Grace Baker", "Grace Kowalczyk"},
         {}},
        {"labelled KRS number",
         "Firma ABC, KRS 0000123456.\nTel. +48 601 234 567\n",
         {"0000123456", "+48 601 234 567"},
         {"KRS "},
         {},
         {{"0000123456", "[ID_"}, {"+48 601 234 567", "[PHONE_"}}},
        {"log lines, versions and order numbers",
         "2021-05-30 16:51:44,338 TRACE worker started\nBuild 11.0.10.23766\nWindows 10 build 15300.3033\n"
         "Order no. 2020-56773\nQ3 2024 (01/07/2024 - 30/09/2024)\n"
         "Call +49 30 1234567, (555) 123-4567, 020 7946 0958 or +48 601 234 567.\n",
         {"+49 30 1234567", "(555) 123-4567", "020 7946 0958", "+48 601 234 567"},
         {"2021-05-30 16:51:44,338 TRACE", "11.0.10.23766", "15300.3033", "2020-56773", "(01/07/2024 - 30/09/2024)"},
         {},
         {}},
        {"addresses after names, verbs and labels",
         "Dr. Jan Kowalski lives at ul. Długa 5, 00-950 Warszawa. Kowalski pays the rent.\n\n"
         "Anna Schmidt wohnt Musterstraße 5, 10115 Berlin.\n\n"
         "Unsere Anschrift lautet Musterstraße 7, 10117 Berlin.\n",
         {"Kowalski", "Anna Schmidt", "Długa 5", "00-950 Warszawa", "Musterstraße 5, 10115 Berlin",
          "Musterstraße 7, 10117 Berlin"},
         {"lives at ", " pays the rent", " wohnt ", "Unsere Anschrift lautet "},
         {},
         {{"Dr. Jan Kowalski", "[PERSON_"},
          {"Anna Schmidt", "[PERSON_"},
          {"ul. Długa 5, 00-950 Warszawa.", "[ADDRESS_"},
          {"Musterstraße 5, 10115 Berlin.", "[ADDRESS_"},
          {"Musterstraße 7, 10117 Berlin.", "[ADDRESS_"}}},
        {"prefixed secret keys",
         "DB_PYVKNBGY=BozE2Z2p8eYK\nOJP_NBGBAW_UHUZXA_VJL=iDwxnOLxnKDEA/V0BVVHM/eZlXybSElJ0jT9xD\n",
         {"UyxF7D0o9pCH", "wJmedCLajSGCG/Z1RGUZU/jAtAztOQcM2hL1rG"},
         {"DB_PASSWORD=", "AWS_SECRET_ACCESS_KEY="},
         {},
         {}},
        {"month names",
         "Dr. Mai Nguyen, geboren am 11. Mai 1956, kommt im März. May Smith called in May. "
         "Marie Dupont est née le 25 mai 1946.\n",
         {"Mai Nguyen", "May Smith", "Marie Dupont"},
         {"11. Mai 1956", "im März", "in May", "25 mai 1946"},
         {},
         {}},
    };
    const Tarnwick tarnwick = PlatformSupport::makeTarnwick(nullptr);
    // The process id keeps test processes running at the same time out of each other's folder.
    const fs::path folder = fs::temp_directory_path() / ("tarnwick-plain-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = folder / "note.txt";
        // The stream is a temporary that closes at the end of this statement, so the full text is
        // on disk before open reads it. Truncation removes what the previous case left.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.text;
        const auto document = tarnwick.open(file);
        // A refused export throws; catching it here records a failure for this case and lets the
        // next ones run.
        try {
            const auto made = tarnwick.exportCopy(*document, MaskingOptions{}, RenderOptions{});
            const std::string out(made.bytes.begin(), made.bytes.end());
            // The search covers the whole copy, so one leftover occurrence is enough to fail, even
            // where others were masked.
            for (const auto& item : c.masked) EXPECT_EQ(out.find(item), std::string::npos) << item << "\n" << out;
            for (const auto& item : c.readable) EXPECT_NE(out.find(item), std::string::npos) << item << "\n" << out;
            // Starting j at i + 1 compares each pair once and no item with itself; two items give
            // one comparison.
            for (std::size_t i = 0; i < c.apart.size(); ++i)
                for (std::size_t j = i + 1; j < c.apart.size(); ++j)
                    EXPECT_NE(placeholderOf(made, c.apart[i]), placeholderOf(made, c.apart[j]))
                        << c.apart[i] << " and " << c.apart[j] << "\n" << out;
            // Searching backwards from position 0 can match only at the start, so the result is 0
            // for a placeholder beginning with the kind and npos otherwise.
            for (const auto& [item, kind] : c.kinds)
                EXPECT_EQ(placeholderOf(made, item).rfind(kind, 0), 0u) << item << ": " << placeholderOf(made, item);
        } catch (const LeakCheck::Failure& failure) {
            ADD_FAILURE() << "refused: " << failure.errorDescription();
        }
    }
    // Failed expectations do not leave the test, so the folder is removed after them too.
    fs::remove_all(folder);
}

}  // namespace
}  // namespace tarnwick
