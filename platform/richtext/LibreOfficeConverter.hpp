#pragma once
// Converting office files with LibreOffice in headless mode: one process group per conversion,
// started without a shell, in a private folder with fixed file names and its own user
// profile, killed when it runs over its time, and the folder removed afterwards.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/document/Document.hpp"

namespace tarnwick {

class LibreOfficeConverter {
public:
    enum class Outcome : std::uint8_t { converted, notInstalled, failed, timedOut };
    struct Result {
        Outcome outcome = Outcome::failed;
        Bytes bytes;  // the converted file when converted
    };

    // "soffice" found on PATH, with a time limit of two minutes.
    LibreOfficeConverter();
    // A given program (absent: not installed) and time limit.
    LibreOfficeConverter(std::optional<std::filesystem::path> program, std::chrono::milliseconds timeLimit)
        : program_(std::move(program)), timeLimit_(timeLimit) {}

    // The first executable "soffice" in the PATH folders.
    static std::optional<std::filesystem::path> findProgram();

    // `input` written as "input.<fromExtension>", converted to "<toExtension>:<filter>".
    Result convert(const Bytes& input, std::string_view fromExtension, std::string_view toExtension,
                   std::string_view filter) const;

    const std::optional<std::filesystem::path>& program() const { return program_; }

private:
    std::optional<std::filesystem::path> program_;
    std::chrono::milliseconds timeLimit_;
};

}  // namespace tarnwick
