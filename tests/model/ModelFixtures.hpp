#pragma once
// Small model files made on the fly: a byte-level tokenizer whose byte tokens have the byte
// values as ids, a label configuration, and throw-away folders to hold them.

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <unistd.h>

namespace fixtures {

using Json = nlohmann::json;

// GPT-2's byte-to-character table, written out independently of the code under test.
inline std::string byteChar(int b) {
    int code = b;
    const bool printable = (b >= '!' && b <= '~') || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE && b <= 0xFF);
    if (!printable) {
        int n = 0;
        for (int x = 0; x < b; ++x) {
            const bool p = (x >= '!' && x <= '~') || (x >= 0xA1 && x <= 0xAC) || (x >= 0xAE && x <= 0xFF);
            if (!p) ++n;
        }
        code = 256 + n;
    }
    std::string out;
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
    return out;
}

// Byte-alphabet text of an ASCII string (blank becomes U+0120, as in real vocabularies).
inline std::string bytesText(const std::string& s) {
    std::string out;
    for (unsigned char c : s) out += byteChar(c);
    return out;
}

// The GPT-style split pattern of current byte-level vocabularies.
inline const char* gptSplit() {
    return R"([^\r\n\p{L}\p{N}]?[\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}]*[\p{Ll}\p{Lm}\p{Lo}\p{M}]+(?i:'s|'t|'re|'ve|'m|'ll|'d)?)"
           R"(|[^\r\n\p{L}\p{N}]?[\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}]+[\p{Ll}\p{Lm}\p{Lo}\p{M}]*(?i:'s|'t|'re|'ve|'m|'ll|'d)?)"
           R"(|\p{N}{1,3}| ?[^\s\p{L}\p{N}]+[\r\n/]*|\s*[\r\n]+|\s+(?!\S)|\s+)";
}

// A tokenizer.json: every byte token with its byte value as id, then `extra` entries with ids from 1000 up.
inline Json tokenizerJson(const std::vector<std::string>& extra = {}, const Json& merges = Json::array(),
                          const Json& added = Json::array()) {
    Json vocab = Json::object();
    for (int b = 0; b < 256; ++b) vocab[byteChar(b)] = b;
    int id = 1000;
    for (const auto& text : extra) vocab[text] = id++;
    return Json{
        {"version", "1.0"},
        {"added_tokens", added},
        {"normalizer", nullptr},
        {"pre_tokenizer",
         {{"type", "Sequence"},
          {"pretokenizers",
           Json::array({Json{{"type", "Split"}, {"pattern", {{"Regex", gptSplit()}}}, {"behavior", "Isolated"},
                             {"invert", false}},
                        Json{{"type", "ByteLevel"}, {"add_prefix_space", false}, {"use_regex", false}}})}}},
        {"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", merges}, {"ignore_merges", false}}},
    };
}

inline Json addedToken(const std::string& content, int id) {
    return Json{{"id", id}, {"content", content}, {"special", true}};
}

// The 33 labels of the privacy model: background and BIES of eight entities.
inline std::vector<std::string> privacyLabels() {
    const char* entities[] = {"account_number", "private_address", "private_date",  "private_email",
                              "private_person", "private_phone",   "private_url",   "secret"};
    std::vector<std::string> labels{"O"};
    for (const char* e : entities)
        for (const char* tag : {"B-", "I-", "E-", "S-"}) labels.push_back(std::string(tag) + e);
    return labels;
}

inline Json configJson(const std::vector<std::string>& labels) {
    Json id2label = Json::object();
    for (std::size_t i = 0; i < labels.size(); ++i) id2label[std::to_string(i)] = labels[i];
    return Json{{"architectures", {"TokenClassification"}}, {"id2label", id2label}};
}

inline void writeFile(const std::filesystem::path& file, const std::string& bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out << bytes;
}

// A fresh folder, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir() {
        static std::atomic<int> counter{0};
        path_ = std::filesystem::temp_directory_path() /
                ("tarnwick-model-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A complete model folder (the two model files are empty stand-ins).
inline void writeModelFolder(const std::filesystem::path& folder, const Json& tokenizer, const Json& config) {
    writeFile(folder / "model_q4.onnx", "");
    writeFile(folder / "model_q4.onnx_data", "");
    writeFile(folder / "tokenizer.json", tokenizer.dump());
    writeFile(folder / "config.json", config.dump());
}

}  // namespace fixtures
