#include "platform/names/PlaceNames.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

#include "core/detection/CountryNames.hpp"

namespace tarnwick::PlaceNames {

namespace {

// A set of views that live as long as the program, in one array probed linearly: 40,000 names go
// in at a fraction of what a node per name costs. A slot without data is free, so that an empty
// view is an entry like any other.
class ViewSet {
public:
    // Room for `most` entries with a third of the slots free at least.
    explicit ViewSet(std::size_t most) : slots_(std::bit_ceil(most + most / 2 + 1)) {}

    // FNV-1a, a unit at a time: the hash of a word is the state after its last unit, so a name's
    // first word is hashed on the way to the whole name.
    static constexpr std::uint64_t emptyHash = 0xcbf29ce484222325ull;
    static std::uint64_t step(std::uint64_t h, char16_t c) { return (h ^ c) * 0x100000001b3ull; }
    static std::uint64_t hash(std::u16string_view word) {
        std::uint64_t h = emptyHash;
        for (char16_t c : word) h = step(h, c);
        return h;
    }

    // `hashed` is hash(word).
    void insert(std::u16string_view word, std::uint64_t hashed) {
        std::u16string_view& slot = slots_[slotOf(word, hashed)];
        if (slot.data() == nullptr) slot = word;
    }
    void insert(std::u16string_view word) { insert(word, hash(word)); }
    bool contains(std::u16string_view word) const { return slots_[slotOf(word, hash(word))].data() != nullptr; }

private:
    // The slot holding `word`, or the free one where it would go.
    std::size_t slotOf(std::u16string_view word, std::uint64_t hashed) const {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = hashed & mask;; i = (i + 1) & mask)
            if (slots_[i].data() == nullptr || slots_[i] == word) return i;
    }

    std::vector<std::u16string_view> slots_;
};

struct Tables {
    ViewSet names;
    // The first word of every name, up to a blank or hyphen, and of every country name.
    ViewSet firstWords;
};

const Tables& tables() {
    static const Tables built = [] {
        const std::u16string_view text = place_names::text();
        const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), u'\n')) + 1;
        Tables out{ViewSet(lines), ViewSet(lines + CountryNames::names().size())};
        for (std::size_t start = 0; start < text.size();) {
            // One pass per line: its end, its first word's end and both hashes.
            std::size_t end = start;
            std::uint64_t h = ViewSet::emptyHash;
            for (; end < text.size() && text[end] != u'\n' && text[end] != u' ' && text[end] != u'-'; ++end)
                h = ViewSet::step(h, text[end]);
            const std::size_t firstEnd = end;
            const std::uint64_t firstHash = h;
            for (; end < text.size() && text[end] != u'\n'; ++end) h = ViewSet::step(h, text[end]);
            if (end > start) {
                out.names.insert(text.substr(start, end - start), h);
                out.firstWords.insert(text.substr(start, firstEnd - start), firstHash);
            }
            start = end + 1;
        }
        for (const std::u16string& name : CountryNames::names())
            out.firstWords.insert(std::u16string_view(name).substr(0, name.find_first_of(u" -")));
        return out;
    }();
    return built;
}

}  // namespace

bool beginsSomeName(std::u16string_view lowerNFCWord) { return tables().firstWords.contains(lowerNFCWord); }

bool contains(std::u16string_view lowerNFCName) { return tables().names.contains(lowerNFCName); }

}  // namespace tarnwick::PlaceNames
