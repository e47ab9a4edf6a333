/*
 * Holds one table row of fixed texts per category and answers lookups on it in both directions. A
 * category's numeric value is its row index, so going from category to text is a direct read,
 * while going from a stored name back to a category compares the rows one after another. The
 * UTF-16 lookup first narrows its input to ASCII and then hands over to the narrow one. Everything
 * returned views string literals, so callers may keep the results for the life of the program.
 */
#include "core/document/EntityCategory.hpp"

namespace tarnwick {

namespace {

struct CategoryTexts {
    std::string_view raw;
    std::u16string_view tag;
    std::string_view title;
    std::string_view summary;
    std::string_view symbol;
};

// Rows must stand in the order of the enum, since nothing but the position links them. A row too
// many does not compile, but a missing one does: the array fills up with empty texts at the end
// and the rows after the gap answer for the wrong category.
constexpr std::array<CategoryTexts, entityCategoryCount> texts{{
    {"person", u"PERSON", "People",
     "Names of people, found with the bundled on-device model, on-device language tools and name patterns.", "person"},
    {"organization", u"ORG", "Companies & organizations",
     "Company and organization names, including legal forms such as Ltd, Inc., GmbH, S.A. or sp. z o.o. Your own "
     "company is masked too.",
     "building.2"},
    {"location", u"LOCATION", "Places", "Cities, regions and other place names.", "mappin.and.ellipse"},
    {"email", u"EMAIL", "Email addresses", "Email addresses.", "envelope"},
    {"phone", u"PHONE", "Phone numbers", "Phone numbers in international and common national formats.", "phone"},
    {"address", u"ADDRESS", "Street addresses & postcodes", "Street addresses and postcodes.", "house"},
    {"businessAddress", u"ORG_ADDRESS", "Business addresses",
     "Addresses of companies and organizations, such as the seller and buyer blocks on an invoice. Your own business "
     "address is masked too.",
     "building"},
    {"dateOfBirth", u"DOB", "Dates of birth", "Dates next to words like \u201Cborn\u201D or \u201Cdate of birth\u201D.",
     "birthday.cake"},
    {"date", u"DATE", "Other personal dates",
     "Dates linked to a person, such as appointments or admissions, found by the on-device model.", "calendar"},
    {"nationalID", u"ID", "ID, tax & company numbers",
     "SSN, National Insurance, NHS, PESEL and other ID numbers, plus VAT, NIP, REGON and company registration "
     "numbers, checked with their checksums where one exists.",
     "person.text.rectangle"},
    {"creditCard", u"CARD", "Payment cards", "Card numbers that pass the Luhn checksum.", "creditcard"},
    {"iban", u"IBAN", "Bank accounts (IBAN)", "International bank account numbers that pass the mod-97 check.",
     "banknote"},
    {"accountNumber", u"ACCOUNT", "Other account & reference numbers",
     "Account, customer, policy and reference numbers found by the on-device model.", "number"},
    {"ipAddress", u"IP", "IP addresses", "IPv4 and IPv6 addresses.", "network"},
    {"url", u"URL", "Web links", "Web addresses.", "link"},
    {"secret", u"SECRET", "API keys, tokens & passwords", "API keys, access tokens, private keys and passwords.",
     "key"},
    {"custom", u"REDACTED", "Your terms", "Words and phrases you asked Tarnwick to always mask.", "text.badge.plus"},
}};

// There is no range check, so the value must be one of the enum's cases.
const CategoryTexts& of(EntityCategory c) { return texts[static_cast<std::size_t>(c)]; }

}  // namespace

// Built on the first call by casting 0 to 16 in turn, so it needs no second list of cases to keep
// in step; later calls return the same array.
const std::array<EntityCategory, entityCategoryCount>& allEntityCategories() {
    static const std::array<EntityCategory, entityCategoryCount> all = [] {
        std::array<EntityCategory, entityCategoryCount> a{};
        for (std::size_t i = 0; i < entityCategoryCount; ++i) a[i] = static_cast<EntityCategory>(i);
        return a;
    }();
    return all;
}

std::string_view rawValue(EntityCategory category) { return of(category).raw; }

// The match is exact and case-sensitive: "email" is found at index 3, "Email" gives no category.
std::optional<EntityCategory> entityCategoryFromRawValue(std::string_view raw) {
    for (std::size_t i = 0; i < entityCategoryCount; ++i)
        if (texts[i].raw == raw) return static_cast<EntityCategory>(i);
    return std::nullopt;
}

std::optional<EntityCategory> entityCategoryFromRawValue(std::u16string_view raw) {
    // The longest name, "businessAddress", has 15 characters, so long input is turned away before
    // it is copied. A name of more than 32 characters would need a higher limit.
    if (raw.size() > 32) return std::nullopt;
    std::string narrow;
    for (char16_t c : raw) {
        // The cast below keeps only the low byte, so without this test U+0161 would turn into "a"
        // (0x61) and a foreign word could match a category.
        if (c >= 0x80) return std::nullopt;
        narrow.push_back(static_cast<char>(c));
    }
    return entityCategoryFromRawValue(std::string_view(narrow));
}

// Tags are not derived from the raw names ("custom" has the tag "REDACTED"), so either can change
// without the other.
std::u16string_view placeholderLabel(EntityCategory category) { return of(category).tag; }
std::string_view title(EntityCategory category) { return of(category).title; }
std::string_view summary(EntityCategory category) { return of(category).summary; }
std::string_view symbolName(EntityCategory category) { return of(category).symbol; }

}  // namespace tarnwick
