#pragma once
// A text that many records of one document repeat, such as the entity id of each of its
// findings: copies share one stored text, freed with the last copy. Unlike InternedText it may
// hold document text, since nothing outlives the records.

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace tarnwick {

class SharedText {
public:
    SharedText() = default;
    SharedText(std::u16string text) : held_(text.empty() ? nullptr : new Held{{1}, std::move(text)}) {}
    SharedText(std::u16string_view text) : SharedText(std::u16string(text)) {}
    SharedText(const char16_t* text) : SharedText(std::u16string(text)) {}
    SharedText(const SharedText& other) : held_(other.held_) {
        if (held_) held_->references.fetch_add(1, std::memory_order_relaxed);
    }
    SharedText(SharedText&& other) noexcept : held_(std::exchange(other.held_, nullptr)) {}
    SharedText& operator=(SharedText other) noexcept {
        std::swap(held_, other.held_);
        return *this;
    }
    ~SharedText() {
        if (held_ && held_->references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete held_;
    }

    const std::u16string& str() const { return held_ ? held_->text : none(); }
    operator const std::u16string&() const { return str(); }
    operator std::u16string_view() const { return str(); }
    std::u16string_view view() const { return str(); }
    bool empty() const { return !held_; }
    std::size_t size() const { return str().size(); }
    std::u16string::const_iterator begin() const { return str().begin(); }
    std::u16string::const_iterator end() const { return str().end(); }
    std::size_t length() const { return size(); }
    const char16_t* data() const { return str().data(); }
    char16_t operator[](std::size_t i) const { return str()[i]; }
    char16_t front() const { return str().front(); }
    char16_t back() const { return str().back(); }
    template <typename What>
    std::size_t find(const What& what, std::size_t from = 0) const {
        return str().find(what, from);
    }
    template <typename What>
    std::size_t rfind(const What& what, std::size_t from = std::u16string::npos) const {
        return str().rfind(what, from);
    }
    std::u16string substr(std::size_t from = 0, std::size_t count = std::u16string::npos) const {
        return str().substr(from, count);
    }

    friend bool operator==(const SharedText& a, const SharedText& b) { return a.held_ == b.held_ || a.str() == b.str(); }
    friend bool operator==(const SharedText& a, std::u16string_view b) { return a.str() == b; }
    friend bool operator==(const SharedText& a, const std::u16string& b) { return a.str() == b; }
    friend bool operator==(const SharedText& a, const char16_t* b) { return a.str() == b; }
    friend auto operator<=>(const SharedText& a, const SharedText& b) { return a.str() <=> b.str(); }

private:
    struct Held {
        std::atomic<std::size_t> references;
        std::u16string text;
    };
    static const std::u16string& none() {
        static const std::u16string text;
        return text;
    }

    Held* held_ = nullptr;
};

}  // namespace tarnwick

template <>
struct std::hash<tarnwick::SharedText> {
    std::size_t operator()(const tarnwick::SharedText& t) const noexcept { return std::hash<std::u16string>{}(t.str()); }
};
