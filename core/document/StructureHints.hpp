#pragma once
// Field names that say what kind of personal data a value holds (a CSV column header, a JSON
// key), and the structural hint such a name gives a value.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/document/EntityCategory.hpp"
#include "core/document/Pattern.hpp"
#include "core/document/Records.hpp"

namespace tarnwick {

struct StructureHintRule {
    Pattern expression;  // matched against the whole trimmed field name
    EntityCategory category;
    double confidence;
    std::u16string label;
    InternedText detail;  // the label, as every hint of the rule carries it
};

// The nine rules in the order they are tried; built once.
const std::vector<StructureHintRule>& structureHintRules();

// The first rule whose expression matches the trimmed name; nothing for no match or an empty name.
const StructureHintRule* structureHintRule(std::u16string_view name);

// The hint for `value` under a field `name`, spanning the trimmed value within `value`.
std::optional<Detection> structureHint(std::u16string_view name, std::u16string_view value);
// The same with the name's rule already looked up (readers look it up once per column or key).
std::optional<Detection> structureHint(const StructureHintRule* rule, std::u16string_view value);

}  // namespace tarnwick
