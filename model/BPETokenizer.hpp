#pragma once
// Byte-level byte-pair-encoding tokenizer configured by a model's tokenizer.json.
// Tokens carry the UTF-16 stretch of text they cover.

#include <array>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/document/Pattern.hpp"

namespace tarnwick {

class BPETokenizer {
public:
    struct Token {
        std::int32_t id = 0;
        // UTF-16 offsets into the encoded text, end exclusive.
        std::int64_t start = 0;
        std::int64_t end = 0;
        friend bool operator==(const Token&, const Token&) = default;
    };

    class LoadError : public std::exception {
    public:
        enum class Kind { unreadable, unsupported };
        static LoadError unreadable(std::string detail) { return LoadError(Kind::unreadable, std::move(detail)); }
        static LoadError unsupported(std::string detail) { return LoadError(Kind::unsupported, std::move(detail)); }

        Kind kind() const { return kind_; }
        const std::string& detail() const { return detail_; }
        // "tokenizer.json unreadable: <detail>" or "tokenizer.json not supported: <detail>".
        const std::string& description() const { return description_; }
        const char* what() const noexcept override { return description_.c_str(); }
        friend bool operator==(const LoadError& a, const LoadError& b) {
            return a.kind_ == b.kind_ && a.detail_ == b.detail_;
        }

    private:
        LoadError(Kind kind, std::string detail);
        Kind kind_;
        std::string detail_;
        std::string description_;
    };

    // The bytes of a tokenizer.json file; throws LoadError.
    explicit BPETokenizer(std::string_view data);
    // Reads the file first; a read failure is `unreadable` with the system's reason.
    static std::unique_ptr<BPETokenizer> fromFile(const std::filesystem::path& file);

    BPETokenizer(const BPETokenizer&) = delete;
    BPETokenizer& operator=(const BPETokenizer&) = delete;

    // Tokens in text order; never fails.
    std::vector<Token> encode(std::u16string_view text) const;
    // The same into `out`, which is cleared first; its storage is reused.
    void encode(std::u16string_view text, std::vector<Token>& out) const;

    // Number of pieces currently remembered.
    std::size_t cachedPieces() const;

    // One token of a piece as a range of the piece's UTF-8 bytes.
    struct ByteToken {
        std::int32_t id = 0;
        std::int64_t start = 0;
        std::int64_t end = 0;
    };

    // A binary min-heap of candidate merges, ordered by rank, then position.
    class MergeHeap {
    public:
        struct Item {
            std::int32_t rank = 0;
            std::int64_t position = 0;
            std::int32_t leftID = 0;
            std::int32_t rightID = 0;
        };
        void push(const Item& item);
        Item pop();
        bool empty() const { return items_.empty(); }
        void clear() { items_.clear(); }

    private:
        static bool less(const Item& a, const Item& b) {
            return a.rank < b.rank || (a.rank == b.rank && a.position < b.position);
        }
        std::vector<Item> items_;
    };

private:
    struct Merge {
        std::int32_t rank = 0;
        std::int32_t merged = 0;
    };
    struct Scratch;

    static std::uint64_t pairKey(std::int32_t left, std::int32_t right) {
        return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(left)) << 32) |
               static_cast<std::uint64_t>(static_cast<std::uint32_t>(right));
    }
    const Merge* merge(std::int32_t left, std::int32_t right) const {
        auto it = merges_.find(pairKey(left, right));
        return it == merges_.end() ? nullptr : &it->second;
    }

    void encodePiece(std::u16string_view piece, std::int64_t offset, Scratch& scratch, std::vector<Token>& out) const;
    // The piece's tokens, left in scratch.tokens.
    void pieceTokens(const std::string& bytes, Scratch& scratch) const;
    void bytePairMerge(const std::string& bytes, Scratch& scratch, std::vector<ByteToken>& out) const;

    // Token text (byte-alphabet characters as UTF-8) to id.
    std::unordered_map<std::string, std::int32_t> vocab_;
    std::unordered_map<std::uint64_t, Merge> merges_;
    std::array<std::int32_t, 256> byteTokens_{};
    std::array<std::string, 256> byteChars_;
    // Added tokens, longest first (UTF-16 length), file order among equals.
    std::vector<std::pair<std::u16string, std::int32_t>> specials_;
    std::optional<Pattern> split_;
    bool ignoreMerges_ = false;

    // Piece (UTF-8 bytes) to its tokens; guarded by cacheLock_ alone.
    mutable std::unordered_map<std::string, std::vector<ByteToken>> cache_;
    mutable std::mutex cacheLock_;
};

}  // namespace tarnwick
