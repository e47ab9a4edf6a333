/*
 * Defines the categories and a compact set of them, both resting on the position of each case in
 * the enum. That position is at once the sort key, the row of the category's texts and the bit
 * number in CategorySet. Stored data uses the case names instead, which the lookup functions turn
 * back into categories. Hashing goes by name as well.
 */
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

// The kinds of personal data, in their fixed display and sort order.
enum class EntityCategory : std::uint8_t {
    // Values run from 0 without gaps. Inserting or moving a case shifts the ones after it, so the
    // text table must change in the same way.
    person,
    organization,
    location,
    email,
    phone,
    address,
    businessAddress,
    dateOfBirth,
    date,
    nationalID,
    creditCard,
    iban,
    accountNumber,
    ipAddress,
    url,
    secret,
    custom,
};

// Must be one more than the last case (custom is 16). A set has room for at most 31 categories as
// written, because all() shifts a 32-bit one by this count.
inline constexpr std::size_t entityCategoryCount = 17;

const std::array<EntityCategory, entityCategoryCount>& allEntityCategories();

// Persisted form: the case name.
std::string_view rawValue(EntityCategory category);
// Gives no value for an unknown name, so callers must handle stored names that match no case.
std::optional<EntityCategory> entityCategoryFromRawValue(std::string_view raw);
std::optional<EntityCategory> entityCategoryFromRawValue(std::u16string_view raw);
// The word inside a placeholder ("PERSON" in "[PERSON_1]").
std::u16string_view placeholderLabel(EntityCategory category);
std::string_view title(EntityCategory category);
std::string_view summary(EntityCategory category);
std::string_view symbolName(EntityCategory category);

// Compares positions, not names: email (3) sorts before date (8).
inline constexpr auto operator<=>(EntityCategory a, EntityCategory b) {
    return static_cast<std::uint8_t>(a) <=> static_cast<std::uint8_t>(b);
}

// A set of categories; iterates in category order.
class CategorySet {
public:
    constexpr CategorySet() = default;
    constexpr CategorySet(std::initializer_list<EntityCategory> categories) {
        for (EntityCategory c : categories) insert(c);
    }
    static constexpr CategorySet all() {
        CategorySet s;
        // Sets the lowest 17 bits, 131071, and no others, so that it equals a set filled by
        // inserting each category.
        s.bits_ = (1u << entityCategoryCount) - 1;
        return s;
    }

    constexpr bool contains(EntityCategory c) const { return (bits_ >> static_cast<unsigned>(c)) & 1u; }
    // Inserting twice changes nothing. Person (bit 0) and email (bit 3) together give 1 + 8 = 9.
    constexpr void insert(EntityCategory c) { bits_ |= 1u << static_cast<unsigned>(c); }
    constexpr void erase(EntityCategory c) { bits_ &= ~(1u << static_cast<unsigned>(c)); }
    constexpr bool intersects(const CategorySet& other) const { return (bits_ & other.bits_) != 0; }
    constexpr bool empty() const { return bits_ == 0; }
    constexpr std::size_t size() const { return static_cast<std::size_t>(__builtin_popcount(bits_)); }
    // The mask's meaning depends on the enum order; raw names are the form that survives a
    // reordering.
    constexpr std::uint32_t bits() const { return bits_; }

    template <typename F>
    void forEach(F&& f) const {
        for (unsigned i = 0; i < entityCategoryCount; ++i)
            if ((bits_ >> i) & 1u) f(static_cast<EntityCategory>(i));
    }

    friend constexpr bool operator==(const CategorySet&, const CategorySet&) = default;

private:
    std::uint32_t bits_ = 0;
};

}  // namespace tarnwick

template <>
struct std::hash<tarnwick::EntityCategory> {
    // Hashes the name, so the position in the enum does not affect the result.
    std::size_t operator()(tarnwick::EntityCategory c) const noexcept {
        return std::hash<std::string_view>{}(tarnwick::rawValue(c));
    }
};
