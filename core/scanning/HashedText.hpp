#pragma once
// A text viewed with its hash, for hash tables keyed by texts whose hashes were made beforehand
// (often on other threads).

#include <cstddef>
#include <string_view>

namespace tarnwick {

struct HashedText {
    std::u16string_view text;
    std::size_t hash = 0;
    friend bool operator==(const HashedText& a, const HashedText& b) { return a.text == b.text; }
};

struct HashOfText {
    std::size_t operator()(const HashedText& t) const { return t.hash; }
};

}  // namespace tarnwick
