#include "core/document/InternedText.hpp"

#include <mutex>
#include <unordered_map>
#include <unordered_set>

namespace tarnwick {

namespace {

// Never destroyed: records may be read while the process exits.
struct Store {
    std::mutex lock;
    std::unordered_set<std::u16string> texts;
};

Store& store() {
    static Store* shared = new Store;
    return *shared;
}

const std::u16string* stored(std::u16string_view text) {
    // Each thread remembers the texts it has met, so that the shared store's lock is taken only
    // once per thread and text.
    thread_local std::unordered_map<std::u16string_view, const std::u16string*> seen;
    if (const auto it = seen.find(text); it != seen.end()) return it->second;
    Store& shared = store();
    const std::u16string* held = nullptr;
    {
        std::lock_guard guard(shared.lock);
        held = &*shared.texts.emplace(text).first;
    }
    seen.emplace(*held, held);
    return held;
}

}  // namespace

InternedText::InternedText() : text_(stored({})) {}

InternedText::InternedText(std::u16string_view text) : text_(stored(text)) {}

}  // namespace tarnwick
