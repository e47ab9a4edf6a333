/*
 * Judges from a field's name what kind of entity its value holds, and reports the value as a
 * detection. structureHintRule picks the first rule whose expression matches the whole trimmed
 * name; structureHint then drops values that say nothing, and takes category, confidence and
 * detail from the rule. A caller with many values under one name can look the rule up once and
 * pass the pointer, which stays valid because the table is built once and not changed afterwards.
 */
#include "core/document/StructureHints.hpp"

#include <algorithm>
#include <array>

#include "core/document/Unicode.hpp"

namespace tarnwick {

const std::vector<StructureHintRule>& structureHintRules() {
    static const std::vector<StructureHintRule> rules = [] {
        std::vector<StructureHintRule> r;
        const auto add = [&r](EntityCategory category, double confidence, std::u16string_view label,
                              std::u16string_view expression) {
            r.push_back(StructureHintRule{Pattern(expression), category, confidence, std::u16string(label), label});
        };
        // The anchors make a rule fit whole names only, so "username" is not a name field. Each [
        // _-]? takes at most one separator: "first name", "first_name" and "firstname" fit, but
        // two spaces between the words do not. Rules are tried in the order added here, so a name
        // that fits two would take the earlier.
        add(EntityCategory::person, 0.8, u"Name field",
            uR"((?i)^(?:full[ _-]?name|name|first[ _-]?name|given[ _-]?name|last[ _-]?name|surname|family[ _-]?name|middle[ _-]?name|patient(?:[ _-]?name)?|client(?:[ _-]?name)?|customer(?:[ _-]?name)?|employee(?:[ _-]?name)?|contact(?:[ _-]?name)?|person|owner|author|recipient|sender|guardian|spouse|next[ _-]?of[ _-]?kin|imię|nazwisko|nom|prénom|nombre|apellidos?|vorname|nachname)$)");
        add(EntityCategory::organization, 0.8, u"Organization field",
            uR"((?i)^(?:company|organi[sz]ation|employer|firm|business|org)(?:[ _-]?name)?$)");
        add(EntityCategory::address, 0.8, u"Address field",
            uR"((?i)^(?:address|street|street[ _-]?address|address[ _-]?line[ _-]?\d?|home[ _-]?address|postal[ _-]?address|adres|adresse|dirección|indirizzo)$)");
        // Shares its category with the rule above; the label, passed on as the detection's detail,
        // tells the two apart.
        add(EntityCategory::address, 0.8, u"Postcode field",
            uR"((?i)^(?:post[ _-]?code|postal[ _-]?code|zip|zip[ _-]?code|kod[ _-]?pocztowy|plz)$)");
        add(EntityCategory::location, 0.7, u"Place field",
            uR"((?i)^(?:city|town|place[ _-]?of[ _-]?birth|birth[ _-]?place|miasto|ville|ciudad|stadt)$)");
        add(EntityCategory::phone, 0.8, u"Phone field",
            uR"((?i)^(?:phone|telephone|tel|mobile|cell|fax|phone[ _-]?number|mobile[ _-]?number|telefon)$)");
        add(EntityCategory::dateOfBirth, 0.85, u"Date of birth field",
            uR"((?i)^(?:dob|date[ _-]?of[ _-]?birth|birth[ _-]?date|birthday|data[ _-]?urodzenia)$)");
        add(EntityCategory::nationalID, 0.85, u"ID field",
            uR"((?i)^(?:ssn|social[ _-]?security(?:[ _-]?number)?|national[ _-]?id|nino|ni[ _-]?number|nhs[ _-]?number|pesel|passport(?:[ _-]?number)?|tax[ _-]?id|tin|id[ _-]?number)$)");
        add(EntityCategory::secret, 0.85, u"Secret field",
            uR"((?i)^(?:password|passwd|pwd|secret|api[ _-]?key|token|access[ _-]?token|client[ _-]?secret)$)");
        return r;
    }();
    return rules;
}

const StructureHintRule* structureHintRule(std::u16string_view name) {
    const std::u16string_view trimmedName = unicode::trimmedView(name);
    // No rule matches more than a couple of dozen letters; longer names need no matching.
    constexpr std::size_t longestMatchable = 64;
    if (trimmedName.empty() || trimmedName.size() > longestMatchable) return nullptr;
    for (const StructureHintRule& rule : structureHintRules())
        if (rule.expression.matchesEntirely(trimmedName)) return &rule;
    return nullptr;
}

std::optional<Detection> structureHint(std::u16string_view name, std::u16string_view value) {
    return structureHint(structureHintRule(name), value);
}

std::optional<Detection> structureHint(const StructureHintRule* rule, std::u16string_view value) {
    // A name without a rule arrives here as null from the overload above, and gives no detection.
    if (!rule) return std::nullopt;
    const std::u16string_view trimmedValue = unicode::trimmedView(value);
    constexpr std::size_t maximumCharacters = 200;
    if (trimmedValue.empty()) return std::nullopt;
    // A text never has more graphemes than units, so they are counted only past 200 units. 150
    // emoji of two units each make 300 units but still pass.
    if (trimmedValue.size() > maximumCharacters && unicode::graphemeCount(trimmedValue) > maximumCharacters)
        return std::nullopt;

    static constexpr std::array<std::u16string_view, 8> placeholders = {u"-",    u"n/a",     u"na",   u"none",
                                                                       u"null", u"unknown", u"true", u"false"};
    // Lower-casing never shrinks a text to a fraction of its length, so long values skip it.
    const bool ascii = trimmedValue.size() <= 32 &&
                       std::all_of(trimmedValue.begin(), trimmedValue.end(), [](char16_t c) { return c < 0x80; });
    // The longest placeholder, "unknown", has seven letters, so longer ASCII values cannot match
    // and are not lowered. A longer placeholder in the list needs this limit and the buffer raised
    // together.
    if (ascii && trimmedValue.size() <= 7) {
        char16_t lower[7];
        std::transform(trimmedValue.begin(), trimmedValue.end(), lower,
                       [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; });
        const std::u16string_view folded(lower, trimmedValue.size());
        if (std::find(placeholders.begin(), placeholders.end(), folded) != placeholders.end()) return std::nullopt;
    } else if (!ascii && trimmedValue.size() <= 32) {
        // Letters outside ASCII can lower to ASCII ones, as the Kelvin sign does to k, so these
        // values are compared as well.
        const std::u16string lower = unicode::lowercased(trimmedValue);
        if (std::find(placeholders.begin(), placeholders.end(), lower) != placeholders.end()) return std::nullopt;
    }

    if (rule->category == EntityCategory::phone) {
        bool hasNumber = false;
        // One numeric character anywhere is enough: "ext 12" stays, "ask reception" is dropped.
        // The step is the n that scalarAt sets, so a surrogate pair is read as one character.
        for (std::size_t i = 0, n = 0; i < trimmedValue.size() && !hasNumber; i += n)
            hasNumber = unicode::isNumeric(unicode::scalarAt(trimmedValue, i, &n));
        if (!hasNumber) return std::nullopt;
    }

    // The span counts from the start of the untrimmed value: "  Ana " gives location 2 and length
    // 3, in UTF-16 units. The first match is the trimmed text itself, since only trimmed
    // characters come before it.
    const std::size_t at = value.find(trimmedValue);
    if (at == std::u16string_view::npos) return std::nullopt;
    static const InternedText source(u"structure.field");
    return Detection{.span = Span{static_cast<std::int64_t>(at), static_cast<std::int64_t>(trimmedValue.size())},
                     .text = trimmedValue,
                     .confidence = rule->confidence,
                     .source = source,
                     .detail = rule->detail,
                     .category = rule->category,
                     .strength = DetectionStrength::structural};
}

}  // namespace tarnwick
