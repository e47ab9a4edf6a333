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

    void insert(std::u16string_view word) {
        std::u16string_view& slot = slots_[slotOf(word)];
        if (slot.data() == nullptr) slot = word;
    }
    bool contains(std::u16string_view word) const { return slots_[slotOf(word)].data() != nullptr; }

private:
    static std::uint64_t hash(std::u16string_view word) {
        std::uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a, a unit at a time
        for (char16_t c : word) h = (h ^ c) * 0x100000001b3ull;
        return h;
    }
    // The slot holding `word`, or the free one where it would go.
    std::size_t slotOf(std::u16string_view word) const {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = hash(word) & mask;; i = (i + 1) & mask)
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
            std::size_t end = start;
            std::size_t firstEnd = std::u16string_view::npos;
            for (; end < text.size() && text[end] != u'\n'; ++end)
                if (firstEnd == std::u16string_view::npos && (text[end] == u' ' || text[end] == u'-')) firstEnd = end;
            if (end > start) {
                out.names.insert(text.substr(start, end - start));
                out.firstWords.insert(text.substr(start, std::min(end, firstEnd) - start));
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
