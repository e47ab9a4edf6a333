#include "core/document/InternedText.hpp"

#include <mutex>
#include <stdexcept>
#include <unordered_map>

namespace tarnwick {

const std::u16string** interned::blocks[interned::blockCount];

namespace {

// Never destroyed: records may be read while the process exits.
struct Store {
    std::mutex lock;
    std::unordered_map<std::u16string, std::uint32_t> numbers;
    std::uint32_t next = 1;
};

Store& store() {
    static Store* shared = new Store;
    return *shared;
}

std::uint32_t stored(std::u16string_view text) {
    // Each thread remembers the texts it has met, so that the shared store's lock is taken only
    // once per thread and text.
    thread_local std::unordered_map<std::u16string_view, std::uint32_t> seen;
    if (const auto it = seen.find(text); it != seen.end()) return it->second;
    Store& shared = store();
    std::uint32_t number = 0;
    const std::u16string* held = nullptr;
    {
        std::lock_guard guard(shared.lock);
        const auto [it, added] = shared.numbers.try_emplace(std::u16string(text), shared.next);
        held = &it->first;
        number = it->second;
        if (added) {
            const std::size_t block = number >> interned::blockBits;
            if (block >= interned::blockCount) throw std::length_error("too many interned texts");
            if (!interned::blocks[block]) interned::blocks[block] = new const std::u16string*[std::size_t{1} << interned::blockBits];
            interned::blocks[block][number & ((1u << interned::blockBits) - 1)] = held;
            ++shared.next;
        }
    }
    seen.emplace(*held, number);
    return number;
}

}  // namespace

InternedText::InternedText() : number_(stored({})) {}

InternedText::InternedText(std::u16string_view text) : number_(stored(text)) {}

}  // namespace tarnwick
