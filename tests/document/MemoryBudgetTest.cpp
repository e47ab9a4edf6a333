#include "core/document/MemoryBudget.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "core/document/CsvDocument.hpp"
#include "core/document/TextBackedDocument.hpp"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

TEST(MemoryBudget, GrowsWithTheUnpackedSizeAndNeverOverflows) {
    EXPECT_GT(MemoryBudget::need(0), 0u);
    EXPECT_GT(MemoryBudget::need(200'000'000), MemoryBudget::need(100'000'000));
    EXPECT_EQ(MemoryBudget::need(~0ull), ~0ull);
    EXPECT_EQ(MemoryBudget::need(~0ull / 2, ~0ull / 2), ~0ull);
    // Parts only carried over cost far less than text read for personal data.
    EXPECT_LT(MemoryBudget::need(0, 100'000'000), MemoryBudget::need(100'000'000) / 10);
    // Without an injected limit the system answers.
    EXPECT_GT(MemoryBudget::available().value_or(1), 0u);
}

// A file is refused before its format reads it when the estimate for its size is more than the
// memory left, and opens as soon as the estimate fits.
TEST(MemoryBudget, RefusesAFileTooLargeForTheMemoryLeftBeforeOpeningIt) {
    FormatRegistry registry({std::make_shared<PlainTextFormat>(), std::make_shared<CSVFormat>()});
    const fs::path folder = fs::temp_directory_path() / ("tarnwick-budget-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    for (const char* name : {"notes.txt", "people.csv"}) {
        SCOPED_TRACE(name);
        const fs::path file = folder / name;
        std::string content;
        for (int i = 0; content.size() < (1 << 20); ++i) content += "Jane Smith,jane" + std::to_string(i) + "@example.org\n";
        std::ofstream(file, std::ios::binary) << content;
        {
            const MemoryBudget::ScopedLimit limit(MemoryBudget::need(content.size()) - 1);
            try {
                registry.open(file);
                ADD_FAILURE() << "opened";
            } catch (const DocumentError& error) {
                EXPECT_EQ(error.kind(), DocumentError::Kind::tooLarge);
                EXPECT_NE(error.errorDescription().find("This file is too large to mask on this computer"),
                          std::string::npos)
                    << error.errorDescription();
            }
        }
        const MemoryBudget::ScopedLimit limit(MemoryBudget::need(content.size()));
        EXPECT_FALSE(registry.open(file)->segments().empty());
    }
    fs::remove_all(folder);
}

TEST(MemoryBudget, ScopedLimitsNestAndRestore) {
    const auto system = MemoryBudget::available();
    {
        const MemoryBudget::ScopedLimit outer(1000);
        {
            const MemoryBudget::ScopedLimit inner(10);
            EXPECT_EQ(MemoryBudget::available(), 10u);
        }
        EXPECT_EQ(MemoryBudget::available(), 1000u);
        EXPECT_THROW(MemoryBudget::require(1), DocumentError);
    }
    EXPECT_EQ(MemoryBudget::available().has_value(), system.has_value());
}

}  // namespace
}  // namespace tarnwick
